/*
 * Checks the values of a reading against a constant measure table and rebuilds them in canonical
 * form. The array parser runs the single-value parser on each object, then applies the rules that
 * span several values to the rebuilt objects. For one value, the measure's table row decides which
 * place members it needs, which content members it may carry and which content check runs. The
 * first rule that fails ends the work, so the order of the checks decides which code the user
 * sees.
 */
#include "track_log_values.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "base/numeric.hpp"
#include "base/code_points.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"

namespace corvale_core {

namespace {

using MeasureKind = TrackLogMeasureKind;

constexpr std::array<TrackLogUnitBounds, 1> kCelsius{{{"c", -30, 200}}};
constexpr std::array<TrackLogUnitBounds, 1> kPercent{{{"percent", 0, 100}}};
// Limits belong to the unit and no conversion takes place: 30 is refused in bar but accepted in
// psi. Both ends of a range are allowed.
constexpr std::array<TrackLogUnitBounds, 2> kPressure{{{"bar", 0, 10}, {"psi", 0, 145}}};
constexpr std::array<TrackLogUnitBounds, 1> kWidthMm{{{"mm", 0, 2000}}};
constexpr std::array<TrackLogUnitBounds, 1> kAngle{{{"deg", -30, 30}}};
constexpr std::array<TrackLogUnitBounds, 1> kToeMm{{{"mm", -50, 50}}};

// The two flags of a row say whether a corner and a point are required. A measure whose name
// already holds the corner, such as camber_fl, has both false and so refuses a corner member. The
// unit spans point at the arrays above, which must therefore keep static storage.
const std::array<TrackLogMeasure, 18> kMeasures{{
    {"air_temp", MeasureKind::number, kCelsius, false, false},
    {"track_temp", MeasureKind::number, kCelsius, false, false},
    {"humidity", MeasureKind::number, kPercent, false, false},
    {"pressure_cold", MeasureKind::number, kPressure, true, false},
    {"pressure_hot", MeasureKind::number, kPressure, true, false},
    {"tyre_temp_cold", MeasureKind::number, kCelsius, true, true},
    {"tyre_temp_hot", MeasureKind::number, kCelsius, true, true},
    {"front_track_width", MeasureKind::fixed_number, kWidthMm, false, false},
    {"rear_track_width", MeasureKind::fixed_number, kWidthMm, false, false},
    {"camber_fl", MeasureKind::fixed_number, kAngle, false, false},
    {"camber_fr", MeasureKind::fixed_number, kAngle, false, false},
    {"caster_fl", MeasureKind::fixed_number, kAngle, false, false},
    {"caster_fr", MeasureKind::fixed_number, kAngle, false, false},
    {"toe_front", MeasureKind::fixed_number, kToeMm, false, false},
    {"ride_height_front", MeasureKind::fixed_number, kWidthMm, false, false},
    {"ride_height_rear", MeasureKind::fixed_number, kWidthMm, false, false},
    {"spark_plug", MeasureKind::spark_plug, {}, false, false},
    {"note", MeasureKind::note, {}, false, false},
}};

constexpr std::array<std::string_view, 8> kValueMembers{"id",    "measure", "corner",     "point",
                                                        "value", "unit",    "text_value", "marks"};
constexpr std::array<std::string_view, 4> kCorners{"fl", "fr", "rl", "rr"};
constexpr std::array<std::string_view, 3> kPoints{"inner", "middle", "outer"};
constexpr std::array<std::string_view, 4> kMixtures{"as_usual", "lean", "rich", "not_readable"};
constexpr std::array<std::string_view, 7> kMarks{"wet",          "soot", "glazed", "specks", "oil_deposit",
                                                 "melted_electrode", "broken_insulator"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view text) {
  return std::ranges::find(list, text) != list.end();
}

// Treats an absent member and a JSON null alike, so a client may send either for a member that
// does not apply.
const json::JsonValue* non_null(const json::JsonObject& object, std::string_view name) {
  const json::JsonValue* value = object.find(name);
  return value == nullptr || value->is_null() ? nullptr : value;
}

// A required place member holds one of its texts; an unrequired one is absent or null.
template <std::size_t N>
bool place_fits(const json::JsonObject& value, std::string_view name, bool required,
                const std::array<std::string_view, N>& texts) {
  const json::JsonValue* member = non_null(value, name);
  if (!required) return member == nullptr;
  return member != nullptr && member->is_string() && listed(texts, *member->as_string());
}

// Value problems are reported before unit problems: 12.3456 without a unit gives value_invalid,
// and 12 without a unit gives value_required. With both present, 12 bar is out_of_bounds because
// the limit is 10.
std::optional<TrackLogRefusal> check_number(const json::JsonObject& value, const TrackLogMeasure& measure) {
  const json::JsonValue* number = non_null(value, "value");
  if (number == nullptr) return refuse(TrackLogCode::value_required);
  const auto checked = check_track_log_number(*number);
  if (!checked) return checked.error();
  const json::JsonValue* unit = non_null(value, "unit");
  if (unit == nullptr) return refuse(TrackLogCode::value_required);
  if (!unit->is_string()) return refuse(TrackLogCode::unit_invalid);
  const auto bounds = std::ranges::find(measure.units, *unit->as_string(), &TrackLogUnitBounds::unit);
  if (bounds == measure.units.end()) return refuse(TrackLogCode::unit_invalid);
  if (*checked < bounds->min || *checked > bounds->max) return refuse(TrackLogCode::out_of_bounds);
  return std::nullopt;
}

// Writes marks_out only on success. An empty marks array counts as no marks, so it needs a mixture
// beside it and is stored as null.
std::optional<TrackLogRefusal> check_spark_plug(const json::JsonObject& value, json::JsonValue& marks_out) {
  const json::JsonValue* mixture = non_null(value, "text_value");
  if (mixture != nullptr && (!mixture->is_string() || !listed(kMixtures, *mixture->as_string()))) {
    return refuse(TrackLogCode::mixture_invalid);
  }
  const json::JsonValue* marks = non_null(value, "marks");
  json::JsonArray kept;
  if (marks != nullptr) {
    if (!marks->is_array()) return refuse(TrackLogCode::marks_invalid);
    for (const json::JsonValue& mark : *marks->as_array()) {
      const std::string* text = mark.as_string();
      // Comparing with the marks already kept finds repeats, and it also bounds the list: after
      // seven different marks, the next one must be unknown or a repeat.
      if (text == nullptr || !listed(kMarks, *text) || std::ranges::find(kept, mark) != kept.end()) {
        return refuse(TrackLogCode::marks_invalid);
      }
      kept.push_back(mark);
    }
  }
  if (mixture == nullptr && kept.empty()) return refuse(TrackLogCode::rating_empty);
  marks_out = kept.empty() ? json::JsonValue() : json::JsonValue(std::move(kept));
  return std::nullopt;
}

// Trimming serves only the emptiness test; the length and character rules see the whole text, and
// that untrimmed text is what gets stored.
std::optional<TrackLogRefusal> check_note(const json::JsonObject& value) {
  const json::JsonValue* text = non_null(value, "text_value");
  if (text == nullptr || !text->is_string() || trim_white_space(*text->as_string()).empty()) {
    return refuse(TrackLogCode::note_empty);
  }
  // The limit counts code points, not bytes, so accented letters do not use up more of it.
  const std::u32string points = to_code_points(*text->as_string());
  if (points.size() > 4000) return refuse(TrackLogCode::text_too_long);
  // Tab and line feed are the only characters below 0x20 that pass, so a carriage return, even in
  // a CR LF line end, gives text_invalid.
  const bool savable = std::ranges::none_of(points, [](char32_t c) {
    return (c < 0x20 && c != U'\t' && c != U'\n') || (c >= 0x7F && c <= 0x9F);
  });
  if (!savable) return refuse(TrackLogCode::text_invalid);
  return std::nullopt;
}

json::JsonValue member_or_null(const json::JsonObject& object, std::string_view name) {
  const json::JsonValue* value = object.find(name);
  return value == nullptr ? json::JsonValue() : *value;
}

}  // namespace

std::span<const TrackLogMeasure> track_log_measures() { return kMeasures; }

const TrackLogMeasure* find_track_log_measure(std::string_view name) {
  const auto found = std::ranges::find(kMeasures, name, &TrackLogMeasure::name);
  return found == kMeasures.end() ? nullptr : &*found;
}

// Rounds to thousandths and compares with the input: 21.5678 becomes 21.568 and is refused.
// Testing whether the product is whole would not do, since 1.005 * 1000 comes out just below 1005
// in binary, yet rounding and dividing gives 1.005 back.
TrackLogChecked<double> check_track_log_number(const json::JsonValue& value) {
  const auto number = value.as_f64();
  if (!number || !std::isfinite(*number) || numeric::round_half_away(*number * 1000) / 1000 != *number) {
    return std::unexpected(refuse(TrackLogCode::value_invalid));
  }
  return *number;
}

// Must be asked before parsing, because the parser has no row for these names and would answer
// measure_unknown. A bare "custom:" has just the 7 characters of the prefix and does not count; a
// missing or non-text measure is left for the parser to refuse.
bool track_log_values_need_newer_release(std::span<const json::JsonObject> values) {
  return std::ranges::any_of(values, [](const json::JsonObject& value) {
    const json::JsonValue* measure = value.find("measure");
    if (measure == nullptr || !measure->is_string()) return false;
    const std::string& name = *measure->as_string();
    return name == "tyre_set" || (name.starts_with("custom:") && name.size() > 7);
  });
}

// Identity comes first, then the measure, its places, the member names and last the content, as
// each later step relies on the measure row found before it.
TrackLogChecked<json::JsonObject> parse_track_log_value(const json::JsonObject& value) {
  const json::JsonValue* id = value.find("id");
  const json::JsonValue* measure_name = value.find("measure");
  std::optional<Uuid> uuid;
  if (id != nullptr && id->is_string()) {
    if (auto parsed = parse_uuid(*id->as_string())) uuid = *parsed;
  }
  if (!uuid || measure_name == nullptr || !measure_name->is_string()) {
    return std::unexpected(refuse(TrackLogCode::value_id_missing));
  }
  const TrackLogMeasure* measure = find_track_log_measure(*measure_name->as_string());
  if (measure == nullptr) return std::unexpected(refuse(TrackLogCode::measure_unknown));
  if (!place_fits(value, "corner", measure->corner, kCorners)) {
    return std::unexpected(refuse(TrackLogCode::corner_invalid));
  }
  if (!place_fits(value, "point", measure->point, kPoints)) return std::unexpected(refuse(TrackLogCode::point_invalid));
  // A name outside the list is refused even when its value is null, unlike a known member that
  // does not fit the measure, which the next test lets through as null.
  for (const auto& [name, member] : value) {
    if (!listed(kValueMembers, name)) return std::unexpected(refuse(TrackLogCode::field_not_allowed));
  }
  const bool numeric = measure->kind == MeasureKind::number || measure->kind == MeasureKind::fixed_number;
  const bool takes_text = !numeric;
  const bool takes_marks = measure->kind == MeasureKind::spark_plug;
  if ((!numeric && (non_null(value, "value") != nullptr || non_null(value, "unit") != nullptr)) ||
      (!takes_text && non_null(value, "text_value") != nullptr) || (!takes_marks && non_null(value, "marks") != nullptr)) {
    return std::unexpected(refuse(TrackLogCode::field_not_allowed));
  }

  json::JsonValue marks;
  std::optional<TrackLogRefusal> refusal;
  // A new kind needs its own case here: without one, refusal stays empty and the value would pass
  // with its content unchecked.
  switch (measure->kind) {
    case MeasureKind::number:
    case MeasureKind::fixed_number:
      refusal = check_number(value, *measure);
      break;
    case MeasureKind::spark_plug:
      refusal = check_spark_plug(value, marks);
      break;
    case MeasureKind::note:
      refusal = check_note(value);
      break;
  }
  if (refusal) return std::unexpected(*refusal);

  // All eight members are written, with null where one does not apply, so later code can read them
  // without testing for presence. The id is written from the parsed Uuid, so ids that parse alike
  // get the same text.
  json::JsonObject out;
  out.insert_or_assign("id", to_string(*uuid));
  out.insert_or_assign("measure", *measure_name);
  out.insert_or_assign("corner", member_or_null(value, "corner"));
  out.insert_or_assign("point", member_or_null(value, "point"));
  // The number is copied as the JSON value that arrived, not rebuilt from the double used for the
  // checks.
  out.insert_or_assign("value", numeric ? member_or_null(value, "value") : json::JsonValue());
  out.insert_or_assign("unit", numeric ? member_or_null(value, "unit") : json::JsonValue());
  out.insert_or_assign("text_value", takes_text ? member_or_null(value, "text_value") : json::JsonValue());
  out.insert_or_assign("marks", std::move(marks));
  return out;
}

// A fault inside one value is reported before a clash between values, wherever each stands in the
// array. The clash rules then run as separate passes: repeated ids, a second note, repeated
// measures.
TrackLogChecked<json::JsonArray> parse_track_log_values(std::span<const json::JsonObject> values) {
  if (values.empty()) return std::unexpected(refuse(TrackLogCode::values_empty));
  if (values.size() > 64) return std::unexpected(refuse(TrackLogCode::too_many_values));
  json::JsonArray out;
  out.reserve(values.size());
  for (const json::JsonObject& value : values) {
    auto canonical = parse_track_log_value(strip_value_placement_members(value));
    if (!canonical) return std::unexpected(canonical.error());
    out.emplace_back(std::move(*canonical));
  }
  // Dereferences the result of find directly, which holds only because parse_track_log_value
  // writes every member asked for here.
  const auto member = [](const json::JsonValue& value, std::string_view name) -> const json::JsonValue& {
    return *value.as_object()->find(name);
  };
  std::size_t notes = 0;
  // Compares each pair once; with the cap of 64 values that is at most 2016 comparisons.
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (member(out[i], "id") == member(out[j], "id")) return std::unexpected(refuse(TrackLogCode::value_id_repeated));
    }
  }
  for (const json::JsonValue& value : out) {
    if (*member(value, "measure").as_string() == "note") ++notes;
  }
  // Must come before the measure pass: two notes share their measure and have null places, so they
  // would otherwise be reported as measure_repeated.
  if (notes > 1) return std::unexpected(refuse(TrackLogCode::note_second));
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      // The unit takes no part: pressure_cold at "fl" in bar and again in psi is a repeat, while
      // "fl" and "fr" may stand together.
      const bool same = member(out[i], "measure") == member(out[j], "measure") &&
                        member(out[i], "corner") == member(out[j], "corner") &&
                        member(out[i], "point") == member(out[j], "point");
      if (same) return std::unexpected(refuse(TrackLogCode::measure_repeated));
    }
  }
  return out;
}

}  // namespace corvale_core
