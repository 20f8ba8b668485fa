/*
 * The POSIX calls take the mode as they create a folder or file, so no chmod follows, and failures
 * come back as errno values, in an error_code or beside a descriptor of -1.
 */
#include "base/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corvale_core::private_files {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::error_code create_private_folders(const fs::path& folder) {
  std::error_code ec;
  if (folder.empty() || fs::is_directory(folder, ec)) return {};
  const fs::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    if (auto failed = create_private_folders(parent)) return failed;
  }
  // EEXIST passes because another thread or process may have made the folder since the check
  // above; the test below then tells a folder from something else of that name.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  if (!fs::is_directory(folder, ec)) return ec ? ec : std::make_error_code(std::errc::not_a_directory);
  return {};
}

std::error_code create_private_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? std::error_code() : last_error();
  ::close(fd);
  return {};
}

int open_private_file(const fs::path& file) {
  return ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

}  // namespace corvale_core::private_files
