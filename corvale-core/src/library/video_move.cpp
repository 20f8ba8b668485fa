/*
 * Moves the library's videos from one folder to another and keeps the library database in step
 * with the files. A plan lists the files below the old folder and refuses nested folders, chapters
 * reached through links and targets that hold something else; a run then links or copies the
 * planned files, checks them and gives the copies their final names. The database commit that
 * points the chapters at the new folder comes after the run, and the removal of the old files
 * after the commit. A marker file in the new folder names the old folder and the files being
 * brought in. It is written before the first copy and read back by the functions that undo or
 * finish a move that was cut short, so its content has to match what the run creates.
 */
#include "library/video_move.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/db/guards.hpp"
#include "base/hash.hpp"
#include "base/log.hpp"
#include "base/outside_file.hpp"
#include "base/text.hpp"
#include "library/columns.hpp"
#include "library/file_rule.hpp"
#include "library/queries.hpp"
#include "library/settings.hpp"

namespace corvale_core::library {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "corvale_core::library::video_move";

// Reads errno, so it has to be called straight after the failing call; another library call in
// between may overwrite the value.
std::error_code last_error() { return {errno, std::generic_category()}; }

using ErrorKind = VideoMoveError::Kind;

VideoMoveError move_error(ErrorKind kind, fs::path path = {}, std::string detail = {}) {
  return {kind, std::move(path), std::move(detail)};
}
VideoMoveError file_error(const fs::path& path, std::error_code code) {
  return move_error(ErrorKind::file_system, path, code.message());
}
VideoMoveError file_error(const fs::path& path, const FileError& error) {
  return move_error(ErrorKind::file_system, path, error.message);
}

// "." and ".." are refused because joining them to a folder would not lead to an entry inside it.
bool is_plain_name(const fs::path& name) { return !name.empty() && name != "." && name != ".."; }

// The path without trailing separators; a root stays as it is.
fs::path without_trailing_separators(const fs::path& path) {
  // "/videos//" becomes "/videos". The size check keeps the last character, so "/" stays and does
  // not turn into an empty path. Callers strip first because filename() of a path that ends in a
  // separator is empty.
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(std::move(text));
}

// The rest of `path` after `folder`, compared plainly by component; none when it does not lie there.
std::optional<fs::path> relative_in(const fs::path& path, const fs::path& folder) {
  if (!path_lies_in(path, folder)) return std::nullopt;
  const auto inner = path_components(path);
  // With the folder "/old" and the path "/old/rec1/a.mp4", the components the two share are
  // skipped and "rec1/a.mp4" is left. Links are not resolved here, so both sides have to be
  // spelled the same way.
  const std::size_t skip = path_components(folder).size();
  fs::path out;
  for (std::size_t i = skip; i < inner.size(); ++i) out /= inner[i];
  return out;
}

// The first component of a relative path when it is a plain name.
std::optional<fs::path> first_plain_component(const fs::path& relative) {
  // The empty check has to come before the dereference below, since begin() of an empty path is
  // its end().
  if (relative.empty() || relative.has_root_path()) return std::nullopt;
  fs::path first = *relative.begin();
  if (!is_plain_name(first)) return std::nullopt;
  return first;
}

// Compares two hex hashes without regard to ASCII case, so a hash recorded in upper case still
// matches one computed here. Different lengths are told apart before anything is lowered.
bool hashes_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// Looks at the entry itself, so a link whose target is gone still counts as existing. A lookup
// that fails, for whatever reason, reads as not existing.
bool exists_without_following(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  return !ec && fs::exists(status);
}

// A link to a folder is not a real folder here, which keeps the callers from climbing into or
// clearing out something that lies elsewhere.
bool is_real_folder(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  return !ec && fs::is_directory(status);
}

bool is_not_found(const std::error_code& code) { return code == std::errc::no_such_file_or_directory; }

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

// Plain file reads for copies and hashes: open with close-on-exec, closed when the handle goes.
std::expected<OpenFile, VideoMoveError> open_for_reading(const fs::path& file) {
  auto in = open_outside_file(file);
  if (!in) return std::unexpected(file_error(file, in.error().code));
  return OpenFile(in->release());
}

// Reads up to the buffer's size; the count read (0 at the end).
std::expected<std::size_t, std::error_code> read_some(int fd, std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A short count is normal and not the end; callers loop until they get 0.
    if (n >= 0) return static_cast<std::size_t>(n);
    // A read that a signal interrupted before any byte arrived is simply repeated.
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

// Copies up to `most` bytes from `in` to `out` at their file offsets inside the kernel; the count
// copied (0 at the end). None when the kernel cannot copy between the two (other volumes, a file
// system without it) or the copy failed: the caller goes on through its own buffer from the same
// offsets, where a real read or write error shows again on its own side.
std::optional<std::size_t> copy_in_kernel(int in, int out, std::size_t most) {
  for (;;) {
    // With null offsets the call reads and advances the two descriptors' own positions. That is
    // what lets a caller go on with plain reads and writes exactly where the kernel left off.
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, most, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::nullopt;
  }
}

// A path's components joined by NUL bytes: a key that compares as the components do.
std::string component_key(const fs::path& path) {
  std::string key;
  for (const std::string& name : path_components(path)) {
    // A file name cannot contain NUL, so the separator keeps different splits apart: "a/bc" gives
    // "a\0bc\0" and "ab/c" gives "ab\0c\0".
    key += name;
    key += '\0';
  }
  return key;
}

// Resolves each chapter path through its links before making the key, so that a file reached by
// another spelling is still recognised. named_by_chapter has to build its key in the same way, or
// the clean-up functions would take a chapter's file for a leftover copy.
std::unordered_set<std::string> canonical_chapter_paths(std::span<const ChapterPathRow> chapters) {
  std::unordered_set<std::string> out;
  for (const ChapterPathRow& row : chapters) out.insert(component_key(canonical_or_given_path(row.library_path)));
  return out;
}

bool named_by_chapter(const std::unordered_set<std::string>& chapter_paths, const fs::path& file) {
  return chapter_paths.contains(component_key(canonical_or_given_path(file)));
}

}  // namespace

// ---- Library reads and writes -------------------------------------------------------------------

namespace {

std::expected<ChapterPathRow, db::Error> read_chapter_path_row(const db::Row& row) {
  return read_record<ChapterPathRow>([&](ChapterPathRow& chapter) {
    // The fields are filled by position, so their order has to match the column list of the SELECT
    // in list_chapter_library_paths.
    return read_fields(row, chapter.id, chapter.recording_id, chapter.library_path, chapter.file_hash);
  });
}

}  // namespace

// Rows without a path are filtered out in the query, so the reader can take library_path as plain
// text. The order by id makes the outcome repeatable: when two chapters name the same file, the
// plan keeps the reference of the one with the higher id.
std::expected<std::vector<ChapterPathRow>, LibraryError> list_chapter_library_paths(db::Connection& connection) {
  return query_all(connection,
                   "SELECT id, recording_id, library_path, file_hash FROM recording_chapters WHERE library_path IS "
                   "NOT NULL ORDER BY id",
                   {}, read_chapter_path_row);
}

std::expected<std::vector<std::string>, LibraryError> list_recording_ids(db::Connection& connection) {
  return query_all(connection, "SELECT id FROM recordings ORDER BY id", {}, read_value<std::string>);
}

std::expected<std::optional<MoveRecord>, LibraryError> read_video_move_record(db::Connection& connection) {
  auto stored = query_setting_value(connection, "video_move");
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::nullopt;
  auto record = json::parse<MoveRecord>(**stored);
  // Stored text that does not parse reads as no record, the same as a setting that was not there;
  // an error goes out only when the query itself failed.
  if (!record) return std::nullopt;
  return std::move(*record);
}

std::expected<void, LibraryError> store_video_move_record(db::Connection& connection, const MoveRecord& record) {
  auto text = json::to_json(record);
  if (!text) return std::unexpected(LibraryError::schema(text.error().message));
  return set_setting(connection, "video_move", *text);
}

std::expected<std::int64_t, LibraryError> clear_video_move_record(db::Connection& connection) {
  return delete_setting(connection, "video_move");
}

std::expected<void, LibraryError> store_video_dir_setting(db::Connection& connection, const fs::path& folder) {
  return set_setting(connection, "video_dir", folder.string());
}

// ---- Paths --------------------------------------------------------------------------------------

fs::path canonical_or_given_path(const fs::path& path) {
  // Resolves the longest part of the path that exists and puts the missing names back behind it.
  // With "/link" pointing to "/data" and nothing called "a" inside, "/link/a/b" fails, "/link/a"
  // fails, "/link" resolves to "/data", and the result is "/data/a/b". A folder that has not been
  // made yet can thus be compared with one that exists.
  fs::path current = without_trailing_separators(path);
  std::vector<fs::path> missing;
  for (;;) {
    std::error_code ec;
    fs::path resolved = fs::canonical(current, ec);
    if (!ec) {
      // The names were collected from the last one upwards, so they are put back in reverse.
      for (auto name = missing.rbegin(); name != missing.rend(); ++name) resolved /= *name;
      return resolved;
    }
    const fs::path name = current.filename();
    // Gives the path back unchanged when there is nothing left to take off, or when the name to
    // take off is "." or "..": cutting ".." off as text could name another folder than the file
    // system would, once links are involved.
    if (!current.has_parent_path() || !is_plain_name(name) || current.parent_path() == current) return path;
    missing.push_back(name);
    current = current.parent_path();
  }
}

bool paths_same_after_normalising(const fs::path& a, const fs::path& b) {
  return same_path(canonical_or_given_path(a), canonical_or_given_path(b));
}

// Both sides are resolved first, so a path that enters the folder through a link counts as inside
// although its text does not start with the folder's.
bool path_inside_folder(const fs::path& path, const fs::path& folder) {
  return path_lies_in(canonical_or_given_path(path), canonical_or_given_path(folder));
}

// Entries with these names are neither moved nor counted as content, and
// remove_folder_if_only_leftovers deletes the files among them. Adding a name here therefore also
// allows its deletion from old recording folders.
bool is_system_leftover_name(std::string_view name) {
  static constexpr std::string_view exact[] = {
      "Icon\r",         ".apdisk",         ".Trashes",  ".DS_Store", ".localized", ".fseventsd", "lost+found",
      "$RECYCLE.BIN", ".Spotlight-V100", ".TemporaryItems", "System Volume Information", ".DocumentRevisions-V100"};
  // These are compared with the lower-cased name, so an entry added here must be written in lower
  // case. The list above is compared byte for byte.
  static constexpr std::string_view any_case[] = {"thumbs.db", "desktop.ini", "ehthumbs.db"};
  if (std::find(std::begin(exact), std::end(exact), name) != std::end(exact)) return true;
  const std::string lower = ascii_lower(name);
  if (std::find(std::begin(any_case), std::end(any_case), lower) != std::end(any_case)) return true;
  // Whole families are matched by their start, such as "._a.mp4" beside "a.mp4", or ".Trash-1000".
  return name.starts_with("._") || name.starts_with(".Trash-");
}

// Goes by the prefix alone, so a probe left behind by another process or an earlier run is
// recognised too.
bool is_alias_probe_name(std::string_view name) { return name.starts_with(kAliasProbePrefix); }

// The suffix is added to the whole name and does not replace the extension, so "a.mp4" and "a.mkv"
// get different part files. The part file lies in the same folder as its final name, which lets
// the last step be a rename instead of another copy.
fs::path part_file_path(const fs::path& file) {
  if (!file.has_filename()) return file / kPartFileSuffix;
  fs::path part = file;
  part.replace_filename(file.filename().native() + std::string(kPartFileSuffix));
  return part;
}

// ---- Choosing the video folder ------------------------------------------------------------------

namespace {

struct ListedEntry {
  std::string name;
  // False for a link to a folder as well, since the entry's own type is looked at.
  bool real_folder = false;
};

// The entries of a folder that count (readable, no leftovers, no probes), or the listing's error.
std::expected<std::vector<ListedEntry>, std::error_code> counted_entries(const fs::path& folder) {
  std::vector<ListedEntry> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec);
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    const std::string name = it->path().filename().native();
    if (is_system_leftover_name(name) || is_alias_probe_name(name)) continue;
    std::error_code kind;
    const auto status = it->symlink_status(kind);
    // An entry whose type cannot be read, for example because it vanished since it was listed, is
    // left out and does not fail the listing.
    if (kind) continue;
    out.push_back({name, fs::is_directory(status)});
  }
  // An increment that fails turns the iterator into the end iterator, so the loop ends as if the
  // listing were complete. Without this check a listing cut short would pass for a full one.
  if (ec) return std::unexpected(ec);
  return out;
}

