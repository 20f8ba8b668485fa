#pragma once

// The real shell: GTK 3 with WebKitGTK 4.1. One window, the embedded front end under the
// application's own scheme, "api" and "media" as secure CORS-enabled schemes, commands through a
// script message handler, events through script calls, uniqueness through GApplication.

#include "platform/folders.hpp"
#include "shell/shell.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvale_desktop::shell::gtk {

struct Options {
  std::string identifier;
  WindowConfig window;
  // Answers the front end's own scheme; the second argument is the loopback media origin that a
  // page's policy must also allow.
  std::function<SchemeResponse(const SchemeRequest&, std::string_view media_origin)> pages;
  // Whether the caller may run a window operation of the page's title bar.
  std::function<bool(const Caller&, std::string_view operation)> permits_window_operation;
  std::shared_ptr<platform::Folders> folders;
  // The handler that the window's video element reaches over the loopback media address.
  SchemeHandler media_for_player;
};

// Runs the application until its window closes or an exit is requested; gives the exit code. A
// second start hands its arguments to the running one and ends with code 0.
int run(const Options& options, ShellSetup setup, const std::vector<std::string>& args);

}  // namespace corvale_desktop::shell::gtk
