/*
 * Reads a recording's card files in order and hashes them, either only to check them or while
 * copying them into a new staging folder. Both passes use one read loop that hands each piece to a
 * callback: the checking callback only counts bytes, the copying one also writes them out. A copy
 * goes to a part file, is flushed, and is then renamed to its final name. A stop or a failure
 * travels back as a PassEnd, and a chapter that cannot be staged makes the staging pass remove its
 * folder first.
 */
#include "video/staging.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/hash.hpp"
#include "base/outside_file.hpp"
#include "base/uuid.hpp"
#include "context/paths.hpp"
#include "library/file_rule.hpp"

namespace corvale_desktop::video {

namespace fs = std::filesystem;
namespace lib = corvale_core::library;

namespace {

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// A card file opened for reading as every file from outside is: what is not a regular file is
// refused at once, with the opening's sentence.
std::expected<corvale_core::OutsideFile, PassEnd> open_card_file(const fs::path& path) {
  auto file = corvale_core::open_outside_file(path);
  if (!file) return std::unexpected(PassEnd::failure("could not read " + path.string() + ": " + file.error().message));
  return std::move(*file);
}

// write may take fewer bytes than it is given, so the loop goes on from where it left off: of 8
// MiB with 5 MiB taken, the next call offers the remaining 3. An interrupted call is repeated with
// nothing advanced.
std::expected<void, std::string> write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(system_text(errno));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// bytes_done counts over the whole recording, not the chapter, so it is comparable with the
// recording's size sent beside it.
answers::VideoImportProgress report(const CardRecording& recording, std::size_t chapter_no,
                                     answers::VideoImportPhase phase, std::uint64_t bytes_done) {
  return {recording.key, static_cast<std::int64_t>(chapter_no), phase, bytes_done, recording.size_bytes};
}

// Used on the failure paths: a removal error is dropped, so the caller still returns the error
// that ended the copy.
void discard(const fs::path& file) {
  if (lib::refuse_installed_app_files(file)) {
    std::error_code ignored;
    fs::remove(file, ignored);
  }
}

}  // namespace

// Works on a copy of the path and puts the dot in itself: "a.mp4" gives "a.part" in the same
// folder, so the later rename stays within one folder.
fs::path part_name_of(const fs::path& file) {
  fs::path part = file;
  return part.replace_extension("part");
}

std::expected<std::string, PassEnd> hash_open_file(
    int fd, const StopFlag& stop, const std::function<std::expected<void, std::string>(const std::uint8_t*, std::size_t)>& piece) {
  corvale_core::Sha256 hasher;
  std::vector<std::uint8_t> buffer(kPieceBytes);
  for (;;) {
    // Tested before each read, also after an interrupted one, so a stop waits for at most the
    // piece in hand.
    if (stop.stop_requested()) return std::unexpected(PassEnd::stop());
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(PassEnd::failure(system_text(errno)));
    // The end is where read returns nothing, not a size listed earlier. An empty file ends here at
    // once: `piece` is never called and the hash is that of no bytes.
    if (n == 0) break;
    hasher.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    if (auto done = piece(buffer.data(), static_cast<std::size_t>(n)); !done) {
      return std::unexpected(PassEnd::failure(std::move(done.error())));
    }
  }
  return corvale_core::to_hex(hasher.finish());
}

std::expected<std::vector<std::string>, PassEnd> hash_card_files(const CardRecording& recording, const StopFlag& stop,
                                                                 const ProgressSink& progress) {
  std::vector<std::string> hashes;
  std::uint64_t before = 0;
  for (std::size_t i = 0; i < recording.files.size(); ++i) {
    const CardFile& file = recording.files[i];
    auto in = open_card_file(file.path);
    if (!in) return std::unexpected(std::move(in.error()));
    std::uint64_t read = 0;
    auto hash = hash_open_file(in->fd(), stop, [&](const std::uint8_t*, std::size_t n) -> std::expected<void, std::string> {
      read += n;
      // `before` holds the earlier files' listed sizes. With files of 10 and 6 MiB and full reads,
      // the reports are 8, 10, then 16 MiB.
      progress(report(recording, i + 1, answers::VideoImportPhase::checking, before + read));
      return {};
    });
    if (!hash) return std::unexpected(std::move(hash.error()));
    progress(report(recording, i + 1, answers::VideoImportPhase::done, before + file.size_bytes));
    // Advances by the listed size, not by the bytes read, so each file starts at the same offset
    // in the recording even if an earlier one changed length.
    before += file.size_bytes;
    hashes.push_back(std::move(*hash));
  }
  return hashes;
}

std::expected<CopiedFile, PassEnd> copy_card_file_hashed(const fs::path& card, const fs::path& temporary,
                                                        const StopFlag& stop, const CopyProgress& progress) {
  // The card file is opened before the temporary one is created, so an unreadable card file leaves
  // nothing behind.
  auto in = open_card_file(card);
  if (!in) return std::unexpected(std::move(in.error()));
  auto out = lib::guarded_create_file(temporary);
  if (!out) return std::unexpected(PassEnd::failure("could not write " + temporary.string() + ": " + out.error().message));
  std::uint64_t copied = 0;
  auto hash = hash_open_file(in->fd(), stop, [&](const std::uint8_t* data, std::size_t n) -> std::expected<void, std::string> {
    // Writes the same buffer that was just hashed, so the hash describes the bytes handed to the
    // copy, with no second read of the card.
    if (auto written = write_all(out->fd(), data, n); !written) return written;
    // Start writing this piece to the disk now, while the next one is read and hashed, so the
    // flush at the end has little left to wait for. A hint only: its failure changes nothing.
    (void)::sync_file_range(out->fd(), static_cast<off_t>(copied), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
    // Advanced only after the call above, which needs the offset where this piece begins.
    copied += n;
    progress.sink({progress.key, static_cast<std::int64_t>(progress.chapter_no), answers::VideoImportPhase::copying,
                   progress.bytes_before + copied, progress.bytes_total});
    return {};
  });
  if (!hash) return std::unexpected(std::move(hash.error()));
  // Waits until the copy's data is on the disk, so a late write error is reported here and the
  // caller does not rename a copy that failed to flush.
  if (::fdatasync(out->fd()) != 0) return std::unexpected(PassEnd::failure(system_text(errno)));
  return CopiedFile{std::move(*hash), copied};
}

namespace {

// Copies one card file to `staged` through its part file.
std::expected<CopiedFile, PassEnd> stage_one(const CardRecording& recording, std::size_t index, std::uint64_t before,
                                              const fs::path& staged, const StopFlag& stop, const ProgressSink& progress) {
  const fs::path part = part_name_of(staged);
  auto copy = copy_card_file_hashed(recording.files[index].path, part, stop,
                                    {progress, recording.key, index + 1, before, recording.size_bytes});
  if (!copy) {
    discard(part);
    return copy;
  }
  // Renamed only after a complete, flushed copy, so the final name does not stand for a partial
  // file.
  if (auto renamed = lib::guarded_rename(part, staged); !renamed) {
    discard(part);
    return std::unexpected(PassEnd::failure(renamed.error().message));
  }
  return copy;
}

}  // namespace

std::expected<StagedRecording, PassEnd> stage_recording_chapters(const CardRecording& recording,
                                                                 const fs::path& video_folder, const StopFlag& stop,
                                                                 const ProgressSink& progress) {
  StagedRecording staged;
  // A new id for each pass keeps its files apart from those of another pass in the same video
  // folder.
  staged.folder = video_folder / kStagingFolder / corvale_core::to_string(corvale_core::new_uuid_v4());
  std::error_code ec;
  fs::create_directories(staged.folder, ec);
  if (ec) return std::unexpected(PassEnd::failure(ec.message()));
  std::uint64_t before = 0;
  for (std::size_t i = 0; i < recording.files.size(); ++i) {
    const CardFile& file = recording.files[i];
    const fs::path target = staged.folder / fs::path(file.file_name);
    auto copy = stage_one(recording, i, before, target, stop, progress);
    if (!copy) {
      // Chapters staged before the failing one go too: the caller gets either the whole recording
      // or only the reason.
      remove_staging_folder(staged);
      return std::unexpected(std::move(copy.error()));
    }
    staged.chapters.push_back({target, std::move(*copy), i});
    progress(report(recording, i + 1, answers::VideoImportPhase::done, before + file.size_bytes));
    before += file.size_bytes;
  }
  return staged;
}

void remove_staging_folder(StagedRecording& staged) {
  (void)lib::guarded_remove_dir_all(staged.folder);
  staged.cleaned = true;
}

}  // namespace corvale_desktop::video
