#pragma once

// The session picker list: every session of the library that is not in the trash, newest first,
// with the few facts the library screen lists and how far its confirmed video covers it. The
// `list_sessions` command answers it. Reads only, on the caller's connection inside its hold of
// the library lock.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/json.hpp"

namespace corvale_core::library {

using db::LibraryError;

struct SessionPickerItem {
  std::string id;
  std::string name;
  std::string session_date;
  std::optional<std::string> session_time;  // the metadata's "time" when it is a text
  std::string track_name;                   // the name stored with the session
  std::optional<std::string> track_short_name;
  std::optional<std::string> pilot;
  std::int64_t lap_count = 0;
  std::optional<std::int64_t> best_lap_time_ms;  // the lap flagged best
  std::string sync_state;
  std::optional<std::string> cloud_id;
  std::optional<std::string> device_id;
  std::string video;  // "none", "partial" or "full"

  friend bool operator==(const SessionPickerItem&, const SessionPickerItem&) = default;
};

constexpr auto json_record(json::For<SessionPickerItem>) {
  using R = SessionPickerItem;
  using json::field;
  return json::record<R>("SessionPickerItem", field("id", &R::id), field("name", &R::name),
                         field("session_date", &R::session_date), field("session_time", &R::session_time),
                         field("track_name", &R::track_name), field("track_short_name", &R::track_short_name),
                         field("pilot", &R::pilot), field("lap_count", &R::lap_count),
                         field("best_lap_time_ms", &R::best_lap_time_ms), field("sync_state", &R::sync_state),
                         field("cloud_id", &R::cloud_id), field("device_id", &R::device_id),
                         field("video", &R::video));
}

// One item per entry of the session list query, in its order; the first failure (of the query or
// of a session's video coverage) fails the whole list.
std::expected<std::vector<SessionPickerItem>, LibraryError> list_sessions_with_videos(db::Connection& connection);

}  // namespace corvale_core::library
