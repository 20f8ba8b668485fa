#pragma once

// Where the program keeps its files on Linux, each folder named after the application identifier:
// the application data folder (window state) under $XDG_CONFIG_HOME, the local data folder (library
// database, pictures, logs, the web view's data) under $XDG_DATA_HOME, the cache folder under
// $XDG_CACHE_HOME,
// the user's profile folder ($HOME) and Videos folder (XDG user directories).

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvale_desktop::platform {

// Reads environment variables; tests hand in a fixed map.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
EnvLookup process_environment();
EnvLookup fixed_environment(std::map<std::string, std::string> values);

class Folders {
 public:
  virtual ~Folders() = default;
  // The application's roaming data folder (window state), for the given identifier.
  virtual std::optional<std::filesystem::path> app_data(std::string_view identifier) const = 0;
  // The application's local data folder (library database, pictures, logs).
  virtual std::optional<std::filesystem::path> app_local_data(std::string_view identifier) const = 0;
  // The application's cache folder (the web view's caches).
  virtual std::optional<std::filesystem::path> app_cache(std::string_view identifier) const = 0;
  virtual std::optional<std::filesystem::path> profile() const = 0;
  virtual std::optional<std::filesystem::path> videos() const = 0;

  std::optional<std::filesystem::path> app_logs(std::string_view identifier) const;
  // The web view's own stored data (local storage, databases), in the local data folder.
  std::optional<std::filesystem::path> app_web_view_data(std::string_view identifier) const;
};

// The XDG base directories, read from the environment given.
class XdgFolders final : public Folders {
 public:
  explicit XdgFolders(EnvLookup env);
  std::optional<std::filesystem::path> app_data(std::string_view identifier) const override;
  std::optional<std::filesystem::path> app_local_data(std::string_view identifier) const override;
  std::optional<std::filesystem::path> app_cache(std::string_view identifier) const override;
  std::optional<std::filesystem::path> profile() const override;
  std::optional<std::filesystem::path> videos() const override;

 private:
  std::optional<std::filesystem::path> base(std::string_view variable, std::string_view fallback) const;
  EnvLookup env_;
};

}  // namespace corvale_desktop::platform
