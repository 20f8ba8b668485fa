#pragma once

// A library file with a generated video folder: recordings with chapter files (a few larger than
// one copy buffer, some in nested folders), files of no chapter under a recording, a loose file
// and a symbolic link that no move may take or follow, and system leftovers. The move's states are
// built fresh from the library file, so a forked child can run a move on its own connection.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/video_folder.hpp"
#include "context/paths.hpp"
#include "context/states.hpp"
#include "context/status.hpp"
#include "library/connection.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_desktop::testing {

namespace fs = std::filesystem;

// Relative path to SHA-256 of every regular file under a folder (links are not followed).
using FileHashes = std::map<std::string, std::string>;
FileHashes hash_tree(const fs::path& folder);
// SHA-256 of a file as 64 lower-case hex digits; "missing" when it cannot be opened.
std::string file_hash(const fs::path& file);

// Writes `size` bytes made from `seed` (different seeds, different bytes).
void write_pattern_file(const fs::path& file, std::uint64_t size, unsigned seed);

struct VideoLibrary {
  testkit::TempDir root{"corvale-video-move"};
  fs::path database = root / "library.sqlite";
  fs::path library_dir = root / "Library";
  fs::path old_dir = root / "Videos";
  fs::path outside_file = root / "elsewhere.mp4";  // the target of the link in the video folder
  FileHashes videos;                              // what the library's chapters hold, by relative path

  // Writes the folder and the rows; `large` files of 9 MiB, the rest a few KiB.
  void build(int recordings, int large);

  // The chapter rows' files, by library path; a missing file has no entry.
  std::map<std::string, std::string> chapter_files_on_disk() const;
  std::vector<std::pair<std::string, std::string>> chapter_rows() const;  // library_path, file_hash
  std::optional<std::string> setting(const std::string& key) const;

  std::shared_ptr<corvale_core::library::LibraryConnection> open() const;
};

// The states of a move in this process, on a fresh connection.
struct MoveStates {
  std::shared_ptr<corvale_core::library::LibraryConnection> library;
  LibraryPaths paths;
  MediaRoots roots;
  LibraryActivity activity;
  VideoMoveControl control;
  BuildIdentity variant;
  std::vector<std::string> events;  // payloads of "video-move-progress"

  explicit MoveStates(const VideoLibrary& fixture);
  commands::VideoFolderStates states();
};

}  // namespace corvale_desktop::testing
