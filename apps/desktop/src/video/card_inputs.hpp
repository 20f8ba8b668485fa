#pragma once

// The paths a person picked on a camera card turned into the card's recordings: the video files
// found (a folder is walked depth first in byte order of the names, never through a link to a
// folder, so a link loop cannot recurse), the video-track facts of each file, the files grouped
// into recordings of chapters, and every picked input left out with its reason. Reads files,
// changes nothing and never touches the library.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "answers/video.hpp"
#include "camera_card.hpp"
#include "mp4_meta.hpp"

namespace corvale_desktop::video {

using corvale_core::camera_card::CardFile;
using corvale_core::camera_card::CardRecording;
using corvale_core::mp4_meta::VideoTrackSummary;

// The facts of each card file by its path.
using CardFacts = std::map<std::filesystem::path, VideoTrackSummary>;

struct VideoInputCheck {
  std::vector<CardRecording> recordings;  // in key order
  std::vector<CardFile> files;            // every video file read, in the order found
  CardFacts facts;
  std::vector<answers::SkippedFile> skipped;  // in the order the inputs were refused
};

inline constexpr std::string_view kNotAVideoFile = "not a video file";

// An extension of "mp4" or "mov" in any letter case.
bool is_video_file(const std::filesystem::path& path);

// Appends the entries under the folder that have a video file's name: regular files, named pipes,
// devices and sockets (or links to them). Entries that cannot be read, links to folders and links
// that lead nowhere are passed over.
void collect_video_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& list);

// The recordings, facts and skipped inputs of the picked paths. A picked folder (or a link to
// one) is walked; a picked file that is no video file by its name is skipped with "not a video
// file"; a video file whose facts cannot be read is skipped with the reader's error text, which
// for a named pipe, a device or a socket, picked or found in a folder, is "This is a named pipe,
// not a file, so it cannot be imported." (or "a device", "a socket"; the reader refuses it without
// waiting on it).
VideoInputCheck check_video_inputs(const std::vector<std::string>& paths);

}  // namespace corvale_desktop::video
