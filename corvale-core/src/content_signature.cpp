/*
 * Reduces a parsed session to a few facts about the recording, then writes them as a JSON summary.
 * The second step reads only the gathered facts, never the session. A missing fact stays an empty
 * optional in the first step and becomes null in the second, so the summary has the same six keys
 * for every session.
 */
#include "content_signature.hpp"

#include <cmath>
#include <limits>

#include "base/numeric.hpp"
#include "base/time_text.hpp"
#include "session_time_anchor.hpp"

namespace corvale_core {

namespace {

std::optional<std::pair<double, double>> first_usable_fix(const ParsedSession& session) {
  for (const ParsedLap& lap : session.laps) {
    for (const ChannelRow& row : lap.rows) {
      const auto lat = row.get(ChannelSlot::gps_lat);
      const auto lon = row.get(ChannelSlot::gps_lon);
      if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon)) continue;
      // Exactly 0, 0 counts as no fix, but one zero coordinate is kept: 0.0, 32.5 on the equator
      // is returned.
      if (*lat == 0.0 && *lon == 0.0) continue;
      return std::pair{*lat, *lon};
    }
  }
  return std::nullopt;
}

// The recording date at the time of day of an XRK header, or at midnight when there is none or it
// does not read. The time texts of the other readers do not count.
std::optional<UtcMillis> recording_start(const ParsedSession& session) {
  if (!session.session_date) return std::nullopt;
  const UtcMillis midnight{std::chrono::sys_days(*session.session_date)};
  // Without metadata the time of day is ignored even when present.
  if (!session.metadata || !session.xrk_time_of_day) return midnight;
  // For example, 14:30:05 adds 52,205 s to midnight.
  return midnight + device_time_of_day(*session.xrk_time_of_day).value_or(std::chrono::seconds(0));
}

// Null when there is no start, or when either the conversion or the formatting yields nothing.
json::JsonValue start_text(const std::optional<UtcMillis>& start) {
  if (!start) return nullptr;
  const auto instant = from_unix_ms(start->time_since_epoch().count());
  if (!instant) return nullptr;
  auto text = format_rfc3339(*instant);
  if (!text) return nullptr;
  return std::move(*text);
}

}  // namespace

ImportFingerprint content_summary_input(const ParsedSession& session) {
  ImportFingerprint facts;
  facts.first_position = first_usable_fix(session);
  if (session.metadata) {
    facts.driver = session.metadata->racer;
    facts.device_id = session.metadata->device_id;
  }
  facts.start_time_utc = recording_start(session);
  facts.lap_count = numeric::saturating_narrow<std::uint32_t>(session.laps.size());
  return facts;
}

json::JsonValue build_content_summary(const ImportFingerprint& facts) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // The fix is one optional pair, so latitude and longitude are written both as numbers or both as
  // null.
  const auto [lat, lon] = facts.first_position.value_or(std::pair{kNaN, kNaN});
  json::JsonObject summary;
  summary.insert_or_assign("driver", facts.driver ? json::JsonValue(*facts.driver) : nullptr);
  summary.insert_or_assign("device_id", facts.device_id ? json::JsonValue(*facts.device_id) : nullptr);
  summary.insert_or_assign("start_time_utc", start_text(facts.start_time_utc));
  summary.insert_or_assign("first_gps_lat", lat);  // NaN writes null
  summary.insert_or_assign("first_gps_lon", lon);
  summary.insert_or_assign("lap_count", numeric::saturating_narrow<std::int32_t>(facts.lap_count));
  return summary;
}

}  // namespace corvale_core
