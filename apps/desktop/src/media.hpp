#pragma once

// The "media" scheme: library files under the media roots, whole or by range, at most 8 MiB per
// answer. The window's video element reaches the same handler through the loopback media address.

#include "app_states.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <memory>

namespace corvale_desktop {

inline constexpr std::uint64_t kMediaAnswerLimit = 8 * 1024 * 1024;

// Answers one request from the file system (blocking).
shell::SchemeResponse serve_media_file(const MediaRoots& roots, const shell::SchemeRequest& request);

// The scheme handler: each request is served on the blocking pool.
shell::SchemeHandler media_scheme_handler(std::shared_ptr<MediaRoots> roots);

}  // namespace corvale_desktop
