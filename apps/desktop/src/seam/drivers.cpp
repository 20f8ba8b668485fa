/*
 * Ranks the age groups from youngest to adult and derives what an answer would erase by comparing
 * two ranks. The JSON writers use the header's field records, so member names are changed there.
 * No state is kept between calls.
 */
#include "seam/drivers.hpp"

namespace corvale_desktop::seam {

namespace {

// None equals neither word, so it ranks as adult, like an unknown word.
int age_rank(std::optional<std::string_view> age_group) {
  if (age_group == "under_14") return 0;
  if (age_group == "14_to_17") return 1;
  return 2;
}

// For a driver ranked 1, answer 0 gives {true, true} and answers 1 and 2 give {false, false}.
DriverVisibility visibility_of(int group_rank, int driver_rank) {
  const bool erased = group_rank < driver_rank;
  return {erased, erased && group_rank == 0};
}

std::optional<std::string> driver_id_of(const json::JsonObject* object) {
  if (object == nullptr) return std::nullopt;
  const json::JsonValue* id = object->find("driver_id");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  return *id->as_string();
}

}  // namespace

EraseByAnswer erase_by_answer(std::optional<std::string_view> age_group) {
  const int rank = age_rank(age_group);
  return {visibility_of(0, rank), visibility_of(1, rank), visibility_of(2, rank)};
}

std::expected<json::JsonValue, json::JsonWriteError> driver_body_to_json(const DriverBodyCounts& counts) {
  return json::to_value(counts);
}

std::expected<json::JsonValue, json::JsonWriteError> driver_visibility_to_json(const DriverVisibility& visibility) {
  return json::to_value(visibility);
}

std::expected<json::JsonValue, json::JsonWriteError> erase_by_answer_to_json(const EraseByAnswer& answer) {
  return json::to_value(answer);
}

std::optional<std::string> first_driver_id_text(const json::JsonObject* first, const json::JsonObject* second) {
  // A missing or non-string id falls through to the second object; an empty string counts as
  // found.
  if (auto id = driver_id_of(first)) return id;
  return driver_id_of(second);
}

}  // namespace corvale_desktop::seam
