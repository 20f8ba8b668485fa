/*
 * Works out the program's folders from environment variables, without creating or checking them.
 * Lookups go through a function handed to the constructor, so the same rules run on the real
 * environment or on a fixed map. The application folders come from an XDG base directory plus the
 * identifier, and the log and web view folders hang below the local data folder; a missing base or
 * an empty identifier gives none all the way up.
 */
#include "platform/folders.hpp"

#include <cstdlib>
#include <fstream>

namespace corvale_desktop::platform {

namespace fs = std::filesystem;

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, hence the copy. A variable that is set but empty comes
    // back as an empty string, not as none.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

EnvLookup fixed_environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

std::optional<fs::path> Folders::app_logs(std::string_view identifier) const {
  auto local = app_local_data(identifier);
  if (!local) return std::nullopt;
  return *local / "logs";
}

std::optional<fs::path> Folders::app_web_view_data(std::string_view identifier) const {
  auto local = app_local_data(identifier);
  if (!local) return std::nullopt;
  return *local / "web-view";
}

XdgFolders::XdgFolders(EnvLookup env) : env_(std::move(env)) {}

std::optional<fs::path> XdgFolders::profile() const {
  auto home = env_("HOME");
  // An empty or relative HOME counts as missing, so that no folder depends on the working
  // directory.
  if (!home || home->empty() || !fs::path(*home).is_absolute()) return std::nullopt;
  return fs::path(*home);
}

// An XDG base directory: the variable when it holds an absolute path (relative ones are to be
// ignored), else the fallback under the profile folder.
std::optional<fs::path> XdgFolders::base(std::string_view variable, std::string_view fallback) const {
  // An empty value is not absolute either and takes the fallback. With HOME=/home/ann and no
  // XDG_DATA_HOME, the local data base is /home/ann/.local/share.
  if (auto value = env_(variable); value && fs::path(*value).is_absolute()) return fs::path(*value);
  auto home = profile();
  if (!home) return std::nullopt;
  return *home / fallback;
}

std::optional<fs::path> XdgFolders::app_data(std::string_view identifier) const {
  auto config = base("XDG_CONFIG_HOME", ".config");
  // An empty identifier would otherwise yield the base directory itself, which other programs
  // share.
  if (!config || identifier.empty()) return std::nullopt;
  return *config / identifier;
}

std::optional<fs::path> XdgFolders::app_local_data(std::string_view identifier) const {
  auto data = base("XDG_DATA_HOME", ".local/share");
  if (!data || identifier.empty()) return std::nullopt;
  return *data / identifier;
}

std::optional<fs::path> XdgFolders::app_cache(std::string_view identifier) const {
  auto cache = base("XDG_CACHE_HOME", ".cache");
  if (!cache || identifier.empty()) return std::nullopt;
  return *cache / identifier;
}

// The Videos folder from user-dirs.dirs (XDG_VIDEOS_DIR="$HOME/Videos"), else $HOME/Videos.
std::optional<fs::path> XdgFolders::videos() const {
  auto home = profile();
  if (!home) return std::nullopt;
  if (auto config = base("XDG_CONFIG_HOME", ".config")) {
    // A file that cannot be opened makes the first getline fail, and the default below applies.
    std::ifstream in(*config / "user-dirs.dirs");
    std::string line;
    constexpr std::string_view key = "XDG_VIDEOS_DIR=";
    while (std::getline(in, line)) {
      if (!line.starts_with(key)) continue;
      std::string value = line.substr(key.size());
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      // "$HOME/Videos" loses its first six characters and becomes "Videos" under the profile
      // folder. The file is not run through a shell, so only this prefix and a bare "$HOME" are
      // expanded.
      if (value.starts_with("$HOME/")) return *home / value.substr(6);
      if (value == "$HOME") return *home;
      // Any other value is passed over and reading goes on; the first usable line wins.
      if (fs::path(value).is_absolute()) return fs::path(value);
    }
  }
  return *home / "Videos";
}

}  // namespace corvale_desktop::platform
