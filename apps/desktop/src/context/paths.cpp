/*
 * Settles where the library's folders lie, creates or clears them, and sorts the development
 * build's folders into those it may change and those it may not. The choice of the library folder
 * goes from the stored setting to an earlier build's folder to a default, with folder lookups and
 * settings access passed in as arguments. Folder operations report failures as text that starts
 * with the path concerned, while lookups answer with an empty optional. The state held here is the
 * snapshot in LibraryPaths, read under a shared lock and replaced under an exclusive one.
 */
#include "context/paths.hpp"

#include "base/log.hpp"
#include "base/private_files.hpp"
#include "library/file_rule.hpp"
#include "platform/disk.hpp"

#include <algorithm>
#include <utility>
#include <mutex>
#include <system_error>

namespace corvale_desktop {

namespace fs = std::filesystem;
namespace log = corvale_core::log;

namespace {
constexpr std::string_view kPathsLogTarget = "corvale_desktop";
}

// Worked out on each call, so without a chosen video folder the answer follows the library folder:
// /a/Corvale gives /a/Corvale/recordings.
fs::path LibraryPathsSnapshot::video_dir_in_use() const {
  return video_dir ? *video_dir : library_dir / kRecordingsFolder;
}

// Hands out a copy, so a later `replace` doesn't change it. Take one snapshot per task: two calls
// may straddle a replacement and mix old and new folders.
LibraryPathsSnapshot LibraryPaths::snapshot() const {
  std::shared_lock lock(mutex_);
  return paths_;
}

void LibraryPaths::replace(LibraryPathsSnapshot paths) {
  std::unique_lock lock(mutex_);
  paths_ = std::move(paths);
}

// An exact match; any other identifier is treated as the installed build throughout this code.
bool is_dev_identifier(std::string_view identifier) { return identifier == "io.r7q.corvale.desktop.dev"; }

std::string_view product_folder_name(std::string_view identifier) {
  return is_dev_identifier(identifier) ? "Corvale Dev" : "Corvale";
}

std::optional<fs::path> read_folder_setting(const FolderSettings& settings, std::string_view key) {
  if (!settings.get) return std::nullopt;
  auto value = settings.get(key);
  if (!value || value->empty()) return std::nullopt;
  fs::path path(*value);
  // A relative path would mean a different folder for each working directory, so it counts as not
  // set.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// The profile folder comes first, so profile /home/u gives /home/u/Corvale; the identifier's local
// data folder serves only when no profile is known.
fs::path default_library_folder(const platform::Folders& folders, std::string_view identifier) {
  const auto name = product_folder_name(identifier);
  if (auto profile = folders.profile()) return *profile / name;
  auto local = folders.app_local_data(identifier);
  return (local ? *local : fs::path(".")) / name;
}

std::optional<fs::path> earlier_build_library_folder(const platform::Folders& folders, std::string_view identifier) {
  // The development build stops here, so it never adopts the installed build's library.
  if (is_dev_identifier(identifier)) return std::nullopt;
  auto videos = folders.videos();
  if (!videos) return std::nullopt;
  return *videos / "Corvale";
}

LibraryFolderChoice settle_library_folder(const platform::Folders& folders, std::string_view identifier,
                                          const FolderSettings& settings) {
  // A stored setting wins without a test that the folder exists, so a library on an unconnected
  // drive is not swapped for another one.
  if (auto stored = read_folder_setting(settings, "library_dir")) return {*stored, LibraryFolderSource::setting};
  if (auto earlier = earlier_build_library_folder(folders, identifier)) {
    std::error_code ec;
    fs::directory_iterator it(*earlier / kSessionsFolder, ec);
    // A missing or unreadable sessions folder sets `ec`, and an empty one yields the end iterator
    // at once; adoption needs at least one entry.
    if (!ec && it != fs::directory_iterator()) {
      auto stored = settings.set ? settings.set("library_dir", earlier->string())
                                 : std::expected<void, std::string>(std::unexpected("no settings"));
      // A failed write is only logged. The folder is used for this run anyway, and since nothing
      // was stored, the next start searches again.
      if (stored) {
        log::info(kPathsLogTarget, "adopted the library folder of an earlier build", {{"folder", *earlier}});
      } else {
        log::warn(kPathsLogTarget, "could not store the adopted library folder",
                  {{"error", stored.error()}, {"folder", *earlier}});
      }
      return {*earlier, LibraryFolderSource::adopted};
    }
  }
  return {default_library_folder(folders, identifier), LibraryFolderSource::default_folder};
}

std::expected<bool, std::string> ensure_library_folders(const fs::path& library_dir, bool skip, bool with_recordings) {
  if (skip) return false;
  bool created = false;
  // Parent before children. A failure on a later folder leaves the earlier ones in place, and a
  // repeated call passes over them.
  std::vector<fs::path> wanted{library_dir, library_dir / kSessionsFolder};
  if (with_recordings) wanted.push_back(library_dir / kRecordingsFolder);
  for (const auto& folder : wanted) {
    std::error_code ec;
    // Follows links, so a link to a folder counts as existing. A failed query reads as "no folder"
    // and falls through to the creation, which reports the error.
    if (fs::is_directory(folder, ec)) continue;
    if (auto failed = corvale_core::private_files::create_private_folders(folder)) {
      return std::unexpected(folder.string() + ": " + failed.message());
    }
    created = true;
  }
  return created;
}

std::expected<std::size_t, std::string> clear_staging(const fs::path& folder) {
  const fs::path staging = folder / kStagingFolder;
  std::error_code ec;
  fs::directory_iterator it(staging, ec);
  // No staging folder means nothing to clear, which is a success with count 0.
  if (ec == std::errc::no_such_file_or_directory) return 0;
  if (ec) return std::unexpected(staging.string() + ": " + ec.message());
  std::size_t count = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(staging.string() + ": " + ec.message());
    // Counts direct entries only: a subfolder holding ten files adds 1. The count has to be taken
    // before the removal below.
    ++count;
  }
  if (auto removed = corvale_core::library::guarded_remove_dir_all(staging); !removed) {
    return std::unexpected(staging.string() + ": " + removed.error().message);
  }
  return count;
}

std::expected<fs::path, std::string> prepare_pictures_folder(const fs::path& base) {
  const fs::path folder = base / kPicturesFolder;
  std::error_code ec;
  // Looks at the entry itself without following a link. A dangling link therefore counts as
  // existing and is refused below rather than created through.
  const auto status = fs::symlink_status(folder, ec);
  // "Not found" may arrive as an error code too; it is let through to the creation step.
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(folder.string() + ": " + ec.message());
  if (!fs::exists(status)) {
    if (auto failed = corvale_core::private_files::create_private_folders(folder)) {
      return std::unexpected(folder.string() + ": " + failed.message());
    }
    return folder;
  }
  if (fs::is_symlink(status)) return std::unexpected(folder.string() + " is a symbolic link");
  if (!fs::is_directory(status)) return std::unexpected(folder.string() + " is not a folder");
  return folder;
}

std::optional<fs::path> old_library_location(const std::optional<fs::path>& old_folder,
                                             const std::optional<fs::path>& new_folder) {
  if (!old_folder || !new_folder || *old_folder == *new_folder) return std::nullopt;
  std::error_code ec;
  // A library file in both folders gives nothing, because the new folder's library is then the one
  // in use.
  if (!fs::exists(*old_folder / kLibraryFile, ec) || fs::exists(*new_folder / kLibraryFile, ec)) return std::nullopt;
  return old_folder;
}

void note_old_library_location(const std::optional<fs::path>& left_in) {
  if (!left_in) return;
  log::warn(
      kPathsLogTarget,
      "library.sqlite, library.sqlite-wal, library.sqlite-shm and video-pictures in the old folder are no "
      "longer used and can be deleted; the library now lives in the local application data folder; the old "
      "folder itself stays in use for the window position",
      {{"old_folder", *left_in}});
}

VolumeFacts volume_facts(const fs::path& folder) {
  std::error_code ec;
  // An existing folder gets only the boot-volume fact. For a missing one the volume's name is
  // derived from the path text, and the boot-volume flag stays false.
  if (fs::is_directory(folder, ec)) return {std::nullopt, platform::on_system_volume(folder)};
  return {platform::volume_name_from_path(folder), false};
}

bool video_folder_exists(const LibraryPathsSnapshot& paths) {
  std::error_code ec;
  return fs::is_directory(paths.video_dir_in_use(), ec);
}

namespace {

// Whether the two folders overlap, one lying in the other, as given or as they really lie.
bool folders_overlap(const fs::path& a, const fs::path& b) {
  using corvale_core::library::path_lies_in;
  using corvale_core::library::resolve_through_existing_ancestor;
  // Tested both ways, since holding the other folder matters as much as lying in it. This
  // comparison of the paths as given comes before the one that resolves them.
  if (path_lies_in(a, b) || path_lies_in(b, a)) return true;
  // Finds overlaps hidden by links: if /home/u/data links to /home/u/Corvale, the paths as given
  // look separate but the resolved ones don't.
  const auto real_a = resolve_through_existing_ancestor(a);
  const auto real_b = resolve_through_existing_ancestor(b);
  return real_a && real_b && (path_lies_in(*real_a, *real_b) || path_lies_in(*real_b, *real_a));
}

void add_absolute(std::vector<fs::path>& list, const std::optional<fs::path>& folder) {
  if (folder && folder->is_absolute()) list.push_back(*folder);
}

}  // namespace

DevFolderLists dev_build_folders(const fs::path& local_data, const std::optional<fs::path>& roaming_data,
                                 const std::optional<fs::path>& profile, const fs::path& library_dir,
                                 const fs::path& video_dir, const std::optional<fs::path>& shared_video_dir,
                                 const std::optional<fs::path>& shared_library_dir) {
  DevFolderLists lists;
  // The parent of a root folder is the root itself, so the second test keeps a root from being
  // given a "sibling". For /data/x the entry is /data/ plus the installed identifier.
  if (local_data.has_parent_path() && local_data.parent_path() != local_data) {
    add_absolute(lists.installed, local_data.parent_path() / kInstalledIdentifier);
  }
  if (profile) add_absolute(lists.installed, *profile / "Corvale");
  add_absolute(lists.installed, shared_video_dir);
  add_absolute(lists.installed, shared_library_dir);

  // The installed list must be complete by now, as each candidate is tested against all of it.
  std::vector<std::optional<fs::path>> candidates{local_data, roaming_data, library_dir, video_dir};
  for (const auto& candidate : candidates) {
    if (!candidate) continue;
    const auto overlap = std::ranges::find_if(lists.installed, [&](const fs::path& f) { return folders_overlap(*candidate, f); });
    if (overlap != lists.installed.end()) {
      log::error(kPathsLogTarget,
                 "a folder of Corvale Dev overlaps a folder of the installed Corvale; Corvale Dev changes no "
                 "file in it",
                 {{"folder", *candidate}, {"installed", *overlap}});
      // Only this candidate is dropped; the others can still become own folders.
      continue;
    }
    // Candidates may name the same folder, for example the same path for library and videos; it is
    // listed once.
    if (std::ranges::none_of(lists.own, [&](const fs::path& f) { return corvale_core::library::same_path(f, *candidate); })) {
      lists.own.push_back(*candidate);
    }
  }
  if (shared_video_dir && shared_video_dir->is_absolute()) lists.shared_video_dir = shared_video_dir;
  return lists;
}

std::expected<void, std::string> refuse_installed_build_folder(const std::optional<DevFolderLists>& lists,
                                                               const fs::path& checked_path, const fs::path& new_folder) {
  if (!lists) return {};
  for (const fs::path& installed : lists->installed) {
    // The overlap test uses `new_folder`, while the core rule below judges `checked_path`; callers
    // may pass different paths for the two.
    if (folders_overlap(new_folder, installed)) {
      log::warn(kPathsLogTarget, "Corvale Dev refused a folder of the installed Corvale",
                {{"new_dir", new_folder}});
      return std::unexpected(std::string(corvale_core::library::kFileRuleRefusal));
    }
  }
  return corvale_core::library::check_file_change_rule(checked_path);
}

OwnFolderGuard::~OwnFolderGuard() {
  // Empty after `complete()` or default construction, so nothing is withdrawn. Any other way out
  // of the caller's scope, an early return included, withdraws the folder.
  if (!folder_) return;
  const fs::path folder = *std::exchange(folder_, std::nullopt);
  corvale_core::library::withdraw_own_folder(folder);
  log::info(kPathsLogTarget, "the folder change did not complete; the folder is no own folder of Corvale Dev",
            {{"folder", folder}});
}

}  // namespace corvale_desktop