std::size_t recording_folders_in(const std::vector<ListedEntry>& entries,
                                 const std::unordered_set<std::string>& recordings) {
  return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [&](const ListedEntry& entry) {
    return entry.real_folder && recordings.contains(entry.name);
  }));
}

}  // namespace

// Turns the folder the user picked into the one that will hold the videos. The tests go from
// strong to weak signs and the first that fits decides: recordings directly inside, the
// subfolder's own name, a subfolder with recordings in it, and at last whether the folder holds
// anything foreign.
fs::path resolve_video_folder_choice(const fs::path& picked, std::span<const std::string> recording_ids) {
  auto entries = counted_entries(picked);
  // A folder that does not exist yet is taken as picked, as nothing in it could get mixed with the
  // videos. One that exists but cannot be listed gets a subfolder, because what it holds is
  // unknown.
  if (!entries) return is_not_found(entries.error()) ? picked : picked / kVideoSubfolderName;
  const std::unordered_set<std::string> recordings(recording_ids.begin(), recording_ids.end());
  if (recording_folders_in(*entries, recordings) > 0) return picked;
  // Picking the video subfolder itself must not put a second one of the same name inside it. The
  // trailing separator is stripped because the name would read as empty otherwise.
  if (without_trailing_separators(picked).filename() == kVideoSubfolderName) return picked;

  const std::set<std::string> wanted(recording_ids.begin(), recording_ids.end());
  std::vector<std::pair<std::string, std::size_t>> candidates;
  for (const ListedEntry& entry : *entries) {
    if (!entry.real_folder) continue;
    if (auto counted = count_named_subfolders(picked, entry.name, wanted)) candidates.push_back(std::move(*counted));
  }
  // Most recordings first, then by name, so that a tie does not depend on the order in which the
  // folder was listed.
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  // The usual subfolder wins whatever its count: with 1 recording in it and 5 in another
  // subfolder, it is still the one chosen.
  for (const auto& candidate : candidates) {
    if (candidate.first == kVideoSubfolderName) return picked / kVideoSubfolderName;
  }
  if (!candidates.empty()) return picked / candidates.front().first;

  // True for an empty folder too, so an empty folder is used directly. A single other entry, even
  // a link, is enough to send the videos into a subfolder.
  const bool only_own_names = std::all_of(entries->begin(), entries->end(), [](const ListedEntry& entry) {
    return entry.name == kLinkProbeName || entry.name == kMoveMarkerName || entry.name == kVideoStagingName;
  });
  return only_own_names ? picked : picked / kVideoSubfolderName;
}

// ---- The plan -----------------------------------------------------------------------------------

