#pragma once

// The "media" scheme: library files under the media roots, whole or by range, at most 8 MiB per
// answer. The window's video element reaches the same handler through the loopback media address.

#include "app_states.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <memory>

namespace corvale_desktop {

inline constexpr std::uint64_t kMediaAnswerLimit = 8 * 1024 * 1024;

// The address under which the web view reaches the "media" scheme.
inline constexpr std::string_view kMediaBaseAddress = "media://localhost/";

// The URL of a library file: the path with backslashes as "/", every byte but ASCII letters, digits and
// "-._~/" percent-encoded (upper-case hex), leading "/" removed, after the media base address.
std::string media_url_for_path(const std::filesystem::path& file);

// Answers one request from the file system (blocking).
shell::SchemeResponse serve_media_file(const MediaRoots& roots, const shell::SchemeRequest& request);

// The scheme handler: each request is served on the blocking pool.
shell::SchemeHandler media_scheme_handler(std::shared_ptr<MediaRoots> roots);

}  // namespace corvale_desktop
