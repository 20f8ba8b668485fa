#pragma once

// What the end-to-end tests give the real program: temporary home, configuration, data and probe
// folders, the environment of a private desktop session, and the folder the screenshots go to.
//
// Test-only environment, never set by the program itself: WebKitGTK's web process sandbox cannot run
// as root inside a container (WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1); GTK, fontconfig and
// WebKit keep allocations until exit by design (no leak check in the child). The program renders
// without GL compositing by itself.
//
// Every frame of every page the program shows reports its script errors, unhandled promise
// rejections and console errors into the probe folder; the test that owns the folders fails on
// any of them when it ends, whatever else it checks.

#include "testkit/desktop_session.hpp"
#include "testkit/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace e2e {

namespace fs = std::filesystem;

// The folder beside the test program where screenshots are kept after the test.
inline fs::path output_folder() {
  fs::path folder = fs::read_symlink("/proc/self/exe").parent_path() / "e2e-output";
  fs::create_directories(folder);
  return folder;
}

struct ProgramFolders {
  testkit::TempDir root{"corvale-e2e"};
  fs::path home = root / "home";
  fs::path config = root / "config";
  fs::path data = root / "data";
  fs::path probe = root / "probe";

  ProgramFolders() {
    for (const auto& f : {home, config, data, probe}) fs::create_directories(f);
  }
  ~ProgramFolders() {
    const std::string errors = testkit::read_text(probe / "page-errors.txt");
    if (!errors.empty()) ADD_FAILURE() << "the program's pages reported errors:\n" << errors;
  }
  ProgramFolders(const ProgramFolders&) = delete;
  ProgramFolders& operator=(const ProgramFolders&) = delete;

  std::map<std::string, std::string> environment(const testkit::DesktopSession& session) const {
    auto env = session.environment();
    env["HOME"] = home.string();
    env["XDG_CONFIG_HOME"] = config.string();
    env["XDG_DATA_HOME"] = data.string();
    env["CORVALE_TEST_PROBE_DIR"] = probe.string();
    env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
    env["NO_AT_BRIDGE"] = "1";
    env["ASAN_OPTIONS"] = "detect_leaks=0";
    // The programs of the tests share the media engine's registry, as one user's starts do: in a
    // new home each start would list the engine's plugins anew.
    env["GST_REGISTRY"] = (output_folder() / "media-registry.bin").string();
    // The media engine's log settings pass through, to follow a player's pipeline in a window test.
    for (const char* name : {"PATH", "UBSAN_OPTIONS", "LANG", "GST_DEBUG", "GST_DEBUG_FILE", "GST_DEBUG_NO_COLOR"}) {
      if (const char* value = std::getenv(name)) env[name] = value;
    }
    return env;
  }
};

// Waits until the shell's probe has written what the page shows ("ready" in the probe folder);
// false when the program ended first or the time ran out.
inline bool wait_for_page(testkit::ChildProcess& program, const fs::path& probe, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (fs::exists(probe / "ready")) return true;
    if (program.wait_for_exit(std::chrono::milliseconds(100))) return fs::exists(probe / "ready");
  }
  return false;
}

}  // namespace e2e