std::optional<MoveMarker> read_move_marker(const fs::path& folder) {
  // A marker that is absent, unreadable or not parseable reads as none. The functions that settle
  // or finish a move then leave the folder as it is.
  const fs::path marker = folder / kMoveMarkerName;
  std::error_code ec;
  const auto size = fs::file_size(marker, ec);
  if (ec) return std::nullopt;
  auto in = open_for_reading(marker);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto n = read_some(in->fd(), std::span(bytes).subspan(done));
    // A read of 0 before the stated size is reached means that the file shrank meanwhile; it
    // counts as unreadable and the half that was read is not parsed.
    if (!n || *n == 0) return std::nullopt;
    done += *n;
  }
  auto parsed = json::parse_bytes<MoveMarker>(bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<fs::path> read_move_marker_origin(const fs::path& folder) {
  auto marker = read_move_marker(folder);
  if (!marker) return std::nullopt;
  return fs::path(marker->from);
}

// The phase must match exactly, while the folder is compared after links are resolved, so a record
// written under another spelling of the same folder still matches.
bool move_record_matches(const MoveRecord& record, std::string_view phase, const fs::path& folder) {
  return record.phase == phase && paths_same_after_normalising(fs::path(record.to), folder);
}

namespace {

// Hashes the file through the caller's buffer; `stopped` is asked before every read.
std::expected<std::string, VideoMoveError> hash_through(const fs::path& file, const std::function<bool()>& stopped,
                                                        const std::function<void(std::uint64_t)>& progress,
                                                        std::span<std::uint8_t> buffer) {
  auto in = open_for_reading(file);
  if (!in) return std::unexpected(std::move(in.error()));
  Sha256 hasher;
  for (;;) {
    if (stopped()) return std::unexpected(move_error(ErrorKind::stopped));
    auto n = read_some(in->fd(), buffer);
    if (!n) return std::unexpected(file_error(file, n.error()));
    if (*n == 0) break;
    hasher.update(buffer.first(*n));
    // Told the size of this piece and not the running total; a caller that shows progress has to
    // add the pieces up itself.
    if (progress) progress(*n);
  }
  return to_hex(hasher.finish());
}

}  // namespace

std::expected<std::string, VideoMoveError> hash_video_file(const fs::path& file, const runtime::StopFlag& stop,
                                                           const std::function<void(std::uint64_t)>& progress) {
  // This entry point allocates a buffer for each call. The run and its workers call hash_through
  // with buffers they keep, so that many files do not mean many allocations.
  std::vector<std::uint8_t> buffer(kVideoMoveChunkBytes);
  return hash_through(file, [&] { return stop.stop_requested(); }, progress, buffer);
}

namespace {

struct WalkedFile {
  fs::path relative_path;
  std::uint64_t size = 0;
};

// What the walk found, with paths relative to the old folder. Links are listed apart because they
// are not moved; the plan needs them to explain a chapter path that passes through one. The top
// entries are what the clean-up later tries to remove once it is emptied.
struct Walk {
  std::vector<WalkedFile> files;
  std::vector<fs::path> links;
  std::vector<fs::path> top_entries;
};

// The top-level names a move takes: the recordings and the first names of the chapter paths.
std::unordered_set<std::string> top_level_names(std::span<const ChapterPathRow> chapters,
                                                std::span<const std::string> recording_ids,
                                                const fs::path& old_folder) {
  std::unordered_set<std::string> names(recording_ids.begin(), recording_ids.end());
  // A chapter at "/old/extra/a.mp4" adds "extra" even when no recording has that id. Whatever else
  // lies at the top of the old folder has no name in this set and stays where it is.
  for (const ChapterPathRow& row : chapters) {
    auto relative = relative_in(fs::path(row.library_path), old_folder);
    if (!relative) continue;
    if (auto first = first_plain_component(*relative)) names.insert(first->native());
  }
  return names;
}

// The program's own entries are skipped even if a chapter path starts with one of their names, as
// the tests for them come before the lookup.
bool skipped_at_top(const std::string& name, const std::unordered_set<std::string>& top_names) {
  return name == kLinkProbeName || name == kMoveMarkerName || name == kVideoStagingName || !top_names.contains(name);
}

// Walks the old folder's taken entries without following links.
std::expected<Walk, VideoMoveError> walk_old_folder(const fs::path& old_folder,
                                                    const std::unordered_set<std::string>& top_names) {
  Walk walk;
  // The empty path stands for the old folder itself; folders found on the way are pushed and
  // listed later, so the depth of the tree does not grow the call stack.
  std::vector<fs::path> stack{fs::path()};
  while (!stack.empty()) {
    const fs::path relative = stack.back();
    stack.pop_back();
    const fs::path folder = relative.empty() ? old_folder : old_folder / relative;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // An old folder that is gone gives an empty walk, so the plan has no files and counts the
    // chapters as missing. The same error further down is a real one, because that folder was
    // listed a moment ago.
    if (ec && relative.empty() && is_not_found(ec)) return Walk{};
    // The one error code is shared by the listing, the type lookup, the size lookup and the
    // increment. Whichever fails ends the loop and is reported below it, so a partly read folder
    // does not become a plan.
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().native();
      if (is_system_leftover_name(name) || is_alias_probe_name(name)) continue;
      if (relative.empty() && skipped_at_top(name, top_names)) continue;
      const fs::path entry = relative / name;
      if (relative.empty()) walk.top_entries.push_back(entry);
      const auto status = it->symlink_status(ec);
      if (ec) break;
      if (fs::is_symlink(status)) {
        walk.links.push_back(entry);
      } else if (fs::is_directory(status)) {
        stack.push_back(entry);
      } else {
        // A size is defined for regular files only, so anything else that is neither a link nor a
        // folder is listed with 0.
        const std::uint64_t size = fs::is_regular_file(status) ? it->file_size(ec) : 0;
        if (ec) break;
        walk.files.push_back({entry, size});
      }
    }
    if (ec) return std::unexpected(file_error(folder, ec));
  }
  // The order in which a folder lists its entries is not fixed, so the results are sorted. This
  // order carries through the plan to the marker's list, the copying and the progress reports.
  std::stable_sort(walk.files.begin(), walk.files.end(), [](const WalkedFile& a, const WalkedFile& b) {
    const int order = a.relative_path.compare(b.relative_path);
    return order != 0 ? order < 0 : a.size < b.size;
  });
  const auto by_path = [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; };
  std::stable_sort(walk.links.begin(), walk.links.end(), by_path);
  std::stable_sort(walk.top_entries.begin(), walk.top_entries.end(), by_path);
  return walk;
}

// Whether the thing at `target` is the planned file: a plain file of the planned size whose content
// matches the chapter's hash, or the old file's bytes when the file has no chapter.
bool target_holds_same_file(const fs::path& target, const fs::path& source, const WalkedFile& file,
                            const std::optional<ChapterReference>& chapter) {
  std::error_code ec;
  const auto status = fs::symlink_status(target, ec);
  if (ec || fs::is_symlink(status) || fs::is_directory(status)) return false;
  // The size is compared before the content, which spares reading two large files that cannot
  // match. On failure file_size returns the largest value and sets the code; the second test
  // covers that case on its own.
  if (fs::file_size(target, ec) != file.size || ec) return false;
  // A flag that nobody sets: the comparison made while planning runs to its end and cannot be
  // stopped.
  const runtime::StopFlag never;
  auto target_hash = hash_video_file(target, never);
  if (!target_hash) return false;
  // For a chapter's file the recorded hash decides and the old file is not read. Without a chapter
  // there is no recorded hash, so both files are read and compared.
  if (chapter) return hashes_equal(*target_hash, chapter->file_hash);
  auto source_hash = hash_video_file(source, never);
  return source_hash && *source_hash == *target_hash;
}

}  // namespace

// Builds the plan without changing anything on the disk. It walks the old folder, ties each file
// to the chapter that names it, then looks at each target. The first conflict ends it with an
// error, so a returned plan has no known conflict at the time it was made.
std::expected<MovePlan, VideoMoveError> plan_video_move_files(std::span<const ChapterPathRow> chapters,
                                                              std::span<const std::string> recording_ids,
                                                              const fs::path& old_folder, const fs::path& new_folder,
                                                              bool honour_marker) {
  // Both directions matter: with the new folder inside the old one the move would meet its own
  // copies, and with the old one inside the new one the clean-up would work inside the target.
  if (path_inside_folder(old_folder, new_folder) || path_inside_folder(new_folder, old_folder)) {
    return std::unexpected(move_error(ErrorKind::nested));
  }
  auto walk = walk_old_folder(old_folder, top_level_names(chapters, recording_ids, old_folder));
  if (!walk) return std::unexpected(std::move(walk.error()));

  MovePlan plan{.old_folder = old_folder, .new_folder = new_folder};
  plan.links = std::move(walk->links);
  plan.top_entries = std::move(walk->top_entries);

  // One entry per walked file, empty until a chapter claims it. Component keys are used so that
  // both sides compare by names and not by how the separators were written.
  std::unordered_map<std::string, std::optional<ChapterReference>> references;
  for (const WalkedFile& file : walk->files) references.emplace(component_key(file.relative_path), std::nullopt);
  for (const ChapterPathRow& row : chapters) {
    const fs::path library_path(row.library_path);
    auto relative = relative_in(library_path, old_folder);
    // A chapter stored elsewhere is only noted; its file takes no part in the move and its path
    // stays as it is.
    if (!relative) {
      plan.outside_chapters.push_back(row.library_path);
      continue;
    }
    if (auto found = references.find(component_key(*relative)); found != references.end()) {
      found->second = ChapterReference{row.recording_id, row.file_hash};
      continue;
    }
    // The chapter's path lies in the old folder but the walk did not list it. If it cannot be
    // reached, it is noted as missing and the plan goes on; a link whose target is gone counts as
    // missing too, because status() follows links.
    std::error_code ec;
    (void)fs::status(library_path, ec);
    if (ec) {
      plan.missing_chapters.push_back(row.library_path);
      continue;
    }
    const auto link = std::find_if(plan.links.begin(), plan.links.end(),
                                   [&](const fs::path& l) { return path_lies_in(*relative, l); });
    // The file can be reached but was not walked, so moving would leave it behind and the plan is
    // refused. With a link "/old/rec1/cam" and the chapter "/old/rec1/cam/a.mp4", the error names
    // the link; when no listed link covers the path, it names the chapter's file.
    return std::unexpected(move_error(ErrorKind::link_inside, link != plan.links.end() ? old_folder / *link : library_path));
  }

  std::unordered_set<std::string> earlier_copies;
  // Files named in the new folder's marker come from an unfinished run and may be incomplete. When
  // the caller asks for it, they are planned to be brought in anew instead of being compared with
  // their sources.
  if (honour_marker) {
    if (auto marker = read_move_marker(new_folder)) {
      for (const fs::path& file : collect_video_move_files(marker->files)) earlier_copies.insert(component_key(file));
    }
  }

  std::unordered_set<std::string> recordings;
  for (const WalkedFile& file : walk->files) {
    const auto& chapter = references.at(component_key(file.relative_path));
    bool at_target = false;
    const fs::path target = new_folder / file.relative_path;
    // An entry at the target that is not an earlier copy must be the same file, or the plan is
    // refused before anything could be overwritten.
    if (!earlier_copies.contains(component_key(file.relative_path)) && exists_without_following(target)) {
      if (!target_holds_same_file(target, old_folder / file.relative_path, file, chapter)) {
        return std::unexpected(move_error(ErrorKind::target_holds, file.relative_path));
      }
      at_target = true;
    }
    if (chapter) {
      recordings.insert(chapter->recording_id);
      ++plan.chapter_file_count;
    } else {
      ++plan.other_file_count;
    }
    // Files already in place add nothing to the byte total but do count as files. With sizes 10,
    // 20 and 30 and the second already there, the plan says 40 bytes and 3 files.
    if (!at_target) plan.bytes_to_copy += file.size;
    plan.files.push_back({file.relative_path, at_target, chapter, file.size});
  }
  // Counts distinct recordings, so three chapters of one recording add 1 here and 3 to the chapter
  // files.
  plan.recording_count = recordings.size();
  return plan;
}

