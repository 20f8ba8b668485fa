/*
 * Checks and normalises the values of people records, one group at a time.
 * `validate_people_group_value` picks the rules by record type and then by group, and answers with
 * the normalised value or a refusal sentence. The comparison and the empty test run the same
 * validation first, so they agree with what would be written. The functions share nothing but
 * constant tables, and may be called in any order.
 */
#include "library/journal/people_values.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/text.hpp"
#include "base/time_text.hpp"
#include "driver_short_name.hpp"
#include "library/record_helpers.hpp"
#include "library/values.hpp"

namespace corvale_core::library::journal {

namespace {

using Checked = std::expected<json::JsonValue, std::string>;

// The number of characters of a valid UTF-8 text.
std::size_t count_code_points(std::string_view text) {
  // Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 are the ones that start a
  // character. "é" takes two bytes and counts as one.
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Counted in code points, not bytes, and applied after trimming.
constexpr std::size_t kNameLimit = 255;

// A text group and its greatest length in code points; `std::nullopt` means that the length is not
// limited.
struct TextLimit {
  std::string_view group;
  std::optional<std::size_t> limit;
};

// The kart profile groups that hold optional text. `validate_kart_profile` searches this table
// before its remaining groups, so a group added here is accepted as text without further code.
constexpr TextLimit kKartTextLimits[] = {
    {"chassis", 255},       {"engine", 255},        {"class", 128},         {"engine_class", std::nullopt},
    {"notes", std::nullopt}, {"engine_make", 100},  {"engine_model", 100},  {"engine_serial", 100},
    {"chassis_make", 100},  {"chassis_model", 100}, {"chassis_serial", 100},
};

// Null, or a trimmed text within the limit (null when blank); the group sentence otherwise.
Checked optional_text(std::string_view group, const json::JsonValue& value, std::optional<std::size_t> limit) {
  if (value.is_null()) return nullptr;
  const std::string* text = value.as_string();
  if (text == nullptr) return std::unexpected(group_value_refusal(group));
  const std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty()) return nullptr;
  // The length is measured after trimming, so surrounding white space cannot make a text too long.
  if (limit && count_code_points(trimmed) > *limit) return std::unexpected(group_value_refusal(group));
  return json::JsonValue(trimmed);
}

// Null, or a whole number within 32 bits as an integer.
Checked whole_number(std::string_view group, const json::JsonValue& value) {
  if (value.is_null()) return nullptr;
  if (auto i = value.as_i64()) {
    if (*i >= std::numeric_limits<std::int32_t>::min() && *i <= std::numeric_limits<std::int32_t>::max()) return *i;
    return std::unexpected(group_value_refusal(group));
  }
  // A real is accepted when it has no fraction and fits, and comes back as an integer: 180.0 gives
  // 180, while 180.5 is refused. The range test has to come before the cast, since converting a
  // double that does not fit is undefined behaviour.
  if (auto f = value.as_f64(); f && value.kind() == json::JsonValue::Kind::real) {
    if (std::isfinite(*f) && std::trunc(*f) == *f && *f >= std::numeric_limits<std::int32_t>::min() &&
        *f <= std::numeric_limits<std::int32_t>::max()) {
      return static_cast<std::int64_t>(*f);
    }
  }
  return std::unexpected(group_value_refusal(group));
}

Checked boolean(std::string_view group, const json::JsonValue& value) {
  if (value.is_bool()) return value;
  return std::unexpected(group_value_refusal(group));
}

// Unlike the optional groups, a name may not be null: a driver needs a first name that is not
// blank. Middle and last names may be missing or blank and then become null, so the result has the
// same three members whichever were given.
Checked driver_name(const json::JsonValue& value) {
  if (value.is_null()) return std::unexpected(std::string(kFirstNameRequired));
  const json::JsonObject* object = value.as_object();
  if (object == nullptr) return std::unexpected(group_value_refusal("name"));
  // An unknown member refuses the whole name, so that it is not silently dropped from the
  // normalised value.
  for (const auto& [key, member] : *object) {
    if (key != "first_name" && key != "middle_names" && key != "last_name") {
      return std::unexpected(group_value_refusal("name"));
    }
  }
  auto first = read_name_member(*object, "first_name");
  if (!first) return std::unexpected(std::move(first.error()));
  if (!*first || trim_white_space(**first).empty()) return std::unexpected(std::string(kFirstNameRequired));
  auto middle = read_name_member(*object, "middle_names");
  if (!middle) return std::unexpected(std::move(middle.error()));
  auto last = read_name_member(*object, "last_name");
  if (!last) return std::unexpected(std::move(last.error()));

  auto part = [](const std::optional<std::string>& text) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    const std::string_view trimmed = trim_white_space(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  };
  const std::string first_name(trim_white_space(**first));
  const auto middle_names = part(*middle);
  const auto last_name = part(*last);
  // The limit applies to the full name as joined and collapsed by `collapse_name_whitespace`, not
  // to its single parts: two parts of 200 characters each are refused together.
  if (count_code_points(driver_short_name::collapse_name_whitespace(first_name, middle_names, last_name)) > kNameLimit) {
    return std::unexpected(group_value_refusal("name"));
  }
  auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? json::JsonValue(*text) : json::JsonValue();
  };
  return json::JsonObject({{"first_name", first_name},
                           {"middle_names", text_or_null(middle_names)},
                           {"last_name", text_or_null(last_name)}});
}

Checked short_name(const json::JsonValue& value) {
  if (value.is_null()) return nullptr;
  const std::string* text = value.as_string();
  if (text == nullptr) return std::unexpected(group_value_refusal("short_name"));
  std::string upper = short_name_key(*text);
  // The test runs on the upper-cased key, so "ab1" is stored as "AB1" and "ß1" passes as "SS1".
  // `size()` counts bytes, which is enough here because the accepted characters take one byte
  // each.
  const bool valid = upper.size() == 3 && std::ranges::all_of(upper, [](char c) {
                       return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                     });
  if (!valid) return std::unexpected(std::string(kShortNameRule));
  return json::JsonValue(std::move(upper));
}

Checked nationalities(const json::JsonValue& value) {
  auto list = nationalities_list_value(value);
  if (!list) return std::unexpected(std::move(list.error()));
  // An empty list and a missing one get the same normal form, null, and so compare as equal.
  if (list->empty()) return nullptr;
  json::JsonArray out;
  for (std::string& text : *list) out.emplace_back(std::move(text));
  return json::JsonValue(std::move(out));
}

Checked age_group(const json::JsonValue& value) {
  if (value.is_null()) return nullptr;
  const json::JsonObject* object = value.as_object();
  // Exactly these two members are accepted. With a size of two and both keys found there is no
  // room for an unknown third one.
  if (object != nullptr && object->size() == 2) {
    const json::JsonValue* group = object->find("age_group");
    const json::JsonValue* guardian = object->find("guardian_confirmed");
    if (group != nullptr && guardian != nullptr && group->is_string() && guardian->is_bool() &&
        parse_age_group(*group->as_string())) {
      // Rebuilt instead of returned as given, so the two members come out in a fixed order.
      return json::JsonObject({{"age_group", *group}, {"guardian_confirmed", *guardian}});
    }
  }
  return std::unexpected(group_value_refusal("age_group"));
}

// Maps a driver's group to its check. A group that is not listed is refused with the sentence that
// it does not sync, not with the one for an invalid value.
Checked validate_driver(std::string_view group, const json::JsonValue& value) {
  if (group == "name") return driver_name(value);
  if (group == "short_name") return short_name(value);
  if (group == "nationalities") return nationalities(value);
  if (group == "license_type" || group == "photo_url" || group == "bio") {
    return optional_text(group, value, std::nullopt);
  }
  if (group == "date_of_birth") return parse_people_date_value(group, value);
  if (group == "height_cm") return whole_number(group, value);
  if (group == "age_group") return age_group(value);
  if (group == "deleted") return boolean(group, value);
  return std::unexpected(group_does_not_sync_sentence(group));
}

// The name is required here: null, a blank text or one above the limit is refused, where the
// optional texts would turn null and blank into null.
Checked validate_kart_profile(std::string_view group, const json::JsonValue& value) {
  if (group == "name") {
    const std::string* text = value.as_string();
    if (text == nullptr) return std::unexpected(group_value_refusal(group));
    const std::string_view trimmed = trim_white_space(*text);
    if (trimmed.empty() || count_code_points(trimmed) > kNameLimit) return std::unexpected(group_value_refusal(group));
    return json::JsonValue(trimmed);
  }
  for (const TextLimit& limit : kKartTextLimits) {
    if (limit.group == group) return optional_text(group, value, limit.limit);
  }
  // Passed on as given, with no check of its shape.
  if (group == "tires") return value;
  if (group == "chassis_year") return whole_number(group, value);
  if (group == "deleted") return boolean(group, value);
  return std::unexpected(group_does_not_sync_sentence(group));
}

// For track-log entries just the group's name is checked; the value passes unchanged.
constexpr std::string_view kTrackLogGroups[] = {"facts", "values", "time", "pair",
                                                "place", "confirm", "tag", "deleted"};

}  // namespace

