#include "base/outside_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

namespace corvale_core {

namespace {

OutsideFileError opening_error(int error_number) {
  const std::error_code code(error_number, std::system_category());
  return {code, code.message(), false};
}

// What a special file is, in the words of the refusal.
std::string_view kind_of_special_file(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

// Nothing for a regular file, else why it is not read.
std::optional<OutsideFileError> refusal_of_kind(mode_t mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISDIR(mode)) return opening_error(EISDIR);
  return OutsideFileError{std::make_error_code(std::errc::invalid_argument),
                          "This is " + std::string(kind_of_special_file(mode)) + ", not a file, so it cannot be imported.",
                          true};
}

}  // namespace

OutsideFile::OutsideFile(OutsideFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

OutsideFile& OutsideFile::operator=(OutsideFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

OutsideFile::~OutsideFile() {
  if (fd_ >= 0) ::close(fd_);
}

int OutsideFile::release() { return std::exchange(fd_, -1); }

std::expected<OutsideFile, OutsideFileError> open_outside_file(const std::filesystem::path& path, LinkAtEnd links) {
  // What the path names is looked at before it is opened, so that a device is never opened at all
  // (opening some has effects of its own) and a socket, which does not open, is named as one.
  struct stat named {};
  const int looked = links == LinkAtEnd::follow ? ::stat(path.c_str(), &named) : ::lstat(path.c_str(), &named);
  if (looked != 0) return std::unexpected(opening_error(errno));
  if (S_ISLNK(named.st_mode)) return std::unexpected(opening_error(ELOOP));
  if (auto refused = refusal_of_kind(named.st_mode)) return std::unexpected(std::move(*refused));

  // Opened without blocking and without taking a terminal, in case something else was put at the
  // path in the meantime: a named pipe then opens at once instead of waiting for a writer, and the
  // open file's own kind decides.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (links == LinkAtEnd::refuse) flags |= O_NOFOLLOW;
  OutsideFile file(::open(path.c_str(), flags), 0);
  if (file.fd() < 0) return std::unexpected(opening_error(errno));
  struct stat facts {};
  if (::fstat(file.fd(), &facts) != 0) return std::unexpected(opening_error(errno));
  if (auto refused = refusal_of_kind(facts.st_mode)) return std::unexpected(std::move(*refused));
  const int status = ::fcntl(file.fd(), F_GETFL);
  if (status < 0 || ::fcntl(file.fd(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    return std::unexpected(opening_error(errno));
  }
  return OutsideFile(file.release(), static_cast<std::uint64_t>(facts.st_size));
}

}  // namespace corvale_core
