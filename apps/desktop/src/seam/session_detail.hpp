#pragma once

// The answer of GET /sessions/{id}: one stored session with its laps, best sectors and the lap
// roles pulled from the cloud that matched no lap. Built as a JSON value, so the written object
// lists its members in byte order of the keys; the session route adds the members of the write
// side before writing it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "base/json/time.hpp"
#include "base/time_text.hpp"
#include "base/uuid.hpp"
#include "geo.hpp"
#include "sectors.hpp"
#include "session_telemetry.hpp"

namespace corvale_desktop::seam {

namespace json = corvale_core::json;
using corvale_core::DateTime;
using corvale_core::GpsShift;
using corvale_core::Uuid;
using corvale_core::session_telemetry::SessionDetailLap;
// The best time of one sector and the lap that holds it.
using BestSector = corvale_core::sectors::SectorBest;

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
  std::optional<std::string> import_failure_kind;   // left out when absent
  std::optional<bool> import_retry_can_help;        // left out when absent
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
  std::vector<SessionDetailLap> laps;
  std::optional<Uuid> best_lap_id;
  std::vector<BestSector> best_sectors;
  std::optional<std::int32_t> green_flag_lap;
  std::optional<std::int32_t> checkered_flag_lap;
  std::optional<Uuid> track_session_id;
  // Clock evidence: each left out when absent.
  std::optional<std::string> time_base_provenance;
  std::optional<std::string> time_sync_fidelity;
  std::optional<std::int32_t> sync_offset_ms;
  std::optional<std::string> sync_offset_source;
  std::optional<double> sync_offset_confidence;
  std::string clock_reason;
  std::optional<std::string> lap_cut_source;
  std::vector<UnmatchedLapRole> unmatched_lap_roles;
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
      field("best_lap_id", &R::best_lap_id), field("best_sectors", &R::best_sectors),
      field("green_flag_lap", &R::green_flag_lap), field("checkered_flag_lap", &R::checkered_flag_lap),
      field("track_session_id", &R::track_session_id),
      field("time_base_provenance", &R::time_base_provenance).omitted_when_absent(),
      field("time_sync_fidelity", &R::time_sync_fidelity).omitted_when_absent(),
      field("sync_offset_ms", &R::sync_offset_ms).omitted_when_absent(),
      field("sync_offset_source", &R::sync_offset_source).omitted_when_absent(),
      field("sync_offset_confidence", &R::sync_offset_confidence).omitted_when_absent(),
      field("clock_reason", &R::clock_reason), field("lap_cut_source", &R::lap_cut_source),
      field("unmatched_lap_roles", &R::unmatched_lap_roles));
}

// The answer as a JSON value; fails when an instant or the date has a year outside 0 to 9999.
std::expected<json::JsonValue, json::JsonWriteError> session_detail_to_json(const SessionDetail& detail);

}  // namespace corvale_desktop::seam
