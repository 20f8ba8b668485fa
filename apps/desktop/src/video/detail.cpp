/*
 * Builds the full answer for one recording from the library: chapters, trim, alignments, driver,
 * candidate sessions and summary. One listing read supplies the recording with its chapters and
 * alignments, and further reads on the same connection add the rest. The driver is looked up
 * before the candidates are ranked, because the ranking takes the driver's name. A failed read
 * ends the build with its error text, so a partly filled detail is not returned.
 */
#include "video/detail.hpp"

#include <utility>

#include "library/device_assignments.hpp"
#include "library/journal/journal.hpp"
#include "library/video_alignments.hpp"
#include "library/video_listings.hpp"
#include "video/candidates.hpp"
#include "video/listings.hpp"
#include "video/media.hpp"

namespace corvale_desktop::video {

namespace db = corvale_core::db;
namespace lib = corvale_core::library;

namespace {

std::string detail_error(const lib::LibraryError& error) { return lib::journal::library_error_display(error); }

// A chapter gets a URL only when it has a library path and is on disk; otherwise it is still
// listed, without one.
answers::ChapterEntry chapter_entry(const lib::RecordingChapter& chapter) {
  std::optional<std::string> url;
  if (chapter.library_path && chapter.on_disk) url = media_url_for_path(*chapter.library_path);
  return {chapter.chapter_no, std::move(url), chapter.offset_s, chapter.duration_s, chapter.on_disk};
}

// An alignment without a reliability carries a default-constructed JsonValue in its place.
answers::AlignmentEntry alignment_entry(const lib::Alignment& alignment) {
  return {alignment.session_id, alignment.anchors, alignment.method, alignment.confirmed_at,
          alignment.reliability.value_or(corvale_core::json::JsonValue())};
}

// Missing text and text that is not RFC 3339 both give none, so callers cannot tell them apart.
std::optional<DateTime> instant_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = corvale_core::parse_rfc3339(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace

// Keeps two failures apart: a read that failed gives the library's error text, a read that found
// nothing gives kNoSuchRecording.
std::expected<lib::Recording, std::string> require_recording(db::Connection& c, std::string_view recording_id) {
  auto recording = lib::read_recording(c, recording_id);
  if (!recording) return std::unexpected(detail_error(recording.error()));
  if (!*recording) return std::unexpected(std::string(kNoSuchRecording));
  return std::move(**recording);
}

// The day in this computer's time zone; today when the recording has no readable start.
std::chrono::year_month_day recording_local_date(const std::optional<std::string>& recorded_at) {
  const auto instant = instant_of(recorded_at);
  return local_calendar_date(instant ? *instant : corvale_core::from_system_time(std::chrono::system_clock::now()));
}

std::expected<answers::RecordingDetail, std::string> build_recording_detail(db::Connection& c,
                                                                             std::string_view recording_id) {
  auto listing = lib::read_video_listing(c, lib::ListingScope::one_recording, recording_id);
  if (!listing) return std::unexpected(detail_error(listing.error()));
  if (listing->recordings.empty()) return std::unexpected(std::string(kNoSuchRecording));
  // This and the two references below point into listing, which must stay alive and in place until
  // the summary is built.
  const lib::Recording& recording = listing->recordings.front();
  const auto& chapters = listing->chapters[recording.id];
  const auto& alignments = listing->alignments[recording.id];

  answers::RecordingDetail detail;
  for (const lib::RecordingChapter& chapter : chapters) detail.chapters.push_back(chapter_entry(chapter));
  auto trim = lib::read_trim(c, recording.id);
  if (!trim) return std::unexpected(detail_error(trim.error()));
  detail.trim_start_s = *trim ? (*trim)->trim_start_s : 0.0;
  // Without a stored trim the range is the whole recording, from 0 to its length.
  detail.trim_end_s = *trim ? (*trim)->trim_end_s : lib::recording_length_s(recording, chapters);
  for (const lib::Alignment& alignment : alignments) detail.alignments.push_back(alignment_entry(alignment));

  // Without a recorded time, driver and candidates stay empty; a time that does not parse still
  // allows the driver lookup, under today's day.
  if (recording.recorded_at) {
    if (recording.camera_serial) {
      auto found = lib::find_device_assignment(c, "camera", *recording.camera_serial,
                                               recording_local_date(recording.recorded_at));
      if (!found) return std::unexpected(detail_error(found.error()));
      if (*found) detail.driver_name = (*found)->driver_name;
    }
    if (const auto start = instant_of(recording.recorded_at)) {
      // For a start at 10:00:00 and a duration of 600 s, a session starting at 10:09:00 overlaps
      // by up to 60 s.
      const corvale_core::video_library::TimeWindow window{*start, recording.duration_s};
      auto entries = load_session_match_entries(c, window);
      if (!entries) return std::unexpected(std::move(entries.error()));
      detail.candidates = rank_candidate_sessions(*entries, *start, recording.duration_s, detail.driver_name);
      // Runs after the ranking, so coverage is read only for the sessions it kept.
      if (auto videos = read_candidate_videos(c, detail.candidates); !videos) {
        return std::unexpected(std::move(videos.error()));
      }
    }
  }
  detail.recording = build_recording_summary(recording, *listing, session_places(listing->places));
  detail.frame_rate = recording.frame_rate;
  return detail;
}

}  // namespace corvale_desktop::video
