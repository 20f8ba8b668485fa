/*
 * Answers requests for media files by turning the URL into a path, checking it against the media
 * roots and reading the wanted bytes. A request passes through path decoding, link resolution, the
 * root test, opening, a second root test on the descriptor, the range choice and the read, and the
 * first step that fails decides the status. One answer holds at most `kMediaAnswerLimit` bytes, so
 * a large file is fetched in several partial answers. The scheme handler runs this on a blocking
 * thread and sends the response from there.
 */
#include "video/media.hpp"

#include "base/log.hpp"
#include "base/outside_file.hpp"
#include "context/config.hpp"
#include "context/runtime.hpp"
#include "shell/byte_range.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <variant>

namespace corvale_desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMediaTarget = "corvale_desktop::media";

// The path of the request URI: after "scheme://authority", before any "?"; "/" when empty.
std::string_view uri_path(std::string_view uri) {
  if (const auto scheme = uri.find("://"); scheme != std::string_view::npos) {
    uri.remove_prefix(scheme + 3);
    const auto slash = uri.find_first_of("/?");
    uri.remove_prefix(slash == std::string_view::npos ? uri.size() : slash);
  } else {
    // Without "://" the path is empty; it later fails the absolute-path test, so the request ends
    // in 403.
    return {};
  }
  uri = uri.substr(0, uri.find('?'));
  return uri.empty() ? std::string_view("/") : uri;
}

// The first Range header, kept only when every byte is a tab or printable ASCII.
std::optional<std::string> range_text(const shell::SchemeRequest& request) {
  auto value = request.header("Range");
  if (!value) return std::nullopt;
  const bool plain = std::all_of(value->begin(), value->end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
  // A header with other bytes counts as absent, so the request is answered as one without a range.
  // The kept text is also what the log lines show.
  if (!plain) return std::nullopt;
  return value;
}

void log_media_request_failure(int status, const std::optional<std::string>& range,
                               std::optional<std::uint64_t> file_size) {
  corvale_core::log::warn(kMediaTarget, "media range request failed",
                          {{"status", std::to_string(status)},
                           {"range", range ? *range : std::string("none")},
                           {"file_size", file_size ? std::to_string(*file_size) : std::string("unknown")}});
}

// The path of what the descriptor opened, as the system reports it.
std::optional<fs::path> opened_path(int fd) {
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec) return std::nullopt;
  return path;
}

