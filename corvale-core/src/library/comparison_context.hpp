#pragma once

// The comparison context of a set of sessions: the clock facts of each, and whether its start
// time can be trusted enough to set it beside the others on one clock (a member) or not (an
// exclusion, with the sentence that says why).
//
// Each session is read by one one-row query: one live session with its track's place and its lap
// figures. No row gives none (the context answers a missing session); a stored value that does not
// read fails the read with the database kind of LibraryError, while an id or JSON text that does
// not parse reads as absent. Reads only, inside the caller's library step.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/db/statement.hpp"
#include "base/json/json.hpp"
#include "base/json/value.hpp"
#include "base/uuid.hpp"
#include "library/comparison.hpp"

namespace corvale_core::library {

using db::LibraryError;

// One session of the comparison context. Texts that should be a UUID or JSON but are not read as
// none; `recording_time` is the `time` text of the session's metadata.
struct ContextSessionRow {
  Uuid id;
  std::string name;
  std::optional<std::string> pilot;
  std::optional<Uuid> track_id;
  std::optional<std::string> session_type;
  std::optional<std::string> time_sync_fidelity;
  std::optional<std::int64_t> sync_offset_ms;
  std::optional<std::string> sync_offset_source;
  std::int64_t lap_count = 0;
  std::optional<Uuid> best_lap_id;  // the fastest valid racing lap with a time, the lower number on ties
  std::optional<double> track_lat;
  std::optional<double> track_lon;
  std::optional<double> sync_offset_confidence;
  std::optional<json::JsonValue> sync_offset_evidence;
  std::optional<std::string> time_base_provenance;
  std::optional<std::string> recording_time;
  std::optional<std::string> track_name;
  std::optional<std::string> track_city;
  std::optional<std::string> session_date;
  std::optional<std::string> kart_class;  // `class`
  std::optional<std::string> driver_name;
  std::optional<std::string> driver_short_name;
  std::optional<std::string> track_short_name;
};

// A live session with its track's place and its lap figures.
std::expected<std::optional<ContextSessionRow>, LibraryError> query_context_session_row(
    db::Connection& connection, const Uuid& session_id);

// A session whose start time can be set on one clock with the others.
struct ComparisonMember {
  Uuid session_id;
  std::string name;
  std::optional<std::string> driver_name;
  std::optional<std::string> driver_short_name;
  std::optional<std::string> start_utc;        // not known from the stored columns: always none
  std::optional<std::string> gps_start_utc;    // the first GPS fix
  std::optional<std::string> end_utc;          // the last GPS point
  std::int64_t lap_count = 0;
  std::optional<std::string> sync_fidelity;
  std::optional<std::int64_t> sync_offset_ms;
  std::optional<std::string> sync_offset_source;
  std::optional<double> sync_offset_confidence;
  std::string clock_reason;
  std::optional<Uuid> best_lap_id;
  std::optional<std::string> session_type;
  std::optional<std::string> kart_class;                // `class`
  std::optional<std::int32_t> utc_offset_minutes;  // not known from the stored columns: always none
  std::optional<std::string> track_time_zone;
  std::optional<std::string> track_name;
  std::optional<std::string> track_city;
  std::optional<std::string> track_short_name;
  std::optional<std::string> session_date;
  std::optional<std::string> session_time;

  friend bool operator==(const ComparisonMember&, const ComparisonMember&) = default;
};

constexpr auto json_record(json::For<ComparisonMember>) {
  using R = ComparisonMember;
  using json::field;
  return json::record<R>(
      "ComparisonMember", field("session_id", &R::session_id), field("name", &R::name),
      field("driver_name", &R::driver_name), field("driver_short_name", &R::driver_short_name),
      field("start_utc", &R::start_utc), field("gps_start_utc", &R::gps_start_utc), field("end_utc", &R::end_utc),
      field("lap_count", &R::lap_count), field("sync_fidelity", &R::sync_fidelity),
      field("sync_offset_ms", &R::sync_offset_ms), field("sync_offset_source", &R::sync_offset_source),
      field("sync_offset_confidence", &R::sync_offset_confidence), field("clock_reason", &R::clock_reason),
      field("best_lap_id", &R::best_lap_id), field("session_type", &R::session_type), field("class", &R::kart_class),
      field("utc_offset_minutes", &R::utc_offset_minutes), field("track_time_zone", &R::track_time_zone),
      field("track_name", &R::track_name), field("track_city", &R::track_city),
      field("track_short_name", &R::track_short_name), field("session_date", &R::session_date),
      field("session_time", &R::session_time));
}

// A session left out, with the sentence that says why.
struct ComparisonExclusion {
  Uuid session_id;
  std::string reason;
  std::optional<std::string> driver_name;
  std::optional<std::string> track_name;
  std::optional<std::string> track_city;
  std::optional<std::string> track_short_name;
  std::optional<std::string> session_date;
  std::optional<std::string> session_time;

  friend bool operator==(const ComparisonExclusion&, const ComparisonExclusion&) = default;
};

constexpr auto json_record(json::For<ComparisonExclusion>) {
  using R = ComparisonExclusion;
  using json::field;
  return json::record<R>("ComparisonExclusion", field("session_id", &R::session_id), field("reason", &R::reason),
                         field("driver_name", &R::driver_name), field("track_name", &R::track_name),
                         field("track_city", &R::track_city), field("track_short_name", &R::track_short_name),
                         field("session_date", &R::session_date), field("session_time", &R::session_time));
}

struct ComparisonContext {
  std::string kind = "selection";
  std::vector<ComparisonMember> members;        // in the order of the ids
  std::vector<ComparisonExclusion> exclusions;  // in the order of the ids

  friend bool operator==(const ComparisonContext&, const ComparisonContext&) = default;
};

constexpr auto json_record(json::For<ComparisonContext>) {
  using R = ComparisonContext;
  return json::record<R>("ComparisonContext", json::field("kind", &R::kind), json::field("members", &R::members),
                         json::field("exclusions", &R::exclusions));
}

// The subject of an exclusion's sentence: "The recording of Ann at 14:05", "The recording of Ann",
// "The recording at 14:05" or "This recording", from the driver's name and the logger's time text.
std::string recording_subject(const std::optional<std::string>& driver_name,
                              const std::optional<std::string>& time_text);

// The sessions (1 to 10, none repeated, all live and on one track) as members and exclusions: a
// member has a GPS start time and a clock the GPS set ("gps") or a suspect one whose offset is known.
ComparisonResult<ComparisonContext> read_comparison_context(db::Connection& connection,
                                                            std::span<const Uuid> session_ids);

}  // namespace corvale_core::library
