#pragma once

// The account's people and tyre makes as the cloud sends them: its drivers ("/drivers", one by
// "/drivers/{id}"), its kart profiles ("/kart-profiles", one by "/kart-profiles/{id}") and its
// list of tyre makes ("/tire-makes"). Texts are held as they came: ids are not checked to be UUIDs
// (the people pass reads by id only ids it checked), names are not trimmed, and a
// `short_name_source` other than "auto" or "manual" is kept as it stands.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/records/answer.hpp"

namespace corvale_desktop::cloud {

// The text an absent `short_name_source` stands for.
inline constexpr std::string_view kAutoShortName = "auto";

// One driver. The array form holds 2 to 7 elements.
struct CloudDriver {
  std::string id;
  std::string name;
  std::string first_name;
  std::optional<std::string> middle_names;
  std::optional<std::string> last_name;
  std::optional<std::string> short_name;
  std::string short_name_source{kAutoShortName};

  friend bool operator==(const CloudDriver&, const CloudDriver&) = default;
};

constexpr auto json_record(json::For<CloudDriver>) {
  using R = CloudDriver;
  using json::field;
  return json::record<R>("CloudDriver", field("id", &R::id), field("name", &R::name),
                         field("first_name", &R::first_name).defaulted(),
                         field("middle_names", &R::middle_names).defaulted(),
                         field("last_name", &R::last_name).defaulted(), field("short_name", &R::short_name).defaulted(),
                         field("short_name_source", &R::short_name_source).or_default(kAutoShortName));
}

// One kart profile. The array form holds 2 to 6 elements.
struct CloudKartProfile {
  std::string id;
  std::string name;
  std::optional<std::string> chassis;
  std::optional<std::string> engine;
  std::optional<std::string> kart_class;
  std::optional<std::string> engine_class;

  friend bool operator==(const CloudKartProfile&, const CloudKartProfile&) = default;
};

constexpr auto json_record(json::For<CloudKartProfile>) {
  using R = CloudKartProfile;
  using json::field;
  return json::record<R>("CloudKartProfile", field("id", &R::id), field("name", &R::name),
                         field("chassis", &R::chassis).defaulted(), field("engine", &R::engine).defaulted(),
                         field("class", &R::kart_class).defaulted(),
                         field("engine_class", &R::engine_class).defaulted());
}

// The account's tyre makes, in the cloud's order; the list has no bound here.
struct MakesAnswer {
  std::vector<std::string> makes;

  friend bool operator==(const MakesAnswer&, const MakesAnswer&) = default;
};

constexpr auto json_record(json::For<MakesAnswer>) {
  return json::record<MakesAnswer>("MakesAnswer", json::field("makes", &MakesAnswer::makes));
}

inline std::expected<std::vector<CloudDriver>, json::JsonError> parse_cloud_drivers(std::string_view text) {
  return read_answer<std::vector<CloudDriver>>(text);
}

inline std::expected<CloudDriver, json::JsonError> parse_cloud_driver(std::string_view text) {
  return read_answer<CloudDriver>(text);
}

inline std::expected<std::vector<CloudKartProfile>, json::JsonError> parse_cloud_kart_profiles(
    std::string_view text) {
  return read_answer<std::vector<CloudKartProfile>>(text);
}

inline std::expected<CloudKartProfile, json::JsonError> parse_cloud_kart_profile(std::string_view text) {
  return read_answer<CloudKartProfile>(text);
}

inline std::expected<MakesAnswer, json::JsonError> parse_makes_answer(std::span<const std::uint8_t> bytes) {
  return read_answer_bytes<MakesAnswer>(bytes);
}

}  // namespace corvale_desktop::cloud
