#pragma once

// The routes of the compare screen and the records of their answers, written straight into the
// answer's bytes in the order of their fields: the pair comparison's points
// (compare::PairComparisonPoint) and gate times, the delta comparison's laps
// (compare::LapDeltaSeries with compare::DeltaPoint), the telemetry comparison's channels
// (compare::CommonChannel) and laps with their points (compare::ComparisonPoint), the sessions
// offered for comparison, and the members and exclusions of the comparison context (their records
// live with the library reads that fill them).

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
#include "library/comparison_context.hpp"
#include "seam/answer.hpp"
#include "seam/query.hpp"

namespace corvale_desktop::seam {

namespace json = corvale_core::json;
using corvale_core::DateTime;
using corvale_core::Uuid;

// The records of the comparison reads live with them.
using corvale_core::library::ComparableSession;
using corvale_core::library::ComparedLap;
using corvale_core::library::ComparisonContext;
using corvale_core::library::ComparisonExclusion;
using corvale_core::library::ComparisonMember;
using corvale_core::library::GateTimes;
using corvale_core::library::RacingLap;

// The telemetry comparison's text, as answer_record writes it: the laps' points are written in
// ranges on a few threads at once and joined into the body.
std::vector<std::uint8_t> compare_telemetry_body(const corvale_core::library::LapTelemetryComparison& answer);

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
