// Reading a logger file for the import: regular files are read whole; a named pipe, a device, a
// socket and a file past its kind's size limit are refused without waiting or reading on.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "library/import/logger_file.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library::import {
namespace {

namespace fs = std::filesystem;

TEST(LoggerFile, ARegularFileIsReadWhole) {
  testkit::TempDir dir;
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // it is read.
  std::ofstream(dir / "run.xrk", std::ios::binary) << "chunks";
  fs::create_symlink(dir / "run.xrk", dir / "link.xrk");  // a link to a file is followed
  for (const char* name : {"run.xrk", "link.xrk"}) {
    auto bytes = read_logger_file(dir / name, name);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "chunks");
  }
  // For a path that cannot be read as a file, the message is the system's own error text, without
  // the path.
  EXPECT_EQ(read_logger_file(dir / "missing.xrk", "missing.xrk").error().message, "No such file or directory");
  EXPECT_EQ(read_logger_file(dir.path(), "x.xrk").error().message, "Is a directory");
}

// Each case must come back as an error by itself: a reader that opened the pipe or read the device
// to its end would hang this test, not fail it.
TEST(LoggerFile, WhatIsNotARegularFileIsRefusedAtOnce) {
  testkit::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.xrk").c_str(), 0600), 0);  // no writer: reading it would wait for ever
  fs::create_symlink("/dev/zero", dir / "zero.xrk");           // never ends
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  // Zeroed first, because the copy below adds no terminator to the path.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir / "s.csv").string();
  // Strictly less, so that at least one zero byte is left after the path in the fixed-size array.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  // Binding is what creates the socket's entry in the directory; nothing needs to listen on it.
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  const std::vector<std::pair<std::string, std::string>> cases{
      {"pipe.xrk", "This is a named pipe, not a file, so it cannot be imported."},
      {"zero.xrk", "This is a device, not a file, so it cannot be imported."},
      {"s.csv", "This is a socket, not a file, so it cannot be imported."},
  };
  for (const auto& [name, sentence] : cases) {
    auto read = read_logger_file(dir / name, name);
    ASSERT_FALSE(read.has_value()) << name;
    EXPECT_EQ(read.error().message, sentence);
  }
  ::close(sock);
}

TEST(LoggerFile, AFileLargerThanItsKindAllowsIsNotRead) {
  // The extension is matched whatever its case, and a CSV file may hold 1024 * 1024 * 1024 bytes.
  EXPECT_EQ(import_size_limit("laps.CSV"), 1'073'741'824u);
  // Other recordings, an unknown extension and a name without one share the limit of 200 * 1024 *
  // 1024 bytes.
  for (const char* name : {"run.xrk", "run.xrz", "a.drk", "alfano.zip", "notes.txt", "upload"}) {
    EXPECT_EQ(import_size_limit(name), 209'715'200u) << name;
  }
  testkit::TempDir dir;
  // Makes a file of the given length and returns what reading it gives. The file must exist before
  // resize_file can stretch it, hence the single byte put first.
  const auto sized = [&](const char* name, std::uintmax_t size) {
    std::ofstream(dir / name).put('x');
    fs::resize_file(dir / name, size);  // sparse: nothing is written
    return read_logger_file(dir / name, name);
  };
  // One byte past the limit, the smallest size that must be refused.
  auto too_large = sized("big.xrk", 209'715'201);
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().message,
            "This file is larger than 200 MiB, the most the import reads of a recording, so it cannot be imported.");
  // Also one byte over; the sentence names the CSV limit in MiB, 1024, and calls the file a CSV
  // file where the other says recording.
  EXPECT_EQ(sized("big.csv", 1'073'741'825).error().message,
            "This file is larger than 1024 MiB, the most the import reads of a CSV file, so it cannot be imported.");
}

}  // namespace
}  // namespace corvale_core::library::import
