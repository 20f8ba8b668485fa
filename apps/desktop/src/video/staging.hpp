#pragma once

// The two passes over a recording's card files, each reading every file once in 8 MiB pieces and
// hashing it by SHA-256: the checking pass only reads; the staging pass copies the files into a
// staging folder of its own (".staging/<new id>" in the video folder), each first under its part
// name and renamed when complete, hashing the very bytes it copies. Both report progress after
// every piece and at the end of each file, test the stop flag before every piece, and never touch
// the library. A staging pass that fails or stops removes its staging folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "answers/video.hpp"
#include "base/runtime/sync.hpp"
#include "video/card_inputs.hpp"

namespace corvale_desktop::video {

using corvale_core::runtime::StopFlag;

inline constexpr std::size_t kPieceBytes = 8'388'608;

using ProgressSink = std::function<void(const answers::VideoImportProgress&)>;

// Why a pass ended early: the stop flag, or a failure with its text.
struct PassEnd {
  bool stopped = false;
  std::string error;  // empty when stopped

  static PassEnd stop() { return {true, {}}; }
  static PassEnd failure(std::string text) { return {false, std::move(text)}; }
};

// A card file's copy: the SHA-256 of the copied bytes (64 lower-case hex digits) and their count,
// which is the copy's size even when the card file grew or shrank while it was read.
struct CopiedFile {
  std::string hash;
  std::uint64_t size_bytes = 0;
};

struct StagedChapter {
  std::filesystem::path path;
  CopiedFile copy;
  std::size_t index = 0;  // of the card file in the recording, from 0
};

struct StagedRecording {
  std::filesystem::path folder;
  std::vector<StagedChapter> chapters;  // in card-file order
  bool cleaned = false;                 // set once the folder was removed
};

// The SHA-256 of the bytes read from an open file, in pieces; before each piece the stop flag is
// tested, after each the bytes go to `piece` (which may write them on). A failure is the error's
// own text.
std::expected<std::string, PassEnd> hash_open_file(
    int fd, const StopFlag& stop, const std::function<std::expected<void, std::string>(const std::uint8_t*, std::size_t)>& piece);

// The hash text of each card file, in order; "checking" after each piece, "done" after each file.
std::expected<std::vector<std::string>, PassEnd> hash_card_files(const CardRecording& recording, const StopFlag& stop,
                                                                 const ProgressSink& progress);

// The card files copied into a new staging folder; "copying" after each piece, "done" after each file.
std::expected<StagedRecording, PassEnd> stage_recording_chapters(const CardRecording& recording,
                                                                 const std::filesystem::path& video_folder,
                                                                 const StopFlag& stop, const ProgressSink& progress);

// Where a copy reports its progress: the chapter it copies and the bytes of its recording.
struct CopyProgress {
  const ProgressSink& sink;
  const std::string& key;
  std::size_t chapter_no = 0;      // from 1
  std::uint64_t bytes_before = 0;  // of the earlier chapters
  std::uint64_t bytes_total = 0;   // of the whole recording
};

// The card file copied into `temporary` (created or emptied, under the file rule) and flushed; the
// hash and count of the copied bytes. "copying" after each piece. The temporary file is left to the
// caller, whatever the end.
std::expected<CopiedFile, PassEnd> copy_card_file_hashed(const std::filesystem::path& card,
                                                         const std::filesystem::path& temporary, const StopFlag& stop,
                                                         const CopyProgress& progress);

// The name a file is written under until it is complete: the extension replaced by "part".
std::filesystem::path part_name_of(const std::filesystem::path& file);

// Removes a staging folder with everything in it (under the file rule; failures ignored) and marks
// it cleaned.
void remove_staging_folder(StagedRecording& staged);

}  // namespace corvale_desktop::video
