// The "media" scheme against real files: the answer to each Range header, the root test on the
// resolved path, and a link swapped in while requests are served.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "context/states.hpp"
#include "shell/byte_range.hpp"
#include "testkit/bounded_call.hpp"
#include "testkit/temp_dir.hpp"
#include "video/media.hpp"

namespace corvale_desktop {
namespace {

namespace fs = std::filesystem;

// The path goes through media_url_for_path, so spaces and "#" reach the handler escaped, and
// "?t=1" gives each URL a query that must not end up in the file name. A range of nullopt sends no
// header, while "" sends an empty one; the two are answered differently (200 and 416).
shell::SchemeRequest request_for(const fs::path& file, std::optional<std::string> range = std::nullopt,
                                 std::string method = "GET") {
  shell::SchemeRequest request;
  request.method = std::move(method);
  request.uri = media_url_for_path(file) + "?t=1";
  if (range) request.headers.emplace_back("Range", *range);
  return request;
}

// The stream is a temporary, closed at the end of the statement, so the bytes are on disk before
// the caller's next line. A size of 0 still creates the file.
void write_file(const fs::path& file, std::size_t size, char byte) {
  std::ofstream(file, std::ios::binary) << std::string(size, byte);
}

TEST(MediaRequest, AnswersEachRangeAsTheByteRangeSetReads) {
  testkit::TempDir dir;
  write_file(dir / "clip.MP4", 1000, 'v');
  write_file(dir / "empty.jpg", 0, 'x');
  MediaRoots roots;
  allow_media_root(roots, dir.path());
  struct Case {
    std::optional<std::string> range;
    int status;
    std::optional<std::string> content_range;  // none: the header is absent
    std::size_t body;
  };
  // The file has 1000 bytes, so 999 is the last offset: "900-5000" is cut to 900-999, and "-500"
  // counts back from the end to 500-999. Of several ranges, the first that touches the file is
  // answered alone. A start past the end settles the answer whatever follows the dash (5000-10 and
  // 5000-x give 416), while 5-2, whose start lies inside, makes the header count as absent. The
  // unit is case-sensitive.
  const std::vector<Case> cases = {
      {std::nullopt, 200, std::nullopt, 1000},
      {"bytes=100-199", 206, "bytes 100-199/1000", 100},
      {"bytes=900-5000", 206, "bytes 900-999/1000", 100},
      {"bytes=-500", 206, "bytes 500-999/1000", 500},
      {"bytes=-5000", 206, "bytes 0-999/1000", 1000},
      {"bytes=0-99, 200-299", 206, "bytes 0-99/1000", 100},
      {"bytes=5000-, 0-9", 206, "bytes 0-9/1000", 10},
      {"bytes=1000-", 416, "bytes */1000", 0},
      {"bytes=-0", 416, "bytes */1000", 0},
      {"bytes=5000-10", 416, "bytes */1000", 0},
      {"bytes=5000-x", 416, "bytes */1000", 0},
      {"", 416, "bytes */1000", 0},
      {"bytes=", 416, "bytes */1000", 0},
      {"bytes=abc", 200, std::nullopt, 1000},
      {"bytes=5-2", 200, std::nullopt, 1000},
      {"items=0-9", 200, std::nullopt, 1000},
      {"Bytes=0-9", 200, std::nullopt, 1000},
      {"bytes=0-9\x01", 200, std::nullopt, 1000},
  };
  for (const Case& c : cases) {
    const auto answer = serve_media_request(roots, request_for(dir / "clip.MP4", c.range));
    const std::string label = c.range.value_or("(none)");
    EXPECT_EQ(answer.status, c.status) << label;
    EXPECT_EQ(answer.header("Content-Range"), c.content_range) << label;
    EXPECT_EQ(answer.body.size(), c.body) << label;
    // The origin header is expected on the 416 answers too, not just on those with a body.
    EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "corvale://localhost") << label;
    // A 416 carries no bytes of the file and so names no type for them.
    EXPECT_EQ(answer.header("Content-Type").has_value(), c.status != 416) << label;
  }
  // HEAD keeps the status and length that GET would give, 100 for bytes 0 to 99, but leaves the
  // body out.
  const auto head = serve_media_request(roots, request_for(dir / "clip.MP4", "bytes=0-99", "HEAD"));
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.header("Content-Length"), "100");
  EXPECT_TRUE(head.body.empty());
  // A method other than HEAD is not refused: POST gets the whole file as GET does.
  EXPECT_EQ(serve_media_request(roots, request_for(dir / "clip.MP4", std::nullopt, "POST")).status, 200);
  // With no bytes to look at, image/jpeg can only come from the extension. In an empty file even
  // offset 0 lies past the end, so "bytes=0-" is a 416 and not an empty 206.
  const auto empty = serve_media_request(roots, request_for(dir / "empty.jpg"));
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(serve_media_request(roots, request_for(dir / "empty.jpg", "bytes=0-")).status, 416);
}