// Tells beforehand whether hard links from the old to the new folder work. It is a forecast from
// one file: copy_all tries the link for each file itself and copies where that fails.
bool probe_move_hard_link(const MovePlan& plan) {
  if (plan.files.empty()) return false;
  fs::path folder = plan.new_folder;
  // The new folder may not exist yet, so the nearest real folder above it stands in for it. The
  // climb ends without a result at the root or when a relative path runs out of parents.
  while (!is_real_folder(folder)) {
    if (!folder.has_parent_path() || folder.parent_path() == folder) return false;
    folder = folder.parent_path();
  }
  const fs::path probe = folder / kLinkProbeName;
  if (!may_change_file(probe)) return false;
  (void)guarded_remove_file(probe);
  // The first planned file is used, since linking one of the files to be moved tests the very pair
  // of locations in question. The probe name is cleared before the link, because link() fails when
  // the name exists, and again afterwards.
  const fs::path source = plan.old_folder / plan.files.front().relative_path;
  const bool linked = ::link(source.c_str(), probe.c_str()) == 0;
  (void)guarded_remove_file(probe);
  return linked;
}

// ---- The run ------------------------------------------------------------------------------------

namespace {

// ".corvale-alias-probe-<pid>-<ns since 1970>-<counter>", the counter shared by the process.
std::string alias_probe_name() {
  static std::atomic<std::uint64_t> counter{0};
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0 and not a name with a second minus sign; the counter still
  // keeps the names of one process apart.
  const auto ns = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  return std::string(kAliasProbePrefix) + std::to_string(::getpid()) + "-" + std::to_string(ns) + "-" +
         std::to_string(counter.fetch_add(1));
}

// Records the old folder and the files this run will create, before the first of them is created.
// If the program ends midway, settle_interrupted_video_move finds the copies through this list.
std::expected<void, VideoMoveError> write_marker(const MovePlan& plan, const fs::path& marker) {
  auto text = json::to_json(MoveMarker{path_text(plan.old_folder), marker_file_texts(plan.files)});
  if (!text) return std::unexpected(move_error(ErrorKind::file_system, marker, text.error().message));
  auto out = guarded_create_file(marker);
  if (!out) return std::unexpected(file_error(marker, out.error()));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
  if (auto written = write_all(out->fd(), std::span(bytes, text->size())); !written) {
    return std::unexpected(file_error(marker, written.error()));
  }
  if (::fsync(out->fd()) != 0) return std::unexpected(file_error(marker, last_error()));
  // sync_folder returns an error code, so a true value is the failure. The fsync above covers the
  // marker's content, this one its entry in the folder; both must be on the disk before a copy
  // relies on them.
  if (auto synced = sync_folder(marker.parent_path()); synced) return std::unexpected(file_error(marker, synced));
  return {};
}

// One planned file's work off the run's thread: its copy into the part file, then, when the
// library recorded the file's hash, the check of the copy's bytes against it.
struct FileJob {
  fs::path source;
  fs::path part;
  fs::path relative_path;
  std::uint64_t size = 0;
  std::optional<std::string> expected_hash;                    // none: checked by its size only
  // Atomic because the checking thread adds to it without the lock while going() reads it. The
  // atomic member also makes the job immovable, so jobs are built in place in the deque.
  std::atomic<std::uint64_t> hashed{0};                        // bytes of the copy hashed so far
  std::optional<std::expected<void, VideoMoveError>> outcome;  // set, under the lock, when it ended
};

// The end of a file's work, as the run takes it.
struct EndedJob {
  // Empty when the library had no hash for the file; file_done then reports no check.
  std::optional<std::uint64_t> checked;  // the size hashed, when the copy's content was checked
  std::expected<void, VideoMoveError> outcome;
};

// Where the work stands: whether copies are still being written, and how far the check of the
// oldest file not taken yet got, with the news count it was seen at.
struct WorkGoing {
  bool copying = false;
  std::uint64_t hashed = 0;
  std::uint64_t size = 0;
  // Read under the same lock as the other values. Handing it to wait_for_news makes sure that a
  // change between the look and the wait is noticed.
  std::uint64_t seen_at = 0;
};

// Copies the source into the part file, inside the kernel where the volumes allow it, else through
// the buffer; `stopped` is asked before every step of 8 MiB and `on_step` told each step's count.
// On any failure, a stop included, and when the count copied is not the planned size, the part
// file is removed again. Then the part file's size must be the planned one.
std::expected<void, VideoMoveError> copy_into_part(const FileJob& job, const std::function<bool()>& stopped,
                                                   const std::function<void(std::uint64_t)>& on_step,
                                                   std::span<std::uint8_t> buffer) {
  std::uint64_t copied = 0;
  // The copying sits in its own function so that both files are closed when it returns, before the
  // part file is removed or its size is read.
  auto copied_all = [&]() -> std::expected<void, VideoMoveError> {
    auto in = open_for_reading(job.source);
    if (!in) return std::unexpected(std::move(in.error()));
    auto out = guarded_create_file(job.part);
    if (!out) return std::unexpected(file_error(job.part, out.error()));
    bool in_kernel = true;
    for (;;) {
      if (stopped()) return std::unexpected(move_error(ErrorKind::stopped));
      std::size_t n = 0;
      if (in_kernel) {
        auto moved = copy_in_kernel(in->fd(), out->fd(), buffer.size());
        // Once the kernel declines, the rest of the file goes through the buffer. If it had copied
        // 16 MiB by then, both descriptors stand at 16 MiB and the next read goes on from there.
        in_kernel = moved.has_value();
        if (moved) n = *moved;
      }
      if (!in_kernel) {
        auto read = read_some(in->fd(), buffer);
        if (!read) return std::unexpected(file_error(job.source, read.error()));
        n = *read;
        if (auto written = write_all(out->fd(), buffer.first(n)); !written) {
          return std::unexpected(file_error(job.part, written.error()));
        }
      }
      // Both ways of copying report the end of the source as 0 bytes.
      if (n == 0) break;
      copied += n;
      on_step(n);
    }
    return {};
  }();
  // A source that grew or shrank since the plan is caught here, as its byte count no longer fits
  // the planned one.
  if (copied_all && copied != job.size) {
    copied_all = std::unexpected(move_error(ErrorKind::copy_differs, job.relative_path));
  }
  if (!copied_all) {
    (void)guarded_remove_file(job.part);
    return copied_all;
  }
  std::error_code ec;
  const auto size = fs::file_size(job.part, ec);
  if (ec) return std::unexpected(file_error(job.part, ec));
  if (size != job.size) return std::unexpected(move_error(ErrorKind::copy_differs, job.relative_path));
  return {};
}

// Reads the copy back and compares its hash with the recorded one.
std::expected<void, VideoMoveError> check_copy(const FileJob& job, const std::function<bool()>& stopped,
                                               const std::function<void(std::uint64_t)>& on_read,
                                               std::span<std::uint8_t> buffer) {
  auto hash = hash_through(job.part, stopped, on_read, buffer);
  if (!hash) return std::unexpected(std::move(hash.error()));
  // The hash must be present. run_next puts a copy on the check list only when it has one, so the
  // dereference holds.
  if (!hashes_equal(*hash, *job.expected_hash)) {
    return std::unexpected(move_error(ErrorKind::copy_differs, job.relative_path));
  }
  return {};
}

// Copies the run's files and checks the copies on two threads of their own, while the run goes on
// with the next files and flushes the volume. Copies go first, oldest first, so that every copy
// is written as early as it can be; checks fill the time that is left. The run takes the outcomes
// in the order it added the files. Halted and joined when it goes.
class FileWorkers {
 public:
  explicit FileWorkers(const runtime::StopFlag& stop) : stop_(stop) {}
  // The worker threads keep a pointer to this object, so it can be neither copied nor assigned.
  FileWorkers(const FileWorkers&) = delete;
  FileWorkers& operator=(const FileWorkers&) = delete;
  ~FileWorkers() { halt(); }

  // Queues a planned file's copy into the part file; the threads start with the first file.
  // Without a thread of its own (none could be started) the work runs here, through the caller's
  // buffer.
  void add(const fs::path& source, const fs::path& part, const PlannedFile& file, std::span<std::uint8_t> buffer) {
    std::unique_lock lock(mutex_);
    FileJob& job = jobs_.emplace_back();
    job.source = source;
    job.part = part;
    job.relative_path = file.relative_path;
    job.size = file.size;
    if (file.chapter) job.expected_hash = file.chapter->file_hash;
    ++added_;
    // Started while the lock is held, so a new thread waits for the mutex until this file is fully
    // queued.
    if (threads_.empty()) start_threads();
    if (threads_.empty()) {
      // Does the file's copy and then its check before add returns. run_next gives up the lock
      // during the slow parts and holds it again when it returns.
      while (run_next(lock, buffer)) {
      }
      return;
    }
    work_.notify_one();
  }

  // The oldest file not taken yet when its work has ended; none while it runs or when there is none.
  std::optional<EndedJob> take_ended() {
    std::lock_guard lock(mutex_);
    // Looks at the oldest file alone. If file 1 has ended while file 0 is still being checked, the
    // answer is none, which keeps the results in plan order.
    if (jobs_.empty() || !jobs_.front().outcome) return std::nullopt;
    FileJob& job = jobs_.front();
    EndedJob ended{job.expected_hash ? std::optional(job.size) : std::nullopt, std::move(*job.outcome)};
    // Removing the front of a deque leaves references to its other elements valid, so a worker
    // busy with a later file is not disturbed.
    jobs_.pop_front();
    return ended;
  }

