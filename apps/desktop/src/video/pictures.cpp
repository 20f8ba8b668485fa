/*
 * Stores, removes and lists the start-finish pictures of recordings, filling gaps in a listing
 * from cached video frames. New files are written under a temporary name in the recording's own
 * folder and renamed when complete. Saving tests the recording and stores the picture under one
 * hold of the library lock. Listing takes the lock twice: it collects the sessions, releases the
 * lock while frames are searched and copied, and takes it again to place the copies. Because
 * things can change between the two holds, each copy is checked again before it gets its final
 * name.
 */
#include "video/pictures.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <fmt/format.h>

#include "base/hash.hpp"
#include "base/log.hpp"
#include "base/outside_file.hpp"
#include "base/uuid.hpp"
#include "library/file_rule.hpp"
#include "library/journal/journal.hpp"
#include "library/video.hpp"
#include "library/video_pictures.hpp"
#include "video/folder.hpp"
#include "video/import.hpp"
#include "video/linked_sessions.hpp"
#include "video/media.hpp"

namespace corvale_desktop::video {

namespace fs = std::filesystem;
namespace lib = corvale_core::library;
namespace db = corvale_core::db;
namespace log = corvale_core::log;

namespace {

constexpr std::string_view kFrameNotRegular = "the cached frame is not a regular file";
constexpr std::string_view kFrameTooLarge = "the cached frame is larger than 1 MB";
// Cached frames further than this from a session's start are not its picture.
constexpr double kFrameReachMs = 500.0;

// Pictures lie one folder per recording: recording "r1" and name "s1" give "r1/s1.jpg". The ids
// become path parts unchanged, so callers check them beforehand.
fs::path picture_path(const fs::path& pictures_folder, std::string_view recording_id, std::string_view name) {
  return pictures_folder / std::string(recording_id) / (std::string(name) + ".jpg");
}

// Looks at the entry itself without following a link, so a link to a picture does not count as
// one. A missing or unreadable entry gives false.
bool is_regular_file_here(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

// The recording's picture folder made ready for a new file: the file rule, the folder (flushed into
// the pictures folder when it is new), no stale temporary files.
std::expected<void, std::string> prepare_picture_folder(const fs::path& folder) {
  if (auto created = lib::guarded_create_folders(folder); !created) {
    return std::unexpected(std::move(created.error().message));
  }
  prune_stale_part_files(folder);
  return {};
}

}  // namespace

// ---- Writing a file into place ------------------------------------------------------------------

fs::path unique_part_path(const fs::path& folder, std::string_view name) {
  const auto uuid = corvale_core::new_uuid_v4();
  // The random part keeps two writers of the same picture from sharing a temporary file. The
  // ".part" ending is what `prune_stale_part_files` looks for.
  return folder / fmt::format("{}.{}.part", name, corvale_core::to_hex(uuid.bytes()));
}

// Writes all bytes under the temporary name and then renames, so a half-written file does not
// appear under the final name. Both paths should be in one folder, as a rename does not work
// across file systems.
std::expected<void, std::string> write_into_place(const fs::path& part, const fs::path& final_path,
                                                  std::span<const std::uint8_t> bytes) {
  auto written = lib::guarded_write_file(part, bytes);
  // Skipped after a failed write, so `written` holds the first error of the two steps.
  if (written) written = lib::guarded_rename(part, final_path);
  if (written) return {};
  (void)lib::guarded_remove_file(part);
  // The result of the cleanup is ignored, so the caller gets the reason the write or rename
  // failed.
  return std::unexpected(std::move(written.error().message));
}

// Clears temporary files that an interrupted write or listing left behind. It is best effort: an
// unreadable folder or a file that cannot be removed is passed over without an error.
void prune_stale_part_files(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return;
  const auto now = fs::file_time_type::clock::now();
  for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& path = it->path();
    if (path.extension() != ".part" || it->symlink_status(ec).type() != fs::file_type::regular) continue;
    const auto changed = it->last_write_time(ec);
    // A change time in the future says nothing about the age, so such a file stays.
    if (ec || changed > now) continue;
    // Younger files are left alone, since another call may still be writing them or waiting to
    // rename them.
    if (now - changed >= kStalePartAge) (void)lib::guarded_remove_file(path);
  }
}

// ---- Pictures -----------------------------------------------------------------------------------

std::expected<std::string, std::string> store_start_finish_picture(const fs::path& pictures_folder,
                                                                   std::string_view recording_id,
                                                                   const std::optional<std::string>& session_id,
                                                                   std::span<const std::uint8_t> bytes) {
  // The ids are tested before they become part of a path, and the size before anything is created,
  // so a refused picture leaves no folder behind.
  if (auto refused = lib::check_picture_ids(recording_id, session_id)) return std::unexpected(std::move(*refused));
  if (bytes.size() > kPictureByteLimit) {
    return std::unexpected(fmt::format("the picture has {} bytes, more than {}", bytes.size(), kPictureByteLimit));
  }
  const fs::path folder = pictures_folder / std::string(recording_id);
  if (auto prepared = prepare_picture_folder(folder); !prepared) return std::unexpected(prepared.error());
  // Without a session the picture belongs to the recording's beginning and takes the reserved
  // name.
  const std::string_view name = session_id ? std::string_view(*session_id) : lib::kBeginningPicture;
  const fs::path final_path = picture_path(pictures_folder, recording_id, name);
  if (auto placed = write_into_place(unique_part_path(folder, name), final_path, bytes); !placed) {
    return std::unexpected(placed.error());
  }
  return media_url_for_path(final_path);
}

std::optional<std::string> picture_url_if_present(const fs::path& pictures_folder, std::string_view recording_id,
                                                  std::string_view name) {
  const fs::path path = picture_path(pictures_folder, recording_id, name);
  // The answer rests on the file alone; no record of stored pictures is kept elsewhere in this
  // code.
  if (!is_regular_file_here(path)) return std::nullopt;
  return media_url_for_path(path);
}

std::expected<void, std::string> remove_pictures(const fs::path& pictures_folder, std::string_view recording_id,
                                                 const std::optional<std::string>& session_id) {
  // This test matters most for the branch without a session, which deletes a whole folder named by
  // the id.
  if (auto refused = lib::check_picture_ids(recording_id, session_id)) return std::unexpected(std::move(*refused));
  // A session id removes that one picture. None removes the recording's folder, with the beginning
  // picture and those of all its sessions.
  const auto removed = session_id
                           ? lib::guarded_remove_file(picture_path(pictures_folder, recording_id, *session_id))
                           : lib::guarded_remove_dir_all(pictures_folder / std::string(recording_id));
  // A picture that is already gone counts as removed, so the call can be repeated.
  if (removed || removed.error().code == std::errc::no_such_file_or_directory) return {};
  return std::unexpected(removed.error().message);
}

namespace {

// The tests of save_picture under the library lock, then the store.
answers::Result<std::string> save_picture_locked(db::Connection& c, const fs::path& pictures_folder,
                                                  const std::string& recording_id,
                                                  const std::optional<std::string>& session_id,
                                                  std::span<const std::uint8_t> jpeg) {
  auto recording = lib::read_recording(c, recording_id);
  if (!recording) return std::unexpected(lib::journal::library_error_display(recording.error()));
  // The outer result tells whether the read worked, the inner one whether the recording exists;
  // each has its own message.
  if (!*recording) return std::unexpected(std::string("This video is not in the library."));
  auto chapters = lib::list_recording_chapters(c, recording_id);
  if (!chapters) return std::unexpected(lib::journal::library_error_display(chapters.error()));
  // An empty chapter list is tested separately, because `any_of` finds nothing in it and would let
  // the recording pass.
  if (chapters->empty() || std::any_of(chapters->begin(), chapters->end(), [](const auto& ch) { return !ch.on_disk; })) {
    return std::unexpected(std::string("The video files are not on this computer."));
  }
  // The beginning picture belongs to the recording itself, so a link is required only when a
  // session is named.
  if (session_id) {
    auto alignments = lib::list_recording_alignments(c, recording_id);
    if (!alignments) return std::unexpected(lib::journal::library_error_display(alignments.error()));
    if (std::none_of(alignments->begin(), alignments->end(),
                     [&](const lib::Alignment& a) { return a.session_id == *session_id; })) {
      return std::unexpected(std::string("This video is not linked to this session."));
    }
  }
  return store_start_finish_picture(pictures_folder, recording_id, session_id, jpeg);
}

}  // namespace

answers::Result<std::string> run_save_picture(std::shared_ptr<VideoPicturesFolder> pictures,
                                               std::shared_ptr<LibraryConnection> library,
                                               std::string recording_id, std::optional<std::string> session_id,
                                               std::vector<std::uint8_t> jpeg) {
  if (!pictures->usable) return std::unexpected(std::string(kPicturesNotAvailable));
  // Tests and store share one hold of the lock, so no other holder can unlink the session or
  // remove the recording between them.
  auto saved = lib::with_library_lock(*library, [&](db::Connection& c) {
    return save_picture_locked(c, pictures->path, recording_id, session_id, jpeg);
  });
  // This is the lock's own failure; an error from the tests or the store is inside `*saved` and is
  // returned as it is.
  if (!saved) return std::unexpected(std::string(kLibraryNotAvailable));
  return std::move(*saved);
}

// ---- Listing ------------------------------------------------------------------------------------

answers::Result<std::vector<RecordingSessions>> collect_recording_sessions(db::Connection& c,
                                                                            std::span<const std::string> recording_ids) {
  std::vector<RecordingSessions> collected;
  for (const std::string& id : recording_ids) {
    auto recording = lib::read_recording(c, id);
    if (!recording) return std::unexpected(lib::journal::library_error_display(recording.error()));
    // An unknown recording is left out and not reported, so the answer can be shorter than the
    // list of ids and has to be matched by id, not by position.
    if (!*recording) continue;
    auto starts = lib::alignment_start_times(c, id);
    if (!starts) return std::unexpected(lib::journal::library_error_display(starts.error()));
    auto linked = list_linked_sessions(c, id);
    if (!linked) return std::unexpected(std::move(linked.error()));
    RecordingSessions entry{id, {}};
    for (const answers::LinkedSession& session : *linked) {
      const auto start = starts->find(session.session_id);
      // A session whose alignment gives no start time is left out, as there is no moment in the
      // video to show. The others keep the order of `list_linked_sessions`.
      if (start != starts->end()) entry.sessions.emplace_back(session.session_id, start->second);
    }
    collected.push_back(std::move(entry));
  }
  return collected;
}

namespace {

// `stem` is the frame's time in milliseconds, read from its file name, and `distance` is how far
// that lies from the wanted time.
struct FrameCandidate {
  fs::path path;
  std::uint64_t stem = 0;
  double distance = 0.0;
};

// The best cached frame of one folder for the target time, if it holds any within reach.
std::optional<FrameCandidate> best_frame_in(const fs::path& frames, double target_ms) {
  std::error_code ec;
  // A missing or unreadable frames folder simply holds no candidate, and the caller goes on to the
  // next root.
  fs::directory_iterator entries(frames, ec);
  if (ec) return std::nullopt;
  std::optional<FrameCandidate> best;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (it->symlink_status(entry_ec).type() != fs::file_type::regular || entry_ec) continue;
    const fs::path& path = it->path();
    if (path.extension() != ".jpg") continue;
    const auto stem = lib::parse_frame_stem(path.stem().native());
    if (!stem) continue;
    const double distance = std::fabs(static_cast<double>(*stem) - target_ms);
    // Written as a negated comparison so that a NaN distance is skipped too.
    if (!(distance <= kFrameReachMs)) continue;
    // Directory order is not defined, so equal distances are settled by the earlier frame. For a
    // start at 12.5 s the target is 12500: frames 12300 and 12700 are both 200 away and 12300
    // wins, 13000 is just within reach and 13001 is not.
    if (!best || distance < best->distance || (distance == best->distance && *stem < best->stem)) {
      best = FrameCandidate{path, *stem, distance};
    }
  }
  return best;
}

// The cached frame nearest the session's start: from the first root whose frames folder holds one
// within reach.
std::optional<fs::path> find_cached_frame(std::span<const fs::path> roots, std::string_view recording_id,
                                          double start_s) {
  // The order of the roots decides before the distance does: a frame 400 ms away in the first root
  // is taken even if the second holds an exact one.
  for (const fs::path& root : roots) {
    if (auto best = best_frame_in(root / std::string(recording_id) / "frames", start_s * 1000.0)) return best->path;
  }
  return std::nullopt;
}

// The bytes of a cached frame: a regular file of at most the picture limit.
std::expected<std::vector<std::uint8_t>, std::string> read_cached_frame(const fs::path& frame) {
  std::error_code ec;
  const auto status = fs::symlink_status(frame, ec);
  if (ec) return std::unexpected(lib::FileError::from(ec).message);
  // Tested before opening, so a link or a folder gets the plain message and not a system error.
  if (status.type() != fs::file_type::regular) return std::unexpected(std::string(kFrameNotRegular));
  auto in = corvale_core::open_outside_file(frame, corvale_core::LinkAtEnd::refuse);
  if (!in) {
    const corvale_core::OutsideFileError& error = in.error();
    // The entry can change between the test above and the opening. EISDIR for a folder and ELOOP
    // for a refused link are given the same message as that test.
    const bool other_kind = error.not_a_file || error.code.value() == EISDIR || error.code.value() == ELOOP;
    return std::unexpected(other_kind ? std::string(kFrameNotRegular) : error.message);
  }
  if (in->size() > kPictureByteLimit) return std::unexpected(std::string(kFrameTooLarge));
  // One byte more than the limit: a file that grew after its size was checked fills the extra byte
  // and is refused, instead of being cut off at the limit unnoticed.
  std::vector<std::uint8_t> bytes(kPictureByteLimit + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(in->fd(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(lib::FileError::from({errno, std::generic_category()}).message);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kPictureByteLimit) return std::unexpected(std::string(kFrameTooLarge));
  bytes.resize(got);
  return bytes;
}

// Copies the frame to a new temporary file in the recording's picture folder; the temporary file.
std::expected<fs::path, std::string> copy_frame_beside_picture(const fs::path& frame, const fs::path& folder,
                                                               std::string_view session_id) {
  // The folder is made ready before the frame is read, so a failed read can leave it empty;
  // `place_copied_frames` removes it then.
  if (auto prepared = prepare_picture_folder(folder); !prepared) return std::unexpected(prepared.error());
  const fs::path part = unique_part_path(folder, session_id);
  auto bytes = read_cached_frame(frame);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto written = lib::guarded_write_file(part, *bytes); !written) {
    (void)lib::guarded_remove_file(part);
    return std::unexpected(std::move(written.error().message));
  }
  return part;
}

// The frame roots of a listing: the video folder in use when it can be reached, then the shared
// video folder when it exists; none while the pictures folder is not usable.
std::vector<fs::path> cached_frame_roots(const VideoPicturesFolder& pictures, const LibraryPathsSnapshot& paths,
                                         const BuildIdentity& variant) {
  std::vector<fs::path> roots;
  // Without roots no frame is found and so nothing is copied into the unusable folder; the listing
  // itself still goes on.
  if (!pictures.usable) return roots;
  if (video::video_folder_reachable(paths)) roots.push_back(paths.video_dir_in_use());
  if (variant.dev_folders && variant.dev_folders->shared_video_dir) {
    std::error_code ec;
    // The error code overload turns a failed test into "not there" instead of an exception.
    if (fs::is_directory(*variant.dev_folders->shared_video_dir, ec)) roots.push_back(*variant.dev_folders->shared_video_dir);
  }
  return roots;
}

// The answer without the copies in place yet, and the copies that wait for their placing.
struct ListingDraft {
  std::vector<answers::RecordingPictures> answer;
  std::vector<FrameCopy> copies;
};

// Builds the whole answer without the library lock, as searching and copying frames can take long.
// Pictures already present get their URL here; for a gap with a fitting cached frame a copy is
// prepared, and the URL stays empty until `place_copied_frames` has run.
ListingDraft draft_listing(const fs::path& pictures_folder, std::span<const RecordingSessions> recordings,
                           std::span<const fs::path> roots) {
  ListingDraft draft;
  for (const RecordingSessions& recording : recordings) {
    // An id unfit for a path still gets its entry in the answer, with empty URLs, but no path is
    // built from it.
    const bool usable_id = lib::is_picture_recording_id(recording.recording_id);
    answers::RecordingPictures pictures{recording.recording_id, std::nullopt, {}};
    if (usable_id) pictures.beginning_url = picture_url_if_present(pictures_folder, recording.recording_id, lib::kBeginningPicture);
    for (const auto& [session_id, start_s] : recording.sessions) {
      answers::PictureSession session{session_id, std::nullopt};
      if (usable_id && lib::is_picture_session_id(session_id)) {
        session.url = picture_url_if_present(pictures_folder, recording.recording_id, session_id);
        // A stored picture wins over any cached frame, so the search runs only for gaps.
        const auto frame = session.url ? std::nullopt : find_cached_frame(roots, recording.recording_id, start_s);
        if (frame) {
          const fs::path folder = pictures_folder / recording.recording_id;
          // Both sizes are taken before the entries are appended below, so they are the positions
          // the recording and the session are about to get. For the first recording's second
          // session they are 0 and 1.
          FrameCopy copy{draft.answer.size(), pictures.sessions.size(), recording.recording_id, session_id, start_s,
                         std::nullopt, picture_path(pictures_folder, recording.recording_id, session_id)};
          if (auto part = copy_frame_beside_picture(*frame, folder, session_id)) {
            copy.part = std::move(*part);
          } else {
            log::warn(kVideoLogTarget, "the cached frame was not copied as the start-finish picture",
                      {{"recording", recording.recording_id}, {"session", session_id}, {"error", part.error()}});
          }
          // Kept even when copying failed and `part` is empty, so that the placing step can still
          // remove a folder that was created for nothing.
          draft.copies.push_back(std::move(copy));
        }
      }
      pictures.sessions.push_back(std::move(session));
    }
    draft.answer.push_back(std::move(pictures));
  }
  return draft;
}

// Whether the session's start in the recording is no longer the one the copy was made for.
bool copy_is_stale(db::Connection& c, const FrameCopy& copy) {
  auto recording = lib::read_recording(c, copy.recording_id);
  if (!recording || !*recording) return true;
  auto starts = lib::alignment_start_times(c, copy.recording_id);
  if (!starts) return true;
  const auto start = starts->find(copy.session_id);
  // Exact comparison is right here: an unchanged start is read back as the same number, and any
  // change should reject the frame.
  return start == starts->end() || start->second != copy.start_s;
}

// Puts one copy in place; the session's URL afterwards and whether the copy was renamed.
std::pair<std::optional<std::string>, bool> place_copy(db::Connection& c, const FrameCopy& copy) {
  if (!copy.part) return {std::nullopt, false};
  const bool stale = copy_is_stale(c, copy);
  // A picture may have been saved while the lock was free; it is kept, and the copy must not
  // replace it.
  const bool picture_there = is_regular_file_here(copy.final_path);
  if (!stale && !picture_there) {
    auto renamed = lib::guarded_rename(*copy.part, copy.final_path);
    if (renamed) return {media_url_for_path(copy.final_path), true};
    (void)lib::guarded_remove_file(*copy.part);
    log::warn(kVideoLogTarget, "the copied frame was not put in place",
              {{"recording", copy.recording_id}, {"session", copy.session_id}, {"error", renamed.error().message}});
    return {std::nullopt, false};
  }
  (void)lib::guarded_remove_file(*copy.part);
  // The picture that was saved meanwhile supplies the URL, though nothing was renamed.
  if (!stale && picture_there) return {media_url_for_path(copy.final_path), false};
  return {std::nullopt, false};
}

}  // namespace

void place_copied_frames(db::Connection& c, std::vector<answers::RecordingPictures>& answer,
                         std::span<const FrameCopy> copies) {
  for (const FrameCopy& copy : copies) {
    auto [url, renamed] = place_copy(c, copy);
    // The indexes come from the draft and fit the answer built with it; the test keeps a different
    // answer from being written out of bounds.
    if (copy.recording_index < answer.size() && copy.session_index < answer[copy.recording_index].sessions.size()) {
      answer[copy.recording_index].sessions[copy.session_index].url = std::move(url);
    }
    // After a rename the folder holds at least that picture. Otherwise it may have been created
    // just for this copy, and it is removed if nothing else is in it.
    if (!renamed) {
      std::error_code ec;
      const fs::path folder = copy.final_path.parent_path();
      if (fs::is_empty(folder, ec) && !ec) (void)lib::guarded_remove_dir(folder);
    }
  }
}

answers::Result<std::vector<answers::RecordingPictures>> run_video_pictures(
    std::shared_ptr<VideoPicturesFolder> pictures, std::shared_ptr<LibraryConnection> library,
    std::shared_ptr<LibraryPaths> paths, std::shared_ptr<BuildIdentity> variant, std::vector<std::string> recording_ids) {
  // The roots are worked out once from one snapshot of the paths, so all recordings of this
  // listing are searched in the same folders.
  const std::vector<fs::path> roots = cached_frame_roots(*pictures, paths->snapshot(), *variant);
  auto collected = lib::with_library_lock(
      *library, [&](db::Connection& c) { return collect_recording_sessions(c, recording_ids); });
  // The outer result fails when the library cannot be used, the inner one when a read inside the
  // lock failed with its own text.
  if (!collected) return std::unexpected(std::string(kLibraryNotAvailable));
  if (!*collected) return std::unexpected(std::move(collected->error()));
  ListingDraft draft = draft_listing(pictures->path, **collected, roots);
  // With nothing to place, the second hold of the lock is not needed.
  if (draft.copies.empty()) return std::move(draft.answer);
  auto placed = lib::with_library_lock(*library, [&](db::Connection& c) {
    place_copied_frames(c, draft.answer, draft.copies);
    // The value is a placeholder, as the callback has to return something; placing reports its
    // failures through the log and empty URLs.
    return true;
  });
  // The temporary files stay behind in this case, until `prune_stale_part_files` finds them old
  // enough during a later write to the same folder.
  if (!placed) return std::unexpected(std::string(kLibraryNotAvailable));
  return std::move(draft.answer);
}

}  // namespace corvale_desktop::video
