#pragma once

// What the end-to-end tests give the real program: temporary home, configuration, data and probe
// folders, the environment of a private desktop session, and the folder the screenshots go to.
//
// Test-only environment, never set by the program itself: WebKitGTK's web process sandbox cannot run
// as root inside a container (WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1); Xvfb has no GPU and
// software GL compositing stalls its single thread for seconds (WEBKIT_DISABLE_COMPOSITING_MODE=1);
// GTK, fontconfig and WebKit keep allocations until exit by design (no leak check in the child).

#include "testkit/desktop_session.hpp"
#include "testkit/temp_dir.hpp"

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

  std::map<std::string, std::string> environment(const testkit::DesktopSession& session) const {
    auto env = session.environment();
    env["HOME"] = home.string();
    env["XDG_CONFIG_HOME"] = config.string();
    env["XDG_DATA_HOME"] = data.string();
    env["CORVALE_TEST_PROBE_DIR"] = probe.string();
    env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    env["NO_AT_BRIDGE"] = "1";
    env["ASAN_OPTIONS"] = "detect_leaks=0";
    for (const char* name : {"PATH", "UBSAN_OPTIONS", "LANG"}) {
      if (const char* value = std::getenv(name)) env[name] = value;
    }
    return env;
  }
};

}  // namespace e2e
