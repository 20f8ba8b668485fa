/*
 * Serves local files to the web view as scheme responses and builds the URLs that ask for them. A
 * request passes the method and path checks, is resolved to a real file, tested against the media
 * roots, and only then cut to a byte range and read. The handler moves this blocking work to the
 * runtime's pool and answers through the responder. Refusals share one helper, so they carry the
 * same origin header as a served file.
 */
#include "media.hpp"

#include "app_runtime.hpp"
#include "config.hpp"
#include "shell/byte_range.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace corvale_desktop {

namespace fs = std::filesystem;

namespace {

std::string_view media_type(const fs::path& file) {
  const std::string ext = file.extension().string();
  // Extensions are compared by exact spelling; one that is not listed gets the generic type at the
  // end.
  if (ext == ".mp4" || ext == ".MP4" || ext == ".m4v") return "video/mp4";
  if (ext == ".mov" || ext == ".MOV") return "video/quicktime";
  if (ext == ".webm") return "video/webm";
  if (ext == ".jpg" || ext == ".jpeg" || ext == ".JPG") return "image/jpeg";
  if (ext == ".png") return "image/png";
  if (ext == ".webp") return "image/webp";
  return "application/octet-stream";
}

// Reads `out.size()` bytes from `offset`; the descriptor is closed in programs this process starts.
bool read_part(const fs::path& file, std::uint64_t offset, std::vector<std::uint8_t>& out) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < out.size()) {
    // pread may deliver fewer bytes than asked, so each turn continues at offset + done until the
    // buffer is full.
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended early, for instance because it shrank after its size was taken;
    // the count test below then reports failure.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return done == out.size();
}

shell::SchemeResponse refusal(int status, std::string_view sentence) {
  auto response = shell::SchemeResponse::text(status, "text/plain; charset=utf-8", sentence);
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
  return response;
}

}  // namespace

std::string media_url_for_path(const fs::path& file) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : file.string()) {
    // The unsigned value keeps the shift below within the table for bytes above 127: byte 0xC3
    // becomes "%C3".
    const auto byte = static_cast<unsigned char>(c == '\\' ? '/' : c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
        byte == '-' || byte == '.' || byte == '/' || byte == '_' || byte == '~') {
      encoded.push_back(static_cast<char>(byte));
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 0x0F]);
    }
  }
  const auto first = encoded.find_first_not_of('/');
  return std::string(kMediaBaseAddress) + (first == std::string::npos ? std::string() : encoded.substr(first));
}

shell::SchemeResponse serve_media_file(const MediaRoots& roots, const shell::SchemeRequest& request) {
  if (request.method != "GET" && request.method != "HEAD") return refusal(405, "Method not allowed.");
  if (shell::holds_control_byte(request.path)) return refusal(400, "Bad request.");
  const fs::path asked(request.path);
  if (!asked.is_absolute()) return refusal(404, "Not found.");
  std::error_code ec;
  // Links and ".." are resolved before the roots are asked, so a link inside a root is judged by
  // its target. A missing file fails here too.
  const fs::path file = fs::canonical(asked, ec);
  if (ec || !fs::is_regular_file(file, ec)) return refusal(404, "Not found.");
  if (!roots.covers(file)) return refusal(403, "This file is outside the library.");
  const std::uint64_t size = fs::file_size(file, ec);
  if (ec) return refusal(404, "Not found.");

  const auto range = shell::parse_byte_range(request.header("Range"), size);
  if (std::holds_alternative<shell::Unsatisfiable>(range)) {
    auto response = refusal(416, "Range not satisfiable.");
    response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return response;
  }
  // Both ends are inclusive. An empty file has no last byte, and size - 1 would wrap around, so it
  // gets 0 here and its length is set to 0 further down.
  shell::ByteRange part{0, size == 0 ? 0 : size - 1};
  bool partial = false;
  if (const auto* r = std::get_if<shell::ByteRange>(&range)) {
    part = *r;
    partial = true;
  }
  // One answer carries at most 8 MiB; a larger ask gets the first 8 MiB of it as a partial answer.
  if (size > 0 && part.length() > kMediaAnswerLimit) {
    // For a 20 MiB file asked whole, first is 0 and last becomes 8388607; the 206 status and
    // Content-Range tell the client where to go on.
    part.last = part.first + kMediaAnswerLimit - 1;
    partial = true;
  }
  const std::uint64_t length = size == 0 ? 0 : part.length();

  shell::SchemeResponse response;
  response.status = partial ? 206 : 200;
  response.headers.emplace_back("Content-Type", std::string(media_type(file)));
  response.headers.emplace_back("Accept-Ranges", "bytes");
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
  if (partial) {
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(part.first) + "-" +
                                                       std::to_string(part.last) + "/" + std::to_string(size));
  }
  // No body is sent here, so the length is stated by hand; for HEAD it is the length that the same
  // GET would carry.
  if (request.method == "HEAD" || length == 0) {
    response.headers.emplace_back("Content-Length", std::to_string(length));
    return response;
  }
  response.body.resize(length);
  if (!read_part(file, part.first, response.body)) return refusal(500, "The file could not be read.");
  return response;
}

shell::SchemeHandler media_scheme_handler(std::shared_ptr<MediaRoots> roots) {
  return [roots](shell::SchemeRequest request, shell::SchemeResponder respond) {
    // The task holds its own share of the roots, which therefore live until it has run.
    app_runtime().spawn_blocking([roots, request = std::move(request), respond = std::move(respond)] {
      shell::SchemeResponse response;
      try {
        response = serve_media_file(*roots, request);
      } catch (const std::exception&) {
        // An exception, such as a failed allocation of the body, becomes an answer too, so the
        // responder is still called.
        response = refusal(500, "The file could not be read.");
      }
      respond(std::move(response));
    });
  };
}

}  // namespace corvale_desktop
