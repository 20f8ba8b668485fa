#pragma once

// The routes of the compare screen and the records of their answers, written straight into the
// answer's bytes in the order of their fields: the pair comparison's points
// (compare::PairComparisonPoint) and gate times, the delta comparison's laps
// (compare::LapDeltaSeries with compare::DeltaPoint), the telemetry comparison's channels
// (compare::CommonChannel) and laps with their points (compare::ComparisonPoint), the sessions
// offered for comparison, and the members and exclusions of the comparison context.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"
#include "base/json/time.hpp"
#include "base/time_text.hpp"
#include "base/uuid.hpp"
#include "compare.hpp"
#include "library/comparison.hpp"
#include "seam/answer.hpp"
#include "seam/query.hpp"

namespace corvale_desktop::seam {

namespace json = corvale_core::json;
using corvale_core::DateTime;
using corvale_core::Uuid;

// The records of the comparison reads live with them.
using corvale_core::library::ComparableSession;
using corvale_core::library::ComparedLap;
using corvale_core::library::GateTimes;
using corvale_core::library::RacingLap;

// One session of the comparison context; its texts of times are written as stored.
struct ComparisonMember {
  Uuid session_id;
  std::string name;
  std::optional<std::string> driver_name;
  std::optional<std::string> driver_short_name;
  std::optional<std::string> start_utc;
  std::optional<std::string> gps_start_utc;
  std::optional<std::string> end_utc;
  std::int64_t lap_count = 0;
  std::optional<std::string> sync_fidelity;
  std::optional<std::int64_t> sync_offset_ms;
  std::optional<std::string> sync_offset_source;
  std::optional<double> sync_offset_confidence;
  std::string clock_reason;
  std::optional<Uuid> best_lap_id;
  std::optional<std::string> session_type;
  std::optional<std::string> kart_class;  // `class`
  std::optional<std::int32_t> utc_offset_minutes;
  std::optional<std::string> track_time_zone;
  std::optional<std::string> track_name;
  std::optional<std::string> track_city;
  std::optional<std::string> track_short_name;
  std::optional<std::string> session_date;
  std::optional<std::string> session_time;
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
      field("best_lap_id", &R::best_lap_id), field("session_type", &R::session_type),
      field("class", &R::kart_class), field("utc_offset_minutes", &R::utc_offset_minutes),
      field("track_time_zone", &R::track_time_zone), field("track_name", &R::track_name),
      field("track_city", &R::track_city), field("track_short_name", &R::track_short_name),
      field("session_date", &R::session_date), field("session_time", &R::session_time));
}

// A session left out of the comparison context, and why.
struct ComparisonExclusion {
  Uuid session_id;
  std::string reason;
  std::optional<std::string> driver_name;
  std::optional<std::string> track_name;
  std::optional<std::string> track_city;
  std::optional<std::string> track_short_name;
  std::optional<std::string> session_date;
  std::optional<std::string> session_time;
};

constexpr auto json_record(json::For<ComparisonExclusion>) {
  using R = ComparisonExclusion;
  using json::field;
  return json::record<R>("ComparisonExclusion", field("session_id", &R::session_id), field("reason", &R::reason),
                         field("driver_name", &R::driver_name), field("track_name", &R::track_name),
                         field("track_city", &R::track_city), field("track_short_name", &R::track_short_name),
                         field("session_date", &R::session_date), field("session_time", &R::session_time));
}

// The comparison routes. Each checks its query values first (a refusal is the answer), then reads.
SeamAnswer answer_compare_sessions(corvale_core::db::Connection& connection, const ApiQuery& query);
SeamAnswer answer_compare_pair(corvale_core::db::Connection& connection, const ApiQuery& query);
SeamAnswer answer_compare_telemetry(corvale_core::db::Connection& connection, const ApiQuery& query,
                                    std::string_view raw_query);
SeamAnswer answer_compare_delta(corvale_core::db::Connection& connection, const ApiQuery& query,
                                std::string_view raw_query);
SeamAnswer answer_compare_context(corvale_core::db::Connection& connection, const ApiQuery& query,
                                  std::string_view raw_query);

// A comparison's refusal: 400 or 404 with its sentence, a library failure as 500.
SeamAnswer answer_comparison_error(const corvale_core::library::ComparisonError& error);

}  // namespace corvale_desktop::seam
