#include "platform/disk.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <vector>

namespace corvale_desktop::platform {

namespace fs = std::filesystem;

std::expected<DiskSpace, std::error_code> free_disk_space(const fs::path& folder) {
  struct statvfs info {};
  if (statvfs(folder.c_str(), &info) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  DiskSpace space;
  space.free_bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  space.total_bytes = static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize;
  return space;
}

fs::path nearest_existing_ancestor(const fs::path& path) {
  fs::path current = path;
  while (!current.empty()) {
    struct stat info {};
    if (stat(current.c_str(), &info) == 0) return current;
    fs::path parent = current.parent_path();
    if (parent == current) break;
    current = parent;
  }
  return ".";
}

bool on_system_volume(const fs::path& path) {
  struct stat root {};
  struct stat info {};
  if (stat("/", &root) != 0 || stat(path.c_str(), &info) != 0) return false;
  return root.st_dev == info.st_dev;
}

std::optional<std::string> volume_name_from_path(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  std::vector<std::string> parts;
  for (const auto& part : path.relative_path()) parts.push_back(part.string());
  auto at = [&](std::size_t i) -> std::optional<std::string> {
    if (i >= parts.size() || parts[i].empty()) return std::nullopt;
    return parts[i];
  };
  if (parts.size() >= 2 && parts[0] == "Volumes") return at(1);
  if (parts.size() >= 3 && parts[0] == "media") return at(2);
  if (parts.size() >= 4 && parts[0] == "run" && parts[1] == "media") return at(3);
  return std::nullopt;
}

}  // namespace corvale_desktop::platform
