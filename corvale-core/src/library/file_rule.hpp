#pragma once

// The development build's file rule. The development build keeps its data beside the installed
// build's, in the same user's folders, and must never change a file of the installed build. Start-up
// installs one process-wide list of the development build's own folders; from then on every change
// of a file (create, write, copy, rename, remove) is allowed only inside one of them and refused with
// "Corvale Dev does not change the files of the installed Corvale." otherwise. In the installed build
// nothing installs the list and every change is allowed.
//
// Paths are judged by where they really lie: every folder above the last component is resolved with
// realpath (through the nearest existing ancestor when the tail does not exist yet), while the last
// component itself is judged where it stands, so a symbolic link at the end of a path may be removed
// although it points elsewhere.
//
// The guarded file operations run the check on the paths they change and then do the plain
// operation; a refusal is a permission-denied error carrying the refusal text, and the disk is not
// touched.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace corvale_core::library {

inline constexpr std::string_view kFileRuleRefusal =
    "Corvale Dev does not change the files of the installed Corvale.";

// ---- Paths compared by component ---------------------------------------------------------------

// The names of a path: the root (when absolute) first, then each name; repeated separators and "."
// after the start are dropped; ".." stays a name of its own and is never folded away.
std::vector<std::string> path_components(const std::filesystem::path& path);
// Whether `path` lies in `folder`: the folder's components are a leading run of the path's. A folder
// lies in itself.
bool path_lies_in(const std::filesystem::path& path, const std::filesystem::path& folder);
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The real path of `path` (realpath); when its tail does not exist, the real path of its nearest
// existing ancestor with the missing names appended as given. None when a missing name is not a plain
// name ("..", ".", a root) or no ancestor resolves. A relative path is taken from the working folder.
std::optional<std::filesystem::path> resolve_through_existing_ancestor(const std::filesystem::path& path);

// Resolves `folder` and appends it to `folders` unless an equal folder is there; the resolved form
// when it was appended.
std::optional<std::filesystem::path> add_resolved_folder(std::vector<std::filesystem::path>& folders,
                                                         const std::filesystem::path& folder);

// ---- The process-wide rule ---------------------------------------------------------------------

// Installs the rule with these own folders (resolved; unresolvable ones and duplicates dropped),
// replacing any earlier list. From then on the rule stays in force for the life of the process.
void install_own_folders(std::span<const std::filesystem::path> folders);
bool file_rule_in_force();
// The own folders as installed and added, in order; empty when the rule is not in force.
std::vector<std::filesystem::path> own_folders();
// Adds a folder while the rule is in force; its resolved form when it was newly added.
std::optional<std::filesystem::path> add_own_folder(const std::filesystem::path& folder);
// Removes every own folder equal to `folder`; nothing when the rule is not in force.
void withdraw_own_folder(const std::filesystem::path& folder);

// Whether the rule allows changing the file at `path`.
bool may_change_file(const std::filesystem::path& path);
// Success, or the refusal text (and a WARN log naming the path).
std::expected<void, std::string> check_file_change_rule(const std::filesystem::path& path);

// A failed file operation: its error code and the text shown for it.
struct FileError {
  std::error_code code;
  std::string message;

  static FileError refusal();
  static FileError from(std::error_code code);
  friend bool operator==(const FileError&, const FileError&) = default;
};

// Success, or the refusal as a permission-denied FileError.
std::expected<void, FileError> refuse_installed_app_files(const std::filesystem::path& path);

// ---- Guarded file operations -------------------------------------------------------------------

// An open file descriptor, closed when it goes.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Makes the folder with every missing folder above it, and flushes the folder above each one it
// makes, so that a file flushed into a new folder is not lost with the folder's own name at a
// power cut. Only the folder is checked.
std::expected<void, FileError> guarded_create_folders(const std::filesystem::path& folder);
// Removes an empty folder.
std::expected<void, FileError> guarded_remove_dir(const std::filesystem::path& folder);
// Opens the file for writing, created or emptied (close-on-exec).
std::expected<OpenFile, FileError> guarded_create_file(const std::filesystem::path& file);
// Removes a file (or a link, not what it points to).
std::expected<void, FileError> guarded_remove_file(const std::filesystem::path& file);
// Copies the source's bytes over the destination and flushes it to the disk; the bytes copied. Only
// the destination is checked; a source that is not a regular file is refused at once.
std::expected<std::uint64_t, FileError> guarded_copy_file(const std::filesystem::path& source,
                                                          const std::filesystem::path& destination);
// Whether a rename flushes the destination's folder itself, or leaves that to a caller that renames
// many files and then flushes them all at once.
enum class FolderFlush { now, by_caller };

// rename(2), replacing an existing destination, then (with `FolderFlush::now`) flushes the
// destination's folder. Both paths are checked, the source first.
std::expected<void, FileError> guarded_rename(const std::filesystem::path& source,
                                              const std::filesystem::path& destination,
                                              FolderFlush flush = FolderFlush::now);
// Removes the folder with everything in it; only the folder is checked.
std::expected<void, FileError> guarded_remove_dir_all(const std::filesystem::path& folder);
// Removals by name through open folders, for paths whose folders were judged once: a folder opened
// here never follows a link at its end (O_NOFOLLOW), so a folder swapped for a link after the
// judgement fails to open rather than leading elsewhere. `at` is the path the file rule checks.
//
// Opens the folder `name` of an open folder (or, without one, the path `name` itself).
std::expected<OpenFile, FileError> open_folder_no_follow(const OpenFile* folder, const std::filesystem::path& name);
// Removes the entry `name` of the open folder: a file or a link (never what it leads to), or with
// `RemoveAt::tree` a folder with everything in it, each folder below opened as above.
enum class RemoveAt { entry, empty_folder, tree };
std::expected<void, FileError> guarded_remove_at(const OpenFile& folder, const std::string& name,
                                                 const std::filesystem::path& at, RemoveAt what = RemoveAt::entry);

// Writes all the bytes into the file, created or emptied, and flushes it.
std::expected<void, FileError> guarded_write_file(const std::filesystem::path& file,
                                                  std::span<const std::uint8_t> bytes);

// Writes all the bytes to an open file, going on after interrupted writes.
std::expected<void, FileError> write_all(int fd, std::span<const std::uint8_t> bytes);

// Flushes a folder's entries (a rename or a new name in it) to the disk.
std::error_code sync_folder(const std::filesystem::path& folder);

// Flushes everything written to the volume of an open file or folder (syncfs(2)): the bytes of every
// file and every folder entry, in one go. Reports a write-back error of the volume met since the
// handle was opened.
std::error_code sync_volume(const OpenFile& on_volume);

}  // namespace corvale_core::library
