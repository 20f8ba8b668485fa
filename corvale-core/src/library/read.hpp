#pragma once

// The reads of one stored session: whether it is live and what metadata it carries, its laps, its
// channels, the session detail with its best lap, best sectors and flag laps, the telemetry of one
// lap or of the whole session, and its GPS track. Every read runs on the caller's connection inside
// its hold of the library lock and writes nothing. A session whose `deleted_at` is set reads as not
// found (none), never as an error; a stored value that does not convert fails the whole read with
// the database kind of LibraryError (the column's conversion or column-type error inside).

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/db/statement.hpp"
#include "base/json/json.hpp"
#include "base/json/time.hpp"
#include "base/time_text.hpp"
#include "base/uuid.hpp"
#include "geo.hpp"
#include "gps_track.hpp"
#include "library/columns.hpp"
#include "library/kept_chart_samples.hpp"
#include "library/lap_stats.hpp"
#include "sectors.hpp"
#include "session_telemetry.hpp"
#include "telemetry_rows.hpp"
#include "video_sync/sync_input.hpp"

namespace corvale_core::library {

using db::LibraryError;

// ---------------------------------------------------------------------------------------------
// Person choice

// A session names a driver (`driver_id`) or a kart profile (`kart_profile_id`); the rows of that
// id, one per cloud account, live in `drivers` or `kart_profiles`.
enum class SessionPerson { driver, kart_profile };

// The SQL expression (over `sessions s`) of the rowid of the one person row a session means: the
// row of the account that holds the session's synced record, else of the current sync scope, else
// of the last sync scope, else any row with that id, first by base_url, then account_user_id.
std::string chosen_person_rowid_sql(SessionPerson person);

// The session's driver name and short name (NULL when no row is chosen), the kart profile name
// (NULL also when the chosen row is deleted) and the kart profile id (NULL only when the chosen row
// is deleted), each a SQL expression over `sessions s`.
const std::string& driver_name_sql();
const std::string& driver_short_name_sql();
const std::string& kart_profile_name_sql();
const std::string& kart_profile_id_sql();

// ---------------------------------------------------------------------------------------------
// Session metadata

// A live session's stored metadata: none when the column is NULL.
struct LiveSession {
  std::optional<json::JsonValue> metadata;
};

// None when no live session has the id.
std::expected<std::optional<LiveSession>, LibraryError> read_session_metadata(db::Connection& connection,
                                                                             std::string_view session_id);

// The five values that the program takes from a session's metadata object, each none when
// missing or of another JSON kind.
struct SessionMetadataFields {
  std::optional<std::string> time;
  std::optional<std::string> vehicle;
  std::optional<std::string> racer;
  std::optional<double> duration;            // any JSON number
  std::optional<std::uint32_t> sample_rate;  // a non-negative integer that fits 32 bits
  bool date_unknown = false;                 // the file gave no date: the day is the import's

  friend bool operator==(const SessionMetadataFields&, const SessionMetadataFields&) = default;
};

SessionMetadataFields read_session_metadata_json(const std::optional<json::JsonValue>& metadata);

// The local start "YYYY-MM-DDTHH:MM:SS" of a session's day (its first 10 bytes, a real calendar
// date) and its time-of-day text as the logger writes it; none when either does not read.
std::optional<std::string> format_session_start_text(std::optional<std::string_view> date,
                                                     std::optional<std::string_view> time);

// ---------------------------------------------------------------------------------------------
// Laps and channels

// One stored row of `laps`.
struct StoredLap {
  Uuid id;
  Uuid session_id;
  std::int32_t lap_number = 0;
  std::int32_t lap_time_ms = 0;
  std::optional<json::JsonValue> sector_times;
  bool is_best_lap = false;
  std::string lap_type;
  bool role_uncertain = false;
  std::optional<std::string> role_uncertain_reason;
  std::string lap_type_source;
  DateTime created_at;
  std::optional<double> gps_offset_lat;
  std::optional<double> gps_offset_lon;
  bool partial = false;  // judged "partial_lap": the recording cuts it short
};

std::expected<StoredLap, db::Error> read_lap_row(const db::Row& row);

// The session's laps in lap-number order (empty for an unknown session).
std::expected<std::vector<StoredLap>, LibraryError> read_lap_rows(db::Connection& connection,
                                                                 std::string_view session_id);

// Lap id to lap number and role: every lap, or only the "racing" ones.
std::expected<telemetry_rows::LapRoles, LibraryError> read_session_laps(db::Connection& connection,
                                                                       std::string_view session_id,
                                                                       bool all_roles);

std::expected<telemetry_rows::ChannelKeySet, LibraryError> read_session_channel_keys(db::Connection& connection,
                                                                                    std::string_view session_id);

// One channel of a session; the channel list answers a bare array of them.
struct SessionChannel {
  std::string key;
  std::string name;  // the stored original name, or the key
  std::optional<std::string> unit;