std::string short_name_key(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  icu::UnicodeString value =
      icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<std::int32_t>(trimmed.size())));
  // The root locale keeps the result independent of the computer's language: under Turkish rules
  // "i" would become "İ", and the key would no longer match "I".
  value.toUpper(icu::Locale::getRoot());
  std::string out;
  value.toUTF8String(out);
  return out;
}

std::string group_does_not_sync_sentence(std::string_view group) {
  return "The group " + std::string(group) + " does not sync from this computer yet.";
}

std::expected<json::JsonValue, std::string> validate_people_group_value(std::string_view record_type,
                                                                        std::string_view group,
                                                                        const json::JsonValue& value) {
  if (record_type == "driver") return validate_driver(group, value);
  if (record_type == "kart_profile") return validate_kart_profile(group, value);
  if (record_type == "driver_weight") {
    if (group == "weight_kg") return normalize_weight_kg(value);
    if (group == "deleted") return boolean(group, value);
    return std::unexpected(group_does_not_sync_sentence(group));
  }
  if (record_type == "track_log_entry") {
    for (std::string_view known : kTrackLogGroups) {
      if (known == group) return value;
    }
    return std::unexpected(std::string(kTrackLogGroupSentence));
  }
  return std::unexpected(group_does_not_sync_sentence(group));
}

