#pragma once

// The library's folders: the database in the local data folder, the library folder with its
// "sessions" and (unless another is chosen) "recordings", the picture folder, and the small folder
// operations that start-up, the status reporter and the folder commands share.

#include "platform/folders.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvale_desktop {

inline constexpr std::string_view kSessionsFolder = "sessions";
inline constexpr std::string_view kRecordingsFolder = "recordings";
inline constexpr std::string_view kPicturesFolder = "video-pictures";
inline constexpr std::string_view kStagingFolder = ".staging";
inline constexpr std::string_view kLibraryFile = "library.sqlite";

// The settings rows the folder rules read and write ("settings" table of the library). The library
// step that backs them runs the fixed statements; a failed read is no value, a failed write false.
struct FolderSettings {
  std::function<std::optional<std::string>(std::string_view key)> get;
  std::function<std::expected<void, std::string>(std::string_view key, std::string_view value)> set;
  std::function<bool()> library_is_empty;  // false when the query fails
};

struct LibraryPathsSnapshot {
  std::filesystem::path database;
  std::filesystem::path library_dir;
  std::filesystem::path sessions_dir;
  std::optional<std::filesystem::path> video_dir;  // the chosen one
  bool library_dir_chosen = false;                 // chosen or adopted, rather than the default

  // The chosen video folder, else the library folder's "recordings".
  std::filesystem::path video_dir_in_use() const;
};

// The picture folder as start-up settled it, and whether it can be written.
struct VideoPicturesFolder {
  std::filesystem::path path;
  bool usable = false;
};

// The settled folders, shared by many tasks; users work on a snapshot.
class LibraryPaths {
 public:
  explicit LibraryPaths(LibraryPathsSnapshot paths) : paths_(std::move(paths)) {}
  LibraryPathsSnapshot snapshot() const;
  void replace(LibraryPathsSnapshot paths);

 private:
  mutable std::shared_mutex mutex_;
  LibraryPathsSnapshot paths_;
};

enum class LibraryFolderSource { setting, adopted, default_folder };

struct LibraryFolderChoice {
  std::filesystem::path folder;
  LibraryFolderSource source = LibraryFolderSource::default_folder;
  bool chosen_or_adopted() const { return source != LibraryFolderSource::default_folder; }
};

bool is_dev_identifier(std::string_view identifier);
std::string_view product_folder_name(std::string_view identifier);

// A folder setting counts only when it holds an absolute path.
std::optional<std::filesystem::path> read_folder_setting(const FolderSettings& settings, std::string_view key);

std::filesystem::path default_library_folder(const platform::Folders& folders, std::string_view identifier);
std::optional<std::filesystem::path> earlier_build_library_folder(const platform::Folders& folders,
                                                                  std::string_view identifier);
LibraryFolderChoice settle_library_folder(const platform::Folders& folders, std::string_view identifier,
                                          const FolderSettings& settings);

// Creates the library folder, its "sessions" and, when asked, its "recordings", each new folder
// private to the user (0700); whether any was made.
std::expected<bool, std::string> ensure_library_folders(const std::filesystem::path& library_dir, bool skip,
                                                        bool with_recordings);

// Removes the folder's ".staging" with everything in it; the number of entries it held.
std::expected<std::size_t, std::string> clear_staging(const std::filesystem::path& folder);

// "video-pictures" under the base folder, created when missing; refused when it is a symbolic link
// or not a folder.
std::expected<std::filesystem::path, std::string> prepare_pictures_folder(const std::filesystem::path& base);

// The old (roaming) folder when the library file still lies there and not in the new (local) one.
// Decided before the library is opened, since opening creates the file in the new folder.
std::optional<std::filesystem::path> old_library_location(const std::optional<std::filesystem::path>& old_folder,
                                                          const std::optional<std::filesystem::path>& new_folder);

// Logs the note that the library files left in the old folder are no longer used.
void note_old_library_location(const std::optional<std::filesystem::path>& left_in);

struct VolumeFacts {
  std::optional<std::string> volume_name;
  bool on_boot_volume = false;
};
VolumeFacts volume_facts(const std::filesystem::path& folder);

bool video_folder_exists(const LibraryPathsSnapshot& paths);

// ---- The development build's folders ----

inline constexpr std::string_view kInstalledIdentifier = "io.r7q.corvale.desktop";

// The development build's own folders (where it may change files), the installed build's folders
// (where it never may) and the shared video folder, worked out once at start-up.
struct DevFolderLists {
  std::vector<std::filesystem::path> own;
  std::vector<std::filesystem::path> installed;
  std::optional<std::filesystem::path> shared_video_dir;

  friend bool operator==(const DevFolderLists&, const DevFolderLists&) = default;
};

// The installed build's folders are the sibling of the local data folder named after the installed
// identifier, "Corvale" in the profile folder and the shared video and library folders (absolute
// paths only). Each candidate own folder (local data, roaming data, library, video in use) that lies
// in an installed folder or holds one, as given or as it really lies, is left out with an ERROR log.
DevFolderLists dev_build_folders(const std::filesystem::path& local_data,
                                 const std::optional<std::filesystem::path>& roaming_data,
                                 const std::optional<std::filesystem::path>& profile,
                                 const std::filesystem::path& library_dir, const std::filesystem::path& video_dir,
                                 const std::optional<std::filesystem::path>& shared_video_dir,
                                 const std::optional<std::filesystem::path>& shared_library_dir);

// The check a library-folder or video-folder change runs before it accepts `new_folder`: allowed in
// the installed build (no lists); refused when the new folder lies in an installed folder or holds
// one; otherwise the core file rule's verdict on `checked_path`.
std::expected<void, std::string> refuse_installed_build_folder(const std::optional<DevFolderLists>& lists,
                                                               const std::filesystem::path& checked_path,
                                                               const std::filesystem::path& new_folder);

// Holds a folder that a folder change added to the own folders; when the guard ends still holding it
// (the change did not complete), the folder is withdrawn again.
class OwnFolderGuard {
 public:
  OwnFolderGuard() = default;
  explicit OwnFolderGuard(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {}
  OwnFolderGuard(const OwnFolderGuard&) = delete;
  OwnFolderGuard& operator=(const OwnFolderGuard&) = delete;
  ~OwnFolderGuard();

  // The change completed: the folder stays an own folder.
  void complete() { folder_.reset(); }

 private:
  std::optional<std::filesystem::path> folder_;
};

}  // namespace corvale_desktop
