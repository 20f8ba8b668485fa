#pragma once

// The "media" scheme: library files under the media roots, whole or by byte range, at most 8 MiB of
// file content per answer. The window's video element reaches the same handler through the
// loopback media address. The file served is the one whose resolved path passed the root test:
// the handler opens that resolved path, refusing a link at its end, and tests the opened file's own
// path against the roots again, so a link swapped in between cannot lead out of the roots.

#include "answers/video.hpp"
#include "context/states.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvale_desktop {

inline constexpr std::uint64_t kMediaAnswerLimit = 8 * 1024 * 1024;

// The file path a decoded URL path names: "/C:/x" loses its leading "/", any other text stays.
std::filesystem::path media_path_from_url(std::string_view decoded);

// The MIME type by the file name's extension (ASCII case ignored); "application/octet-stream" else.
std::string_view media_content_type(const std::filesystem::path& file);

// The status alone, with the page origin allowed; an empty body.
shell::SchemeResponse media_error_response(int status);

// Whether the path, resolved (absolute, links followed), lies in one of the roots. A path that
// cannot be resolved, or that holds a NUL, lies in none.
bool path_is_under_media_roots(const std::filesystem::path& path, const MediaRoots& roots);

// Answers one request from the file system (blocking); the path comes from the request's URI,
// percent-decoded. Never fails outward: 403 outside the roots (a missing file included), 404 when
// the file cannot be opened or is no plain file, 416 for a range of which nothing can be served,
// 500 when reading fails; 404, 416 and 500 are logged.
shell::SchemeResponse serve_media_request(const MediaRoots& roots, const shell::SchemeRequest& request);

// The scheme handler: each request is served on the blocking pool.
shell::SchemeHandler media_protocol(std::shared_ptr<MediaRoots> roots);

}  // namespace corvale_desktop
