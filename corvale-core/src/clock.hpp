#pragma once

// The time records of local edits and choices: a reading of the cloud's clock against this
// computer's clocks, and the moment of an edit with the reading known then. Both are kept as JSON
// texts in settings and journal rows; an edit pushed to the cloud carries its evidence as the
// member "time".
//
// Read them with json::parse<TimeEvidence>(text) (a Measurement travels only inside a
// TimeEvidence); the object and array forms and the error texts are those of every record.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/json.hpp"

namespace corvale_core {

// One reading of the cloud's clock, set against this computer's wall clock and monotonic counter
// at the same moment. Within the boot named by `boot_id` a local moment is put on the cloud's
// clock by the difference of the monotonic readings, otherwise by that of the wall clocks.
struct Measurement {
  std::int64_t server_ms = 0;                // the cloud's clock, Unix milliseconds
  std::int64_t wall_ms = 0;                  // this computer's wall clock, Unix milliseconds
  std::optional<std::int64_t> monotonic_ms;  // milliseconds since the boot named by boot_id
  std::optional<std::string> boot_id;

  friend bool operator==(const Measurement&, const Measurement&) = default;
};

constexpr auto json_record(json::For<Measurement>) {
  using R = Measurement;
  return json::record<R>("Measurement", json::field("server_ms", &R::server_ms),
                         json::field("wall_ms", &R::wall_ms),
                         json::field("monotonic_ms", &R::monotonic_ms).defaulted(),
                         json::field("boot_id", &R::boot_id).defaulted());
}

// The moment of a local edit or choice.
struct TimeEvidence {
  std::int64_t wall_ms = 0;                  // Unix milliseconds
  std::optional<std::int64_t> monotonic_ms;  // milliseconds since the boot named by boot_id
  std::optional<std::string> boot_id;
  std::optional<Measurement> measurement;  // the clock reading known at that moment

  friend bool operator==(const TimeEvidence&, const TimeEvidence&) = default;
};

constexpr auto json_record(json::For<TimeEvidence>) {
  using R = TimeEvidence;
  return json::record<R>("TimeEvidence", json::field("wall_ms", &R::wall_ms),
                         json::field("monotonic_ms", &R::monotonic_ms).defaulted(),
                         json::field("boot_id", &R::boot_id).defaulted(),
                         json::field("measurement", &R::measurement).defaulted());
}

// The compact JSON text of the evidence, members in field order, absent ones null.
std::string serialize_time_evidence(const TimeEvidence& evidence);

}  // namespace corvale_core
