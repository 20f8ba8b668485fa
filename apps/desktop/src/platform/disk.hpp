#pragma once

// Facts about the volumes that hold the program's folders: free and total space (statvfs), whether a
// folder lies on the system volume (the device of "/"), and the name of a removable volume read from
// its mount path (/media/<user>/<name>, /run/media/<user>/<name>, /Volumes/<name>).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace corvale_desktop::platform {

struct DiskSpace {
  std::uint64_t free_bytes = 0;   // free for this user
  std::uint64_t total_bytes = 0;
};

// The space of the volume that holds an existing folder, or the operating system's error.
std::expected<DiskSpace, std::error_code> free_disk_space(const std::filesystem::path& folder);

// The path itself when its metadata can be read, else the nearest ancestor whose metadata can;
// "." when none can.
std::filesystem::path nearest_existing_ancestor(const std::filesystem::path& path);

// Whether an existing path lies on the volume of "/", the system volume.
bool on_system_volume(const std::filesystem::path& path);

// The volume name a mount path carries, for a path under a removable-media mount folder.
std::optional<std::string> volume_name_from_path(const std::filesystem::path& path);

// The name of the mounted volume that holds an existing path, read from /proc/self/mountinfo: the
// name its mount folder carries (as volume_name_from_path reads it), else the mount folder's last
// component. None for the volume of "/", and when the path or the table cannot be read.
std::optional<std::string> mounted_volume_name(const std::filesystem::path& path);

}  // namespace corvale_desktop::platform