// Reads exactly `out.size()` bytes from `offset`.
bool read_exactly(int fd, std::uint64_t offset, std::vector<std::uint8_t>& out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    // A signal interrupted the read before it delivered anything; the same position is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended early, for instance because it was shortened after its size was
    // taken. The promised length can then not be met.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Gives the real path with links and ".." removed. Relative paths and paths with a NUL are refused
// first, since a relative one would depend on the working directory and a NUL would end the name
// early in system calls. A missing file has no canonical path either and gives none.
std::optional<fs::path> resolved(const fs::path& path) {
  if (!path.is_absolute() || path.native().find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return real;
}

}  // namespace

fs::path media_path_from_url(std::string_view decoded) {
  // A drive needs "/", an ASCII letter and ":", so "/C:/x.mp4" becomes "C:/x.mp4" while
  // "/videos/x.mp4" is left alone.
  const bool drive = decoded.size() > 2 && decoded[0] == '/' &&
                     ((decoded[1] >= 'A' && decoded[1] <= 'Z') || (decoded[1] >= 'a' && decoded[1] <= 'z')) &&
                     decoded[2] == ':';
  if (drive) decoded.remove_prefix(1);
  return fs::path(std::string(decoded));
}

std::string_view media_content_type(const fs::path& file) {
  std::string ext = file.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  // Only A to Z are changed, so the result does not depend on the locale.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (ext == "mp4" || ext == "m4v") return "video/mp4";
  if (ext == "mov") return "video/quicktime";
  if (ext == "webm") return "video/webm";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  return "application/octet-stream";
}

shell::SchemeResponse media_error_response(int status) {
  shell::SchemeResponse response;
  response.status = status;
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
  return response;
}

bool path_is_under_media_roots(const fs::path& path, const MediaRoots& roots) {
  const auto real = resolved(path);
  return real && roots.covers(*real);
}

shell::SchemeResponse serve_media_request(const MediaRoots& roots, const shell::SchemeRequest& request) {
  const bool head_only = request.method == "HEAD";
  const auto range = range_text(request);
  const fs::path asked = media_path_from_url(shell::percent_decode_bytes(uri_path(request.uri)));

  const auto real = resolved(asked);
  if (!real || !roots.covers(*real)) return media_error_response(403);

  // The resolved path that passed the test is the one opened; a link at its end is refused, and
  // the opened file's own path must pass the test as well.
  // What is not a regular file (a named pipe, a device) answers 404 at once, never waiting on it.
  const auto file = corvale_core::open_outside_file(*real, corvale_core::LinkAtEnd::refuse);
  if (!file) {
    log_media_request_failure(404, range, std::nullopt);
    return media_error_response(404);
  }
  // The descriptor is asked for its own path, because a folder on the way may have been replaced
  // by a link after the first test. Everything after this uses the descriptor, not the path.
  const auto opened = opened_path(file->fd());
  if (!opened || !roots.covers(*opened)) return media_error_response(403);
  const std::uint64_t size = file->size();
  // The type follows the name that was asked for, so a link called "a.mp4" is served as video/mp4
  // whatever its target is called.
  const std::string content_type(media_content_type(asked));

  std::uint64_t start = 0;
  std::uint64_t count = size;
  bool part = false;
  const auto chosen = shell::parse_byte_range(range, size);
  if (std::holds_alternative<shell::Unsatisfiable>(chosen)) {
    log_media_request_failure(416, range, size);
    shell::SchemeResponse refused;
    refused.status = 416;
    // The "*" form states the file size without a range, which tells the client what it may ask
    // for.
    refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    refused.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
    return refused;
  }
  if (const auto* r = std::get_if<shell::ByteRange>(&chosen)) {
    start = r->first;
    // A longer range is cut to the limit: "bytes=0-" on a file of 20000000 bytes is answered with
    // 0-8388607/20000000, and the client asks for the rest from 8388608.
    count = std::min(r->length(), kMediaAnswerLimit);
    part = true;
  } else if (size > kMediaAnswerLimit) {
    // A file over the limit is answered with 206 even when no range was asked for, since a 200
    // would claim that the body is the whole file.
    count = kMediaAnswerLimit;
    part = true;
  }

  shell::SchemeResponse response;
  response.status = part ? 206 : 200;
  response.headers.emplace_back("Content-Type", content_type);
  response.headers.emplace_back("Accept-Ranges", "bytes");
  response.headers.emplace_back("Content-Length", std::to_string(count));
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
  if (part) {
    // The last position is inclusive, hence the minus 1: 100 bytes from 200 are "200-299".
    std::string content_range =
        "bytes " + std::to_string(start) + "-" + std::to_string(start + count - 1) + "/" + std::to_string(size);
    if (range) corvale_core::log::debug(kMediaTarget, "media range answered", {{"range", *range}, {"answer", content_range}});
    response.headers.emplace_back("Content-Range", std::move(content_range));
  }
  // HEAD gets the same status and headers as GET, including the length, but nothing is read.
  if (head_only) return response;
  response.body.resize(count);
  if (!read_exactly(file->fd(), start, response.body)) {
    log_media_request_failure(500, range, size);
    // A fresh response, so the headers prepared for success and the partly filled body are
    // dropped.
    return media_error_response(500);
  }
  return response;
}

shell::SchemeHandler media_protocol(std::shared_ptr<MediaRoots> roots) {
  return [roots](shell::SchemeRequest request, shell::SchemeResponder respond) {
    // The job owns the request, the responder and a share of the roots, so it can outlive the
    // handler call.
    app_runtime().spawn_blocking([roots, request = std::move(request), respond = std::move(respond)] {
      shell::SchemeResponse response;
      try {
        response = serve_media_request(*roots, request);
      } catch (const std::exception&) {
        // An exception, such as a failed allocation, becomes a 500; the single `respond` after the
        // block then answers in both cases.
        response = media_error_response(500);
      }
      respond(std::move(response));
    });
  };
}

}  // namespace corvale_desktop