  // Where the work stands; none when every file was taken.
  std::optional<WorkGoing> going() const {
    std::lock_guard lock(mutex_);
    if (jobs_.empty()) return std::nullopt;
    // With 5 files added and 3 copies ended, copying is true. A failed copy counts as ended, so
    // the answer does turn false in the end.
    return WorkGoing{copies_ended_ < added_, jobs_.front().hashed.load(), jobs_.front().size, news_};
  }

  // Bytes copied so far by every file's work.
  std::uint64_t copied_bytes() const { return copied_bytes_.load(); }

  // Waits until the oldest file's work has ended, or some work moved on since `seen_at`.
  void wait_for_news(std::uint64_t seen_at) {
    std::unique_lock lock(mutex_);
    // If the count was 7 when going() looked and is 8 by now, the wait returns at once instead of
    // missing the change. The test for an empty list keeps it from sleeping when there is nothing
    // left to wait for.
    changed_.wait(lock, [&] { return news_ != seen_at || jobs_.empty() || jobs_.front().outcome; });
  }

 private:
  static constexpr std::size_t kThreads = 2;

  void start_threads() {
    try {
      for (std::size_t i = 0; i < kThreads; ++i) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer threads (or none) than wished: the work runs on those there are, or on the caller.
    }
  }

  void work() {
    // Each thread has a buffer of its own, since both may be working at the same time.
    std::vector<std::uint8_t> buffer(kVideoMoveChunkBytes);
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return halted_ || next_copy_ < added_ || !to_check_.empty(); });
      if (halted_) return;
      run_next(lock, buffer);
    }
  }

  // Indexes count every file ever added, while the deque holds those not taken yet. With 5 added
  // and 3 held, 2 were taken, so index 4 is jobs_[2]. Needs the lock for the lookup; the reference
  // stays good after unlocking, as adding at the back and taking from the front do not move the
  // others.
  FileJob& job_at(std::uint64_t index) { return jobs_[index - (added_ - jobs_.size())]; }

  // Runs the next copy, else the next check, without the lock while it works; false when there
  // is neither.
  bool run_next(std::unique_lock<std::mutex>& lock, std::span<std::uint8_t> buffer) {
    // Both flags are atomic, so a worker can ask between two steps without taking the lock.
    const auto stopped = [this] { return halted_.load() || stop_.stop_requested(); };
    if (next_copy_ < added_) {
      // Claimed while the lock is held, so two threads cannot pick the same file.
      const std::uint64_t index = next_copy_++;
      FileJob& job = job_at(index);
      // From here until the lock is taken again the job belongs to this thread. take_ended leaves
      // it alone because its outcome is not set yet.
      lock.unlock();
      auto copied = copy_into_part(
          job, stopped,
          [&](std::uint64_t n) {
            copied_bytes_ += n;
            tell_news();
          },
          buffer);
      lock.lock();
      // Counted for a failed copy as well, or the run would wait for a copy that is already over.
      ++copies_ended_;
      // A good copy with a recorded hash goes on to its check and has no outcome yet. A failed
      // one, or one without a hash, ends here.
      if (copied && job.expected_hash) {
        to_check_.push_back(index);
        work_.notify_one();
      } else {
        job.outcome = std::move(copied);
      }
    } else if (!to_check_.empty()) {
      FileJob& job = job_at(to_check_.front());
      to_check_.pop_front();
      lock.unlock();
      auto checked = check_copy(
          job, stopped,
          [&](std::uint64_t n) {
            job.hashed += n;
            tell_news();
          },
          buffer);
      lock.lock();
      job.outcome = std::move(checked);
    } else {
      return false;
    }
    // The outcome and the count change under one lock, so a woken run sees both.
    ++news_;
    changed_.notify_all();
    return true;
  }

  // Takes the lock itself, so it must be called without it; the mutex is not recursive. The
  // callbacks of a copy or a check run at such a moment.
  void tell_news() {
    std::lock_guard lock(mutex_);
    ++news_;
    changed_.notify_all();
  }

  void halt() {
    {
      std::lock_guard lock(mutex_);
      // Set under the lock although it is atomic: a worker that has just tested its wait condition
      // but is not asleep yet would miss the notification otherwise.
      halted_ = true;
    }
    work_.notify_all();
    // A copy or check in progress sees the flag before its next step, so the join waits for one
    // step at most and not for a whole file.
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  const runtime::StopFlag& stop_;
  mutable std::mutex mutex_;
  std::condition_variable work_;        // a file was added, a copy waits for its check, or the work halts
  std::condition_variable changed_;     // `news_` moved on
  std::deque<FileJob> jobs_;            // not taken yet, oldest first; taking one leaves the others in place
  std::uint64_t added_ = 0;             // files ever added; their indexes count from 0
  std::uint64_t next_copy_ = 0;         // index of the next file to copy
  std::uint64_t copies_ended_ = 0;      // files whose copy ended, well or not
  std::deque<std::uint64_t> to_check_;  // indexes of the copies waiting for their check, oldest first
  std::uint64_t news_ = 0;              // counts ended steps and every piece copied or hashed
  std::atomic<std::uint64_t> copied_bytes_ = 0;
  std::atomic<bool> halted_ = false;
  std::vector<std::thread> threads_;
};

// One run: the plan, the copies made so far and the progress report.
class MoveRun {
 public:
  MoveRun(const MovePlan& plan, bool copy_only, const runtime::StopFlag& stop, const VideoMoveProgressSink& sink,
          MoveCopies& copies, OpenFile volume)
      : plan_(plan),
        copy_only_(copy_only),
        stop_(stop),
        sink_(sink),
        copies_(copies),
        volume_(std::move(volume)),
        workers_(stop),
        buffer_(kVideoMoveChunkBytes) {
    // The totals follow the plan: bytes cover what has to be linked or copied, while files include
    // those already in place, which check_all_in_place reports as done at the end.
    progress_.bytes_total = plan.bytes_to_copy;
    progress_.files_total = plan.files.size();
  }

  std::expected<void, VideoMoveError> probe_aliases();
  // Links every file the new folder lacks, or hands it to the workers to be copied into its part
  // file and checked; returns once every copy is written.
  std::expected<void, VideoMoveError> copy_all();
  // Flushes the copies while their checks end, then gives each its final name and flushes the
  // names: no final name ever stands for bytes that are unchecked or not on the disk.
  std::expected<void, VideoMoveError> name_copies();
  std::expected<void, VideoMoveError> check_all_in_place();

 private:
  std::expected<void, VideoMoveError> stop_point() const {
    if (stop_.stop_requested()) return std::unexpected(move_error(ErrorKind::stopped));
    return {};
  }
  void report(std::string_view phase) {
    progress_.phase = phase;
    if (sink_) sink_(progress_);
  }
  std::expected<bool, VideoMoveError> probe_alias_at(const fs::path& relative, const std::string& name);
  std::expected<void, VideoMoveError> make_target_folder(const fs::path& target_folder);
  std::expected<void, VideoMoveError> check_link(const fs::path& target, const PlannedFile& file);
  std::expected<void, VideoMoveError> flush_volume();
  std::expected<void, VideoMoveError> check_hash(const fs::path& file, std::uint64_t size, const std::string& expected,
                                                 const fs::path& relative);
  std::expected<void, VideoMoveError> take_ended_work();
  std::expected<void, VideoMoveError> wait_for_work(bool until_all_ended);
  void report_check(std::uint64_t done, std::uint64_t total) {
    progress_.check_done = done;
    progress_.check_total = total;
    report("checking");
  }
  // One more planned file finished; `checked`: the size of the copy whose content was checked.
  void file_done(std::optional<std::uint64_t> checked = std::nullopt) {
    ++progress_.files_done;
    // A linked file counts with its full size although no byte was copied, because the planned
    // total includes it. Without that the progress would stop short of the total.
    progress_.bytes_done = linked_bytes_ + workers_.copied_bytes();
    if (checked) {
      report_check(*checked, *checked);
    } else {
      progress_.check_done = 0;
      progress_.check_total = 0;
      report("copying");
    }
    // Set back without a report, so the finished check does not carry over into what is reported
    // next.
    progress_.phase = "copying";
    progress_.check_done = 0;
    progress_.check_total = 0;
  }

  const MovePlan& plan_;
  bool copy_only_;
  const runtime::StopFlag& stop_;
  const VideoMoveProgressSink& sink_;
  // Owned by run_video_folder_move and filled in as the run goes, so that after a failure the
  // caller knows what has to be undone.
  MoveCopies& copies_;
  OpenFile volume_;  // the new folder, opened before the first copy so that its flush sees every write error
  std::vector<std::pair<fs::path, fs::path>> parts_;  // each part file with its final name, in order
  VideoMoveProgress progress_;
  std::uint64_t linked_bytes_ = 0;
  FileWorkers workers_;
  std::vector<std::uint8_t> buffer_;  // for the hashes of the run's own thread, and its work without workers
};

