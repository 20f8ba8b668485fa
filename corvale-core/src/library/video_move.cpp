#include "library/video_move.hpp"

#include <algorithm>
#include <string_view>

#include "base/text.hpp"
#include "library/columns.hpp"
#include "library/queries.hpp"
#include "library/settings.hpp"

namespace corvale_core::library {

namespace {

bool has_drive_prefix(std::string_view text) {
  if (text.size() < 2 || text[1] != ':') return false;
  const char c = text[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::optional<std::filesystem::path> plain_relative_path(std::string_view text) {
  if (text.empty() || text.front() == '/' || has_drive_prefix(text)) return std::nullopt;
  if (text.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) return std::nullopt;
  std::filesystem::path out;
  bool first = true;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t slash = std::min(text.find('/', start), text.size());
    const std::string_view piece = text.substr(start, slash - start);
    start = slash + 1;
    if (piece.empty()) continue;
    if (piece == "..") return std::nullopt;
    if (piece == ".") {
      if (first) return std::nullopt;
      continue;
    }
    first = false;
    out /= std::filesystem::path(piece);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::expected<ChapterPathRow, db::Error> read_chapter_path_row(const db::Row& row) {
  return read_record<ChapterPathRow>([&](ChapterPathRow& chapter) {
    return read_fields(row, chapter.id, chapter.recording_id, chapter.library_path, chapter.file_hash);
  });
}

}  // namespace

std::expected<std::vector<ChapterPathRow>, LibraryError> list_chapter_library_paths(db::Connection& connection) {
  return query_all(connection,
                   "SELECT id, recording_id, library_path, file_hash FROM recording_chapters WHERE library_path IS "
                   "NOT NULL ORDER BY id",
                   {}, read_chapter_path_row);
}

std::expected<std::vector<std::string>, LibraryError> list_recording_ids(db::Connection& connection) {
  return query_all(connection, "SELECT id FROM recordings ORDER BY id", {}, read_value<std::string>);
}

std::expected<std::optional<MoveRecord>, LibraryError> read_video_move_record(db::Connection& connection) {
  auto stored = query_setting_value(connection, "video_move");
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::nullopt;
  auto record = json::parse<MoveRecord>(**stored);
  if (!record) return std::nullopt;
  return std::move(*record);
}

std::vector<std::filesystem::path> collect_video_move_files(std::span<const std::string> files) {
  std::vector<std::filesystem::path> out;
  for (const std::string& text : files) {
    if (auto path = plain_relative_path(text)) out.push_back(std::move(*path));
  }
  return out;
}

std::vector<std::string> marker_file_texts(std::span<const VideoMovePlanEntry> entries) {
  std::vector<std::string> out;
  for (const VideoMovePlanEntry& entry : entries) {
    if (!entry.already_in_place) out.push_back(utf8_lossy(entry.relative_path.native()));
  }
  return out;
}

std::vector<std::reference_wrapper<const std::filesystem::path>> paths_already_in_place(
    std::span<const VideoMovePlanEntry> entries) {
  std::vector<std::reference_wrapper<const std::filesystem::path>> out;
  for (const VideoMovePlanEntry& entry : entries) {
    if (entry.already_in_place) out.emplace_back(entry.relative_path);
  }
  return out;
}

std::vector<std::pair<FolderEntry, std::size_t>> folders_with_counted_files(
    std::span<const FolderEntry> entries, const CountFolderFiles& count) {
  std::vector<std::pair<FolderEntry, std::size_t>> out;
  for (const FolderEntry& entry : entries) {
    if (!entry.real_folder) continue;
    if (auto n = count(entry)) out.emplace_back(entry, *n);
  }
  return out;
}

}  // namespace corvale_core::library
