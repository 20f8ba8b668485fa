/*
 * Answers questions about volumes from statvfs, stat and the kernel's mount table. The space and
 * device queries go straight to the system, while the name of a volume is worked out from paths:
 * the mount folder that holds the path most closely is found first, then its name is read from its
 * components. No state is kept, so the mount table is read anew for each name.
 */
#include "platform/disk.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <vector>

namespace corvale_desktop::platform {

namespace fs = std::filesystem;

std::expected<DiskSpace, std::error_code> free_disk_space(const fs::path& folder) {
  struct statvfs info {};
  if (statvfs(folder.c_str(), &info) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  DiskSpace space;
  // f_bavail leaves out the blocks reserved for root, and both counts are in units of f_frsize:
  // 1000 blocks of 4096 bytes give 4096000. The cast comes first so that the product is formed in
  // 64 bits.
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
    // The root is its own parent, so without this stop the loop would not end. A relative "x/y"
    // goes to "x" and then to an empty path, which ends the loop.
    if (parent == current) break;
    current = parent;
  }
  return ".";
}

bool on_system_volume(const fs::path& path) {
  struct stat root {};
  struct stat info {};
  // False also when either path cannot be read.
  if (stat("/", &root) != 0 || stat(path.c_str(), &info) != 0) return false;
  return root.st_dev == info.st_dev;
}

std::optional<std::string> volume_name_from_path(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  std::vector<std::string> parts;
  // Works on the text alone. "/media/ann/USB/films" gives media, ann, USB, films, hence "USB";
  // "/media/USB" is too short for a name.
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

namespace {

// A mount folder as /proc/self/mountinfo writes it, with its octal escapes ("\040" for a space)
// undone.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](std::size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
    if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space. A backslash without three octal digits
      // after it is copied as it stands.
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// The mount folder (fifth field) of each line of the mount table.
std::vector<fs::path> mount_folders() {
  std::vector<fs::path> folders;
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, folder;
    // Unescaping waits until the line is split, since a space restored earlier would cut the
    // folder in two.
    if (fields >> id >> parent >> device >> root >> folder) folders.emplace_back(unescape_mount_field(folder));
  }
  return folders;
}

// Compares whole components, so "/media/a" does not hold "/media/ab". A folder holds itself.
bool folder_holds(const fs::path& folder, const fs::path& path) {
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // the trailing empty part of "/a/"
    if (p == path.end() || *f != *p) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> mounted_volume_name(const fs::path& path) {
  std::error_code ec;
  // Symbolic links are resolved because the table lists real folders.
  const fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> holder;
  for (const fs::path& folder : mount_folders()) {
    if (!folder.is_absolute() || !folder_holds(folder, real)) continue;
    // The deepest holder wins: for "/mnt/disk/x", "/mnt/disk" beats "/".
    if (!holder || std::distance(folder.begin(), folder.end()) > std::distance(holder->begin(), holder->end())) {
      holder = folder;
    }
  }
  if (!holder || *holder == holder->root_path()) return std::nullopt;
  if (auto named = volume_name_from_path(*holder)) return named;
  const std::string last = holder->filename().string();
  if (last.empty()) return std::nullopt;
  return last;
}

}  // namespace corvale_desktop::platform
