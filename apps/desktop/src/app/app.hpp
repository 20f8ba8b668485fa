#pragma once

#include "app/setup.hpp"
#include "context/config.hpp"
#include "platform/browser.hpp"
#include "platform/folders.hpp"
#include "shell/shell.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvale_desktop {

// Turns the process into the desktop application; returns the process's exit code.
int run();

// Starts a shell with the program's hooks and runs it; gives the exit code.
using ShellRunner = std::function<int(const AppContext&, shell::ShellSetup, const std::vector<std::string>& args)>;

struct StartOptions {
  std::shared_ptr<platform::Folders> folders;
  LibraryAccess library;
  std::shared_ptr<platform::UriLauncher> launcher;  // opens web pages; the desktop's opener when null
};

// Everything `run` does after the application context exists: the flow-test refusal (exit code 2),
// the switches, the cells and the states, the hooks, the schemes and the command handler, then the
// shell. Exposed so that tests can start the program on the headless shell.
int start(const AppContext& context, const std::vector<std::string>& args, const StartOptions& options,
          const ShellRunner& runner);

// How the program's library is opened at start.
LibraryAccess program_library_access();

}  // namespace corvale_desktop