std::expected<json::JsonValue, std::string> parse_people_date_value(std::string_view group,
                                                                    const json::JsonValue& value) {
  auto text = optional_text(group, value, std::nullopt);
  // A refusal and a null both leave here, so `parse_day` sees nothing but trimmed text that is not
  // blank.
  if (!text || text->is_null()) return text;
  if (!parse_day(*text->as_string())) return std::unexpected(group_value_refusal(group));
  return text;
}

std::expected<json::JsonValue, std::string> normalize_weight_kg(const json::JsonValue& value) {
  const auto number = value.as_f64();
  // From 999.995 on, rounding to two decimals would reach 1000.00. The finite test also keeps
  // "nan" and "inf" out of the digit parsing below.
  if (!number || !std::isfinite(*number) || std::fabs(*number) >= 999.995) {
    return std::unexpected(group_value_refusal("weight_kg"));
  }
  // Round on the decimal form with 15 significant digits, so that 1.005 rounds up as written.
  char buffer[32];
  // The sign is left out and restored at the end, so halves round away from zero: -1.005 gives
  // -1.01.
  std::snprintf(buffer, sizeof buffer, "%.14e", std::fabs(*number));
  const std::string_view written(buffer);
  const std::size_t e = written.find('e');
  // Collects the 15 digits as one integer, skipping the decimal point. For 1.005 the text is
  // "1.00500000000000e+00", which gives 100500000000000 and the exponent 0.
  std::int64_t digits = 0;
  for (char c : written.substr(0, e)) {
    if (c >= '0' && c <= '9') digits = digits * 10 + (c - '0');
  }
  const int exponent = std::atoi(buffer + e + 1);
  // Anything below 0.0001 rounds to zero. Leaving here also bounds the power of ten below at
  // 10^16, which fits in 64 bits.
  if (exponent < -4) return json::JsonValue(0.0);
  // `p` is the number of digit units in one hundredth. For 1.005 it is 10^12: the division gives
  // 100 with a remainder of 5 * 10^11, exactly half, so `q` becomes 101 and the result 1.01.
  std::int64_t p = 1;
  for (int i = 0; i < 12 - exponent; ++i) p *= 10;
  std::int64_t q = digits / p;
  if (2 * (digits % p) >= p) ++q;
  double result = static_cast<double>(q) / 100.0;
  // A negative weight that rounds to nothing stays a plain 0 instead of becoming -0.0: -0.001
  // gives 0.
  if (*number < 0 && q != 0) result = -result;
  return json::JsonValue(result);
}

bool people_values_equal(std::string_view record_type, std::string_view group, const json::JsonValue& a,
                         const json::JsonValue& b) {
  auto normal = [&](const json::JsonValue& v) {
    auto checked = validate_people_group_value(record_type, group, v);
    return checked ? std::move(*checked) : v;
  };
  // Weights of 1.005 and 1.01 are equal here, and so are a null and a blank `bio`.
  return json_values_equal(normal(a), normal(b));
}

bool people_value_is_empty(std::string_view record_type, std::string_view group, const json::JsonValue& value) {
  auto checked = validate_people_group_value(record_type, group, value);
  if (!checked) return value.is_null();
  // Covers values that validation turns into null, such as a blank text or an empty list of
  // nationalities.
  if (checked->is_null()) return true;
  return group == "deleted" && checked->as_bool() == false;
}

}  // namespace corvale_core::library::journal
