#pragma once

// The one-row read of the comparison context: one live session with its track's place and its
// lap figures. It reads the first row and nothing else. No row gives none (the caller answers a
// missing session); a stored value that does not read fails the read with the database kind of
// LibraryError, while an id or JSON text that does not parse reads as absent. Reads only, inside
// the caller's library step.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/db/statement.hpp"
#include "base/json/value.hpp"
#include "base/uuid.hpp"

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

}  // namespace corvale_core::library
