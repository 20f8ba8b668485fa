#pragma once

// A real library file with a video folder and a pictures folder in a temporary folder: recordings
// whose chapter files lie in <videos>/<recording id>/, sessions, and alignments between them.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "context/paths.hpp"
#include "context/paths.hpp"
#include "context/states.hpp"
#include "context/status.hpp"
#include "library/connection.hpp"
#include "library/video.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_desktop::video_pictures_testing {

namespace fs = std::filesystem;
namespace lib = corvale_core::library;
namespace db = corvale_core::db;

inline std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Every entry under the folder, as paths relative to it, sorted.
inline std::vector<std::string> tree(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(fs::relative(entry.path(), folder).generic_string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// While it lives, files may grow to `limit` bytes; a longer write fails with "File too large".
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lower = saved_;
    lower.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
};

struct VideoLibrary {
  testkit::TempDir dir{"corvale-video-pictures"};
  fs::path library_dir = dir / "library";
  fs::path videos = library_dir / "recordings";
  fs::path pictures_dir = dir / "video-pictures";
  std::shared_ptr<lib::LibraryConnection> library;
  std::shared_ptr<VideoPicturesFolder> pictures = std::make_shared<VideoPicturesFolder>();
  std::shared_ptr<LibraryPaths> paths;
  std::shared_ptr<LibraryActivity> activity = std::make_shared<LibraryActivity>();
  std::shared_ptr<BuildIdentity> variant = std::make_shared<BuildIdentity>();
  std::set<std::string> sessions;  // seeded so far

  VideoLibrary() {
    fs::create_directories(videos);
    fs::create_directories(pictures_dir);
    *pictures = {pictures_dir, true};
    auto opened = lib::open_library(dir / "library.sqlite");
    EXPECT_TRUE(opened) << opened.error().to_string();
    library = std::make_shared<lib::LibraryConnection>(std::move(*opened));
    paths = std::make_shared<LibraryPaths>(
        LibraryPathsSnapshot{dir / "library.sqlite", library_dir, library_dir / "sessions", std::nullopt, true});
  }

  template <class F>
  auto with(F&& step) {
    return library->with(std::forward<F>(step));
  }

  // A recording whose chapters are files in <videos>/<id>/ (or, when not on disk, rows without a
  // path).
  void add_recording(const std::string& id, int chapters = 2, bool on_disk = true) {
    with([&](db::Connection& c) {
      testkit::seed_recording(c, id);
      for (int n = 1; n <= chapters; ++n) {
        const std::string name = "GX0" + std::to_string(n) + "0042.MP4";
        std::optional<std::string> path;
        if (on_disk) {
          path = (videos / id / name).string();
          write_file(*path, "chapter " + std::to_string(n));
        }
        testkit::insert_row(c, "recording_chapters",
                            {{"id", id + "-c" + std::to_string(n)}, {"recording_id", id}, {"chapter_no", n},
                             {"file_hash", id + "-h" + std::to_string(n)}, {"original_filename", name},
                             {"library_path", path ? db::Param(*path) : db::Param(nullptr)}, {"offset_s", (n - 1) * 60.0},
                             {"duration_s", 60.0}, {"size_bytes", 10}, {"on_disk", on_disk ? 1 : 0}});
      }
    });
  }

  // Links the recording to a new session with these sync points.
  void link(const std::string& recording, const std::string& session, std::vector<corvale_core::Anchor> anchors) {
    with([&](db::Connection& c) {
      if (sessions.insert(session).second) testkit::seed_session(c, session);
      auto saved = lib::save_alignment(c, recording, session, anchors, "manual", std::nullopt, std::nullopt);
      EXPECT_TRUE(saved) << saved.error().to_string();
    });
  }
};

}  // namespace corvale_desktop::video_pictures_testing
