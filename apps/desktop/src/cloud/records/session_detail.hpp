#pragma once

// The cloud's answer for one cloud session ("/sessions/{id}"), read two ways: its detail with its
// laps, for the review card of a cloud duplicate, and its class alone, after a download. Every
// other member of the answer is skipped. Texts are taken as they came: ids are not checked to be
// UUIDs, and a best lap that names none of the laps is taken without complaint.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/records/answer.hpp"
#include "cloud/records/session_list.hpp"

namespace corvale_desktop::cloud {

// One lap of a session's detail; in the array form both elements must be there.
struct CloudLap {
  std::optional<std::string> id;
  std::int64_t lap_time_ms = 0;

  friend bool operator==(const CloudLap&, const CloudLap&) = default;
};

constexpr auto json_record(json::For<CloudLap>) {
  using R = CloudLap;
  return json::record<R>("CloudLap", json::field("id", &R::id), json::field("lap_time_ms", &R::lap_time_ms));
}

// The detail of one cloud session. `laps` is required (null refused); the array form holds all
// nine members.
struct CloudSessionDetail {
  std::optional<std::string> original_filename;
  std::optional<std::string> driver_name;
  std::optional<std::string> racer;
  std::optional<std::string> session_date;
  std::optional<std::string> session_time;
  std::optional<double> duration_secs;
  std::string import_status{kDefaultImportStatus};
  std::optional<std::string> best_lap_id;
  std::vector<CloudLap> laps;

  friend bool operator==(const CloudSessionDetail&, const CloudSessionDetail&) = default;
};

constexpr auto json_record(json::For<CloudSessionDetail>) {
  using R = CloudSessionDetail;
  using json::field;
  return json::record<R>("CloudSessionDetail", field("original_filename", &R::original_filename),
                         field("driver_name", &R::driver_name), field("racer", &R::racer),
                         field("session_date", &R::session_date), field("session_time", &R::session_time),
                         field("duration_secs", &R::duration_secs),
                         field("import_status", &R::import_status).or_default(kDefaultImportStatus),
                         field("best_lap_id", &R::best_lap_id), field("laps", &R::laps));
}

// The class of one cloud session: none when the answer has none or null.
struct CloudClass {
  std::optional<std::string> class_name;

  friend bool operator==(const CloudClass&, const CloudClass&) = default;
};

constexpr auto json_record(json::For<CloudClass>) {
  return json::record<CloudClass>("CloudClass", json::field("class", &CloudClass::class_name).defaulted());
}

inline std::expected<CloudSessionDetail, json::JsonError> parse_cloud_session_detail(std::string_view text) {
  return read_answer<CloudSessionDetail>(text);
}

inline std::expected<CloudClass, json::JsonError> parse_cloud_class(std::string_view text) {
  return read_answer<CloudClass>(text);
}

}  // namespace corvale_desktop::cloud
