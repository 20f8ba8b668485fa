/*
 * Judges paths against one process-wide list of resolved folders and wraps the system calls that
 * change files in that judgement. A guarded operation sends its path through checked and
 * check_file_change_rule to may_change_file, which compares it with the list name by name, and
 * calls the system only after a yes. Failures come back as FileError values. Until
 * install_own_folders has run, may_change_file says yes to any path, so the list has to be
 * installed before the first change that should be judged.
 */
#include "library/file_rule.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/log.hpp"
#include "base/outside_file.hpp"
#include "base/private_files.hpp"
#include "base/text.hpp"

namespace corvale_core::library {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileRuleLogTarget = "corvale_core::library::file_rule";

// The rule's state: absent until start-up installs it, then the list of own folders.
struct OwnFolders {
  std::shared_mutex mutex;
  // No value and an empty list differ: without a value every change is allowed, with an empty list
  // every change is refused.
  std::optional<std::vector<fs::path>> folders;
};

OwnFolders& state() {
  // Built on first use, which the language makes thread-safe, so callers do not depend on the
  // order in which globals are initialised.
  static OwnFolders own;
  return own;
}

// Hands out a snapshot; folders added or withdrawn later do not show in it.
std::optional<std::vector<fs::path>> copy_of_own_folders() {
  std::shared_lock lock(state().mutex);
  return state().folders;
}

// The path without trailing separators ("/a/b/" is "/a/b"); a root stays as it is.
fs::path without_trailing_separators(const fs::path& path) {
  // std::filesystem gives "/a/b/" an empty filename and the parent "/a/b", so callers trim before
  // they split a path.
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(std::move(text));
}

bool is_plain_name(const fs::path& name) { return !name.empty() && name != "." && name != ".."; }

// In a return statement this reads errno before the locals are destroyed, so a close in ~OpenFile
// cannot replace the reported code.
std::error_code last_error() { return {errno, std::generic_category()}; }

std::expected<void, FileError> checked(const fs::path& path) { return refuse_installed_app_files(path); }

}  // namespace

std::expected<void, FileError> write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked: if 6 of 10 go through, the next call starts at byte 6
    // with 4 left. Empty input makes no call and succeeds; after a failure the bytes already
    // written stay in the file.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FileError::from(last_error()));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// ---- Paths ---------------------------------------------------------------------------------------

std::vector<std::string> path_components(const fs::path& path) {
  std::vector<std::string> out;
  for (const fs::path& element : path) {
    const std::string& name = element.native();
    // A trailing separator shows up as an empty element. "/a//b/./" gives "/", "a", "b", while
    // "./a" keeps its leading "." and so differs from "a".
    if (name.empty()) continue;
    if (name == "." && !out.empty()) continue;
    out.push_back(name);
  }
  return out;
}

