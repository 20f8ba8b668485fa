#pragma once

// The front end compiled into the program: every file of the front-end folder, Brotli-compressed,
// found by path through a perfect-hash table, and served with its content type and, for a page, the
// content security policy with the script hashes that page may run.

#include "context/config.hpp"
#include "shell/shell.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvale_desktop {

namespace frontend_data {

struct EmbeddedFile {
  std::string_view path;
  std::span<const unsigned char> compressed;
  std::size_t plain_size;
};

struct PageHashes {
  std::string_view path;
  std::string_view hashes;  // the page's inline-script hashes, blank-separated
};

struct Directive {
  std::string_view name;
  std::string_view sources;
};

struct Store {
  const EmbeddedFile* files;
  std::size_t file_count;
  const short* slots;  // file index by slot, -1 for an empty slot
  std::size_t slot_count;
  std::uint64_t seed;
  const std::string_view* global_hashes;
  std::size_t global_hash_count;
  const PageHashes* pages;
  std::size_t page_count;
  const Directive* directives;
  std::size_t directive_count;
};

// The program's own front end (generated at build time).
extern const Store store;

}  // namespace frontend_data

class FrontendStore {
 public:
  explicit FrontendStore(const frontend_data::Store& data = frontend_data::store);

  // The file stored under the path, found in constant time; nothing for any other path.
  const frontend_data::EmbeddedFile* find(std::string_view path) const;
  // The file's plain bytes; nothing when the path is not stored or the bytes do not inflate.
  std::optional<std::vector<std::uint8_t>> read(std::string_view path) const;

  std::size_t size() const { return data_.file_count; }

  // The content security policy of a page: the directives, with the global script hashes and the
  // page's own in "script-src". `extra_media_sources` joins "media-src" (the window's media address).
  std::string policy_for(std::string_view page, std::string_view extra_media_sources = {}) const;

  // Answers a request of the front end's own scheme: the file with its content type (and the policy
  // for a page); 404 with no embedded content for a path the store lacks; 405 for a method other
  // than GET or HEAD. "/" stands for "/index.html".
  shell::SchemeResponse serve(const shell::SchemeRequest& request, std::string_view extra_media_sources = {}) const;

 private:
  const frontend_data::Store& data_;
};

// Builds the program's own context with the embedded front end; throws when the front end is unusable
// (a broken build).
AppContext build_app_context();

// The content type answered for a file, by its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace corvale_desktop
