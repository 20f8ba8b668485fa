#pragma once

// Opening a file whose path came from outside the program (a picked path, a card, a dropped file,
// a media address, a chapter on disk) for reading. The opening never waits: a named pipe without a
// writer, a terminal or a device is refused before a single byte is read, so a reader of such a
// path never hangs in open(2) or read(2) and never reads a stream without end such as /dev/zero.
// Only a regular file opens; the descriptor it gives blocks on reads as any regular file does.
//
//   auto file = open_outside_file(picked);                  // the open file, or why not
//   if (!file) return file.error().message;                 // "This is a named pipe, not a file, …"
//   read(file->fd(), …);                                    // file->size() bytes at opening
//
// Every reader of such paths opens them here; keeps no state.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace corvale_core {

// Whether a symbolic link at the end of the path is followed or refused ("Too many levels of
// symbolic links"). Links before the last component are always followed.
enum class LinkAtEnd { follow, refuse };

// An open regular file, read-only and closed on exec, closed when it goes.
class OutsideFile {
 public:
  OutsideFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  OutsideFile(OutsideFile&& other) noexcept;
  OutsideFile& operator=(OutsideFile&& other) noexcept;
  OutsideFile(const OutsideFile&) = delete;
  OutsideFile& operator=(const OutsideFile&) = delete;
  ~OutsideFile();

  int fd() const { return fd_; }
  // The file's length when it was opened.
  std::uint64_t size() const { return size_; }
  // Hands the descriptor over; the caller closes it.
  int release();

 private:
  int fd_;
  std::uint64_t size_;
};

struct OutsideFileError {
  std::error_code code;  // the system's error; invalid_argument when the path names no regular file
  std::string message;   // the system's message, or the sentence that says what the path names
  bool not_a_file = false;  // a named pipe, device, socket or other special file (a folder is not)
};

// The regular file at `path`, opened for reading. A folder fails with the system's "Is a
// directory"; a named pipe, a device, a socket and any other special file fail at once with
// "This is a named pipe, not a file, so it cannot be imported." (or "a device", "a socket", "a
// special file"), and `not_a_file` set; every other failure is the system's.
std::expected<OutsideFile, OutsideFileError> open_outside_file(const std::filesystem::path& path,
                                                               LinkAtEnd links = LinkAtEnd::follow);

}  // namespace corvale_core