// Creates a file in the new folder and looks for it at the same place in the old one. If it shows
// up there, both paths lead to one folder, as with a mount that shows a folder twice, which
// comparing paths cannot tell.
std::expected<bool, VideoMoveError> MoveRun::probe_alias_at(const fs::path& relative, const std::string& name) {
  if (auto stop = stop_point(); !stop) return std::unexpected(stop.error());
  const fs::path probe = plan_.new_folder / relative / name;
  {
    auto made = guarded_create_file(probe);
    if (!made) return std::unexpected(file_error(probe, made.error()));
  }
  const fs::path old_side = plan_.old_folder / relative / name;
  std::error_code ec;
  const auto status = fs::symlink_status(old_side, ec);
  const bool alias = !ec && fs::exists(status);
  // Not found is a clear answer here. With any other error it stays open whether the two are the
  // same folder, so the run must not go on.
  const bool looked_up = !ec || is_not_found(ec) || status.type() == fs::file_type::not_found;
  // Removed before the results are looked at, so each way out below has tried to take the probe
  // away.
  auto removed = guarded_remove_file(probe);
  if (!looked_up) return std::unexpected(file_error(old_side, ec));
  if (alias) return true;
  if (!removed) return std::unexpected(file_error(probe, removed.error()));
  return false;
}

// Runs before the first copy. If old and new were one folder, removing the old files after the
// move would remove the moved ones.
std::expected<void, VideoMoveError> MoveRun::probe_aliases() {
  std::vector<fs::path> folders{fs::path()};
  for (const PlannedFile& file : plan_.files) {
    // The new folder itself is tested first, as the empty path. The folders of files already in
    // place are tested too, since such a file matches its source even when it is the source seen
    // by another path.
    if (!file.already_at_target) continue;
    const fs::path parent = file.relative_path.parent_path();
    if (std::none_of(folders.begin(), folders.end(), [&](const fs::path& f) { return same_path(f, parent); })) {
      folders.push_back(parent);
    }
  }
  const std::string name = alias_probe_name();
  for (const fs::path& folder : folders) {
    auto alias = probe_alias_at(folder, name);
    if (!alias) return std::unexpected(std::move(alias.error()));
    if (!*alias) continue;
    log::warn(kLogTarget, "the new folder is a folder of the old one under another path",
              {{"new_dir", plan_.new_folder}, {"folder", folder}});
    // The error names a file that was taken to be in place below the aliased folder; without one
    // it names the marker.
    for (const PlannedFile& file : plan_.files) {
      if (file.already_at_target && path_lies_in(file.relative_path, folder)) {
        return std::unexpected(move_error(ErrorKind::target_holds, file.relative_path));
      }
    }
    return std::unexpected(move_error(ErrorKind::target_holds, fs::path(kMoveMarkerName)));
  }
  return {};
}

std::expected<void, VideoMoveError> MoveRun::make_target_folder(const fs::path& target_folder) {
  std::vector<fs::path> noted;
  // Notes the folders that are missing now, from the inside out, because after the creation nobody
  // could tell which ones the run made.
  for (fs::path folder = target_folder; !same_path(folder, plan_.new_folder) && path_lies_in(folder, plan_.new_folder) &&
                                        !exists_without_following(folder);
       folder = folder.parent_path()) {
    noted.push_back(folder);
  }
  std::error_code ec;
  fs::create_directories(target_folder, ec);
  if (ec) return std::unexpected(file_error(target_folder, ec));
  // Stored from the outside in. For "/new/rec1/cam" with neither folder there, "/new/rec1" comes
  // first and "/new/rec1/cam" second; remove_move_copies goes backwards and so empties the inner
  // one before the outer.
  copies_.created_folders.insert(copies_.created_folders.end(), noted.rbegin(), noted.rend());
  return {};
}

// A hard link is the source's own data under a second name, so no hash is needed. The size still
// shows whether the source changed since the plan.
std::expected<void, VideoMoveError> MoveRun::check_link(const fs::path& target, const PlannedFile& file) {
  linked_bytes_ += file.size;
  std::error_code ec;
  const auto size = fs::file_size(target, ec);
  if (ec) return std::unexpected(file_error(target, ec));
  if (size != file.size) return std::unexpected(move_error(ErrorKind::copy_differs, file.relative_path));
  file_done();
  return {};
}

std::expected<void, VideoMoveError> MoveRun::check_hash(const fs::path& file, std::uint64_t size,
                                                        const std::string& expected, const fs::path& relative) {
  // Starts the count at 0, since the progress callback below adds each piece to what was last
  // reported.
  report_check(0, size);
  auto hash = hash_through(
      file, [&] { return stop_.stop_requested(); },
      [&](std::uint64_t n) { report_check(progress_.check_done + n, size); }, buffer_);
  if (!hash) return std::unexpected(std::move(hash.error()));
  if (!hashes_equal(*hash, expected)) return std::unexpected(move_error(ErrorKind::copy_differs, relative));
  return {};
}

std::expected<void, VideoMoveError> MoveRun::copy_all() {
  report("copying");
  for (const PlannedFile& file : plan_.files) {
    if (file.already_at_target) continue;
    if (auto stop = stop_point(); !stop) return stop;
    const fs::path source = plan_.old_folder / file.relative_path;
    const fs::path target = plan_.new_folder / file.relative_path;
    if (auto made = make_target_folder(target.has_parent_path() ? target.parent_path() : plan_.new_folder); !made) {
      return made;
    }
    // Noted before anything is created, so that a failure halfway is covered by the undo. A target
    // that was not made yet is no trouble there, as its removal just finds nothing.
    copies_.copied_files.push_back(target);
    // The link gets the final name at once. Where it fails, for example across volumes or because
    // the name exists, the file is copied instead.
    if (!copy_only_ && ::link(source.c_str(), target.c_str()) == 0) {
      if (auto linked = check_link(target, file); !linked) return linked;
    } else {
      parts_.push_back({part_file_path(target), target});
      workers_.add(source, parts_.back().first, file, buffer_);
    }
    // Finished work is picked up between files, so a bad copy ends the run early and not after all
    // files have been queued.
    if (auto taken = take_ended_work(); !taken) return taken;
  }
  // Returns when the copies are written, while checks may still be running; name_copies waits for
  // those.
  return wait_for_work(false);
}

// Reports every file whose work ended, in plan order; the first failure ends the run. A stop is
// honoured before each.
std::expected<void, VideoMoveError> MoveRun::take_ended_work() {
  for (;;) {
    // Asked before each result, so a stop request is not held up by a row of finished files.
    if (auto stop = stop_point(); !stop) return stop;
    auto ended = workers_.take_ended();
    if (!ended) return {};
    if (!ended->outcome) return std::unexpected(std::move(ended->outcome.error()));
    file_done(ended->checked);
  }
}

// Waits for the workers, reporting how far they got: until every copy is written, or until every
// file's work ended.
std::expected<void, VideoMoveError> MoveRun::wait_for_work(bool until_all_ended) {
  for (;;) {
    if (auto taken = take_ended_work(); !taken) return taken;
    const auto going = workers_.going();
    // Nothing going means that every result was taken. Without `until_all_ended`, the end of the
    // last copy is enough.
    if (!going || (!until_all_ended && !going->copying)) return {};
    progress_.bytes_done = linked_bytes_ + workers_.copied_bytes();
    // While copies are still being written they are what gets reported, and the count of a check
    // running beside them stays at 0.
    if (going->copying) {
      progress_.check_done = 0;
      progress_.check_total = 0;
      report("copying");
    } else {
      report_check(going->hashed, going->size);
    }
    workers_.wait_for_news(going->seen_at);
  }
}

std::expected<void, VideoMoveError> MoveRun::flush_volume() {
  if (auto synced = sync_volume(volume_); synced) return std::unexpected(file_error(plan_.new_folder, synced));
  return {};
}

std::expected<void, VideoMoveError> MoveRun::name_copies() {
  if (auto stop = stop_point(); !stop) return stop;
  // The list holds linked files too, so a run that only made links still goes on to the flush.
  // With nothing linked or copied there is nothing to flush or rename.
  if (copies_.copied_files.empty()) return {};
  if (auto flushed = flush_volume(); !flushed) return flushed;
  if (auto checked = wait_for_work(true); !checked) return checked;
  for (const auto& [part, target] : parts_) {
    // The rename leaves flushing the folder to the caller; one flush of the volume below covers
    // all the new names instead of one per file.
    if (auto renamed = guarded_rename(part, target, FolderFlush::by_caller); !renamed) {
      return std::unexpected(file_error(target, renamed.error()));
    }
  }
  return flush_volume();
}