bool path_lies_in(const fs::path& path, const fs::path& folder) {
  const auto inner = path_components(path);
  const auto outer = path_components(folder);
  // Whole names are compared, so "/data/app2" does not lie in "/data/app". The size test comes
  // first because std::equal would otherwise read past the end of a shorter path.
  return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

bool same_path(const fs::path& a, const fs::path& b) { return path_components(a) == path_components(b); }

std::optional<fs::path> resolve_through_existing_ancestor(const fs::path& path) {
  std::vector<fs::path> missing;
  fs::path current = without_trailing_separators(path);
  for (;;) {
    std::error_code ec;
    // canonical needs the whole path to exist, so each failure moves one name to `missing` and
    // tries the parent. With only "/a" there, "/a/x/y" collects y, then x, and the reverse walk
    // puts them back as "/a/x/y".
    fs::path resolved = fs::canonical(current, ec);
    if (!ec) {
      for (auto name = missing.rbegin(); name != missing.rend(); ++name) resolved /= *name;
      return resolved;
    }
    fs::path name = current.filename();
    // Where ".." leads depends on the folder before it, so it cannot be appended to a resolved
    // path as text.
    if (!is_plain_name(name)) return std::nullopt;
    missing.push_back(std::move(name));
    fs::path parent = current.parent_path();
    if (parent == current) return std::nullopt;
    // A single relative name has an empty parent; "." lets canonical resolve the working folder in
    // its place.
    current = parent.empty() ? fs::path(".") : std::move(parent);
  }
}

std::optional<fs::path> add_resolved_folder(std::vector<fs::path>& folders, const fs::path& folder) {
  auto resolved = resolve_through_existing_ancestor(folder);
  if (!resolved) return std::nullopt;
  // Compares resolved forms, so a link to a listed folder is a duplicate. The caller gets the same
  // empty result for a duplicate and for a folder that does not resolve.
  if (std::ranges::any_of(folders, [&](const fs::path& f) { return same_path(f, *resolved); })) return std::nullopt;
  folders.push_back(*resolved);
  return resolved;
}

// ---- The rule ----------------------------------------------------------------------------------

void install_own_folders(std::span<const fs::path> folders) {
  std::vector<fs::path> list;
  // Resolving asks the disk, so it happens before the lock is taken. If no folder resolves, the
  // empty list is still installed.
  for (const fs::path& folder : folders) add_resolved_folder(list, folder);
  std::unique_lock lock(state().mutex);
  state().folders = std::move(list);
}

bool file_rule_in_force() {
  std::shared_lock lock(state().mutex);
  return state().folders.has_value();
}

std::vector<fs::path> own_folders() { return copy_of_own_folders().value_or(std::vector<fs::path>{}); }

std::optional<fs::path> add_own_folder(const fs::path& folder) {
  std::unique_lock lock(state().mutex);
  if (!state().folders) return std::nullopt;
  // The exclusive lock is held while resolving, so the duplicate test and the append are one step
  // for other threads.
  return add_resolved_folder(*state().folders, folder);
}

void withdraw_own_folder(const fs::path& folder) {
  std::unique_lock lock(state().mutex);
  if (!state().folders) return;
  // The list holds resolved paths and `folder` is not resolved here, so pass the form
  // add_own_folder returned.
  std::erase_if(*state().folders, [&](const fs::path& f) { return same_path(f, folder); });
}

bool may_change_file(const fs::path& path) {
  const auto own = copy_of_own_folders();  // the lock is released before the disk is asked
  if (!own) return true;
  const fs::path trimmed = without_trailing_separators(path);
  const fs::path name = trimmed.filename();
  // Only the parent is resolved, so a last name of "." or ".." could not be placed; "/" has no
  // filename and is refused here too.
  if (!is_plain_name(name)) return false;
  fs::path parent = trimmed.parent_path();
  if (parent.empty()) parent = ".";
  const auto resolved = resolve_through_existing_ancestor(parent);
  if (!resolved) return false;
  // If "/tmp/l" links to "/data/app", then "/tmp/l/x" is judged as "/data/app/x". Removing
  // "/tmp/l" itself is judged as "/tmp/l".
  const fs::path full = *resolved / name;
  return std::ranges::any_of(*own, [&](const fs::path& folder) { return path_lies_in(full, folder); });
}

std::expected<void, std::string> check_file_change_rule(const fs::path& path) {
  if (may_change_file(path)) return {};
  log::warn(kFileRuleLogTarget, "Corvale Dev refused a change of a file outside its own folders",
            {{"path", utf8_lossy(path.native())}});
  return std::unexpected(std::string(kFileRuleRefusal));
}

FileError FileError::refusal() {
  // A permission error from the system has the same code, so only the message tells a refusal
  // apart.
  return {std::make_error_code(std::errc::permission_denied), std::string(kFileRuleRefusal)};
}

FileError FileError::from(std::error_code code) { return {code, code.message()}; }

std::expected<void, FileError> refuse_installed_app_files(const fs::path& path) {
  if (auto allowed = check_file_change_rule(path); !allowed) return std::unexpected(FileError::refusal());
  return {};
}

// ---- Guarded operations ------------------------------------------------------------------------

OpenFile::OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  // Without this test a move onto itself would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OpenFile::~OpenFile() {
  // The result of close is dropped, so the writers here call fsync first to learn of late write
  // errors.
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, FileError> guarded_create_folders(const fs::path& folder) {
  if (auto allowed = checked(folder); !allowed) return allowed;
  std::vector<fs::path> missing;  // the folder first, then up
  std::error_code ec;
  // With only "/d" there, "/d/a/b" collects b, then a; the loop below makes "/d/a" and flushes
  // "/d", then makes "/d/a/b" and flushes "/d/a".
  for (fs::path at = without_trailing_separators(folder); !at.empty() && !fs::exists(fs::symlink_status(at, ec));
       at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
    // EEXIST is accepted because another process may have made the folder since the walk.
    if (::mkdir(made->c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(FileError::from(last_error()));
    const fs::path parent = made->parent_path();
    if (auto failed = sync_folder(parent.empty() ? fs::path(".") : parent)) {
      return std::unexpected(FileError::from(failed));
    }
  }
  // Catches a file already standing at the path: nothing was missing then, so no mkdir has failed.
  if (!fs::is_directory(folder, ec)) {
    return std::unexpected(FileError::from(ec ? ec : std::make_error_code(std::errc::not_a_directory)));
  }
  return {};
}

std::expected<void, FileError> guarded_remove_dir(const fs::path& folder) {
  if (auto allowed = checked(folder); !allowed) return allowed;
  if (::rmdir(folder.c_str()) != 0) return std::unexpected(FileError::from(last_error()));
  return {};
}

std::expected<OpenFile, FileError> guarded_create_file(const fs::path& file) {
  if (auto allowed = checked(file); !allowed) return std::unexpected(allowed.error());
  const int fd = private_files::open_private_file(file);
  if (fd < 0) return std::unexpected(FileError::from(last_error()));
  return OpenFile(fd);
}

std::expected<void, FileError> guarded_remove_file(const fs::path& file) {
  if (auto allowed = checked(file); !allowed) return allowed;
  if (::unlink(file.c_str()) != 0) return std::unexpected(FileError::from(last_error()));
  return {};
}

std::expected<std::uint64_t, FileError> guarded_copy_file(const fs::path& source, const fs::path& destination) {
  if (auto allowed = checked(destination); !allowed) return std::unexpected(allowed.error());
  // Opened before the destination, so a source that cannot be opened leaves the old destination as
  // it was. A failure later in the copy leaves a partly written one.
  auto in = open_outside_file(source);
  if (!in) return std::unexpected(FileError{in.error().code, std::move(in.error().message)});
  OpenFile out(private_files::open_private_file(destination));
  if (out.fd() < 0) return std::unexpected(FileError::from(last_error()));
  std::vector<std::uint8_t> buffer(1 << 20);
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t n = ::read(in->fd(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FileError::from(last_error()));
    }
    if (n == 0) break;
    if (auto written = write_all(out.fd(), std::span(buffer.data(), static_cast<std::size_t>(n))); !written) {
      return std::unexpected(written.error());
    }
    copied += static_cast<std::uint64_t>(n);
  }
  if (::fsync(out.fd()) != 0) return std::unexpected(FileError::from(last_error()));
  return copied;
}

std::expected<void, FileError> guarded_rename(const fs::path& source, const fs::path& destination, FolderFlush flush) {
  if (auto allowed = checked(source); !allowed) return allowed;
  if (auto allowed = checked(destination); !allowed) return allowed;
  if (::rename(source.c_str(), destination.c_str()) != 0) return std::unexpected(FileError::from(last_error()));
  if (flush == FolderFlush::by_caller) return {};
  fs::path folder = destination.parent_path();
  // The rename has already happened here, so an error from this flush does not mean the old name
  // is still there.
  if (auto failed = sync_folder(folder.empty() ? fs::path(".") : folder)) {
    return std::unexpected(FileError::from(failed));
  }
  return {};
}

std::expected<void, FileError> guarded_remove_dir_all(const fs::path& folder) {
  if (auto allowed = checked(folder); !allowed) return allowed;
  std::error_code ec;
  // remove_all treats a missing folder as success, unlike guarded_remove_dir, and removes links
  // without following them.
  fs::remove_all(folder, ec);
  if (ec) return std::unexpected(FileError::from(ec));
  return {};
}

std::expected<OpenFile, FileError> open_folder_no_follow(const OpenFile* folder, const fs::path& name) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  OpenFile opened(folder ? ::openat(folder->fd(), name.c_str(), flags) : ::open(name.c_str(), flags));
  if (opened.fd() < 0) return std::unexpected(FileError::from(last_error()));
  return opened;
}

namespace {

// Removes everything in the open folder, each folder in it opened without following a link.
std::expected<void, FileError> remove_folder_contents(const OpenFile& folder, const fs::path& at) {
  // closedir closes the descriptor it was given; the duplicate keeps `folder` open for the
  // removals that follow.
  const int listed = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);  // the listing takes it over
  if (listed < 0) return std::unexpected(FileError::from(last_error()));
  DIR* entries = ::fdopendir(listed);
  if (entries == nullptr) {
    ::close(listed);
    return std::unexpected(FileError::from(last_error()));
  }
  // Names are gathered before anything is removed, so the listing does not change while it is read
  // and the recursion holds no open stream for each level.
  std::vector<std::string> names;
  for (const dirent* entry = ::readdir(entries); entry != nullptr; entry = ::readdir(entries)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(entries);
  for (const std::string& name : names) {
    // Each entry is checked against the rule under its own path, and the first failure stops the
    // walk with the rest still there.
    if (auto removed = guarded_remove_at(folder, name, at / name, RemoveAt::tree); !removed) return removed;
  }
  return {};
}

}  // namespace

std::expected<void, FileError> guarded_remove_at(const OpenFile& folder, const std::string& name, const fs::path& at,
                                                 RemoveAt what) {
  // Only `at` is judged, while `folder` and `name` pick what is removed, so both must mean the
  // same entry.
  if (auto allowed = checked(at); !allowed) return allowed;
  if (what == RemoveAt::tree) {
    struct stat facts {};
    if (::fstatat(folder.fd(), name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected(FileError::from(last_error()));
    }
    // The facts are those of a link itself, so a link to a folder is unlinked and not entered.
    if (!S_ISDIR(facts.st_mode)) what = RemoveAt::entry;
  }
  if (what == RemoveAt::tree) {
    auto inner = open_folder_no_follow(&folder, name);
    if (!inner) return std::unexpected(inner.error());
    if (auto emptied = remove_folder_contents(*inner, at); !emptied) return emptied;
  }
  // AT_REMOVEDIR makes unlinkat act as rmdir, which fails on a folder that still has entries.
  if (::unlinkat(folder.fd(), name.c_str(), what == RemoveAt::entry ? 0 : AT_REMOVEDIR) != 0) {
    return std::unexpected(FileError::from(last_error()));
  }
  return {};
}

std::expected<void, FileError> guarded_write_file(const fs::path& file, std::span<const std::uint8_t> bytes) {
  auto out = guarded_create_file(file);
  if (!out) return std::unexpected(out.error());
  if (auto written = write_all(out->fd(), bytes); !written) return written;
  // Flushes the bytes, not the file's name in its folder; sync_folder does that.
  if (::fsync(out->fd()) != 0) return std::unexpected(FileError::from(last_error()));
  return {};
}

// An empty code means success, so callers can test the result directly as a failure.
std::error_code sync_folder(const fs::path& folder) {
  OpenFile dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd() < 0) return last_error();
  if (::fsync(dir.fd()) != 0) return last_error();
  return {};
}

std::error_code sync_volume(const OpenFile& on_volume) {
  // After a batch of renames with FolderFlush::by_caller, one call can replace a sync_folder for
  // each, if the handle is on the same volume.
  if (::syncfs(on_volume.fd()) != 0) return last_error();
  return {};
}

}  // namespace corvale_core::library
