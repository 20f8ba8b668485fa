#pragma once

// The state of long-running library work kept between runs of the program: the record of a
// video-folder move (setting `video_move`), the marker file a move writes into its new folder
// (".corvale-move.json"), the last trash clock (setting `trash_purge_clock`) and the progress of
// the pass over sessions without a track (setting `missing_tracks_state`).
//
// Read them with json::parse<T>(text) (json::parse_bytes<MoveMarker>(bytes) for the marker file)
// and write them with json::to_json; every field needs its element in the array form. Each place
// that reads one takes a value that does not read as absent.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json/json.hpp"

namespace corvale_core {

// A running or interrupted video-folder move.
struct MoveRecord {
  std::string from;   // the old video folder
  std::string to;     // the new video folder
  std::string phase;  // "copying", then "committed"; any text reads

  friend bool operator==(const MoveRecord&, const MoveRecord&) = default;
};

constexpr auto json_record(json::For<MoveRecord>) {
  return json::record<MoveRecord>("MoveRecord", json::field("from", &MoveRecord::from),
                                  json::field("to", &MoveRecord::to),
                                  json::field("phase", &MoveRecord::phase));
}

// The marker a move writes into its new folder before the first copy.
struct MoveMarker {
  std::string from;  // the old video folder
  // The planned files the new folder does not hold yet, relative to either folder, in plan order
  // (repetitions kept).
  std::vector<std::string> files;

  friend bool operator==(const MoveMarker&, const MoveMarker&) = default;
};

constexpr auto json_record(json::For<MoveMarker>) {
  return json::record<MoveMarker>("MoveMarker", json::field("from", &MoveMarker::from),
                                  json::field("files", &MoveMarker::files));
}

// The trash clock at the last purge step.
struct PurgeClock {
  std::int64_t now_ms = 0;                   // Unix milliseconds
  std::optional<std::int64_t> monotonic_ms;  // milliseconds since the boot named by boot_id
  std::optional<std::string> boot_id;

  friend bool operator==(const PurgeClock&, const PurgeClock&) = default;
};

constexpr auto json_record(json::For<PurgeClock>) {
  return json::record<PurgeClock>("PurgeClock", json::field("now_ms", &PurgeClock::now_ms),
                                  json::field("monotonic_ms", &PurgeClock::monotonic_ms),
                                  json::field("boot_id", &PurgeClock::boot_id));
}

// The progress of the missing-tracks pass.
struct PassState {
  std::string candidates;         // fingerprint of the candidate sessions the decisions were made for
  std::set<std::string> decided;  // ids decided for that set; written once each in byte order

  friend bool operator==(const PassState&, const PassState&) = default;
};

constexpr auto json_record(json::For<PassState>) {
  return json::record<PassState>("PassState", json::field("candidates", &PassState::candidates),
                                 json::field("decided", &PassState::decided));
}

}  // namespace corvale_core
