/*
 * Builds the recording lists and session video statuses from rows read in bulk. The recording
 * lists read one listing, turn its session rows into places once, and then make each summary from
 * memory without further statements. Ranking first looks up the session, then filters the
 * summaries, collects a time span and driver for each one kept, and hands these to the overlap
 * sort. The status query works from its own rows and joins the confirmed coverages by session id.
 * The first failed read ends an operation with its error text, so no partial list is returned.
 */
#include "video/listings.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <utility>

#include "library/device_assignments.hpp"
#include "library/journal/journal.hpp"
#include "video/candidates.hpp"
#include "video_library.hpp"

namespace corvale_desktop::video {

namespace db = corvale_core::db;
namespace lib = corvale_core::library;
namespace vl = corvale_core::video_library;

namespace {

std::string listing_error(const lib::LibraryError& error) { return lib::journal::library_error_display(error); }

// Looks up one recording's rows and returns a view into the map's vector, so the map must outlive
// the span and stay unchanged while it is used. A recording without rows gives an empty span.
template <typename V>
std::span<const V> entries_of(const std::map<std::string, std::vector<V>, std::less<>>& by_recording,
                              std::string_view recording_id) {
  const auto found = by_recording.find(recording_id);
  if (found == by_recording.end()) return {};
  return found->second;
}

std::expected<lib::VideoListing, std::string> read_listing(db::Connection& c, lib::ListingScope scope,
                                                           std::string_view key = {}) {
  auto listing = lib::read_video_listing(c, scope, key);
  if (!listing) return std::unexpected(listing_error(listing.error()));
  return std::move(*listing);
}

// The driver assigned to each camera on each day, read once per camera and day.
class CameraDrivers {
 public:
  explicit CameraDrivers(db::Connection& c) : c_(c) {}

  std::expected<std::optional<std::string>, std::string> on(const std::string& serial,
                                                            std::chrono::year_month_day day) {
    const auto key = std::pair{serial, day};
    // A camera without a driver on that day is remembered too, as an empty name, so it costs one
    // lookup like the others. Failed lookups are not stored.
    if (const auto known = known_.find(key); known != known_.end()) return known->second;
    auto found = lib::find_device_assignment(c_, "camera", serial, day);
    if (!found) return std::unexpected(listing_error(found.error()));
    std::optional<std::string> name;
    if (*found) name = (*found)->driver_name;
    known_.emplace(key, name);
    return name;
  }