  friend bool operator==(const SessionChannel&, const SessionChannel&) = default;
};

constexpr auto json_record(json::For<SessionChannel>) {
  return json::record<SessionChannel>("SessionChannel", json::field("key", &SessionChannel::key),
                                      json::field("name", &SessionChannel::name),
                                      json::field("unit", &SessionChannel::unit));
}

// The channels by key in byte order; none when the session is not live.
std::expected<std::optional<std::vector<SessionChannel>>, LibraryError> read_session_channels(
    db::Connection& connection, std::string_view session_id);

// The unit of every channel of the session (empty for an unknown session).
std::expected<ChannelUnits, LibraryError> read_session_channel_units(db::Connection& connection,
                                                                     std::string_view session_id);

// Where a lap lies on its session's time line: seconds from the start of the first lap.
struct LapWindow {
  double start = 0.0;
  double end = 0.0;

  friend bool operator==(const LapWindow&, const LapWindow&) = default;
};

// One window per lap time (milliseconds, in lap-number order), each lap starting where the one
// before it ended. A negative lap time gives a window that ends before it starts.
std::vector<LapWindow> lap_windows_from_times(std::span<const std::int64_t> lap_times_ms);

std::expected<std::vector<LapWindow>, LibraryError> read_lap_windows(db::Connection& connection,
                                                                    std::string_view session_id);

// The map rotation the user chose for a track, in degrees; none without one.
std::expected<std::optional<double>, LibraryError> read_track_rotation(db::Connection& connection,
                                                                      std::string_view track_id);

// A lap of a live session.
struct LiveLap {
  Uuid lap_id;
  std::string session_id;
};

// None for an unknown lap or a lap of a deleted session.
std::expected<std::optional<LiveLap>, LibraryError> find_live_lap(db::Connection& connection,
                                                                 std::string_view lap_id);

// ---------------------------------------------------------------------------------------------
// Session detail

// A lap role pulled from the cloud that matched no lap of the session, kept as a conflict.
struct UnmatchedLapRole {
  Uuid id;
  std::optional<std::string> lap_type;
  std::optional<std::int32_t> lap_number;
  std::int32_t lap_time_ms = 0;
  std::optional<std::int32_t> file_start_ms;
  std::int32_t lap_count = 0;
  std::string reason;
  std::optional<DateTime> edit_time;
  std::optional<std::string> edit_device;
  DateTime created_at;
};

constexpr auto json_record(json::For<UnmatchedLapRole>) {
  using R = UnmatchedLapRole;
  using json::field;
  return json::record<R>("UnmatchedLapRole", field("id", &R::id), field("lap_type", &R::lap_type),
                         field("lap_number", &R::lap_number), field("lap_time_ms", &R::lap_time_ms),
                         field("file_start_ms", &R::file_start_ms), field("lap_count", &R::lap_count),
                         field("reason", &R::reason), field("edit_time", &R::edit_time),
                         field("edit_device", &R::edit_device), field("created_at", &R::created_at));
}

// The best time of one sector and the lap that holds it.
using BestSector = sectors::SectorBest;

// One live session with its laps, best lap, best sectors and flag laps: the answer of
// GET /sessions/{id}, built as a JSON value (members in byte order of the keys).
struct SessionDetail {
  Uuid id;
  std::string name;
  std::string track_name;
  std::optional<std::string> track_city;
  std::optional<std::string> track_short_name;
  std::optional<Uuid> track_id;
  std::optional<std::string> track_confidence;
  std::chrono::year_month_day session_date{};
  std::optional<std::string> session_time;
  std::optional<DateTime> start_utc;
  std::optional<DateTime> end_utc;
  std::optional<std::int32_t> utc_offset_minutes;
  std::string file_type;
  std::optional<std::string> weather;
  bool archived = false;
  std::optional<double> gps_offset_lat;
  std::optional<double> gps_offset_lon;
  GpsShift gps_shift_track;
  GpsShift gps_shift_effective;
  std::optional<Uuid> kart_profile_id;
  std::optional<Uuid> driver_id;
  std::optional<std::string> driver_name;
  std::string import_status;
  std::optional<std::string> import_error;
  std::optional<std::string> import_failure_kind;  // left out when absent
  std::optional<bool> import_retry_can_help;       // left out when absent
  std::optional<std::string> original_filename;
  std::optional<std::string> session_type;
  std::optional<double> session_type_confidence;
  std::optional<std::string> session_type_source;
  std::optional<std::string> kart_class;  // `class`
  std::optional<std::string> label;
  std::optional<std::string> vehicle;
  std::optional<std::string> racer;
  std::optional<double> duration_secs;
  std::optional<std::uint32_t> sample_rate;
  std::vector<session_telemetry::SessionDetailLap> laps;
  std::optional<Uuid> best_lap_id;
  // Why there is no best lap when the recording cuts every lap (kNoWholeLapNote); left out otherwise.
  std::optional<std::string> best_lap_note;
  std::vector<BestSector> best_sectors;
  // How many sectors the session's sector times hold (see expected_sector_count).
  std::uint64_t sector_count = 1;
  std::optional<std::int32_t> green_flag_lap;
  std::optional<std::int32_t> checkered_flag_lap;
  std::optional<Uuid> track_session_id;
  // Clock evidence: each left out when absent. The logger clock's offset is read as 64 bits, so
  // a clock that was off by more than about 25 days still opens.
  std::optional<std::string> time_base_provenance;
  std::optional<std::string> time_sync_fidelity;
  std::optional<std::int64_t> sync_offset_ms;
  std::optional<std::string> sync_offset_source;
  std::optional<double> sync_offset_confidence;
  std::string clock_reason;
  std::optional<std::string> lap_cut_source;
  std::vector<UnmatchedLapRole> unmatched_lap_roles;
  // True when the file gave no date and session_date is the day of the import; left out otherwise.
  std::optional<bool> date_unknown;
};

constexpr auto json_record(json::For<SessionDetail>) {
  using R = SessionDetail;
  using json::field;
  return json::record<R>(
      "SessionDetail", field("id", &R::id), field("name", &R::name), field("track_name", &R::track_name),
      field("track_city", &R::track_city), field("track_short_name", &R::track_short_name),
      field("track_id", &R::track_id), field("track_confidence", &R::track_confidence),
      field("session_date", &R::session_date), field("session_time", &R::session_time),
      field("start_utc", &R::start_utc), field("end_utc", &R::end_utc),
      field("utc_offset_minutes", &R::utc_offset_minutes), field("file_type", &R::file_type),
      field("weather", &R::weather), field("archived", &R::archived), field("gps_offset_lat", &R::gps_offset_lat),
      field("gps_offset_lon", &R::gps_offset_lon), field("gps_shift_track", &R::gps_shift_track),
      field("gps_shift_effective", &R::gps_shift_effective), field("kart_profile_id", &R::kart_profile_id),
      field("driver_id", &R::driver_id), field("driver_name", &R::driver_name),
      field("import_status", &R::import_status), field("import_error", &R::import_error),
      field("import_failure_kind", &R::import_failure_kind).omitted_when_absent(),
      field("import_retry_can_help", &R::import_retry_can_help).omitted_when_absent(),
      field("original_filename", &R::original_filename), field("session_type", &R::session_type),
      field("session_type_confidence", &R::session_type_confidence),
      field("session_type_source", &R::session_type_source), field("class", &R::kart_class),
      field("label", &R::label), field("vehicle", &R::vehicle), field("racer", &R::racer),
      field("duration_secs", &R::duration_secs), field("sample_rate", &R::sample_rate), field("laps", &R::laps),
      field("best_lap_id", &R::best_lap_id), field("best_lap_note", &R::best_lap_note).omitted_when_absent(),
      field("best_sectors", &R::best_sectors), field("sector_count", &R::sector_count),
      field("green_flag_lap", &R::green_flag_lap), field("checkered_flag_lap", &R::checkered_flag_lap),
      field("track_session_id", &R::track_session_id),
      field("time_base_provenance", &R::time_base_provenance).omitted_when_absent(),
      field("time_sync_fidelity", &R::time_sync_fidelity).omitted_when_absent(),
      field("sync_offset_ms", &R::sync_offset_ms).omitted_when_absent(),
      field("sync_offset_source", &R::sync_offset_source).omitted_when_absent(),
      field("sync_offset_confidence", &R::sync_offset_confidence).omitted_when_absent(),
      field("clock_reason", &R::clock_reason), field("lap_cut_source", &R::lap_cut_source),
      field("unmatched_lap_roles", &R::unmatched_lap_roles),
      field("date_unknown", &R::date_unknown).omitted_when_absent());
}

// The best racing lap: the smallest positive time of the "racing" laps that the recording does not
// cut short, and the id of the first racing lap flagged best (else the first racing lap of that time).
struct BestLap {
  std::optional<std::int32_t> time_ms;
  std::optional<Uuid> lap_id;
};
BestLap find_best_lap(std::span<const StoredLap> laps);

// What the session's detail says when the recording cuts every lap, so none is the best.
inline constexpr std::string_view kNoWholeLapNote = "No whole lap: the recording starts and ends inside laps.";

// Whether the session has laps and the recording cuts every one of them (in lap order; see
// lap_classifier::is_cut_by_recording).
bool recording_cuts_every_lap(std::span<const StoredLap> laps);

// The smallest positive time of each sector over the racing laps' stored sector times (the first
// lap keeps it on equal times), by sector number.
std::vector<BestSector> collect_best_sectors(std::span<const StoredLap> laps);

// The first racing lap when the session had a formation lap, and the last racing lap when the
// session ends with an in-lap.
struct FlagLaps {
  std::optional<std::int32_t> green_flag_lap;
  std::optional<std::int32_t> checkered_flag_lap;
};
FlagLaps find_flag_laps(std::span<const StoredLap> laps);

// None when no live session has the id (bound as given; it need not be a UUID).
std::expected<std::optional<SessionDetail>, LibraryError> read_session_detail(db::Connection& connection,
                                                                             std::string_view session_id);

// ---------------------------------------------------------------------------------------------
// Telemetry

// The stored series of one live lap as points, every `downsample`-th point kept when above 1;
// none for an unknown lap or a lap of a deleted session.
std::expected<std::optional<telemetry_rows::LapTelemetry>, LibraryError> read_lap_telemetry_answer(
    db::Connection& connection, std::string_view lap_id, std::optional<std::uint32_t> downsample);

// The short name shown for the session's driver: the chosen driver row's own short name, else the
// driver-name map's short name for its name, else for the pilot text; none when nothing gives one.
std::expected<std::optional<std::string>, LibraryError> read_driver_short_name(db::Connection& connection,
                                                                              std::string_view session_id);

// The chart data of a whole session: the samples of its racing laps (every lap when `all_roles`)
// in time order, every `downsample`-th when given, else at most 1,500 a lap and 25,000 in all; in
// the window when one is given. None when the session is not live.
std::expected<std::optional<session_telemetry::SessionTelemetry>, LibraryError> read_session_telemetry(
    db::Connection& connection, std::string_view session_id, std::optional<std::uint32_t> downsample,
    bool all_roles, std::optional<session_telemetry::TimeWindow> window);

// What the session telemetry is made of, as the library holds it: the laps' roles, their series
// at their stored widths (lap order as read_stored_laps gives it), the session's channel keys and
// the two texts of the answer.
struct SessionTelemetrySources {
  telemetry_rows::LapRoles roles;
  std::vector<StoredLapSeries> laps;
  telemetry_rows::ChannelKeySet keys;
  std::optional<std::string> session_time;
  std::optional<std::string> driver_short_name;
  // Where the chart samples chosen from `laps` are kept, and what an earlier read of the same
  // series chose (then no scans begin), or for the whole session what the library keeps or the read
  // chose; none when they cannot be kept or the answer takes every n-th sample.
  std::optional<ChartSamplesKey> chart_samples_key;
  std::shared_ptr<const ChosenChartSamples> kept_chart_samples;
  // The chart selection's scans of `laps`, begun while they were read; after `laps`, so that the
  // scans end before the series go.
  std::unique_ptr<chart_selection::ChartScanAhead> chart_scan;
};
// The samples the answer made of the sources is to carry, as session_telemetry_columns_of takes them.
struct SessionTelemetrySelection {
  std::optional<std::uint32_t> downsample;
  std::optional<session_telemetry::TimeWindow> window;
};
// The library's part of the session telemetry, read with the racing laps only or every lap; none
// when the session is not live. Only statements and copies of what they read: the answer is made
// from it without the library. Given the answer's `selection` (no downsample value), the chart
// samples kept from an earlier read of the same series are taken, else the chart selection's scans
// begin on the helper threads as the series are read. For the whole session (no window) the
// library's kept choice is taken, or where it keeps none for these series the read waits for the
// scans and keeps what they chose in the library; in a window the read does not wait for them.
std::expected<std::optional<SessionTelemetrySources>, LibraryError> read_session_telemetry_sources(
    db::Connection& connection, std::string_view session_id, bool all_roles,
    std::optional<SessionTelemetrySelection> selection = std::nullopt);
// Makes the chart choice of the session's read of every lap from its stored series and keeps it in
// the library, as the first such read would: the import makes it, so that the session's first
// opening reads what later openings read. Runs inside the caller's transaction as well. Keeping it
// is not needed for any answer: a failure keeps nothing, and the first read makes the choice.
void keep_whole_session_chart_choice(db::Connection& connection, std::string_view session_id);
// The answer of read_session_telemetry in columns, for writing it without a record per sample; the
// chart samples it chooses are kept for the next read of the same series.
session_telemetry::SessionTelemetryColumns session_telemetry_columns_of(
    SessionTelemetrySources sources, std::optional<std::uint32_t> downsample,
    std::optional<session_telemetry::TimeWindow> window);

// Every GPS fix of every lap in time order with its speed, engine speed and distance, the UTC
// instant of the first fix and the session's clock fidelity. None when the session is not live.
std::expected<std::optional<gps_track::GpsTrackAnswer>, LibraryError> read_session_track_points(
    db::Connection& connection, std::string_view session_id);

// The UTC instant of a live session's first GPS fix: the stored device start moved by the clock
// offset, and then by how much the first fix comes after the earliest sample. None in `utc` when
// the session has no stored start (or the instant cannot be written).
struct SessionGpsStart {
  std::optional<DateTime> utc;
};

// None when the session is not live.
std::expected<std::optional<SessionGpsStart>, LibraryError> read_session_gps_start_utc(
    db::Connection& connection, std::string_view session_id);

// What the motion sync of a video needs of a session: the UTC seconds of its first fix, its GPS
// points and the lap starts in seconds from the first fix, and its accelerometer samples (all three
// channels with a number) on the same time line, in time order. No GPS point: the lists are empty.
// None when the session is not live.
std::expected<std::optional<video_sync::SessionSyncInput>, LibraryError> read_motion_sync_inputs(
    db::Connection& connection, std::string_view session_id);

// ---------------------------------------------------------------------------------------------
// Sectors
//
// Which boundaries split a session into sectors is kept in `session_sectors` and brought up to date
// as the session is read: the boundaries of its track's sector definition ('cloud'), else three
// sectors derived from its fastest racing lap ('auto'). These reads can therefore write that row.

// One lap's sector times; none when the lap has no sector times.
struct SectorLap {
  Uuid lap_id;
  std::int32_t lap_number = 0;
  std::optional<std::vector<session_telemetry::SectorBestTime>> sectors;
};

constexpr auto json_record(json::For<SectorLap>) {
  return json::record<SectorLap>("SectorLap", json::field("lap_id", &SectorLap::lap_id),
                                 json::field("lap_number", &SectorLap::lap_number),
                                 json::field("sectors", &SectorLap::sectors));
}

// The answer of GET /sessions/{id}/sectors, written in the order of its fields.
struct SessionSectors {
  Uuid session_id;
  std::uint64_t sector_count = 0;
  std::vector<SectorLap> laps;
  bool cached = false;
};

constexpr auto json_record(json::For<SessionSectors>) {
  using R = SessionSectors;
  return json::record<R>("SessionSectors", json::field("session_id", &R::session_id),
                         json::field("sector_count", &R::sector_count), json::field("laps", &R::laps),
                         json::field("cached", &R::cached));
}

// One trace per lap row, in the rows' order: the samples with a time and non-zero coordinates.
std::expected<std::vector<sectors::SectorLap>, LibraryError> build_lap_traces(db::Connection& connection,
                                                                             std::span<const StoredLap> laps);

// The boundaries that apply to the session, storing the choice; none when none apply.
std::expected<std::optional<std::vector<SectorBoundary>>, LibraryError> resolve_session_sector_boundaries(
    db::Connection& connection, std::string_view session_id, std::span<const sectors::SectorLap> traces);

// Upserts the session's 'auto' row with boundary_count + 1 sectors.
std::expected<void, LibraryError> store_session_sectors(db::Connection& connection, std::string_view session_id,
                                                        std::string_view boundaries_json, std::size_t boundary_count);

// How many sectors read_session_sectors will answer, without reading the laps' traces: the track's
// boundaries, else those chosen for the session before, else the automatic split of a session whose
// racing laps have GPS, else the whole lap as one sector. So a screen keeps their room before the
// sector times come.
std::expected<std::size_t, LibraryError> expected_sector_count(db::Connection& connection, std::string_view session_id);

// None when the session is not live.
std::expected<std::optional<SessionSectors>, LibraryError> read_session_sectors(db::Connection& connection,
                                                                               std::string_view session_id);

// The boundaries that apply (empty when none do); none when the session is not live.
std::expected<std::optional<std::vector<SectorBoundary>>, LibraryError> read_session_sector_boundaries(
    db::Connection& connection, std::string_view session_id);

// Why there is no theoretical best.
enum class TheoreticalBestRefusal { session_missing, no_track, no_sectors, not_enough_data };
using TheoreticalBestOutcome = std::variant<TheoreticalBestRefusal, sectors::TheoreticalBest>;

std::expected<TheoreticalBestOutcome, LibraryError> read_theoretical_best(db::Connection& connection,
                                                                          std::string_view session_id);
std::expected<TheoreticalBestOutcome, LibraryError> compute_theoretical_best(db::Connection& connection,
                                                                             std::string_view session_id,
                                                                             const Uuid& track_id);

}  // namespace corvale_core::library
