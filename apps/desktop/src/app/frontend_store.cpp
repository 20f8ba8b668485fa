/*
 * Answers page requests from Brotli-compressed files built into the program. A request goes
 * through `serve`, which has `read` locate the file by hash and unpack it, then adds the headers,
 * with a content security policy for HTML pages. `build_app_context` puts the one store into the
 * context, once the start page is known to be in the table.
 */
#include "app/frontend_store.hpp"

#include "app/frontend_hash.hpp"

#include <brotli/decode.h>

#include <array>
#include <stdexcept>
#include <utility>

namespace corvale_desktop {

FrontendStore::FrontendStore(const frontend_data::Store& data) : data_(data) {}

const frontend_data::EmbeddedFile* FrontendStore::find(std::string_view path) const {
  // An empty table has to leave here: the mask below would become all ones and index past the
  // slots.
  if (data_.slot_count == 0) return nullptr;
  // The mask stands in for a remainder, so `slot_count` must be a power of two: with 8 slots the
  // mask is 7, and a hash of 29 lands in slot 5.
  const auto slot = frontend_hash::hash(path, data_.seed) & (data_.slot_count - 1);
  const short index = data_.slots[slot];
  if (index < 0) return nullptr;
  const auto& file = data_.files[index];
  // An unknown path also hashes to some slot, often a taken one, so only the full comparison
  // proves a match.
  return file.path == path ? &file : nullptr;
}

std::optional<std::vector<std::uint8_t>> FrontendStore::read(std::string_view path) const {
  const auto* file = find(path);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> plain(file->plain_size);
  // Goes in as the room in `plain` and comes back as the bytes written, so a file that unpacks
  // short of its recorded size is refused too.
  std::size_t size = plain.size();
  const auto result = BrotliDecoderDecompress(file->compressed.size(), file->compressed.data(), &size, plain.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != file->plain_size) return std::nullopt;
  return plain;
}

std::string FrontendStore::policy_for(std::string_view page, std::string_view extra_media_sources) const {
  std::string policy;
  for (std::size_t i = 0; i < data_.directive_count; ++i) {
    const auto& d = data_.directives[i];
    if (!policy.empty()) policy += "; ";
    policy.append(d.name).append(" ").append(d.sources);
    if (d.name == "media-src" && !extra_media_sources.empty()) policy.append(" ").append(extra_media_sources);
    if (d.name != "script-src") continue;
    for (std::size_t h = 0; h < data_.global_hash_count; ++h) policy.append(" ").append(data_.global_hashes[h]);
    // Hashes go to the page whose path matches exactly, leading slash included; other pages get
    // only the global ones.
    for (std::size_t p = 0; p < data_.page_count; ++p) {
      if (data_.pages[p].path == page && !data_.pages[p].hashes.empty()) policy.append(" ").append(data_.pages[p].hashes);
    }
  }
  return policy;
}

shell::SchemeResponse FrontendStore::serve(const shell::SchemeRequest& request,
                                           std::string_view extra_media_sources) const {
  if (request.method != "GET" && request.method != "HEAD") {
    return shell::SchemeResponse::text(405, "text/plain; charset=utf-8", "Method not allowed.");
  }
  const std::string_view path =
      request.path.empty() || request.path == "/" ? std::string_view("/index.html") : std::string_view(request.path);
  auto bytes = read(path);
  if (!bytes) return shell::SchemeResponse::text(404, "text/plain; charset=utf-8", "Not found.");
  shell::SchemeResponse response;
  response.headers.emplace_back("Content-Type", std::string(content_type_for(path)));
  if (path.ends_with(".html")) {
    response.headers.emplace_back("Content-Security-Policy", policy_for(path, extra_media_sources));
  }
  response.headers.emplace_back("Cache-Control", "no-cache");
  // HEAD gets the same status and headers as GET, but no body.
  if (request.method == "GET") response.body = std::move(*bytes);
  return response;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (const auto& [extension, type] : kTypes) {
    // The comparison is case-sensitive: "/a.PNG" falls through to the binary default.
    if (path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

AppContext build_app_context() {
  // Static because the context keeps a bare pointer to it.
  static const FrontendStore store;
  AppContext context;
  if (!store.find("/" + context.window.page)) throw std::runtime_error("the embedded front end has no start page");
  context.frontend = &store;
  return context;
}

}  // namespace corvale_desktop
