#pragma once

// The landmark chain of a start/finish line corrected from a camera video. The user picks
// landmarks: frames at which the kart passes a spot that is also placed on the map, each with its
// lap. Matching a pick finds where that lap's GPS trace passes the spot, which gives one session
// time per landmark; the constant offset between session time and video time ties the video to
// the session. With the offset known, each painted-line mark becomes a session time and a GPS
// position, from which the start-line measurement fits the line.
//
// Pure functions of their arguments; none touches the library. Every refusal is an English
// sentence shown to the user as it is. The stored evidence of a proposal is checked by
// check_landmark_sync (landmarks.hpp) and check_line_proposal_evidence (line_evidence.hpp).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "landmarks.hpp"
#include "lap_validity.hpp"
#include "start_line_measure.hpp"
#include "video_sync/landmark.hpp"

namespace corvale_core::library {

using video_sync::landmark::LandmarkTrackPoint;

// The kart's position at a session time: a point at exactly that time, or the straight line between
// the points around it when they are at most half a second apart. With a required lap the point,
// or one of the two points, must carry that lap. Refusals: "The mapped session time is not finite."
// and "Session time {t}s has no continuous GPS coverage[ in lap {lap}]; choose another frame.".
// The points are taken as they are (match_landmarks checks them).
std::expected<lap_validity::GeoPoint, std::string> position_at_session_time(
    std::span<const LandmarkTrackPoint> points, double t, std::optional<std::int32_t> lap_number);

// The offset (each match's offset divided by the count, summed in match order) and spread (largest
// minus smallest offset) of 2 to 20 matches; refused for another count, an offset that is not
// finite, or a spread above 0.1 s.
std::expected<LandmarkOffset, std::string> landmark_offset_and_spread(std::span<const LandmarkMatch> matches);

// Matches 2 to 20 picks on the points (in time order, strictly forward, on the globe) of a recording
// of `duration_s` seconds: each pick's nearest passage of its lap within 25 m, refused when GPS is
// missing there, when a second passage more than 1 s away lies within 1 m of as near, or when an
// earlier pick matched a passage at most half a second away. The anchors are the first and last lap
// starts inside the recording under the offset (else the recording's two ends).
std::expected<LandmarkSync, std::string> match_landmarks(std::span<const LandmarkTrackPoint> points,
                                                         std::span<const LandmarkPick> picks, double duration_s);

// Matches a saved sync's own picks again and answers the fresh sync when it agrees with the saved
// one in offset, spread, anchors and every match (within 1e-7); otherwise "The saved sync does not
// agree with its landmark evidence. Match the landmarks again before measuring the line.".
std::expected<LandmarkSync, std::string> recheck_landmark_sync(std::span<const LandmarkTrackPoint> points,
                                                               const LandmarkSync& sync, double duration_s);

// The two steps above as the start-line measurement takes them.
start_line_measure::LineCorrectionSteps line_correction_steps();

}  // namespace corvale_core::library
