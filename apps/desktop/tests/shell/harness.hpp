#pragma once

// A program started on the headless shell with temporary XDG folders.

#include "app/app.hpp"
#include "app/frontend_store.hpp"
#include "app/setup.hpp"
#include "app/status_reporter.hpp"
#include "platform/browser.hpp"
#include "platform/folders.hpp"
#include "shell/headless/headless_shell.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

#include <filesystem>
#include <memory>

namespace corvale_desktop::testing {

struct Harness {
  testkit::TempDir root{"corvale-shell"};
  std::shared_ptr<platform::Folders> folders = std::make_shared<platform::XdgFolders>(platform::fixed_environment({
      {"HOME", (root / "home").string()},
      {"XDG_CONFIG_HOME", (root / "config").string()},
      {"XDG_DATA_HOME", (root / "data").string()},
  }));
  std::unique_ptr<shell::headless::HeadlessShell> app;
  // Web pages are recorded here, never opened.
  std::shared_ptr<platform::RecordingLauncher> launcher = std::make_shared<platform::RecordingLauncher>();
  // A first start finds a copy of the test run's new library in its private data folder instead of
  // creating one, which costs more than most of these tests; tests of that creation turn this off.
  bool copy_library = true;
  int exit_code = -1;

  // The start-up library check runs on after the start; it ends before the folders go. The status
  // reporter stops before the shell it reports to.
  ~Harness() {
    if (!app) return;
    if (auto check = app->state<LibraryCheckAtStart>()) check->done.wait();
    if (auto reporter = app->state<StatusReporterTask>()) reporter->stop();
  }

  // Runs the start-up sequence of the program on the headless shell.
  int start(std::vector<std::string> args = {"corvale"}, LibraryAccess library = program_library_access(),
            std::string identifier = "io.r7q.corvale.desktop") {
    if (copy_library) place_library(root / "data" / identifier);
    AppContext context = build_app_context();
    context.identifier = identifier;
    StartOptions options{folders, std::move(library), launcher};
    exit_code = corvale_desktop::start(context, args, options,
                                       [&](const AppContext& ctx, shell::ShellSetup setup, const std::vector<std::string>&) {
                                         app = std::make_unique<shell::headless::HeadlessShell>(ctx.identifier, folders);
                                         app->start(std::move(setup));
                                         return app->exit_code().value_or(0);
                                       });
    return exit_code;
  }

 private:
  static void place_library(const std::filesystem::path& data) {
    if (std::filesystem::exists(data)) return;
    std::filesystem::create_directories(data);
    std::filesystem::permissions(data, std::filesystem::perms::owner_all);
    (void)testkit::new_library(data / "library.sqlite");
  }
};

}  // namespace corvale_desktop::testing
