#pragma once

// A private desktop session for tests that start the real program: an Xvfb display on a free
// number, a D-Bus session bus of its own with an unlocked keyring (the Secret Service a signed-in
// program keeps its token in), a sound server with a silent output (as a desktop has one: without
// it the web view's player tries every sound library in turn at each video it loads), all ended
// with the session, and child processes started with a chosen environment.

#include "testkit/temp_dir.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testkit {

// The end of a child this process forked: its wait status, and whether it was killed (SIGKILL)
// because it was still running after the time-out.
struct ForkedChildEnd {
  int status = 0;
  bool timed_out = false;
};
ForkedChildEnd wait_for_forked_child(pid_t child, std::chrono::milliseconds timeout);

class ChildProcess {
 public:
  // Starts `argv` with exactly the environment given; standard output and error go to `output`.
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::filesystem::path& output);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit code once the process ended within the time-out (-signal when a signal ended it).
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
  void terminate();  // SIGTERM
  void kill();       // SIGKILL

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

class DesktopSession {
 public:
  // `screen` is Xvfb's screen: width x height x depth.
  explicit DesktopSession(const std::string& screen = "1600x1000x24");
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // DISPLAY and DBUS_SESSION_BUS_ADDRESS of this session, and PULSE_SERVER once its sound server
  // answers.
  std::map<std::string, std::string> environment() const;

  // Why the session's keyring did not start (its daemon's own words); empty once it answers.
  const std::string& keyring_failure() const { return keyring_failure_; }
  // Why the session's sound server did not start; empty once it answers. The program plays its
  // videos without sound then, as on a computer without a sound device.
  const std::string& sound_failure() const { return sound_failure_; }

 private:
  void start_keyring();
  void start_sound();
  // Where the sound server answers.
  std::filesystem::path sound_socket() const { return sound_home_ / "native"; }

  std::unique_ptr<ChildProcess> xvfb_;
  std::unique_ptr<ChildProcess> dbus_;
  TempDir keyring_home_{"corvale-keyring"};
  std::unique_ptr<ChildProcess> keyring_;
  std::string keyring_failure_;
  TempDir sound_home_{"corvale-sound"};
  std::unique_ptr<ChildProcess> sound_;
  std::string sound_failure_;
  std::string display_;
  std::string bus_address_;
};

// The environment a benchmark starts the real program with in `session`: its home, configuration
// and data folders below `root` (data in `data`), the shell's test probe writing into `probe`, the
// web process sandbox off (it cannot run as root inside a container), no accessibility bus, and
// this process's PATH.
std::map<std::string, std::string> program_environment(const DesktopSession& session,
                                                        const std::filesystem::path& root,
                                                        const std::filesystem::path& data,
                                                        const std::filesystem::path& probe);

// Waits until the file exists; false when the time-out passed first.
bool wait_for_file(const std::filesystem::path& file, std::chrono::milliseconds timeout);
std::string read_text(const std::filesystem::path& file);

}  // namespace testkit
