// The installed program: `cmake --install` of this build into a temporary prefix gives the program,
// its desktop entry, icon and metainfo, which the desktop's own checkers accept; started from the
// prefix as the entry starts it, it shows its first page with the installed icon and keeps one
// window when started again.

#include "context/config.hpp"
#include "program_folders.hpp"
#include "testkit/desktop_session.hpp"
#include "testkit/source_paths.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/x_windows.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::ProgramFolders;

const std::string kIdentifier{corvale_desktop::kBundleIdentifier};

struct CommandRun {
  std::optional<int> code;
  std::string output;
};

CommandRun run(const std::vector<std::string>& argv, const fs::path& log) {
  std::map<std::string, std::string> env;
  for (const char* name : {"PATH", "LANG", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  std::vector<std::string> found_on_path{"/usr/bin/env"};
  found_on_path.insert(found_on_path.end(), argv.begin(), argv.end());
  testkit::ChildProcess child(found_on_path, env, log);
  const auto code = child.wait_for_exit(120s);
  return {code, testkit::read_text(log)};
}

// This build installed into a prefix of its own.
struct InstalledTree {
  testkit::TempDir root{"corvale-install"};
  fs::path prefix = root / "prefix";

  InstalledTree() {
    const CommandRun install = run({CORVALE_CMAKE, "--install", CORVALE_BUILD_DIR, "--prefix", prefix.string()},
                            root / "install.log");
    EXPECT_EQ(install.code, 0) << install.output;
  }

  fs::path entry() const { return prefix / "share/applications" / (kIdentifier + ".desktop"); }
  fs::path metainfo() const { return prefix / "share/metainfo" / (kIdentifier + ".metainfo.xml"); }

  // The program's environment: the prefix's programs and data come first, as a desktop that
  // installed there has them.
  std::map<std::string, std::string> environment(const ProgramFolders& folders,
                                                 const testkit::DesktopSession& session) const {
    auto env = folders.environment(session);
    env["PATH"] = (prefix / "bin").string() + ":" + env["PATH"];
    env["XDG_DATA_DIRS"] = (prefix / "share").string() + ":/usr/local/share:/usr/share";
    return env;
  }

  // Starts the program as the desktop entry does ("Exec=corvale", found on the path), from the
  // home folder.
  std::unique_ptr<testkit::ChildProcess> start(const std::map<std::string, std::string>& env,
                                               const ProgramFolders& folders, const fs::path& log) const {
    return std::make_unique<testkit::ChildProcess>(
        std::vector<std::string>{"/usr/bin/env", "-C", folders.home.string(), "corvale"}, env, log);
  }
};

std::vector<std::string> files_below(const fs::path& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), folder).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Every file and folder below `folder`, relative to it.
std::vector<std::string> entries_below(const fs::path& folder) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) entries.push_back(fs::relative(entry.path(), folder).string());
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::string described(const std::vector<testkit::ShownWindow>& windows) {
  std::string text;
  for (const auto& w : windows) {
    text += "\"" + w.title + "\" (" + w.instance + ", " + w.klass + ")" + (w.has_icon ? " with an icon\n" : "\n");
  }
  return text;
}

// The program's windows on the display, once they are the ones wanted or the time is up.
std::vector<testkit::ShownWindow> program_windows(const std::string& display, std::size_t wanted,
                                                  std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::vector<testkit::ShownWindow> windows;
  do {
    windows.clear();
    for (auto& window : testkit::shown_windows(display)) {
      if (window.klass == kIdentifier) windows.push_back(std::move(window));
    }
    if (windows.size() == wanted && std::all_of(windows.begin(), windows.end(), [](const auto& w) { return w.has_icon; })) {
      break;
    }
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < until);
  return windows;
}

// The installed tree, and a desktop session to start the installed program in.
class InstalledProgram : public ::testing::Test {
 protected:
  // The installed program started as the entry starts it, once it shows its first page.
  std::unique_ptr<testkit::ChildProcess> start_to_first_page(const fs::path& log) {
    auto program = installed.start(env, folders, log);
    EXPECT_TRUE(e2e::wait_for_page(*program, folders.probe, 120s)) << testkit::read_text(log);
    return program;
  }

  InstalledTree installed;
  testkit::DesktopSession session;
  ProgramFolders folders;
  const std::map<std::string, std::string> env = installed.environment(folders, session);
  const std::string display = session.environment().at("DISPLAY");
};

