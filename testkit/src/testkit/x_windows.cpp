#include "testkit/x_windows.hpp"

#include <mutex>
#include <stdexcept>

// Last: the X headers define macros (None, True, Status) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testkit {

namespace {

std::string text_property(Display* display, Window window, const char* name, const char* type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False,
                         XInternAtom(display, type, False), &actual, &format, &count, &after, &data) == Success &&
      data && format == 8) {
    text.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data) XFree(data);
  return text;
}

bool has_icon(Display* display, Window window) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 2, False,
                                        XA_CARDINAL, &actual, &format, &count, &after, &data) == Success &&
                     data && format == 32 && count == 2;
  // An image starts with its width and height; the pixels follow.
  const bool sized = found && reinterpret_cast<const unsigned long*>(data)[0] > 0 &&
                     reinterpret_cast<const unsigned long*>(data)[1] > 0;
  if (data) XFree(data);
  return sized;
}

// A window can close between the listing of the windows and a request about it: the request then
// fails with BadWindow, which Xlib's own handler answers by ending the process. Here it only fails
// the request, whose result says so.
int ignore_closed_windows(Display*, XErrorEvent*) { return 0; }

// Calls `each` with the display, every mapped top-level window that has a class (the root's
// children: a session without a window manager) and the window's attributes and class hint.
template <typename Each>
void for_shown_windows(const std::string& display_name, Each each) {
  static std::once_flag handler;
  std::call_once(handler, [] { XSetErrorHandler(ignore_closed_windows); });
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) throw std::runtime_error("cannot open the X display " + display_name);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      XClassHint hint{};
      if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      if (!XGetClassHint(display, children[i], &hint)) continue;
      each(display, children[i], attributes, hint);
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
  }
  if (children) XFree(children);
  XCloseDisplay(display);
}

}  // namespace

std::vector<ShownWindow> shown_windows(const std::string& display_name) {
  std::vector<ShownWindow> shown;
  for_shown_windows(display_name, [&](Display* display, Window window, const XWindowAttributes&, const XClassHint& hint) {
    ShownWindow found{.instance = hint.res_name ? hint.res_name : "", .klass = hint.res_class ? hint.res_class : ""};
    found.title = text_property(display, window, "_NET_WM_NAME", "UTF8_STRING");
    if (found.title.empty()) found.title = text_property(display, window, "WM_NAME", "STRING");
    found.has_icon = has_icon(display, window);
    shown.push_back(std::move(found));
  });
  return shown;
}

bool size_shown_windows(const std::string& display_name, int width, int height) {
  bool found = false;
  for_shown_windows(display_name, [&](Display* display, Window window, const XWindowAttributes& attributes, const XClassHint&) {
    found = true;
    if (attributes.width == width && attributes.height == height) return;
    XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display, False);
  });
  return found;
}

}  // namespace testkit
