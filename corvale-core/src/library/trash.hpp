#pragma once

// Removed sessions wait 30 days in the trash before the purge deletes them. This turns one row of
// the trash listing into the entry the user sees, with the date of its purge and the whole days left.

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "base/db/statement.hpp"
#include "base/json/json.hpp"
#include "base/time_text.hpp"

namespace corvale_core::library {

// Seconds a removed session stays in the trash: 30 days of 86,400 seconds.
inline constexpr std::int64_t kTrashKeepSeconds = 2'592'000;

// The columns of the trash query, in its order: s.id, s.name, s.track_name, t.city, s.session_date,
// s.metadata, s.pilot, s.deleted_at, s.cloud_id, the newest live session with the same content,
// t.short_name.
struct TrashRow {
  std::string id;
  std::string name;
  std::string track_name;
  std::optional<std::string> track_city;
  std::string session_date;
  std::optional<std::string> metadata;
  std::optional<std::string> pilot;
  std::string deleted_at;
  std::optional<std::string> cloud_id;
  std::optional<std::string> alias_of;
  std::optional<std::string> track_short_name;
};

// Reads one row of the trash query; a column of another type fails it.
std::expected<TrashRow, db::Error> read_trash_row(const db::Row& row);

struct TrashEntry {
  std::string id;
  std::string name;
  std::string track_name;
  std::optional<std::string> track_city;
  std::optional<std::string> track_short_name;
  std::string session_date;
  std::optional<std::string> session_time;
  std::optional<std::string> start_utc;                // always none in the trash
  std::optional<std::int32_t> utc_offset_minutes;      // always none in the trash
  std::optional<std::string> driver_name;
  std::optional<std::string> pilot;
  std::string deleted_at;
  std::optional<std::string> purge_at;
  std::optional<std::int64_t> days_left;
  std::optional<std::string> alias_of;

  friend bool operator==(const TrashEntry&, const TrashEntry&) = default;
};

constexpr auto json_record(json::For<TrashEntry>) {
  using E = TrashEntry;
  return json::record<E>(
      "TrashEntry", json::field("id", &E::id), json::field("name", &E::name),
      json::field("track_name", &E::track_name), json::field("track_city", &E::track_city),
      json::field("track_short_name", &E::track_short_name), json::field("session_date", &E::session_date),
      json::field("session_time", &E::session_time), json::field("start_utc", &E::start_utc),
      json::field("utc_offset_minutes", &E::utc_offset_minutes), json::field("driver_name", &E::driver_name),
      json::field("pilot", &E::pilot), json::field("deleted_at", &E::deleted_at),
      json::field("purge_at", &E::purge_at), json::field("days_left", &E::days_left),
      json::field("alias_of", &E::alias_of));
}

// The entry of one row at the trash clock's current instant. The purge date and the days left are
// given only for a session without a cloud id, with a readable deletion time, that is not withheld
// (its line proposal still waits to be delivered). Does not fail.
TrashEntry trash_entry_from_row(TrashRow row, const DateTime& now,
                                const std::set<std::string, std::less<>>& withheld);

}  // namespace corvale_core::library
