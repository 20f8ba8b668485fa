/*
 * Checks the two sources that answer the web view's requests: the embedded pages with their
 * content security policy, and media files read from disk in byte ranges. Requests are built by
 * hand and passed straight to the serving functions, so no window or network is involved. Embedded
 * pages are looked up by the request's path, media files by its URI. The media tests go from range
 * parsing and percent decoding up to whole answers, which depend on both the allowed roots and the
 * size limit.
 */
#include "app/frontend_store.hpp"
#include "context/states.hpp"
#include "shell/byte_range.hpp"
#include "testkit/temp_dir.hpp"
#include "video/media.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

namespace corvale_desktop {
namespace {

namespace fs = std::filesystem;
using shell::ByteRange;

// Leaves the URI empty and adds a range header only when one is given, so that a request without
// the header can be tested too.
shell::SchemeRequest get(std::string path, std::optional<std::string> range = std::nullopt) {
  shell::SchemeRequest request;
  request.method = "GET";
  request.path = std::move(path);
  if (range) request.headers.emplace_back("range", *range);
  return request;
}

// A media request for a file, addressed by its media URL.
shell::SchemeRequest media_get(const fs::path& file, std::optional<std::string> range = std::nullopt) {
  auto request = get("", std::move(range));
  request.uri = media_url_for_path(file);
  return request;
}

std::string body_text(const shell::SchemeResponse& r) { return {r.body.begin(), r.body.end()}; }

TEST(Frontend, ServesEmbeddedFilesWithTheirTypeAndPolicy) {
  FrontendStore store;
  for (std::string path : {"/index.html", "/playback.html", "/assets/app.js", "/assets/bridge.js", "/assets/style.css"}) {
    auto bytes = store.read(path);
    ASSERT_TRUE(bytes) << path;
    EXPECT_FALSE(bytes->empty()) << path;
  }
  auto index = store.serve(get("/"));
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(body_text(index).find("<title>Corvale</title>"), std::string::npos);
  // The start page holds its stylesheets: its first paint waits for no other file.
  const auto style = store.read("/assets/style.css");
  EXPECT_EQ(body_text(index).find("<link rel=\"stylesheet\""), std::string::npos);
  // The stylesheet must appear byte for byte between the tags, including the line break after the
  // opening one.
  EXPECT_NE(body_text(index).find("<style>\n" + std::string(style->begin(), style->end()) + "</style>"),
            std::string::npos);
  EXPECT_EQ(store.serve(get("/assets/app.js")).header("Content-Type"), "text/javascript; charset=utf-8");
  // The policy belongs to pages; a stylesheet is served without one.
  EXPECT_EQ(store.serve(get("/assets/style.css")).header("Content-Security-Policy"), std::nullopt);

  // Script hashes: the scripts' for every page, and a page's inline script (each of these two has
  // one) for that page only.
  const auto index_policy = *index.header("Content-Security-Policy");
  const auto playback_policy = *store.serve(get("/playback.html")).header("Content-Security-Policy");
  EXPECT_TRUE(index_policy.starts_with("default-src 'self'; script-src 'self' 'sha256-"));
  const auto hashes = [](const std::string& policy) {
    std::set<std::string> found;
    // Each match is cut out with both of its quotes. For 'sha256-ab' starting at 10, the closing
    // quote is at 20 and the length is 20 + 1 - 10 = 11. The step past the opening quote keeps the
    // next search from finding the same hash again.
    for (std::size_t at = 0; (at = policy.find("'sha256-", at)) != std::string::npos; ++at) {
      found.insert(policy.substr(at, policy.find('\'', at + 1) + 1 - at));
    }
    return found;
  };
  // Counts what is in a but not in b, so it has to be called both ways round. set_difference needs
  // sorted input, which std::set provides.
  const auto only_in = [](const std::set<std::string>& a, const std::set<std::string>& b) {
    std::vector<std::string> left;
    std::ranges::set_difference(a, b, std::back_inserter(left));
    return left.size();
  };
  const auto index_hashes = hashes(index_policy);
  const auto playback_hashes = hashes(playback_policy);
  // At least three hashes, of which one is the page's own, leave two or more that both pages
  // share.
  EXPECT_GT(index_hashes.size(), 2u);
  EXPECT_EQ(only_in(index_hashes, playback_hashes), 1u) << index_policy;
  EXPECT_EQ(only_in(playback_hashes, index_hashes), 1u) << playback_policy;
  // The origin passed as second argument is added to the media sources.
  EXPECT_NE(store.policy_for("/index.html", "http://127.0.0.1:4000").find("media-src 'self' media: http://127.0.0.1:4000"),
            std::string::npos);
}

TEST(Frontend, APathOutsideTheStoreGetsNoEmbeddedContent) {
  FrontendStore store;
  std::vector<std::string> contents;
  for (std::string path : {"/index.html", "/playback.html", "/assets/app.js", "/assets/bridge.js", "/assets/style.css"}) {
    auto bytes = store.read(path);
    contents.emplace_back(bytes->begin(), bytes->end());
  }
  // Paths must match a stored name exactly: no "..", trailing slash, other letter case, missing
  // first slash or query is tidied up into a match.
  for (std::string path : {"/missing.html", "/../index.html", "/index.html/", "/INDEX.HTML", "/assets/", "index.html",
                           "/index.html?x", "/assets/app.js\x01"}) {
    auto response = store.serve(get(path));
    EXPECT_EQ(response.status, 404) << path;
    // The status alone would not show it if a 404 still carried a page as its body.
    for (const auto& content : contents) EXPECT_NE(body_text(response), content) << path;
  }
  // The path exists, so the method alone causes the refusal.
  auto post = get("/index.html");
  post.method = "POST";
  EXPECT_EQ(store.serve(post).status, 405);
}

TEST(MediaScheme, ReadsByteRanges) {
  using shell::parse_byte_range;
  using V = std::variant<shell::WholeFile, ByteRange, shell::Unsatisfiable>;
  auto range = [](std::uint64_t a, std::uint64_t b) { return V(ByteRange{a, b}); };
  struct Case {
    std::optional<std::string> header;
    V expected;
  };
  // The file has 1000 bytes, so the last valid position is 999. "-100" means the final 100 bytes,
  // 1000 - 100 = 900 to 999, and an end beyond the file is cut to 999. A start at 1000 or an empty
  // suffix cannot be satisfied. A reversed or malformed range, or another unit, is ignored and
  // gives the whole file; of several ranges only the first counts.
  const std::vector<Case> cases = {
      {std::nullopt, shell::WholeFile{}},  {"bytes=0-99", range(0, 99)},   {"bytes=10-", range(10, 999)},
      {"bytes=-100", range(900, 999)},     {"bytes=-5000", range(0, 999)}, {"bytes=990-5000", range(990, 999)},
      {"bytes=1000-", shell::Unsatisfiable{}}, {"bytes=-0", shell::Unsatisfiable{}}, {"bytes=5-2", shell::WholeFile{}},
      {"bytes=0-1,5-9", range(0, 1)}, {"items=0-1", shell::WholeFile{}}, {"bytes=x-1", shell::WholeFile{}},
  };
  for (const auto& c : cases) {
    const auto got = parse_byte_range(c.header, 1000);
    // Compares the kinds first and stops on a difference, since std::get below throws when the
    // expected value is not a range.
    ASSERT_EQ(got.index(), c.expected.index()) << c.header.value_or("(none)");
    if (auto* r = std::get_if<ByteRange>(&got)) {
      EXPECT_EQ(r->first, std::get<ByteRange>(c.expected).first);
      EXPECT_EQ(r->last, std::get<ByteRange>(c.expected).last);
    }
  }
}

TEST(MediaScheme, DecodesPathsAndRefusesControlBytes) {
  EXPECT_EQ(shell::percent_decode("/a%20b/%C3%A9"), "/a b/\xC3\xA9");
  using namespace std::string_literals;
  // The s suffix keeps the NUL inside the text. As a plain literal, "/a.mp4\0.txt" would end after
  // "/a.mp4" and decode without complaint. Control bytes are refused both raw and escaped, as are
  // cut-off or non-hex escapes.
  for (const std::string& refused : {"/bad%2"s, "/bad%g1"s, "/nul%00"s, "/a.mp4\0.txt"s, "/line%0Abreak"s,
                                     "/tab\tx"s, "/del%7F"s, "/esc\x1b"s}) {
    EXPECT_EQ(shell::percent_decode(refused), std::nullopt) << refused;
  }
}

TEST(MediaScheme, ServesOnlyFilesUnderTheRootsAndAtMost8MiBAnAnswer) {
  testkit::TempDir dir;
  fs::create_directories(dir / "library");
  {
    // The inner block closes the stream, so all 9 MiB (9437184 bytes) are on disk before the file
    // is served. One block more than the limit makes the cut visible.
    std::ofstream big(dir / "library" / "big.mp4", std::ios::binary);
    std::string block(1024 * 1024, 'v');
    for (int i = 0; i < 9; ++i) big << block;
    std::ofstream(dir / "secret.txt") << "secret";
  }
  // The link lies under the root but its target does not; the resolved location decides.
  fs::create_symlink(dir / "secret.txt", dir / "library" / "link.mp4");
  MediaRoots roots;
  allow_media_root(roots, dir / "library");
  const std::string big = (dir / "library" / "big.mp4").string();

  // Both ends are included: 199 - 100 + 1 = 100 bytes.
  auto part = serve_media_request(roots, media_get(big, "bytes=100-199"));
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body.size(), 100u);
  EXPECT_EQ(part.header("Content-Range"), "bytes 100-199/9437184");
  EXPECT_EQ(part.header("Content-Type"), "video/mp4");

