#include "video/replace.hpp"

#include <algorithm>
#include <map>

#include "base/log.hpp"
#include "library/file_rule.hpp"
#include "library/journal/journal.hpp"
#include "platform/disk.hpp"
#include "video/card_inputs.hpp"
#include "video/import.hpp"

namespace corvale_desktop::video {

namespace fs = std::filesystem;
namespace lib = corvale_core::library;
namespace db = corvale_core::db;
using answers::VideoImportOutcome;
using answers::VideoImportResult;

namespace {

constexpr std::string_view kReplaceLogTarget = "corvale_desktop::commands::video";
constexpr std::string_view kNotInLibrary = "This recording is not in the library, so nothing was replaced.";
constexpr std::string_view kCardUnreadable = "The card's files could not be read, so nothing was replaced.";
constexpr std::string_view kNoneOfThem =
    "None of the card's recordings is this recording, so nothing was replaced.";
constexpr std::string_view kNotTheSame =
    "The card's files are not the same recording as the library's copy, so nothing was replaced.";
constexpr std::string_view kFileNotInLibrary = "A file of this recording is not in the library, so nothing was replaced.";
constexpr std::string_view kCardFileUnreadable = "A file on the card could not be read, so nothing was replaced.";

std::string file_count(std::size_t count) {
  return count == 1 ? std::string("1 file") : std::to_string(count) + " files";
}

struct StoredRecording {
  lib::Recording recording;
  std::vector<lib::RecordingChapter> chapters;  // by chapter number
};

// The recording's chapters, or the refusal.
std::expected<StoredRecording, std::string> read_stored_recording(const lib::LibraryConnection& library,
                                                                  const std::string& recording_id) {
  auto read = lib::with_library_lock(library, [&](db::Connection& c) -> std::expected<StoredRecording, std::string> {
    auto recording = lib::read_recording(c, recording_id);
    if (!recording) return std::unexpected(lib::journal::library_error_display(recording.error()));
    if (!*recording) return std::unexpected(std::string(kNotInLibrary));
    auto chapters = lib::list_recording_chapters(c, recording_id);
    if (!chapters) return std::unexpected(lib::journal::library_error_display(chapters.error()));
    return StoredRecording{std::move(**recording), std::move(*chapters)};
  });
  if (!read) return std::unexpected(std::string(kLibraryNotAvailable));
  return std::move(*read);
}

// Each card file with the chapter of its position, or the refusal.
std::expected<std::vector<ReplacePair>, std::string> pair_card_files(const CardRecording& card,
                                                                     const std::vector<lib::RecordingChapter>& chapters) {
  if (card.files.size() != chapters.size()) {
    return std::unexpected("The card has " + file_count(card.files.size()) + " of this recording and the library has " +
                           file_count(chapters.size()) + ", so nothing was replaced.");
  }
  std::vector<ReplacePair> pairs;
  for (std::size_t i = 0; i < card.files.size(); ++i) {
    const auto no = static_cast<std::int64_t>(i + 1);
    const auto chapter = std::find_if(chapters.begin(), chapters.end(), [no](const auto& ch) { return ch.chapter_no == no; });
    if (chapter == chapters.end()) return std::unexpected(std::string(kNotTheSame));
    if (!chapter->library_path) return std::unexpected(std::string(kFileNotInLibrary));
    pairs.push_back({card.files[i], *chapter});
  }
  for (const ReplacePair& pair : pairs) {
    if (auto allowed = lib::check_file_change_rule(*pair.chapter.library_path); !allowed) {
      return std::unexpected(std::move(allowed.error()));
    }
  }
  return pairs;
}

// The card recording to put back, with the hashes of its files when they were read to find it.
struct ChosenRecording {
  CardRecording card;
  std::optional<std::vector<std::string>> hashes;
  bool stopped = false;  // stopped while the candidates were read
};

// The stored chapters found among the card's files by their hashes, whatever recording the card's
// names put each file in (a camera numbers its files again after a reset, so copies of several days
// can hold two recordings of one camera and number). Only files of a chapter's size are read, each
// at most once; one that cannot be read is passed over.
struct FoundChapters {
  std::vector<std::optional<CardFile>> files;  // by chapter, in chapter order
  std::vector<std::string> hashes;             // of the files found, in chapter order
  std::size_t found = 0;
  std::optional<CardRecording> stopped_in;     // the file's recording being read when a stop came
};

FoundChapters find_chapters_by_hash(const std::vector<CardFile>& card_files, const StoredRecording& stored,
                                    const StopFlag& stop, const ProgressSink& progress) {
  FoundChapters found;
  std::map<fs::path, std::optional<std::string>> read;  // the hash of each file read, none when it did not read
  for (const lib::RecordingChapter& chapter : stored.chapters) {
    std::optional<CardFile> match;
    for (const CardFile& file : card_files) {
      if (chapter.size_bytes < 0 || file.size_bytes != static_cast<std::uint64_t>(chapter.size_bytes)) continue;
      if (std::ranges::any_of(found.files, [&](const auto& taken) { return taken && taken->path == file.path; })) continue;
      auto known = read.find(file.path);
      if (known == read.end()) {
        CardRecording alone = corvale_core::camera_card::group_card_files({file}).front();
        auto hashed = hash_card_files(alone, stop, progress);
        if (!hashed && hashed.error().stopped) {
          found.stopped_in = std::move(alone);
          return found;
        }
        known = read.emplace(file.path, hashed ? std::optional(hashed->front()) : std::nullopt).first;
      }
      if (known->second == chapter.file_hash) {
        match = file;
        break;
      }
    }
    if (match) {
      ++found.found;
      found.hashes.push_back(chapter.file_hash);
    }
    found.files.push_back(std::move(match));
  }
  return found;
}

// The recording the card makes of the files found, in chapter order.
CardRecording recording_of(const std::vector<std::optional<CardFile>>& found) {
  std::vector<CardFile> files;
  for (const auto& file : found) files.push_back(*file);
  CardRecording recording = corvale_core::camera_card::group_card_files(files).front();
  recording.size_bytes = 0;
  for (const CardFile& file : files) recording.size_bytes += file.size_bytes;
  recording.files = std::move(files);
  return recording;
}

// The card recording to put back: the stored chapters' files found by their hashes among all the
// card's files; else the only recording picked, or among several the one of the stored recording's
// camera and file number; the refusal when none of them is, or when the card holds some but not all
// of the recording's files.
std::expected<ChosenRecording, std::string> card_recording_of(const VideoInputCheck& check,
                                                              const StoredRecording& stored, const StopFlag& stop,
                                                              const ProgressSink& progress) {
  if (check.recordings.empty()) return std::unexpected(std::string(kCardUnreadable));
  FoundChapters found = find_chapters_by_hash(check.files, stored, stop, progress);
  if (found.stopped_in) return ChosenRecording{std::move(*found.stopped_in), std::nullopt, true};
  if (found.found > 0 && found.found == stored.chapters.size()) {
    return ChosenRecording{recording_of(found.files), std::move(found.hashes)};
  }
  if (found.found > 0) {
    return std::unexpected("The card has " + file_count(found.found) + " of this recording and the library has " +
                           file_count(stored.chapters.size()) + ", so nothing was replaced.");
  }
  if (check.recordings.size() == 1) return ChosenRecording{check.recordings.front(), std::nullopt};
  const lib::Recording& recording = stored.recording;
  const auto same = std::find_if(check.recordings.begin(), check.recordings.end(), [&](const CardRecording& one) {
    return recording.camera_serial && recording.file_number && one.camera_serial == recording.camera_serial &&
           one.file_number && static_cast<std::int64_t>(*one.file_number) == *recording.file_number;
  });
  if (same == check.recordings.end()) return std::unexpected(std::string(kNoneOfThem));
  return ChosenRecording{*same, std::nullopt};
}

// Nothing when the drive of the first library file keeps its floor after a copy of the largest
// card file, else the sentence.
std::optional<std::string> room_refusal(const std::vector<ReplacePair>& pairs,
                                        const FreeSpaceQuery& free_space) {
  std::uint64_t need = 0;
  for (const ReplacePair& pair : pairs) need = std::max(need, pair.card.size_bytes);
  fs::path folder = fs::path(*pairs.front().chapter.library_path).parent_path();
  if (folder.empty()) folder = ".";
  auto free = free_space(platform::nearest_existing_ancestor(folder));
  if (!free) return free.error().message();
  const std::uint64_t left = *free > need ? *free - need : 0;
  if (left >= kVideoFloorBytes) return std::nullopt;
  return "The drive has " + format_size_mib_gib(*free) + " free and the copy needs " +
         format_size_mib_gib(need) + ". The application keeps " +
         format_size_mib_gib(kVideoFloorBytes) + " free, so nothing was replaced.";
}

VideoImportResult stopped_result(const CardRecording& card) {
  return {card.key, VideoImportOutcome::stopped, std::nullopt, std::nullopt, {}};
}

void discard_temporary(const fs::path& temporary) { (void)lib::guarded_remove_file(temporary); }

void warn_chapter(std::string_view message, const std::string& recording_id, std::int64_t chapter_no,
                  const std::optional<std::string>& error = std::nullopt) {
  const std::string chapter = std::to_string(chapter_no);
  if (error) {
    corvale_core::log::warn(kReplaceLogTarget, message, {{"recording", recording_id}, {"chapter_no", chapter}, {"error", *error}});
  } else {
    corvale_core::log::warn(kReplaceLogTarget, message, {{"recording", recording_id}, {"chapter_no", chapter}});
  }
}

// One chapter copied, checked and put in place of its library file; nothing when it was, else the
// end of the replace (the "stopped" result or the sentence).
std::optional<std::expected<VideoImportResult, std::string>> replace_chapter(
    const lib::LibraryConnection& library, const std::string& recording_id, const CardRecording& card,
    const ReplacePair& pair, std::uint64_t bytes_before, const StopFlag& stop, const ProgressSink& progress) {
  const fs::path target = *pair.chapter.library_path;
  const fs::path temporary = part_name_of(target);
  const std::string& name = pair.card.file_name;
  auto copy = copy_card_file_hashed(pair.card.path, temporary, stop,
                                    {progress, card.key, static_cast<std::size_t>(pair.chapter.chapter_no),
                                     bytes_before, card.size_bytes});
  if (!copy) {
    discard_temporary(temporary);
    if (copy.error().stopped) return stopped_result(card);
    warn_chapter("the copy of a card file failed", recording_id, pair.chapter.chapter_no, copy.error().error);
    return std::unexpected("The copy of " + name + " failed, so the library's copy was kept.");
  }
  if (copy->hash != pair.chapter.file_hash) {
    discard_temporary(temporary);
    warn_chapter("the copy of a card file does not match the stored hash", recording_id, pair.chapter.chapter_no);
    return std::unexpected("The copy of " + name + " did not match the library's copy, so the library's copy was kept.");
  }
  if (auto renamed = lib::guarded_rename(temporary, target); !renamed) {
    discard_temporary(temporary);
    warn_chapter("the checked copy could not replace the library copy", recording_id, pair.chapter.chapter_no,
                 renamed.error().message);
    return std::unexpected("The copy of " + name + " could not replace the library's copy, so the library's copy was kept.");
  }
  auto marked = lib::with_library_lock(library, [&](db::Connection& c) {
    return lib::update_chapter_location(c, pair.chapter.id, true, pair.chapter.library_path);
  });
  if (!marked) return std::unexpected(std::string(kLibraryNotAvailable));
  if (!*marked) return std::unexpected(lib::journal::library_error_display(marked->error()));
  return std::nullopt;
}

}  // namespace

bool hashes_differ(const std::vector<ReplacePair>& pairs, const std::vector<std::string>& card_hashes) {
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i >= card_hashes.size() || pairs[i].chapter.file_hash != card_hashes[i]) return true;
  }
  return false;
}

