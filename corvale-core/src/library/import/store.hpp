#pragma once

// Storing one parsed logger file as a session of the library. The store decides the session's
// track over the cached tracks, cuts the laps again at the track's start/finish line where that is
// right, chooses the session's name, pilot and kart profile, and then writes the session row, its
// channels, its laps with their telemetry and its first judgements (session type, lap roles and
// best lap, lap validity, clock rule, kart profile journal) in one transaction: the library holds
// the whole session or nothing of it.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/value.hpp"
#include "base/uuid.hpp"
#include "library/import/import.hpp"
#include "geo.hpp"
#include "parser.hpp"
#include "library/telemetry.hpp"

namespace corvale_core::library::import {

// The live session (not in the trash) that holds the file content, or none.
std::expected<std::optional<Uuid>, db::LibraryError> find_live_session_by_file_hash(db::Connection& connection,
                                                                                    std::string_view file_hash);

// Everything the store is given besides the connection and the parsed session.
struct StoreInput {
  std::string file_hash;
  std::string stored_kind;
  std::optional<std::pair<double, double>> device_start;  // latitude, longitude
  ImportRequest request;
  std::optional<std::uint64_t> file_size;
  std::optional<ImportFingerprint> quick_facts;
  bool skip_duplicate_test = true;
  // The laps as read, prepared ahead; used unless the store cuts the laps again.
  const LapsAhead* laps_ahead = nullptr;
  // The caller's last step inside the session's transaction, run just before the commit: its
  // failure rolls the session back and is the store's answer.
  BeforeCommit before_commit;
};

// Stores the session (its laps may be replaced by laps cut at the track's line, which are then
// prepared here).
std::expected<ImportOutcome, ImportError> store_session_in_library(db::Connection& connection, ParsedSession session,
                                                                   const StoreInput& input);

// The `metadata` object of a session: the header's facts with keys in byte order (every key of a
// header present, absent values null; "vehicle_model" only when the file names one); the
// request's pilot, when given, replaces "racer". Without a header, {"racer": pilot} with a pilot
// and none without. (The store adds "date_unknown": true when the file gave no date.)
std::optional<json::JsonValue> session_metadata_json(const std::optional<ParsedMetadata>& header,
                                                     const std::optional<std::string>& request_pilot);

// "high" under 500 m, "medium" under 2,000 m, "low" from there on or for a distance not a number.
std::string_view track_confidence_of(double distance_m);

// Whether the logger's own laps stand at a line taken from the logger: no device start position,
// or one within 10 m of the line's point (a distance that is not a number counts as within).
bool device_start_near_line(const std::optional<std::pair<double, double>>& device_start, const StartFinishLine& line);

}  // namespace corvale_core::library::import