  // Even without a range header the answer is partial, because the file exceeds the limit.
  // Positions 0 to 8388607 are 8 * 1024 * 1024 bytes, and the total in the header tells the client
  // that more remains.
  auto whole = serve_media_request(roots, media_get(big));
  EXPECT_EQ(whole.status, 206);
  EXPECT_EQ(whole.body.size(), kMediaAnswerLimit);
  EXPECT_EQ(whole.header("Content-Range"), "bytes 0-8388607/9437184");

  // Starts exactly at the file's size, one past the last byte.
  EXPECT_EQ(serve_media_request(roots, media_get(big, "bytes=9437184-")).status, 416);
  EXPECT_EQ(serve_media_request(roots, media_get(dir / "secret.txt")).status, 403);
  EXPECT_EQ(serve_media_request(roots, media_get(dir / "library" / "link.mp4")).status, 403);
  // As text this path begins with the root, so a plain prefix comparison would let it through.
  EXPECT_EQ(serve_media_request(roots, media_get(dir / "library" / ".." / "secret.txt")).status, 403);
  // A path that cannot be resolved lies under no root.
  EXPECT_EQ(serve_media_request(roots, media_get(dir / "library" / "none.mp4")).status, 403);
  EXPECT_EQ(serve_media_request(roots, media_get("relative.mp4")).status, 403);
  // A NUL would name another file than the one asked for.
  EXPECT_EQ(serve_media_request(roots, media_get(big + std::string("\0.txt", 5))).status, 403);
}

}  // namespace
}  // namespace corvale_desktop