 private:
  db::Connection& c_;
  std::map<std::pair<std::string, std::chrono::year_month_day>, std::optional<std::string>> known_;
};

}  // namespace

answers::RecordingEntry build_recording_summary(const lib::Recording& recording, const lib::VideoListing& listing,
                                                 const SessionPlaces& places) {
  const auto chapters = entries_of(listing.chapters, recording.id);
  const auto alignments = entries_of(listing.alignments, recording.id);
  answers::RecordingEntry entry;
  entry.id = recording.id;
  entry.camera_model = recording.camera_model.value_or("camera");
  entry.camera_serial = recording.camera_serial;
  entry.recorded_at = recording.recorded_at;
  entry.duration_s = recording.duration_s;
  entry.size_bytes = recording.size_bytes;
  // `all_of` is true for an empty range, so without the first test a recording with no chapters
  // would count as present on disk.
  entry.on_disk = !chapters.empty() && std::ranges::all_of(chapters, &lib::RecordingChapter::on_disk);
  entry.chapter_count = chapters.size();
  for (const lib::RecordingChapter& chapter : chapters) entry.chapter_names.push_back(chapter.original_filename);
  for (const lib::Alignment& alignment : alignments) entry.sessions.push_back(alignment.session_id);
  entry.linked_sessions = linked_sessions_of(alignments, places);
  return entry;
}

std::expected<answers::RecordingEntry, std::string> build_recording_summary(db::Connection& c,
                                                                             const lib::Recording& recording) {
  auto listing = read_listing(c, lib::ListingScope::one_recording, recording.id);
  if (!listing) return std::unexpected(std::move(listing.error()));
  return build_recording_summary(recording, *listing, session_places(listing->places));
}

std::expected<std::vector<answers::RecordingEntry>, std::string> list_recording_summaries(db::Connection& c) {
  auto listing = read_listing(c, lib::ListingScope::all);
  if (!listing) return std::unexpected(std::move(listing.error()));
  const SessionPlaces places = session_places(listing->places);
  std::vector<answers::RecordingEntry> out;
  out.reserve(listing->recordings.size());
  for (const lib::Recording& recording : listing->recordings) {
    out.push_back(build_recording_summary(recording, *listing, places));
  }
  return out;
}

std::expected<std::vector<answers::SessionRecordingLink>, std::string> list_session_recordings(
    db::Connection& c, std::string_view session_id) {
  auto listing = read_listing(c, lib::ListingScope::aligned_with_session, session_id);
  if (!listing) return std::unexpected(std::move(listing.error()));
  const SessionPlaces places = session_places(listing->places);
  // The pointers lead into `listing`, which must stay unchanged until the summaries below are
  // built.
  std::vector<std::pair<const lib::Alignment*, const lib::Recording*>> links;
  for (const lib::Recording& recording : listing->recordings) {
    for (const lib::Alignment& alignment : entries_of(listing->alignments, recording.id)) {
      // A recording can be aligned with several sessions; its summary shows them all, but only its
      // alignments with this session become links.
      if (alignment.session_id == session_id) links.emplace_back(&alignment, &recording);
    }
  }
  // Stable, so links with the same change time keep the listing's order.
  std::ranges::stable_sort(links, {}, [](const auto& link) { return link.first->updated_at; });
  std::vector<answers::SessionRecordingLink> out;
  out.reserve(links.size());
  for (const auto& [alignment, recording] : links) {
    out.push_back({build_recording_summary(*recording, *listing, places), alignment->confirmed_at.has_value(),
                   alignment->anchors.size()});
  }
  return out;
}

std::expected<std::vector<answers::SessionRecording>, std::string> rank_recordings_for_session(
    db::Connection& c, std::string_view session_id) {
  auto rows = query_session_match_rows(c, session_id);
  if (!rows) return std::unexpected(std::move(rows.error()));
  const auto session = rows->find(session_id);
  // Tested before the library's recordings are read, so an unknown session is an error and not an
  // empty ranking.
  if (session == rows->end()) return std::unexpected(std::string(kSessionNotFound));
  auto listing = read_listing(c, lib::ListingScope::all);
  if (!listing) return std::unexpected(std::move(listing.error()));
  const SessionPlaces places = session_places(listing->places);

  // Lives for this one call, so repeated recordings of one camera on one day share a lookup while
  // later calls see changed assignments.
  CameraDrivers drivers(c);
  std::vector<answers::RecordingEntry> kept;
  std::vector<vl::OverlapItem> items;
  for (const lib::Recording& recording : listing->recordings) {
    answers::RecordingEntry entry = build_recording_summary(recording, *listing, places);
    // Skipping before either vector grows keeps them in step: `items[i]` describes `kept[i]`.
    if (!entry.on_disk || std::ranges::find(entry.sessions, session_id) != entry.sessions.end()) continue;
    std::optional<DateTime> start;
    if (recording.recorded_at) {
      // A time that does not parse leaves `start` empty, as a missing one does; the recording is
      // still listed, but without a driver.
      if (auto parsed = corvale_core::parse_rfc3339(*recording.recorded_at)) start = *parsed;
    }
    std::optional<std::string> driver;
    // The assignment is found by serial and calendar day, so both must be known; the day is the
    // local date of the start.
    if (start && recording.camera_serial) {
      auto named = drivers.on(*recording.camera_serial, local_calendar_date(*start));
      if (!named) return std::unexpected(std::move(named.error()));
      driver = std::move(*named);
    }
    // The label carries the index of the entry through the sort: the third kept recording gets
    // "2", which is turned back into `kept[2]` below.
    items.push_back({start, recording.duration_s, std::to_string(kept.size()), std::move(driver), 0});
    kept.push_back(std::move(entry));
  }

  const SessionMatchRow& row = session->second;
  std::vector<answers::SessionRecording> out;
  out.reserve(kept.size());
  if (row.start) {
    // Entries are moved out of `kept` by label, so a label may occur once in the sorted rows; a
    // second use would find an entry already moved from.
    for (const vl::OverlapRow& item : vl::sort_collected_overlaps(items, {*row.start, row.length_s, row.driver})) {
      out.push_back({std::move(kept[std::stoul(item.label)]), item.overlap_s, item.offset_s, item.same_driver});
    }
    return out;
  }
  // Without a session start no overlap can be computed. The listing's order stays, the overlap is
  // 0 and the offset empty, but the drivers are still compared.
  for (std::size_t i = 0; i < kept.size(); ++i) {
    out.push_back({std::move(kept[i]), 0.0, std::nullopt, vl::driver_names_match(row.driver, items[i].driver)});
  }
  return out;
}

std::expected<std::vector<answers::SessionVideoStatus>, std::string> query_session_video_statuses(db::Connection& c) {
  auto rows = lib::query_session_video_status_rows(c);
  if (!rows) return std::unexpected(listing_error(rows.error()));
  // Read once before the loop and looked up by session id, instead of one read per row.
  auto coverages = lib::read_confirmed_video_coverages(c, std::nullopt);
  if (!coverages) return std::unexpected(listing_error(coverages.error()));
  std::vector<answers::SessionVideoStatus> out;
  out.reserve(rows->size());
  for (const lib::SessionVideoStatusRow& row : *rows) {
    answers::SessionVideoStatus status;
    status.session_id = row.session_id;
    // One synced alignment is enough: a count of 1 gives synced, 0 gives attached.
    status.kind = row.synced_count > 0 ? answers::VideoStatusKind::synced : answers::VideoStatusKind::attached;
    status.recording_id = row.recording_id;
    status.on_disk = row.on_disk;
    // Clamped before the cast, which would otherwise wrap: 4294967296 would become 0, but is held
    // at 4294967295, and a negative count becomes 0.
    status.synced_count = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(row.synced_count, 0, std::numeric_limits<std::uint32_t>::max()));
    // An attached status carries no coverage, and a synced one without an entry in the map keeps
    // the field unset.
    if (status.kind == answers::VideoStatusKind::synced) {
      if (const auto coverage = coverages->find(row.session_id); coverage != coverages->end()) {
        status.coverage = coverage->second;
      }
    }
    out.push_back(std::move(status));
  }
  return out;
}

}  // namespace corvale_desktop::video
