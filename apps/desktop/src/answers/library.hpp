#pragma once

// The answers of the library commands: one file's import and the library information. Every
// member is written, an absent value as null.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/json.hpp"

namespace corvale_desktop::answers {

namespace json = corvale_core::json;

// The bytes an import leaves free on the drive of the sessions folder.
inline constexpr std::uint64_t kImportReserveBytes = 1'073'741'824;

// The result of one file of an import; every member is written, an absent value as null.
struct ImportFileResult {
  std::string path;
  std::string outcome;  // "imported", "duplicate" or "failed"
  std::optional<std::string> session_id;
  std::uint64_t lap_count = 0;
  std::optional<std::string> error;
  std::optional<std::string> device_id;

  friend bool operator==(const ImportFileResult&, const ImportFileResult&) = default;
};

constexpr auto json_record(json::For<ImportFileResult>) {
  using R = ImportFileResult;
  using json::field;
  return json::record<R>("ImportFileResult", field("path", &R::path), field("outcome", &R::outcome),
                         field("session_id", &R::session_id), field("lap_count", &R::lap_count),
                         field("error", &R::error), field("device_id", &R::device_id));
}

// The answer of `library_info`.
struct LibraryInfo {
  std::string database_path;
  std::string library_dir;
  std::int64_t session_count = 0;
  // The tracks the live sessions are on.
  std::int64_t track_count = 0;
  std::uint64_t free_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t floor_bytes = 0;
  std::uint64_t reserve_bytes = kImportReserveBytes;
  bool reachable = false;
  std::string video_dir;
  std::optional<std::string> video_volume_name;
  bool video_on_boot_volume = false;
  bool video_reachable = false;
  std::optional<std::string> shared_video_dir;

  friend bool operator==(const LibraryInfo&, const LibraryInfo&) = default;
};

constexpr auto json_record(json::For<LibraryInfo>) {
  using R = LibraryInfo;
  using json::field;
  return json::record<R>(
      "LibraryInfo", field("database_path", &R::database_path), field("library_dir", &R::library_dir),
      field("session_count", &R::session_count), field("track_count", &R::track_count),
      field("free_bytes", &R::free_bytes),
      field("total_bytes", &R::total_bytes), field("floor_bytes", &R::floor_bytes),
      field("reserve_bytes", &R::reserve_bytes), field("reachable", &R::reachable), field("video_dir", &R::video_dir),
      field("video_volume_name", &R::video_volume_name), field("video_on_boot_volume", &R::video_on_boot_volume),
      field("video_reachable", &R::video_reachable), field("shared_video_dir", &R::shared_video_dir));
}

}  // namespace corvale_desktop::answers