TEST(MediaRequest, ServesOnlyWhatLiesUnderARootOnceResolved) {
  testkit::TempDir dir;
  fs::create_directories(dir / "videos" / "sub");
  fs::create_directories(dir / "videos2");
  write_file(dir / "videos" / "sub" / "a b#.mp4", 10, 'v');
  write_file(dir / "videos2" / "a.mp4", 10, 'v');
  write_file(dir / "secret.txt", 10, 's');
  // The link's own name lies under the root and its target does not, so a test on the unresolved
  // path would let it through.
  fs::create_symlink(dir / "secret.txt", dir / "videos" / "link.mp4");
  MediaRoots roots;
  // The empty last component leaves a trailing separator on the root, which must not stop files
  // below it from matching.
  allow_media_root(roots, dir / "videos" / "");
  EXPECT_EQ(serve_media_request(roots, request_for(dir / "videos" / "sub" / "a b#.mp4")).status, 200);
  // "videos2" starts with the text "videos", so the root has to be compared by whole components
  // and not as a string prefix. A missing file gets the same 403 as one outside the root.
  for (const fs::path& refused : {dir / "videos2" / "a.mp4", dir / "videos" / ".." / "secret.txt",
                                  dir / "videos" / "link.mp4", dir / "videos" / "missing.mp4"}) {
    EXPECT_EQ(serve_media_request(roots, request_for(refused)).status, 403) << refused;
  }
  // The root folder passes the root test and fails later for not being a file, hence 404 and not
  // 403.
  EXPECT_EQ(serve_media_request(roots, request_for(dir / "videos")).status, 404);
}

// A named pipe under a root (no writer: a blocking open would wait for ever) and a link there to a
// device answer 404 at once.
TEST(MediaRequest, WhatIsNotAFileAnswers404AtOnce) {
  testkit::TempDir dir;
  const fs::path pipe = dir / "GX010046.MP4";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  MediaRoots roots;
  allow_media_root(roots, dir.path());
  // With /dev as a root, the 404 for /dev/zero comes from its kind and not from the root test.
  // Reading it would never reach an end, so the kind must be settled before any read to the end.
  allow_media_root(roots, "/dev");
  for (const fs::path& odd : {pipe, fs::path("/dev/zero")}) {
    for (const char* method : {"GET", "HEAD"}) {
      shell::SchemeResponse answer;
      ASSERT_TRUE(testkit::returns_within(std::chrono::seconds(2),
                                          [&] { answer = serve_media_request(roots, request_for(odd, "bytes=0-99", method)); },
                                          {pipe}))
          << odd << " " << method << " was waited on";
      EXPECT_EQ(answer.status, 404) << odd << " " << method;
      EXPECT_TRUE(answer.body.empty()) << odd;
    }
  }
}

// A folder inside the root is swapped back and forth with a link to a folder outside it while
// requests are served: no answer ever carries the outside file's bytes.
TEST(MediaRequest, ALinkSwappedInAfterTheCheckCannotLeadOutOfTheRoots) {
  testkit::TempDir dir;
  fs::create_directories(dir / "videos" / "real");
  fs::create_directories(dir / "outside");
  write_file(dir / "videos" / "real" / "clip.mp4", 64, 'v');
  write_file(dir / "outside" / "clip.mp4", 64, 's');
  // At the start "inside" is the real folder, "swap" is the link and "clip" does not exist; only
  // the thread below ever creates "clip".
  fs::create_directory_symlink(dir / "outside", dir / "videos" / "swap");
  fs::rename(dir / "videos" / "real", dir / "videos" / "inside");
  MediaRoots roots;
  allow_media_root(roots, dir / "videos");
  const fs::path asked = dir / "videos" / "clip" / "clip.mp4";

  std::atomic<bool> done = false;
  std::thread swapper([&] {
    // "clip" is the real folder, then the link, then the real folder again, over and over.
    while (!done) {
      // Each rename is atomic but the four together are not: between them "clip" is missing for a
      // moment, so a request may find the real folder, the link or nothing.
      fs::rename(dir / "videos" / "inside", dir / "videos" / "clip");
      fs::rename(dir / "videos" / "clip", dir / "videos" / "inside");
      fs::rename(dir / "videos" / "swap", dir / "videos" / "clip");
      fs::rename(dir / "videos" / "clip", dir / "videos" / "swap");
    }
  });
  int served = 0;
  for (int i = 0; i < 20'000; ++i) {
    const auto answer = serve_media_request(roots, request_for(asked));
    // A refusal is a correct answer while "clip" is the link or is missing; just the answers that
    // carry a file are checked.
    if (answer.status != 200) continue;
    ++served;
    // Both files are 64 bytes long, so the length could not tell them apart; the letter does, 'v'
    // inside and 's' outside.
    ASSERT_EQ(std::string(answer.body.begin(), answer.body.end()), std::string(64, 'v')) << "request " << i;
  }
  done = true;
  swapper.join();
  // Without a single 200 the loop would have compared nothing and passed.
  EXPECT_GT(served, 0);
}

// Broken escapes such as "%4" and "%G1" stay as written. "%e9" decodes to a lone byte that is not
// valid UTF-8 and becomes U+FFFD, while "%C3%A9" is a valid pair and is kept. A plus sign stays a
// plus.
TEST(MediaRequest, DecodesUrlTextWithoutRefusing) {
  using shell::percent_decode_bytes;
  EXPECT_EQ(percent_decode_bytes("%41%42"), "AB");
  EXPECT_EQ(percent_decode_bytes("a%4"), "a%4");
  EXPECT_EQ(percent_decode_bytes("%G1%"), "%G1%");
  EXPECT_EQ(percent_decode_bytes("%e9"), "\xEF\xBF\xBD");
  EXPECT_EQ(percent_decode_bytes("%C3%A9+"), "\xC3\xA9+");
  // Slashes stay as separators, but "#" must be escaped or the rest of the path would be read as a
  // fragment.
  EXPECT_EQ(media_url_for_path("/a b/c#d.mp4"), "media://localhost/a%20b/c%23d.mp4");
  // The slash before a drive letter belongs to the URL and is dropped; before "home" it is the
  // root of the path and stays.
  EXPECT_EQ(media_path_from_url("/C:/Videos/a.mp4"), fs::path("C:/Videos/a.mp4"));
  EXPECT_EQ(media_path_from_url("/home/a.mp4"), fs::path("/home/a.mp4"));
}

}  // namespace
}  // namespace corvale_desktop
