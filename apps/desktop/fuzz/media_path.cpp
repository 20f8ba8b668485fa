// Fuzz target of the media request path: decoding, byte ranges and the roots check. The input's
// first line is a percent-encoded path below a library root (so "../" leads out of it), its second
// line the Range header. No input may crash it or trip a sanitizer, and:
// - a decoded path holds no control byte;
// - nothing is served from outside the root (the files there hold other bytes than the library's);
// - no answer carries more than the size limit, and a partial answer's range matches its body.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "context/states.hpp"
#include "shell/byte_range.hpp"
#include "testkit/fuzz_checks.hpp"
#include "video/media.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvale_desktop;

using testkit::fuzz::require;

void write_file(const fs::path& file, std::size_t size, char byte) {
  std::ofstream out(file, std::ios::binary);
  const std::string block(64 * 1024, byte);
  for (std::size_t done = 0; done < size; done += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
  }
}

// A library root with a small and a large file (every byte 'L'), and outside it a file of 'S' bytes
// that a link inside the root points to. Made once, removed at exit.
struct Tree {
  fs::path root;
  MediaRoots roots;

  Tree() {
    std::string name = (fs::temp_directory_path() / "corvale-media-fuzz-XXXXXX").string();
    require(::mkdtemp(name.data()) != nullptr);
    root = name;
    fs::create_directories(root / "library" / "sub");
    write_file(root / "library" / "small.mp4", 100, 'L');
    write_file(root / "library" / "sub" / "big.mp4", kMediaAnswerLimit + 16, 'L');
    write_file(root / "secret.txt", 100, 'S');
    fs::create_symlink(root / "secret.txt", root / "library" / "link.mp4");
    allow_media_root(roots, root / "library");
  }
  ~Tree() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

const Tree& tree() {
  static const Tree instance;
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const std::string_view encoded = input.substr(0, newline);
  const auto decoded = shell::percent_decode(encoded);
  if (!decoded) return 0;
  require(!shell::holds_control_byte(*decoded));

  shell::SchemeRequest request;
  request.method = "GET";
  request.uri = media_url_for_path(tree().root / "library") + "/" + std::string(encoded);
  if (newline != std::string_view::npos) request.headers.emplace_back("Range", std::string(input.substr(newline + 1)));
  const auto response = serve_media_request(tree().roots, request);
  if (response.status != 200 && response.status != 206) return 0;

  require(response.body.size() <= kMediaAnswerLimit);
  for (std::uint8_t byte : response.body) require(byte == 'L');
  if (response.status == 206 && !response.body.empty()) {
    const auto range = response.header("Content-Range");
    require(range.has_value());
    unsigned long long first = 0, last = 0, total = 0;
    require(std::sscanf(range->c_str(), "bytes %llu-%llu/%llu", &first, &last, &total) == 3);
    require(first <= last && last < total && last - first + 1 == response.body.size());
  }
  return 0;
}
