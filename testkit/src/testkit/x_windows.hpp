#pragma once

// What a person sees on a test's X display: the windows shown on it, by title and class, and
// whether each carries an icon for the desktop to show; and their size, set as a person sets it.

#include <string>
#include <vector>

namespace testkit {

struct ShownWindow {
  std::string title;     // _NET_WM_NAME, else WM_NAME
  std::string instance;  // WM_CLASS: the instance part
  std::string klass;     // WM_CLASS: the class part
  bool has_icon = false; // _NET_WM_ICON holds at least one image
};

// The mapped top-level windows of `display` (a session without a window manager: the root's
// children) that have a class. Throws when the display cannot be opened.
std::vector<ShownWindow> shown_windows(const std::string& display);

// Gives every mapped top-level window of `display` that has a class (the program's one window) the
// size `width` x `height` where it has another, as a window manager does when a person drags its
// edge; false while no such window is shown. Throws when the display cannot be opened.
bool size_shown_windows(const std::string& display, int width, int height);

}  // namespace testkit