TEST_F(InstalledProgram, InstallsItsEntryIconAndMetainfoAndShowsItsFirstPageWithTheIcon) {
  EXPECT_EQ(files_below(installed.prefix),
            (std::vector<std::string>{"bin/corvale", "share/applications/" + kIdentifier + ".desktop",
                                      "share/doc/corvale/time-zones-NOTICE",
                                      "share/icons/hicolor/scalable/apps/" + kIdentifier + ".svg",
                                      "share/metainfo/" + kIdentifier + ".metainfo.xml"}));
  EXPECT_NE(fs::status(installed.prefix / "bin/corvale").permissions() & fs::perms::owner_exec, fs::perms::none);

  // The entry starts the program by name, shows the identifier's icon and names the window's class.
  const std::string entry = testkit::read_text(installed.entry());
  for (const std::string& line : std::vector<std::string>{"Exec=corvale\n", "Icon=" + kIdentifier + "\n", "StartupWMClass=" + kIdentifier + "\n",
                                 "SingleMainWindow=true\n"}) {
    EXPECT_NE(entry.find(line), std::string::npos) << line << " missing in\n" << entry;
  }
  // Debian 12's validator (0.26) is older than the entry format's SingleMainWindow key (format 1.5)
  // and calls it unknown; that complaint alone is let pass.
  const CommandRun entry_check = run({"desktop-file-validate", installed.entry().string()}, installed.root / "entry.log");
  std::string entry_complaints;
  std::istringstream entry_lines(entry_check.output);
  for (std::string line; std::getline(entry_lines, line);) {
    if (line.find("contains key \"SingleMainWindow\" in group \"Desktop Entry\", but keys extending the format") ==
        std::string::npos) {
      entry_complaints += line + "\n";
    }
  }
  EXPECT_EQ(entry_complaints, "");
  EXPECT_EQ(entry_check.code, entry_check.output.empty() ? 0 : 1) << entry_check.output;

  const CommandRun metainfo_check = run({"appstreamcli", "validate", "--no-net", "--pedantic", installed.metainfo().string()},
                                 installed.root / "metainfo.log");
  EXPECT_EQ(metainfo_check.code, 0) << metainfo_check.output;
  const std::string metainfo = testkit::read_text(installed.metainfo());
  EXPECT_NE(metainfo.find("<release version=\"" + std::string(corvale_desktop::kAppVersion) + "\" date=\""),
            std::string::npos)
      << metainfo;

  // Nothing binds the program to the build folder: no run path into it (the front end and the
  // time-zone boundaries are inside the program).
  const CommandRun linked = run({"readelf", "-d", (installed.prefix / "bin/corvale").string()}, installed.root / "readelf.log");
  ASSERT_EQ(linked.code, 0) << linked.output;
  EXPECT_EQ(linked.output.find("RUNPATH"), std::string::npos) << linked.output;
  EXPECT_EQ(linked.output.find("RPATH"), std::string::npos) << linked.output;

  const fs::path log = folders.root / "installed.log";
  auto program = start_to_first_page(log);
  ASSERT_FALSE(HasFailure());
  const auto page = nlohmann::json::parse(testkit::read_text(folders.probe / "page.json"));
  EXPECT_EQ(page["href"], "corvale://localhost/index.html");
  EXPECT_TRUE(page["build"].get<std::string>().starts_with(std::string(corvale_desktop::kAppVersion) + " (")) << page.dump();

  // One window, titled and classed as the entry says, carrying the installed icon.
  const auto windows = program_windows(display, 1, 30s);
  ASSERT_EQ(windows.size(), 1u) << described(testkit::shown_windows(display));
  EXPECT_EQ(windows[0].title, "Corvale");
  EXPECT_TRUE(windows[0].has_icon);

  program->terminate();
  EXPECT_EQ(program->wait_for_exit(30s), 0) << testkit::read_text(log);
}

// The install scripts on this build: an install into a fresh prefix, whose share/applications
// already holds another program's entry, and a second install over it; the uninstall then takes
// away every file and every folder the installs made, and leaves the entry and its folders.
TEST_F(InstalledProgram, UninstallTakesAwayTheFilesAndTheFoldersTheInstallMade) {
  const fs::path scripts = testkit::source_dir() / "scripts";
  const fs::path kept = installed.root / "kept";
  fs::create_directories(kept / "share/applications");
  std::ofstream(kept / "share/applications/other.desktop") << "[Desktop Entry]\n";
  const fs::path fresh = installed.root / "fresh/prefix";  // its parent is made by the install too

  for (const fs::path& prefix : {kept, fresh}) {
    SCOPED_TRACE(prefix.string());
    for (int time = 0; time < 2; ++time) {
      const CommandRun install = run({(scripts / "install-files").string(), CORVALE_BUILD_DIR, prefix.string()},
                                     installed.root / "install-files.log");
      ASSERT_EQ(install.code, 0) << install.output;
    }
    EXPECT_TRUE(fs::exists(prefix / "share/doc/corvale/time-zones-NOTICE"));
    const CommandRun uninstall = run({(scripts / "uninstall").string(), CORVALE_BUILD_DIR}, installed.root / "uninstall.log");
    ASSERT_EQ(uninstall.code, 0) << uninstall.output;
  }
  EXPECT_EQ(entries_below(kept), (std::vector<std::string>{"share", "share/applications", "share/applications/other.desktop"}));
  EXPECT_FALSE(fs::exists(installed.root / "fresh"));
}

TEST_F(InstalledProgram, StartedTwiceKeepsOneWindowAndTheSecondStartEnds) {
  const fs::path first_log = folders.root / "first.log";
  auto first = start_to_first_page(first_log);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(program_windows(display, 1, 30s).size(), 1u) << described(testkit::shown_windows(display));

  const fs::path second_log = folders.root / "second.log";
  auto second = installed.start(env, folders, second_log);
  EXPECT_EQ(second->wait_for_exit(60s), 0) << testkit::read_text(second_log);
  // The second process has ended, and with it anything it could have shown: the first's window
  // is the only one.
  EXPECT_EQ(program_windows(display, 1, 5s).size(), 1u);
  EXPECT_FALSE(first->wait_for_exit(0ms).has_value()) << "the first start must still run";

  first->terminate();
  EXPECT_EQ(first->wait_for_exit(30s), 0) << testkit::read_text(first_log);
}

}  // namespace
