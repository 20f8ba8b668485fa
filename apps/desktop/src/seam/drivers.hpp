#pragma once

// The pieces that the people route adds to the driver answer: which body facts the library holds
// for the driver (`body_value_counts`) and, per age group the user could answer, what would be
// erased (`erase_by_answer`). Both are JSON values (members in byte order of the keys). Also the
// driver of an edited weight reading, for the driver privacy rules of the write side.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.hpp"

namespace corvale_desktop::seam {

namespace json = corvale_core::json;

struct DriverBodyCounts {
  bool height = false;
  bool photo_url = false;
  bool bio = false;
  std::int64_t weight_readings = 0;
  std::int64_t session_driver_weights = 0;
};

constexpr auto json_record(json::For<DriverBodyCounts>) {
  using R = DriverBodyCounts;
  return json::record<R>("DriverBodyCounts", json::field("height", &R::height),
                         json::field("photo_url", &R::photo_url), json::field("bio", &R::bio),
                         json::field("weight_readings", &R::weight_readings),
                         json::field("session_driver_weights", &R::session_driver_weights));
}

// What an answer of one age group would erase.
struct DriverVisibility {
  bool body_values = false;
  bool photo_and_bio = false;
};

constexpr auto json_record(json::For<DriverVisibility>) {
  return json::record<DriverVisibility>("DriverVisibility",
                                        json::field("body_values", &DriverVisibility::body_values),
                                        json::field("photo_and_bio", &DriverVisibility::photo_and_bio));
}

// One DriverVisibility per age group word.
struct EraseByAnswer {
  DriverVisibility under_14;
  DriverVisibility from_14_to_17;
  DriverVisibility adult;
};

constexpr auto json_record(json::For<EraseByAnswer>) {
  return json::record<EraseByAnswer>("EraseByAnswer", json::field("under_14", &EraseByAnswer::under_14),
                                     json::field("14_to_17", &EraseByAnswer::from_14_to_17),
                                     json::field("adult", &EraseByAnswer::adult));
}

// For a driver of the given age group ("under_14", "14_to_17"; anything else or none counts as
// adult): an answer of a younger group erases the body values, and an answer of "under_14" also
// the photo and biography.
EraseByAnswer erase_by_answer(std::optional<std::string_view> age_group);

std::expected<json::JsonValue, json::JsonWriteError> driver_body_to_json(const DriverBodyCounts& counts);
std::expected<json::JsonValue, json::JsonWriteError> driver_visibility_to_json(const DriverVisibility& visibility);
std::expected<json::JsonValue, json::JsonWriteError> erase_by_answer_to_json(const EraseByAnswer& answer);

// The `driver_id` text of the first object that holds a string there, else of the second; none
// when neither does. An absent object is passed over.
std::optional<std::string> first_driver_id_text(const json::JsonObject* first, const json::JsonObject* second);

}  // namespace corvale_desktop::seam
