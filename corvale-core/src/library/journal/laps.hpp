#pragma once

// Lap keys. The cloud names its lap records by its own ids, this computer by local lap ids; both
// describe each lap by a key (number, time, start within the logger file, the session's lap count)
// and laps are paired by their keys through the lap identity. The local keys take their file
// starts from the ends of each lap's stored "time" samples.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "change_feed.hpp"
#include "scope.hpp"

namespace corvale_core::library::journal {

// One lap of a session with the first and last 8 bytes of its stored "time" `values_f8` blob and
// the first and last 4 bytes of its `values_f4` blob; a piece is absent when the lap has no stored
// "time" samples or no blob of that width.
struct LapSpanRow {
  std::string id;
  std::int64_t lap_number = 0;
  std::int64_t lap_time_ms = 0;
  std::optional<std::vector<std::uint8_t>> first_f8;
  std::optional<std::vector<std::uint8_t>> last_f8;
  std::optional<std::vector<std::uint8_t>> first_f4;
  std::optional<std::vector<std::uint8_t>> last_f4;
};

// (first, last) sample time of a lap, in the unit of the stored "time" channel.
using LapTimeSpan = std::pair<double, double>;

// One span per row, in row order. The 8-byte pieces decide when the first one is present: both
// must then be exactly 8 bytes, else the lap has no span. Without a first 8-byte piece both 4-byte
// pieces must be exactly 4 bytes; their values are widened to double.
std::vector<std::optional<LapTimeSpan>> lap_time_span_from_blobs(std::span<const LapSpanRow> rows);

// One cloud lap record of a session with its key.
struct CloudLapKey {
  std::string record_id;
  FeedLap lap;

  friend bool operator==(const CloudLapKey&, const CloudLapKey&) = default;
};

// One local lap with its key.
struct LocalLapKey {
  std::string lap_id;
  FeedLap lap;

  friend bool operator==(const LocalLapKey&, const LocalLapKey&) = default;
};

// The stored keys of the cloud session's laps, by lap number and record id.
std::expected<std::vector<CloudLapKey>, db::LibraryError> read_cloud_lap_keys(db::Connection& connection,
                                                                              const Scope& scope,
                                                                              std::string_view session_cloud_id);

// The keys of the session's laps in lap-number order; `lap_count` is the number of laps.
std::expected<std::vector<LocalLapKey>, db::LibraryError> read_local_lap_keys(db::Connection& connection,
                                                                              std::string_view session_id);

// For each cloud key in order, the position of the local key it pairs with, or none.
std::vector<std::optional<std::size_t>> match_lap_key_lists(std::span<const CloudLapKey> cloud,
                                                            std::span<const LocalLapKey> local);

// The cloud lap record paired with the session's local lap; none when the lap is not the session's
// or pairs with no stored key.
std::expected<std::optional<std::string>, db::LibraryError> match_session_lap_keys(db::Connection& connection,
                                                                                   const Scope& scope,
                                                                                   std::string_view session_cloud_id,
                                                                                   std::string_view session_id,
                                                                                   std::string_view lap_id);

// The key of the session's lap; none when the session has no lap with that id.
std::expected<std::optional<FeedLap>, db::LibraryError> local_lap_key(db::Connection& connection,
                                                                      std::string_view session_id,
                                                                      std::string_view lap_id);

// Stores the key of a pulled lap record. Another lap record of the same session that holds the
// same lap number, or any whose lap count differs, is stale: its key, server images and record
// revision go first.
std::expected<void, db::LibraryError> store_pulled_lap_key(db::Connection& connection, const Scope& scope,
                                                           std::string_view record_id,
                                                           std::string_view session_cloud_id, const FeedLap& lap);

// Forgets the cloud session's lap records: their record revisions, then their keys. The server
// images of the laps stay.
std::expected<void, db::LibraryError> forget_session_lap_keys(db::Connection& connection, const Scope& scope,
                                                              std::string_view session_cloud_id);

// Shows the lap roles the cloud holds for the session's laps (their stored server images) on the
// laps they pair with, unless a local edit of the role waits or the values are equal; each shown
// role writes a 'pull' history row. A string role for a cloud lap that pairs with no local lap
// opens one 'unmatched_lap' conflict; such conflicts that this showing no longer supports are
// resolved (those whose value came from this computer stay). Answers the number of roles shown.
std::expected<std::size_t, db::LibraryError> show_pulled_lap_roles(db::Connection& connection, const Scope& scope,
                                                                   std::string_view session_cloud_id,
                                                                   std::string_view session_id);

}  // namespace corvale_core::library::journal