std::expected<VideoImportResult, std::string> run_video_replace(const lib::LibraryConnection& library,
                                                                const std::string& recording_id,
                                                                const std::vector<std::string>& paths,
                                                                const StopFlag& stop, const ProgressSink& progress,
                                                                const FreeSpaceQuery& free_space) {
  stop.reset();
  auto stored = read_stored_recording(library, recording_id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  auto chosen = card_recording_of(check_video_inputs(paths), *stored, stop, progress);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  const CardRecording& card = chosen->card;
  if (chosen->stopped) return stopped_result(card);
  auto pairs = pair_card_files(card, stored->chapters);
  if (!pairs) return std::unexpected(std::move(pairs.error()));

  // The files found by their hashes were read already.
  auto hashes = chosen->hashes ? std::expected<std::vector<std::string>, PassEnd>(std::move(*chosen->hashes))
                               : hash_card_files(card, stop, progress);
  if (!hashes && hashes.error().stopped) return stopped_result(card);
  if (!hashes) {
    corvale_core::log::warn(kReplaceLogTarget, "a card file could not be read for a replace",
                            {{"recording", recording_id}, {"error", hashes.error().error}});
    return std::unexpected(std::string(kCardFileUnreadable));
  }
  if (hashes_differ(*pairs, *hashes)) return std::unexpected(std::string(kNotTheSame));
  if (auto refused = room_refusal(*pairs, free_space)) return std::unexpected(std::move(*refused));

  std::uint64_t bytes_before = 0;
  for (const ReplacePair& pair : *pairs) {
    if (auto end = replace_chapter(library, recording_id, card, pair, bytes_before, stop, progress)) return *end;
    bytes_before += pair.card.size_bytes;
    progress({card.key, pair.chapter.chapter_no, answers::VideoImportPhase::done, bytes_before, card.size_bytes});
  }
  corvale_core::log::info(kReplaceLogTarget, "video replaced from the card",
                          {{"recording", recording_id}, {"chapters", std::to_string(pairs->size())}});
  return VideoImportResult{card.key, VideoImportOutcome::replaced, recording_id, std::nullopt, {}};
}

}  // namespace corvale_desktop::video
