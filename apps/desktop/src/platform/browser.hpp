#pragma once

// Opening an address in the user's default browser: the desktop's opener ("xdg-open") started with
// the address as its one argument, never through a shell. Only http and https addresses are
// opened. Tests use the recording launcher, which opens nothing.

#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvale_desktop::platform {

class UriLauncher {
 public:
  virtual ~UriLauncher() = default;
  // Starts the opener and returns once it has started; the error is the system's text.
  virtual std::expected<void, std::string> launch(const std::string& uri) = 0;
};

// Starts "xdg-open" (found on the PATH) with the address as its only argument; a thread of its own
// waits for it to end.
class XdgOpenLauncher final : public UriLauncher {
 public:
  explicit XdgOpenLauncher(std::string program = "xdg-open") : program_(std::move(program)) {}
  std::expected<void, std::string> launch(const std::string& uri) override;

 private:
  std::string program_;
};

// Keeps the addresses it was asked to open; fails with `failure` when that is set.
class RecordingLauncher final : public UriLauncher {
 public:
  std::expected<void, std::string> launch(const std::string& uri) override;
  std::vector<std::string> launched() const;
  void fail_with(std::string failure);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> launched_;
  std::string failure_;
};

// Opens an http or https address with the launcher. Fails with "could not open the browser: "
// followed by the reason: the launcher's error, or an address of another scheme (nothing starts).
std::expected<void, std::string> open_with_explorer(UriLauncher& launcher, const std::string& uri);

}  // namespace corvale_desktop::platform
