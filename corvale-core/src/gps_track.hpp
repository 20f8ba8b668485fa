#pragma once

// The time-ordered GPS track of a session from its stored lap telemetry: every fix of every lap
// with its lap number and role, its time from the first fix, and the engine speed and distance
// recorded at or before it; and the wall-clock text of the first fix. Pure functions.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"
#include "base/time_text.hpp"
#include "telemetry_rows.hpp"
#include "track_identity.hpp"

namespace corvale_core::gps_track {

using telemetry_rows::LapRoles;

struct GpsTrackPoint {
  std::optional<double> gps_speed;
  std::string lap_type;
  DateTime time;
  double lat = 0.0;
  double lon = 0.0;
  std::uint32_t lap_number = 0;
};

// One point of the track answer.
struct GpsTrackAnswerPoint {
  double elapsed_s = 0.0;
  double lat = 0.0;
  double lon = 0.0;
  std::optional<double> speed;
  std::optional<double> rpm;
  std::optional<double> dist;
  std::uint32_t lap_number = 0;
  std::string lap_type;
};

constexpr auto json_record(json::For<GpsTrackAnswerPoint>) {
  using R = GpsTrackAnswerPoint;
  return json::record<R>("GpsTrackPoint", json::field("elapsed_s", &R::elapsed_s), json::field("lat", &R::lat),
                         json::field("lon", &R::lon), json::field("speed", &R::speed), json::field("rpm", &R::rpm),
                         json::field("dist", &R::dist), json::field("lap_number", &R::lap_number),
                         json::field("lap_type", &R::lap_type));
}

// The GPS track answer, written in the order of its fields.
struct GpsTrackAnswer {
  std::optional<std::string> session_time;
  std::optional<std::string> gps_start_utc;
  std::optional<std::string> time_sync_fidelity;
  std::vector<GpsTrackAnswerPoint> points;
};

constexpr auto json_record(json::For<GpsTrackAnswer>) {
  using R = GpsTrackAnswer;
  return json::record<R>("GpsTrackAnswer", json::field("session_time", &R::session_time),
                         json::field("gps_start_utc", &R::gps_start_utc),
                         json::field("time_sync_fidelity", &R::time_sync_fidelity),
                         json::field("points", &R::points));
}

// Every sample with both "gps_lat" and "gps_lon" as a point, all laps sorted by time (stable).
std::vector<GpsTrackPoint> build_gps_points_utc(std::span<const ChannelSeriesMap> laps,
                                                const LapRoles& roles);

// The smallest first "time" value over the laps (a NaN loses against any number), or none when no
// lap has a time value.
std::optional<DateTime> earliest_time_sample(std::span<const ChannelSeriesMap> laps);

// The RFC 3339 UTC text of the first fix's wall-clock time: the stored start, moved forward by
// how much the first fix comes after the earliest sample. None without a stored start; empty for
// an instant that the text cannot hold.
std::optional<std::string> format_gps_start_utc(const std::optional<DateTime>& stored_start,
                                                const std::optional<DateTime>& first_point,
                                                const std::optional<DateTime>& earliest_sample);

// The track answer straight from the laps, in one pass over all their samples on one time line
// (laps sorted by time, stable): every sample with both "gps_lat" and "gps_lon" is a point, with
// its time from the first point, its lap's number and role, and the last "rpm" and "distance"
// values recorded at or before it; the start text is the stored start moved with the first fix.
GpsTrackAnswer build_gps_track(std::span<const ChannelSeriesMap> laps, const LapRoles& roles,
                               const std::optional<DateTime>& stored_start,
                               std::optional<std::string> session_time,
                               std::optional<std::string> time_sync_fidelity);

}  // namespace corvale_core::gps_track
