// Opening a file that came from outside: a regular file opens for blocking reads; a named pipe, a
// device, a socket or a folder (or a link to one) is refused at once, never waited on.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "base/outside_file.hpp"
#include "testkit/bounded_call.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A socket bound at the path for as long as the object lives.
class BoundSocket {
 public:
  explicit BoundSocket(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // sun_path is a small fixed array. The strict comparison leaves room for a closing zero, which
    // copy does not write; it comes from the zero-filled address.
    EXPECT_LT(text.size(), sizeof address.sun_path);
    text.copy(address.sun_path, text.size());
    // Binding creates the socket's name in the file system, which is all the test needs; nothing
    // listens on it.
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  // Closing frees the descriptor but does not remove the name that bind created.
  ~BoundSocket() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;

 private:
  int fd_;
};

TEST(OutsideFile, ARegularFileOpensForBlockingReads) {
  testkit::TempDir dir;
  // The temporary stream closes at the end of this statement, so all 12 bytes are in the file
  // before it is opened for reading.
  std::ofstream(dir / "clip.mp4", std::ios::binary) << "twelve bytes";
  fs::create_symlink(dir / "clip.mp4", dir / "link.mp4");
  for (const char* name : {"clip.mp4", "link.mp4"}) {
    auto file = open_outside_file(dir / name);
    ASSERT_TRUE(file.has_value()) << name << ": " << file.error().message;
    EXPECT_EQ(file->size(), 12u);
    const int flags = ::fcntl(file->fd(), F_GETFL);
    // Opening without waiting on a pipe is commonly done with O_NONBLOCK; the descriptor handed
    // over must not carry that flag, whatever the open used.
    EXPECT_EQ(flags & O_NONBLOCK, 0) << name;
    // The access mode is a field to mask out, not a single bit: O_RDONLY is zero on Linux and
    // cannot be tested with a plain and.
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY) << name;
    // Close-on-exec is a descriptor flag, read with F_GETFD and not with F_GETFL. With it set, a
    // program started by this process does not inherit the open file.
    EXPECT_NE(::fcntl(file->fd(), F_GETFD) & FD_CLOEXEC, 0) << name;
    char bytes[16] = {};
    // The buffer has room for 16, so a result of 12 shows that the read began at the start of the
    // file and that opening used up none of it.
    EXPECT_EQ(::read(file->fd(), bytes, sizeof bytes), 12);
  }
  // With refuse, a link as the last part of the path fails even though it leads to a regular file;
  // the message is the system's text for ELOOP.
  auto refused_link = open_outside_file(dir / "link.mp4", LinkAtEnd::refuse);
  ASSERT_FALSE(refused_link.has_value());
  EXPECT_EQ(refused_link.error().message, "Too many levels of symbolic links");
  EXPECT_TRUE(open_outside_file(dir / "clip.mp4", LinkAtEnd::refuse).has_value());
}

TEST(OutsideFile, WhatIsNotARegularFileIsRefusedAtOnce) {
  testkit::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "GX010046.MP4").c_str(), 0600), 0);  // no writer: a blocking open waits for ever
  fs::create_symlink(dir / "GX010046.MP4", dir / "pipe-link.MP4");
  fs::create_symlink("/dev/zero", dir / "zero.MP4");  // a device whose reads never end
  const BoundSocket socket(dir / "s.MP4");
  fs::create_directory(dir / "folder.MP4");
  struct Case {
    const char* name;
    LinkAtEnd links;
    std::string message;
    // True where the file was refused for its kind, with a message that names the kind; false
    // where the message is the system's own error text, as for a folder or a missing file.
    bool not_a_file;
  };
  // The pipe is tried under both link rules, as its kind is refused either way. The link to it
  // differs: under refuse, the link itself is the error and the pipe behind it is not reported.
  const std::vector<Case> cases{
      {"GX010046.MP4", LinkAtEnd::follow, "This is a named pipe, not a file, so it cannot be imported.", true},
      {"GX010046.MP4", LinkAtEnd::refuse, "This is a named pipe, not a file, so it cannot be imported.", true},
      {"pipe-link.MP4", LinkAtEnd::follow, "This is a named pipe, not a file, so it cannot be imported.", true},
      {"pipe-link.MP4", LinkAtEnd::refuse, "Too many levels of symbolic links", false},
      {"zero.MP4", LinkAtEnd::follow, "This is a device, not a file, so it cannot be imported.", true},
      {"s.MP4", LinkAtEnd::follow, "This is a socket, not a file, so it cannot be imported.", true},
      {"folder.MP4", LinkAtEnd::follow, "Is a directory", false},
      {"missing.MP4", LinkAtEnd::follow, "No such file or directory", false},
  };
  for (const Case& c : cases) {
    // The optional lets the result be declared outside the lambda with no first value; the call
    // fills it in.
    std::optional<std::expected<OutsideFile, OutsideFileError>> opened;
    // The time limit turns an open that hangs into a failure that names the case. It must be an
    // ASSERT: if the call has not returned, opened may still be empty, and the lines below
    // dereference it.
    ASSERT_TRUE(testkit::returns_within(2s, [&] { opened = open_outside_file(dir / c.name, c.links); },
                                        {dir / "GX010046.MP4"}))
        << c.name << " was waited on";
    ASSERT_FALSE(opened->has_value()) << c.name;
    EXPECT_EQ(opened->error().message, c.message) << c.name;
    EXPECT_EQ(opened->error().not_a_file, c.not_a_file) << c.name;
  }
}

}  // namespace
}  // namespace corvale_core
