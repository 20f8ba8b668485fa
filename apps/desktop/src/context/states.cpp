/*
 * Guards the list of folders that media may be served from, and counts library writes so that none
 * begins while the videos move. Each operation locks its state's own mutex.
 */
#include "context/states.hpp"

#include <algorithm>

#include "base/log.hpp"

namespace corvale_desktop {

namespace fs = std::filesystem;

namespace {

// Whether `path` is `root` or lies below it, compared component by component.
bool inside(const fs::path& path, const fs::path& root) {
  // Whole components are compared, so /a/bc is not inside /a/b.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

void MediaRoots::allow(const fs::path& folder) {
  std::error_code ec;
  // Resolved before the lock is taken, so disk access doesn't hold up readers.
  fs::path canonical = fs::canonical(folder, ec);
  std::lock_guard lock(mutex_);
  roots_.push_back(ec ? folder : canonical);
}

std::vector<fs::path> MediaRoots::snapshot() const {
  std::lock_guard lock(mutex_);
  return roots_;
}

bool MediaRoots::covers(const fs::path& canonical_file) const {
  std::lock_guard lock(mutex_);
  return std::any_of(roots_.begin(), roots_.end(),
                     [&](const fs::path& root) { return root.is_absolute() && inside(canonical_file, root); });
}

void allow_media_root(MediaRoots& roots, const fs::path& folder) { roots.allow(folder); }

VideoWriteGuard::~VideoWriteGuard() {
  // Null after a move. `begin_video_write` relies on this: its moved-from temporary dies while the
  // mutex is still held, and locking again here would deadlock.
  if (activity_ == nullptr) return;
  std::lock_guard lock(activity_->mutex);
  if (activity_->writes > 0) --activity_->writes;
}

std::expected<VideoWriteGuard, std::string> begin_video_write(LibraryActivity& activity) {
  std::lock_guard lock(activity.mutex);
  if (activity.video_move) {
    corvale_core::log::info("corvale_desktop::commands::video_folder", "refused a video write: the videos are moving");
    return std::unexpected(std::string(kVideosMoving));
  }
  ++activity.writes;
  return VideoWriteGuard(activity);
}

}  // namespace corvale_desktop
