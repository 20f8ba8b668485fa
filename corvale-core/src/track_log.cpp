/*
 * Judges each group of a reading and, when it passes, builds a fresh canonical group member by
 * member, so nothing reaches the output unchecked. Facts come first: the time group is judged
 * against the day, offset and entry time they hold, and the confirm group against their entry
 * time. Instants go from RFC 3339 text to Unix milliseconds for comparison and back to one UTC
 * spelling for output. Bounds are computed with saturating arithmetic, so an extreme instant meets
 * a clamped bound instead of overflowing. The first failing test returns at once, so the order of
 * the tests decides which refusal the caller sees.
 */
#include "track_log.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "base/code_points.hpp"
#include "base/numeric.hpp"
#include "base/text.hpp"
#include "base/time_text.hpp"

namespace corvale_core {

namespace {

namespace chr = std::chrono;

// Twelve hours (12 x 3,600,000 ms), the slack allowed around a reading's local day.
constexpr std::int64_t kHalfDayMs = 43'200'000;
// Shared by is_valid_track_log_day and parse_track_log_facts, so both accept the same first day.
constexpr chr::year_month_day kFirstDay{chr::year{2020}, chr::January, chr::day{1}};

// The names a facts object may hold. The three person-id members are not among them, so they have
// to be stripped before parse_track_log_facts runs.
constexpr std::array<std::string_view, 12> kFactNames{
    "day",         "utc_offset_minutes", "way_in",          "entered_at",      "entered_by_name", "entered_by_role",
    "read_by",     "picture_time",       "device_clock",    "clock_source",    "device_memory",   "read_values"};

// Copies the members that stay, in their existing order. Only the top level is looked at; a member
// of the same name inside a nested object is kept.
json::JsonObject without_members(const json::JsonObject& object, std::initializer_list<std::string_view> names) {
  std::vector<json::JsonObject::Member> kept;
  kept.reserve(object.size());
  for (const auto& member : object) {
    if (std::find(names.begin(), names.end(), member.first) == names.end()) kept.push_back(member);
  }
  return json::JsonObject(std::move(kept));
}

// True for an empty object as well, so required members need their own test afterwards.
bool only_members(const json::JsonObject& object, std::initializer_list<std::string_view> names) {
  return std::ranges::all_of(object, [&](const auto& member) {
    return std::find(names.begin(), names.end(), member.first) != names.end();
  });
}

bool absent_or_null(const json::JsonObject& object, std::string_view name) {
  const json::JsonValue* value = object.find(name);
  return value == nullptr || value->is_null();
}

// A "YYYY-MM-DD" text of exactly ten characters.
std::optional<chr::year_month_day> ten_character_day(const json::JsonValue* value) {
  // The length test comes first, so a text of another length is out whatever parse_day would make
  // of it.
  if (value == nullptr || !value->is_string() || value->as_string()->size() != 10) return std::nullopt;
  auto day = parse_day(*value->as_string());
  if (!day) return std::nullopt;
  return *day;
}

// A JSON integer (not a real) that fits the signed 64-bit range.
std::optional<std::int64_t> json_integer(const json::JsonValue* value) {
  // A value of kind real gives none even when it is a whole number.
  if (value == nullptr || value->kind() == json::JsonValue::Kind::real) return std::nullopt;
  return value->as_i64();
}

// This computer's day at the instant: the last day that takes a reading is the day after it.
chr::year_month_day local_date_of(std::int64_t ms) {
  std::int64_t seconds = ms / 1000;
  // Division truncates toward zero, so instants before 1970 need rounding down: -1 ms gives 0 with
  // remainder -1 and becomes second -1. Without this step it would count as second 0, which can
  // fall on the next day.
  if (ms % 1000 < 0) --seconds;
  return local_calendar_date(chr::sys_seconds{chr::seconds{seconds}});
}

}  // namespace

json::JsonObject strip_value_placement_members(const json::JsonObject& object) {
  return without_members(object, {"same_as", "conflict", "placement", "session_id"});
}

// Both the facts check and the confirm check refuse names they don't list, so a group that still
// carries these ids would end as field_not_allowed.
json::JsonObject strip_entry_person_members(const json::JsonObject& object) {
  return without_members(object, {"confirmed_by_user_id", "entered_by_user_id", "entered_device_id"});
}

TrackLogChecked<std::string> validate_track_log_person_name(std::string_view name) {
  const std::string_view trimmed = trim_white_space(name);
  // The limit counts code points, not bytes, and is applied after trimming: 100 two-byte letters
  // with a space at each end pass.
  const std::u32string points = to_code_points(trimmed);
  // Bars the control ranges U+0000 to U+001F and U+007F to U+009F, so a tab or line break inside
  // the name refuses it.
  const bool allowed = std::ranges::none_of(points, [](char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); });
  if (points.empty() || points.size() > 100 || !allowed) return std::unexpected(refuse(TrackLogCode::name_invalid));
  return std::string(trimmed);
}

