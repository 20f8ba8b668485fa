#include "video/card_inputs.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace corvale_desktop::video {

namespace fs = std::filesystem;
namespace mp4 = corvale_core::mp4_meta;

namespace {

// Component by component, each compared as bytes.
bool path_before(const fs::path& a, const fs::path& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
}

std::string text_of(const fs::path& path) { return corvale_core::utf8_lossy(path.native()); }

// Whether a video file's name found in a folder is taken as a card file, a link followed: a regular
// file is, and so are a named pipe, a device and a socket, which the reader then refuses with its
// sentence so that the person is told; a folder, a missing target and anything unreadable are not.
bool taken_from_folder(const fs::path& path) {
  std::error_code ec;
  const auto target = fs::status(path, ec);
  if (ec) return false;
  return fs::is_regular_file(target) || fs::is_other(target);
}

}  // namespace

bool is_video_file(const fs::path& path) {
  std::string ext = path.extension().native();
  if (ext.size() < 2) return false;
  ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return ext == "mp4" || ext == "mov";
}

void collect_video_files(const fs::path& folder, std::vector<fs::path>& list) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<fs::path> entries;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end(), path_before);
  for (const fs::path& entry : entries) {
    // The entry's own kind: a link to a folder is not walked, so no loop of links can recurse.
    const auto own = fs::symlink_status(entry, ec);
    if (ec) continue;
    if (fs::is_directory(own)) {
      collect_video_files(entry, list);
    } else if (is_video_file(entry) && taken_from_folder(entry)) {
      list.push_back(entry);
    }
  }
}

VideoInputCheck check_video_inputs(const std::vector<std::string>& paths) {
  VideoInputCheck check;
  std::vector<fs::path> files;
  for (const std::string& input : paths) {
    const fs::path path(input);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      collect_video_files(path, files);
    } else if (is_video_file(path)) {
      files.push_back(path);
    } else {
      check.skipped.push_back({input, std::string(kNotAVideoFile)});
    }
  }
  std::vector<CardFile> card_files;
  for (const fs::path& path : files) {
    auto facts = mp4::read_video_track_summary(path);
    if (!facts) {
      check.skipped.push_back({text_of(path), mp4::to_string(facts.error())});
      continue;
    }
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    CardFile file;
    file.path = path;
    file.file_name = path.has_filename() ? text_of(path.filename()) : std::string();
    file.camera_serial = facts->camera_serial;
    file.size_bytes = ec ? 0 : size;
    file.duration_s = facts->duration_s;
    file.name = corvale_core::camera_card::parse_card_file_name(file.file_name);
    card_files.push_back(std::move(file));
    check.facts.insert_or_assign(path, std::move(*facts));
  }
  check.files = card_files;
  check.recordings = corvale_core::camera_card::group_card_files(std::move(card_files));
  return check;
}

}  // namespace corvale_desktop::video
