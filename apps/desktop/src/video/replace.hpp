#pragma once

// Writing a library recording's chapter files again from the camera card. The files picked are
// that recording's (from a whole card folder, the card recording of the same camera and file
// number is taken): as many files as the recording has chapters, each with the SHA-256 the
// library stored for its chapter. Nothing is replaced unless every check before the copying
// passes; then each chapter is copied beside its library file, checked by hash, and renamed over
// it, so a chapter whose copy fails keeps its library file. The library lock is held only to read
// the recording and to mark each replaced chapter present, never while a file is read or copied.

#include <expected>
#include <string>
#include <vector>

#include "answers/video.hpp"
#include "context/library_files.hpp"
#include "library/connection.hpp"
#include "library/video.hpp"
#include "video/staging.hpp"

namespace corvale_desktop::video {

// A card file with the chapter at its position in the card recording.
struct ReplacePair {
  CardFile card;
  corvale_core::library::RecordingChapter chapter;
};

// Whether any pair's stored hash differs from the card hash at the same position.
bool hashes_differ(const std::vector<ReplacePair>& pairs, const std::vector<std::string>& card_hashes);

// The "replaced" result, the "stopped" result, or the sentence that explains why nothing (or no
// further chapter) was replaced.
std::expected<answers::VideoImportResult, std::string> run_video_replace(
    const corvale_core::library::LibraryConnection& library, const std::string& recording_id,
    const std::vector<std::string>& paths, const StopFlag& stop, const ProgressSink& progress,
    const FreeSpaceQuery& free_space = system_free_space());

}  // namespace corvale_desktop::video
