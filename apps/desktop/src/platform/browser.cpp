/*
 * Opens web addresses in the user's browser by starting a program with the address as its
 * argument. open_with_explorer checks the scheme and puts a common prefix on errors, while the
 * launcher passed in does the start or, in the recording one, just notes the address under its
 * mutex.
 */
#include "platform/browser.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace corvale_desktop::platform {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // Only the text is lowered, so the prefix must be given in lower case.
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::expected<void, std::string> XdgOpenLauncher::launch(const std::string& uri) {
  std::string program = program_;
  // argv needs writable characters, hence the copies. No shell is involved, so the address arrives
  // as one argument.
  std::string argument = uri;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number itself instead of setting errno.
  if (const int failed = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ); failed != 0) {
    return std::unexpected(std::string(std::strerror(failed)));
  }
  // The child must be waited for or it stays a zombie; a detached thread does so without holding
  // up the caller, and the program's exit status is dropped.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

std::expected<void, std::string> RecordingLauncher::launch(const std::string& uri) {
  std::lock_guard lock(mutex_);
  // While a failure is set, the address is not recorded.
  if (!failure_.empty()) return std::unexpected(failure_);
  launched_.push_back(uri);
  return {};
}

std::vector<std::string> RecordingLauncher::launched() const {
  std::lock_guard lock(mutex_);
  return launched_;
}

void RecordingLauncher::fail_with(std::string failure) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(failure);
}

std::expected<void, std::string> open_with_explorer(UriLauncher& launcher, const std::string& uri) {
  constexpr std::string_view kFailed = "could not open the browser: ";
  // Other schemes are refused before the launcher is called.
  if (!starts_with_ignoring_case(uri, "http://") && !starts_with_ignoring_case(uri, "https://")) {
    return std::unexpected(std::string(kFailed) + "only http and https addresses are opened");
  }
  if (auto launched = launcher.launch(uri); !launched) return std::unexpected(std::string(kFailed) + launched.error());
  return {};
}

}  // namespace corvale_desktop::platform