TrackLogChecked<std::string> validate_track_log_person_role(std::string_view role) {
  // The match is exact, with no trimming or case folding: "Driver" is refused.
  if (role == "driver" || role == "mechanic" || role == "other") return std::string(role);
  return std::unexpected(refuse(TrackLogCode::role_invalid));
}

TrackLogChecked<TrackLogPerson> check_track_log_person(std::string_view name, std::string_view role) {
  auto checked_name = validate_track_log_person_name(name);
  if (!checked_name) return std::unexpected(checked_name.error());
  auto checked_role = validate_track_log_person_role(role);
  if (!checked_role) return std::unexpected(checked_role.error());
  return TrackLogPerson{std::move(*checked_name), std::move(*checked_role)};
}

bool is_valid_track_log_day(std::string_view day) {
  if (day.size() != 10) return false;
  auto parsed = parse_day(day);
  // There is no upper bound here; the limit of tomorrow belongs to parse_track_log_facts, which
  // knows the current time.
  return parsed && chr::sys_days{*parsed} >= chr::sys_days{kFirstDay};
}

// A positive offset moves the start earlier. For 2020-01-01 at 60 minutes, UTC midnight is
// 1,577,836,800,000 and the result is 1,577,833,200,000, which is 23:00 UTC on the day before.
std::int64_t track_log_day_start_ms(chr::year_month_day day, std::int64_t offset_minutes) {
  const std::int64_t midnight =
      numeric::saturating_mul(chr::sys_days{day}.time_since_epoch().count(), kDayMs);
  return numeric::saturating_sub(midnight, numeric::saturating_mul(offset_minutes, 60'000));
}

std::optional<std::pair<std::int64_t, std::int64_t>> track_log_day_window(const json::JsonObject& facts) {
  const auto day = ten_character_day(facts.find("day"));
  if (!day) return std::nullopt;
  const std::int64_t offset = json_integer(facts.find("utc_offset_minutes")).value_or(0);
  const std::int64_t start = track_log_day_start_ms(*day, offset);
  // The offset is fixed for the reading, so the window is one kDayMs long on every date.
  return std::pair{start, numeric::saturating_add(start, kDayMs)};
}

std::optional<std::int64_t> json_rfc3339_to_unix_ms(const json::JsonValue* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return parse_rfc3339_to_unix_ms(*value->as_string());
}

std::optional<std::string> format_unix_ms_utc(std::int64_t ms) {
  // An input of 0 is exempt from the test below because the epoch text is then the right answer.
  std::string text = format_millis_rfc3339(ms);
  // The writer answers instants it cannot write with the epoch itself.
  if (ms != 0 && text == "1970-01-01T00:00:00.000Z") return std::nullopt;
  return text;
}

// Day and offset are settled before entered_at because its lower bound is computed from both. The
// output is built only after the last test, so a refusal never leaves a partial object.
TrackLogChecked<json::JsonObject> parse_track_log_facts(const json::JsonObject& facts, std::int64_t now_ms) {
  for (const auto& [name, value] : facts) {
    if (std::ranges::find(kFactNames, name) == kFactNames.end()) {
      return std::unexpected(refuse(TrackLogCode::field_not_allowed));
    }
  }

  const auto day = ten_character_day(facts.find("day"));
  // With a local date of 5 March, a reading for 6 March passes and one for 7 March is refused.
  const auto tomorrow = chr::sys_days{local_date_of(now_ms)} + chr::days{1};
  if (!day || chr::sys_days{*day} < chr::sys_days{kFirstDay} || chr::sys_days{*day} > tomorrow) {
    return std::unexpected(refuse(TrackLogCode::day_invalid));
  }

  const auto offset = json_integer(facts.find("utc_offset_minutes"));
  // Minutes from UTC-12:00 to UTC+14:00. A missing offset is refused here, while
  // track_log_day_window reads it as 0.
  if (!offset || *offset < -720 || *offset > 840) return std::unexpected(refuse(TrackLogCode::offset_invalid));

  const json::JsonValue* way_in = facts.find("way_in");
  if (way_in == nullptr || way_in->as_string() == nullptr || *way_in->as_string() != "typed") {
    return std::unexpected(refuse(TrackLogCode::way_in_invalid));
  }

  const auto entered = json_rfc3339_to_unix_ms(facts.find("entered_at"));
  // For 2024-05-10 at offset 120 the day starts at 22:00 UTC on 9 May, so the earliest entry time
  // is 10:00 UTC on 9 May. The upper limit follows now_ms and not the day, so a reading may be
  // entered long after its day.
  const std::int64_t earliest = numeric::saturating_sub(track_log_day_start_ms(*day, *offset), kHalfDayMs);
  // Stays empty when the time is missing, out of range or cannot be written, so one test below
  // covers all three.
  std::optional<std::string> entered_text;
  if (entered && *entered >= earliest && *entered <= numeric::saturating_add(now_ms, kDayMs)) {
    entered_text = format_unix_ms_utc(*entered);
  }
  if (!entered_text) return std::unexpected(refuse(TrackLogCode::entered_at_invalid));

  const json::JsonValue* name = facts.find("entered_by_name");
  if (name == nullptr || !name->is_string()) return std::unexpected(refuse(TrackLogCode::name_invalid));
  auto checked_name = validate_track_log_person_name(*name->as_string());
  if (!checked_name) return std::unexpected(checked_name.error());

  const json::JsonValue* role = facts.find("entered_by_role");
  if (role == nullptr || !role->is_string()) return std::unexpected(refuse(TrackLogCode::role_invalid));
  auto checked_role = validate_track_log_person_role(*role->as_string());
  if (!checked_role) return std::unexpected(checked_role.error());

  const json::JsonValue* clock_source = facts.find("clock_source");
  // An absent clock_source passes, but an explicit null does not, unlike the four members tested
  // below, where null equals absent.
  const bool phone = clock_source == nullptr ||
                     (clock_source->as_string() != nullptr && *clock_source->as_string() == "phone");
  if (!absent_or_null(facts, "read_by") || !absent_or_null(facts, "picture_time") ||
      !absent_or_null(facts, "device_clock") || !absent_or_null(facts, "device_memory") || !phone) {
    return std::unexpected(refuse(TrackLogCode::typed_fields));
  }

  // Every member is written even when the input left it out, so an absent member and an explicit
  // null end as the same canonical facts.
  json::JsonObject out;
  out.insert_or_assign("day", *facts.find("day"));
  out.insert_or_assign("utc_offset_minutes", *offset);
  out.insert_or_assign("way_in", "typed");
  out.insert_or_assign("read_by", nullptr);
  out.insert_or_assign("entered_at", std::move(*entered_text));
  out.insert_or_assign("picture_time", nullptr);
  out.insert_or_assign("device_clock", nullptr);
  out.insert_or_assign("clock_source", "phone");
  out.insert_or_assign("device_memory", nullptr);
  out.insert_or_assign("entered_by_name", std::move(*checked_name));
  out.insert_or_assign("entered_by_role", std::move(*checked_role));
  // The input's read_values is not examined in this function; parse_track_log_entry_create refuses
  // a list that isn't empty.
  out.insert_or_assign("read_values", json::JsonArray{});
  return out;
}

TrackLogChecked<json::JsonValue> check_track_log_time_group(const json::JsonValue& time,
                                                            const json::JsonObject& facts) {
  if (!time.is_null() && !time.is_object()) return std::unexpected(refuse(TrackLogCode::group_invalid));
  // Null here means the group is JSON null, which is handled like an object without a person_time.
  const json::JsonObject* object = time.as_object();
  if (object != nullptr && !only_members(*object, {"person_time", "spoken_time"})) {
    return std::unexpected(refuse(TrackLogCode::field_not_allowed));
  }
  const auto window = track_log_day_window(facts);
  // Half a day of slack on each side, ends included: for 2024-05-10 at offset 0, from 12:00 UTC on
  // 9 May to 12:00 UTC on 11 May. Without a window nothing is within.
  const auto within = [&](std::int64_t t) {
    return window && t >= numeric::saturating_sub(window->first, kHalfDayMs) &&
           t <= numeric::saturating_add(window->second, kHalfDayMs);
  };

  if (object != nullptr && !absent_or_null(*object, "person_time")) {
    const auto t = json_rfc3339_to_unix_ms(object->find("person_time"));
    std::optional<std::string> text;
    if (t && within(*t)) text = format_unix_ms_utc(*t);
    if (!text) return std::unexpected(refuse(TrackLogCode::person_time_invalid));
    json::JsonObject out;
    out.insert_or_assign("person_time", std::move(*text));
    // A spoken_time in the input is dropped without a refusal here, so callers have to turn away a
    // non-null one first, as both parsers in track_log_parse.cpp do.
    out.insert_or_assign("spoken_time", nullptr);
    return json::JsonValue(std::move(out));
  }

  const auto entered = json_rfc3339_to_unix_ms(facts.find("entered_at"));
  // With no time given by the person, the entry time has to lie near the day. A reading for 10 May
  // at offset 0 entered on 12 May needs a person_time. Facts lacking a usable day or entry time
  // skip this test.
  if (window && entered && !within(*entered)) return std::unexpected(refuse(TrackLogCode::person_time_required));
  return json::JsonValue();
}

TrackLogChecked<json::JsonObject> check_track_log_confirm_group(const json::JsonValue& confirm,
                                                                const json::JsonObject& facts,
                                                                std::int64_t now_ms) {
  // Null gets its own code, separate from the group_invalid given for a value of the wrong kind.
  if (confirm.is_null()) return std::unexpected(refuse(TrackLogCode::confirm_invalid));
  const json::JsonObject* object = confirm.as_object();
  if (object == nullptr) return std::unexpected(refuse(TrackLogCode::group_invalid));
  if (!only_members(*object, {"confirmed_at", "confirmed_by_name", "confirmed_by_role"})) {
    return std::unexpected(refuse(TrackLogCode::field_not_allowed));
  }
  const auto t = json_rfc3339_to_unix_ms(object->find("confirmed_at"));
  if (!t || *t > numeric::saturating_add(now_ms, kDayMs))
    return std::unexpected(refuse(TrackLogCode::confirm_invalid));
  const auto entered = json_rfc3339_to_unix_ms(facts.find("entered_at"));
  // A confirmation at the very instant of entry passes. If the facts hold no readable entered_at,
  // only the upper limit applies.
  if (entered && *t < *entered) return std::unexpected(refuse(TrackLogCode::confirm_invalid));

  const json::JsonValue* name = object->find("confirmed_by_name");
  // A missing name is a fault of the group, while a name of the wrong kind, null included, is a
  // fault of the name. The role below follows the same split.
  if (name == nullptr) return std::unexpected(refuse(TrackLogCode::confirm_invalid));
  if (!name->is_string()) return std::unexpected(refuse(TrackLogCode::name_invalid));
  auto checked_name = validate_track_log_person_name(*name->as_string());
  if (!checked_name) return std::unexpected(checked_name.error());

  const json::JsonValue* role = object->find("confirmed_by_role");
  if (role == nullptr) return std::unexpected(refuse(TrackLogCode::confirm_invalid));
  if (!role->is_string()) return std::unexpected(refuse(TrackLogCode::role_invalid));
  auto checked_role = validate_track_log_person_role(*role->as_string());
  if (!checked_role) return std::unexpected(checked_role.error());

  auto text = format_unix_ms_utc(*t);
  if (!text) return std::unexpected(refuse(TrackLogCode::confirm_invalid));
  json::JsonObject out;
  out.insert_or_assign("confirmed_at", std::move(*text));
  out.insert_or_assign("confirmed_by_name", std::move(*checked_name));
  out.insert_or_assign("confirmed_by_role", std::move(*checked_role));
  return out;
}

TrackLogChecked<json::JsonValue> check_track_log_tag_group(const json::JsonValue& tag) {
  if (tag.is_null()) return json::JsonValue();
  const json::JsonObject* object = tag.as_object();
  if (object == nullptr) return std::unexpected(refuse(TrackLogCode::group_invalid));
  if (!only_members(*object, {"note_for", "tag"})) return std::unexpected(refuse(TrackLogCode::field_not_allowed));
  // An object without a note_for, even an empty one, collapses to null, so "no tag" has a single
  // canonical form.
  if (absent_or_null(*object, "note_for")) return json::JsonValue();
  const std::string* note_for = object->find("note_for")->as_string();
  if (note_for == nullptr || *note_for != "next_session") return std::unexpected(refuse(TrackLogCode::tag_invalid));
  json::JsonObject out;
  out.insert_or_assign("note_for", "next_session");
  // Written as null whatever the input held; the parsers answer a non-null tag with
  // NeedsNewerRelease before this check runs.
  out.insert_or_assign("tag", nullptr);
  return json::JsonValue(std::move(out));
}

}  // namespace corvale_core