// Checks again the files the plan found already in place, because time has passed since then and
// the move relies on them as on its own copies.
std::expected<void, VideoMoveError> MoveRun::check_all_in_place() {
  for (const PlannedFile& file : plan_.files) {
    if (!file.already_at_target) continue;
    if (auto stop = stop_point(); !stop) return stop;
    const fs::path target = plan_.new_folder / file.relative_path;
    std::error_code ec;
    const auto status = fs::symlink_status(target, ec);
    const bool plain = !ec && !fs::is_directory(status) && !fs::is_symlink(status) && fs::exists(status);
    // A link or folder that took the file's place fails here, as does a changed size, before any
    // content is read.
    if (!plain || fs::file_size(target, ec) != file.size || ec) {
      return std::unexpected(move_error(ErrorKind::copy_differs, file.relative_path));
    }
    std::string expected;
    if (file.chapter) {
      expected = file.chapter->file_hash;
    } else {
      // No hash is recorded for this file, so the old one is read now to get it. The empty
      // callback leaves that reading out of the progress; the check of the target below is
      // reported.
      auto old_hash = hash_through(plan_.old_folder / file.relative_path, [&] { return stop_.stop_requested(); }, {},
                                   buffer_);
      if (!old_hash) return std::unexpected(std::move(old_hash.error()));
      expected = std::move(*old_hash);
    }
    if (auto checked = check_hash(target, file.size, expected, file.relative_path); !checked) return checked;
    file_done();
  }
  return {};
}

}  // namespace

