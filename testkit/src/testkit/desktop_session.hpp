#pragma once

// A private desktop session for tests that start the real program: an Xvfb display on a free
// number and a D-Bus session bus of its own, both ended with the session, and child processes
// started with a chosen environment.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testkit {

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
  DesktopSession();
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // DISPLAY and DBUS_SESSION_BUS_ADDRESS of this session.
  std::map<std::string, std::string> environment() const;

 private:
  std::unique_ptr<ChildProcess> xvfb_;
  std::unique_ptr<ChildProcess> dbus_;
  std::string display_;
  std::string bus_address_;
};

// Waits until the file exists; false when the time-out passed first.
bool wait_for_file(const std::filesystem::path& file, std::chrono::milliseconds timeout);
std::string read_text(const std::filesystem::path& file);

}  // namespace testkit
