#pragma once

// The real shell: GTK 3 with WebKitGTK 4.1. One window, the embedded front end under the
// application's own scheme, "api" and "media" as secure CORS-enabled schemes, commands through a
// script message handler, events through script calls, uniqueness through GApplication.

#include "app/config.hpp"
#include "platform/folders.hpp"
#include "shell/shell.hpp"

#include <memory>
#include <string>
#include <vector>

namespace corvale_desktop::shell::gtk {

struct Options {
  const AppContext* context = nullptr;
  std::shared_ptr<platform::Folders> folders;
  // The handler that the window's video element reaches over the loopback media address.
  SchemeHandler media_for_player;
};

// Runs the application until its window closes or an exit is requested; gives the exit code. A
// second start hands its arguments to the running one and ends with code 0.
int run(const Options& options, ShellSetup setup, const std::vector<std::string>& args);

}  // namespace corvale_desktop::shell::gtk