// The order is fixed: create the folder, open it, write the marker, then copy. On success the
// marker stays, since it is still needed until the old files are removed. On failure the copies
// are undone and the error of the step that failed is returned.
std::expected<MoveCopies, VideoMoveError> run_video_folder_move(const MovePlan& plan, bool copy_only,
                                                                const runtime::StopFlag& stop,
                                                                const VideoMoveProgressSink& progress) {
  std::error_code ec;
  fs::create_directories(plan.new_folder, ec);
  if (ec) return std::unexpected(file_error(plan.new_folder, ec));
  const fs::path marker = plan.new_folder / kMoveMarkerName;
  OpenFile volume(::open(plan.new_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (volume.fd() < 0) return std::unexpected(file_error(plan.new_folder, last_error()));
  if (auto written = write_marker(plan, marker); !written) return std::unexpected(std::move(written.error()));

  MoveCopies copies{.marker = marker};
  // The run, with the threads of its checks, is over before anything is undone.
  auto done = [&] {
    MoveRun run(plan, copy_only, stop, progress, copies, std::move(volume));
    auto step = run.probe_aliases();
    if (step) step = run.copy_all();
    if (step) step = run.name_copies();
    if (step) step = run.check_all_in_place();
    return step;
  }();
  if (!done) {
    // Its result is not needed: if something could not be removed, the marker stays beside it and
    // names it for a later settle.
    remove_move_copies(std::move(copies));
    return std::unexpected(std::move(done.error()));
  }
  return copies;
}

// ---- Clean-up -----------------------------------------------------------------------------------

namespace {

// Flushes every folder that removing these entries changed, so that the removals are on the disk
// before the record that names them is dropped: each folder from an entry's own folder up to `top`
// (above them all) that still exists, each once. The first failure, if any.
std::error_code sync_folders_of_removed(const fs::path& top, std::span<const fs::path> removed) {
  std::set<fs::path> folders{top};
  for (const fs::path& entry : removed) {
    for (fs::path folder = entry.parent_path(); path_lies_in(folder, top) && !same_path(folder, top);
         folder = folder.parent_path()) {
      // A folder already in the set had the folders above it added at that time. With "/old/r1/a"
      // and "/old/r1/b", the second entry stops at "/old/r1" at once.
      if (!folders.insert(folder).second) break;
    }
  }
  for (const fs::path& folder : folders) {
    // A folder that was itself removed needs no flush of its own; its removal is recorded in the
    // folder above, which is in the set.
    if (auto failed = sync_folder(folder); failed && !is_not_found(failed)) return failed;
  }
  return {};
}

// Removes the new folder's marker once every old file is gone, the folder flushed after it; a flush
// that fails keeps the move unfinished.
void remove_new_marker(const fs::path& new_folder, std::vector<RemovalFailure>& failures) {
  (void)guarded_remove_file(new_folder / kMoveMarkerName);
  if (auto failed = sync_folder(new_folder)) failures.push_back({new_folder, failed.message()});
}

// The old folders flushed after the old files went; a failure joins `failures`.
void flush_old_removals(const fs::path& old_folder, std::span<const fs::path> removed,
                        std::vector<RemovalFailure>& failures) {
  if (auto failed = sync_folders_of_removed(old_folder, removed)) failures.push_back({old_folder, failed.message()});
}

}  // namespace

// Undoes the copies and tells whether that is complete. False means that something was left or a
// flush failed, so a caller must not treat the move as undone.
bool remove_move_copies(MoveCopies copies) {
  bool all_gone = true;
  for (const fs::path& file : copies.copied_files) {
    auto removed = guarded_remove_file(file);
    // Targets are noted before they are made, so not finding one is expected and counts as gone.
    if (!removed && !is_not_found(removed.error().code)) all_gone = false;
    (void)guarded_remove_file(part_file_path(file));
  }
  // Backwards, so that inner folders go before the ones around them. A folder that cannot be
  // removed stays and does not change the result.
  for (auto folder = copies.created_folders.rbegin(); folder != copies.created_folders.rend(); ++folder) {
    (void)guarded_remove_dir(*folder);
  }
  // The copies' removal reaches the disk before the marker goes (and with it, the record).
  const fs::path new_folder = copies.marker.parent_path();
  if (sync_folders_of_removed(new_folder, copies.copied_files)) all_gone = false;
  // The marker is kept while copies may remain, because it is the list by which
  // settle_interrupted_video_move finds them.
  if (!all_gone) return false;
  (void)guarded_remove_file(copies.marker);
  return !sync_folder(new_folder);
}

void remove_old_staging_folder(const fs::path& folder, std::vector<RemovalFailure>& failures) {
  const fs::path staging = folder / kVideoStagingName;
  auto removed = guarded_remove_dir_all(staging);
  // A staging folder that is not there counts as removed.
  if (!removed && !is_not_found(removed.error().code)) failures.push_back({staging, removed.error().message});
}

// Removes a folder tree that holds nothing but system leftovers and empty folders. It first looks
// at all entries and deletes the leftovers in a folder only when nothing else is in it. With
// ".DS_Store" and an empty "cam" inside, "rec1" goes entirely; with an "a.mp4" as well, the empty
// "cam" still goes but ".DS_Store" and "rec1" stay.
bool remove_folder_if_only_leftovers(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  bool kept = false;
  std::vector<fs::path> leftovers;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    std::error_code kind;
    const auto status = it->symlink_status(kind);
    if (kind) {
      // An entry that cannot be identified counts as content, so the folder is kept.
      kept = true;
      continue;
    }
    // The entry's own type is used, so a link to a folder is not entered; it falls through to the
    // name test and normally keeps the folder.
    if (fs::is_directory(status)) {
      if (!remove_folder_if_only_leftovers(it->path())) kept = true;
      continue;
    }
    const std::string name = it->path().filename().native();
    if (is_system_leftover_name(name) || is_alias_probe_name(name)) {
      leftovers.push_back(it->path());
    } else {
      kept = true;
    }
  }
  if (ec || kept) return false;
  for (const fs::path& file : leftovers) {
    if (!guarded_remove_file(file)) return false;
  }
  return guarded_remove_dir(folder).has_value();
}

// Only the first component of each name counts, so it takes top entries as well as full file
// paths: "rec1/a.mp4" and "rec1/b.mp4" both lead to "rec1", which is tried once. Names without a
// plain first component are skipped, so the old folder itself is not a candidate.
void remove_emptied_old_folders(const fs::path& old_folder, std::span<const fs::path> names) {
  std::unordered_set<std::string> seen;
  for (const fs::path& relative : names) {
    auto first = first_plain_component(relative);
    if (!first || !seen.insert(first->native()).second) continue;
    if (is_real_folder(old_folder / *first)) (void)remove_folder_if_only_leftovers(old_folder / *first);
  }
}

// Deletes the originals, so it belongs after commit_video_move_paths; before that the library
// still points at them. Failures are collected and do not stop the loop, so one locked file does
// not keep the others.
OldFileRemoval remove_old_video_files(const MovePlan& plan) {
  OldFileRemoval outcome;
  std::vector<fs::path> removed_files;
  for (const PlannedFile& file : plan.files) {
    const fs::path old_file = plan.old_folder / file.relative_path;
    if (file.already_at_target) {
      log::info(kLogTarget, "the old file of a file that was already there stays as a duplicate", {{"path", old_file}});
      continue;
    }
    auto removed = guarded_remove_file(old_file);
    if (removed) {
      ++outcome.removed;
      removed_files.push_back(old_file);
    } else if (!is_not_found(removed.error().code)) {
      outcome.failures.push_back({old_file, removed.error().message});
    }
  }
  remove_old_staging_folder(plan.old_folder, outcome.failures);
  (void)guarded_remove_file(plan.old_folder / kMoveMarkerName);
  // Comes after the files, the staging folder and the old marker are gone, since any of them could
  // keep a folder from being empty.
  remove_emptied_old_folders(plan.old_folder, plan.top_entries);
  flush_old_removals(plan.old_folder, removed_files, outcome.failures);
  // With a failure the marker stays in the new folder, and finish_committed_video_move can use it
  // to try the rest again.
  if (outcome.failures.empty()) remove_new_marker(plan.new_folder, outcome.failures);
  return outcome;
}

// ---- The commit ---------------------------------------------------------------------------------

std::expected<std::uint64_t, VideoMoveError> commit_video_move_paths(db::Connection& connection,
                                                                     const VideoMoveCommit& commit) {
  const auto library_error = [](auto error) { return std::unexpected(VideoMoveError::from_library(LibraryError(std::move(error)))); };
  std::unordered_set<std::string> moved;
  // These paths are relative to the old folder, as they are compared with the relative part of
  // each chapter path below.
  for (const fs::path& file : commit.moved_files) moved.insert(component_key(file));

  // The chapter paths, the folder setting and the move record change in one transaction, with the
  // commit as the last step. The returns on the way leave without committing, so the library is
  // not left pointing half at the old and half at the new folder.
  auto transaction = db::Transaction::begin(connection);
  if (!transaction) return library_error(std::move(transaction.error()));
  // Read again inside the transaction and not taken from the plan, so chapters added while the
  // files were being copied are seen.
  auto chapters = list_chapter_library_paths(connection);
  if (!chapters) return library_error(std::move(chapters.error()));
  std::uint64_t repointed = 0;
  for (const ChapterPathRow& row : *chapters) {
    auto relative = relative_in(fs::path(row.library_path), commit.old_folder);
    if (!relative) continue;
    // With "rec1/a.mp4" among the moved files, the chapter path "/old/rec1/a.mp4" becomes
    // "/new/rec1/a.mp4".
    if (moved.contains(component_key(*relative))) {
      auto updated = connection.execute("UPDATE recording_chapters SET library_path = ?1 WHERE id = ?2",
                                        {(commit.new_folder / *relative).string(), row.id});
      if (!updated) return library_error(std::move(updated.error()));
      ++repointed;
    } else if (exists_without_following(fs::path(row.library_path))) {
      return std::unexpected(move_error(ErrorKind::file_added, *relative));
    }
  }
  if (auto stored = store_video_dir_setting(connection, commit.video_dir); !stored) {
    return library_error(std::move(stored.error()));
  }
  if (auto stored = store_video_move_record(connection, commit.record); !stored) {
    return library_error(std::move(stored.error()));
  }
  if (auto committed = transaction->commit(); !committed) return library_error(std::move(committed.error()));
  return repointed;
}

// ---- Interrupted moves --------------------------------------------------------------------------

std::uint64_t settle_interrupted_video_move(const fs::path& folder, std::span<const ChapterPathRow> chapters) {
  // For a move that ended before its commit: the copies in this folder are removed through the
  // marker's list. Without a readable marker nothing is touched.
  auto marker = read_move_marker(folder);
  if (!marker) return 0;
  const auto chapter_paths = canonical_chapter_paths(chapters);
  std::uint64_t removed = 0;
  for (const fs::path& relative : collect_video_move_files(marker->files)) {
    const fs::path copy = folder / relative;
    // A file that a chapter names is in use by the library, so it stays even though the marker
    // lists it.
    if (named_by_chapter(chapter_paths, copy)) continue;
    if (guarded_remove_file(copy)) ++removed;
    (void)guarded_remove_file(part_file_path(copy));
    // Climbs from the copy's folder towards the given one and stops before it. For
    // "rec1/cam/a.mp4" it tries "rec1/cam" and then "rec1"; the first folder that cannot be
    // removed ends the climb.
    for (fs::path parent = copy.parent_path(); !same_path(parent, folder) && path_lies_in(parent, folder);
         parent = parent.parent_path()) {
      if (!guarded_remove_dir(parent)) break;
    }
  }
  (void)guarded_remove_file(folder / kMoveMarkerName);
  return removed;
}

// Picks up the removal of the old files when a move was committed but not cleaned up. No value
// means that nothing was done: there is no marker, it names another origin, or the origin is not a
// reachable folder.
std::optional<OldFileRemoval> finish_committed_video_move(const fs::path& new_folder, const fs::path& old_folder,
                                                          std::span<const ChapterPathRow> chapters) {
  auto marker = read_move_marker(new_folder);
  if (!marker) return std::nullopt;
  const auto chapter_paths = canonical_chapter_paths(chapters);
  const fs::path origin(marker->from);
  if (!paths_same_after_normalising(origin, old_folder)) return std::nullopt;
  // When both paths lead to the same folder, the "old" files are the current ones, so just the
  // marker is removed.
  if (paths_same_after_normalising(origin, new_folder)) {
    OldFileRemoval outcome;
    remove_new_marker(new_folder, outcome.failures);
    return outcome;
  }
  std::error_code ec;
  // The old folder may be away for now, such as on a drive that is not mounted. The marker stays,
  // so the clean-up can be tried again later.
  if (!fs::is_directory(origin, ec)) return std::nullopt;

  OldFileRemoval outcome;
  std::vector<fs::path> removed_files;
  const auto files = collect_video_move_files(marker->files);
  for (const fs::path& relative : files) {
    const fs::path old_file = origin / relative;
    if (named_by_chapter(chapter_paths, old_file)) continue;
    std::error_code old_ec, new_ec;
    const auto old_status = fs::symlink_status(old_file, old_ec);
    const auto new_size = fs::file_size(new_folder / relative, new_ec);
    // An old file is removed only when its copy can be found and the old entry is still a plain
    // one. If either lookup fails, it is left alone.
    if (old_ec || new_ec || fs::is_directory(old_status) || fs::is_symlink(old_status)) continue;
    std::error_code size_ec;
    // The sizes must agree too, so an old file that changed in length after the move is kept.
    if (fs::file_size(old_file, size_ec) != new_size || size_ec) continue;
    if (auto removed = guarded_remove_file(old_file); removed) {
      ++outcome.removed;
      removed_files.push_back(old_file);
    } else {
      outcome.failures.push_back({old_file, removed.error().message});
    }
  }
  remove_old_staging_folder(origin, outcome.failures);
  // The marker has no list of top entries, so the first names of its files serve instead.
  remove_emptied_old_folders(origin, files);
  flush_old_removals(origin, removed_files, outcome.failures);
  if (outcome.failures.empty()) remove_new_marker(new_folder, outcome.failures);
  return outcome;
}

// ---- Marker files ---------------------------------------------------------------------------------

namespace {

bool has_drive_prefix(std::string_view text) {
  if (text.size() < 2 || text[1] != ':') return false;
  const char c = text[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Accepts a marker's text only as a relative path that stays below the folder it is joined to. The
// result is used to delete files, so a text that could lead elsewhere is refused as a whole and
// not repaired.
std::optional<fs::path> plain_relative_path(std::string_view text) {
  if (text.empty() || text.front() == '/' || has_drive_prefix(text)) return std::nullopt;
  // The length is given because the set contains a NUL; without it the text would end there and
  // NUL would not be searched for.
  if (text.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) return std::nullopt;
  fs::path out;
  bool first = true;
  std::size_t start = 0;
  while (start <= text.size()) {
    // When no slash is left, the piece runs to the end of the text and the next start lies past
    // it, which ends the loop. "rec1//a.mp4" gives the pieces "rec1", "" and "a.mp4", and the
    // empty one is dropped.
    const std::size_t slash = std::min(text.find('/', start), text.size());
    const std::string_view piece = text.substr(start, slash - start);
    start = slash + 1;
    if (piece.empty()) continue;
    if (piece == "..") return std::nullopt;
    // "./a.mp4" is refused, while "rec1/./a.mp4" becomes "rec1/a.mp4".
    if (piece == ".") {
      if (first) return std::nullopt;
      continue;
    }
    first = false;
    out /= fs::path(piece);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

// Texts that are refused are dropped without a word, so the result can be shorter than the list
// and positions in the two do not correspond.
std::vector<fs::path> collect_video_move_files(std::span<const std::string> files) {
  std::vector<fs::path> out;
  for (const std::string& text : files) {
    if (auto path = plain_relative_path(text)) out.push_back(std::move(*path));
  }
  return out;
}

// Files that were already in place are left out on purpose: settling an interrupted move deletes
// what the marker names, and those files were not made by the run.
std::vector<std::string> marker_file_texts(std::span<const PlannedFile> files) {
  std::vector<std::string> out;
  for (const PlannedFile& file : files) {
    if (!file.already_at_target) out.push_back(utf8_lossy(file.relative_path.native()));
  }
  return out;
}

// Refers into the given files instead of copying, so the result is valid only as long as they are
// neither destroyed nor moved.
std::vector<std::reference_wrapper<const fs::path>> paths_already_in_place(std::span<const PlannedFile> files) {
  std::vector<std::reference_wrapper<const fs::path>> out;
  for (const PlannedFile& file : files) {
    if (file.already_at_target) out.emplace_back(file.relative_path);
  }
  return out;
}

std::vector<std::pair<FolderEntry, std::size_t>> folders_with_counted_files(std::span<const FolderEntry> entries,
                                                                           const CountFolderFiles& count) {
  std::vector<std::pair<FolderEntry, std::size_t>> out;
  for (const FolderEntry& entry : entries) {
    if (!entry.real_folder) continue;
    // An empty answer leaves the folder out, whereas a count of 0 is an answer and keeps it in the
    // list.
    if (auto n = count(entry)) out.emplace_back(entry, *n);
  }
  return out;
}

}  // namespace corvale_core::library
