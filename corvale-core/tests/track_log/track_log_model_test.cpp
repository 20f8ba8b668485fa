/*
 * Checks the rules of the track log without a database: refusal codes, facts, groups, values,
 * whole entries, single edits, edit hashes and the order of readings. The parsers take JSON and a
 * current time as arguments and return either a canonical form or the first broken rule, so most
 * tests pair an input with the canonical text or refusal code it must give. The last allowed day
 * also depends on the time zone of the computer, which LocalZone sets for the tests that rely on
 * it. Limits are tested from both sides, often one millisecond, character or reading apart.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"
#include "base/time_text.hpp"
#include "testkit/record_checks.hpp"
#include "track_log.hpp"
#include "track_log_parse.hpp"
#include "track_log_readings.hpp"
#include "track_log_refusals.hpp"
#include "track_log_values.hpp"

namespace corvale_core {
namespace {

using corvale_core::record_checks::json_value;

json::JsonObject obj(std::string_view text) { return *json_value(text).as_object(); }
std::int64_t ms(std::string_view text) { return *parse_rfc3339_to_unix_ms(text); }
std::string text(const json::JsonValue& value) { return json::write_value(value); }

// Noon UTC, so the day after is within reach by the 24-hour limit on entered_at as well as by the
// limit on the day.
const std::int64_t kNow = ms("2024-06-01T12:00:00Z");

// The name has blanks around it and the time carries an offset of two hours, so the canonical form
// shows both the trimming and the change to UTC.
constexpr std::string_view kFacts =
    R"({"day":"2024-06-01","utc_offset_minutes":120,"way_in":"typed","entered_at":"2024-06-01T10:00:00+02:00",)"
    R"("entered_by_name":"  Ana  ","entered_by_role":"mechanic"})";

// This computer's zone set to `zone` (the TZ variable) while the value lives.
class LocalZone {
 public:
  // Saves the old value as a copy, because the text behind getenv may change with the next setenv.
  // tzset makes the C library read TZ again.
  explicit LocalZone(const char* zone) {
    if (const char* was = std::getenv("TZ")) before_ = was;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // A variable that was not set before is removed rather than left empty, as an empty TZ is itself
  // a setting. The zone is process-wide, so later tests rely on this.
  ~LocalZone() {
    if (before_) ::setenv("TZ", before_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  // A copy would restore the zone a second time, at a moment nobody expects.
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  std::optional<std::string> before_;
};

// The facts with one member replaced (or removed when `value` is empty).
json::JsonObject facts_with(std::string_view member, std::string_view value) {
  json::JsonObject facts = obj(kFacts);
  // The empty text means removal; a JSON null is passed as the word null and is stored as a
  // member.
  if (value.empty()) {
    facts.erase(member);
  } else {
    facts.insert_or_assign(std::string(member), json_value(value));
  }
  return facts;
}

// Turns both results into one text, so a table can hold accepted next to the refusal codes.
std::string_view code_of(const TrackLogChecked<json::JsonObject>& checked) {
  return checked ? "accepted" : checked.error().code;
}

TEST(TrackLogRefusals, EveryCodeHasItsSentence) {
  // The rows stand in the order of TrackLogCode, because the loop below casts the row index to
  // that type. A new code must be added here at the same place.
  const std::vector<std::pair<std::string_view, std::string_view>> table{
      {"group_invalid", "This value is not valid for this part of a reading."},
      {"facts_fixed", "This part of a reading does not change."},
      {"field_not_allowed", "This part of a reading holds a field that it does not take."},
      {"day_invalid", "The day is not valid."},
      {"offset_invalid", "This time zone is not valid."},
      {"way_in_invalid", "This way of entering a reading is not valid."},
      {"entered_at_invalid", "The time of this reading is not valid."},
      {"name_invalid", "A name has 1 to 100 characters and no control character."},
      {"role_invalid", "This role is not valid."},
      {"typed_fields", "A typed reading has no values as read and no clock of a device."},
      {"person_time_invalid", "This time lies outside the day of the reading."},
      {"person_time_required", "Set the time of this reading."},
      {"confirm_invalid", "The confirmation of this reading is not valid."},
      {"tag_invalid", "This mark of a note is not valid."},
      {"values_empty", "A reading needs at least one value."},
      {"too_many_values", "A reading holds at most 64 values."},
      {"value_id_missing", "Every value needs an id and a measure."},
      {"value_id_repeated", "Two values of a reading have the same id."},
      {"note_second", "A reading holds at most one note."},
      {"measure_repeated", "A reading holds at most one value per measure, corner and point."},
      {"measure_unknown", "This measure is not valid."},
      {"corner_invalid", "This corner is not valid for this measure."},
      {"point_invalid", "This point is not valid for this measure."},
      {"value_required", "This measure needs a number and a unit."},
      {"value_invalid", "A value is a finite number with at most 3 decimals."},
      {"unit_invalid", "This unit is not valid for this measure."},
      {"out_of_bounds", "This value is outside the limits of its measure."},
      {"mixture_invalid", "This mixture is not valid."},
      {"marks_invalid", "A mark is not valid or appears twice."},
      {"rating_empty", "A spark plug rating needs a mixture or a mark."},
      {"note_empty", "A note needs a text."},
      {"text_too_long", "A text has at most 4000 characters."},
      {"text_invalid", "The note holds a character that cannot be saved."},
      {"edit_too_large", "This change is too large."},
      {"day_full", "A day holds at most 2000 readings."},
  };
  // Must hold before the loop: it keeps each cast index a real code and fails when a code is added
  // without its row.
  ASSERT_EQ(table.size(), kTrackLogCodeCount);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto [code, sentence] = table[i];
    // The lookup by number and the lookup by text must lead to the same code and sentence.
    EXPECT_EQ(track_log_refusal_for_code(static_cast<TrackLogCode>(i)), (TrackLogRefusal{code, sentence})) << code;
    EXPECT_EQ(track_log_refusal_for_code(code), (TrackLogRefusal{code, sentence})) << code;
  }
  // Code texts are matched by exact case, and an unknown text gives an empty result.
  EXPECT_FALSE(track_log_refusal_for_code(std::string_view("Day_full")));
}

TEST(TrackLogFacts, CanonicalFormHoldsAllTwelveMembers) {
  json::JsonObject facts = obj(kFacts);
  // A null is allowed for a member that a typed reading does not use; the result is the same as
  // leaving it out.
  facts.insert_or_assign("read_by", nullptr);
  auto canonical = parse_track_log_facts(facts, kNow);
  ASSERT_TRUE(canonical) << canonical.error().code;
  // 10:00 at +02:00 is written as 08:00 UTC with milliseconds. Members that were not given appear
  // with their defaults, so two equal readings have equal texts.
  EXPECT_EQ(text(*canonical),
            R"({"clock_source":"phone","day":"2024-06-01","device_clock":null,"device_memory":null,)"
            R"("entered_at":"2024-06-01T08:00:00.000Z","entered_by_name":"Ana","entered_by_role":"mechanic",)"
            R"("picture_time":null,"read_by":null,"read_values":[],"utc_offset_minutes":120,"way_in":"typed"})");
}

TEST(TrackLogFacts, FirstBrokenRuleDecides) {
  // The cases' days are those of a computer on UTC.
  const LocalZone utc("UTC");
  // In UTC this is still 31 December, so 1 January is the last day allowed and 2 January is
  // refused, across the change of year.
  const std::int64_t new_year_eve = ms("2024-12-31T23:00:00Z");
  struct Case {
    std::string member, value, code;
    std::int64_t now = kNow;
  };
  // Each case breaks one rule of otherwise valid facts. The offset 60.0 is refused although it is
  // a whole number, as it must be written as an integer. With the offset of 120 the local day
  // starts at 22:00 UTC on 31 May; twelve hours before that is 10:00, so 09:59:59.999 is one
  // millisecond too early.
  const std::vector<Case> cases{
      {"extra", "1", "field_not_allowed"},
      {"day", R"("2019-12-31")", "day_invalid"},
      {"day", R"("2020-1-01")", "day_invalid"},
      {"day", "", "day_invalid"},
      {"day", R"("2024-06-03")", "day_invalid"},
      {"day", R"("2025-01-02")", "day_invalid", new_year_eve},
      {"utc_offset_minutes", "841", "offset_invalid"},
      {"utc_offset_minutes", "-721", "offset_invalid"},
      {"utc_offset_minutes", "60.0", "offset_invalid"},
      {"way_in", R"("Typed")", "way_in_invalid"},
      {"way_in", "", "way_in_invalid"},
      {"entered_at", R"("2024-06-02T12:00:00.001Z")", "entered_at_invalid"},
      {"entered_at", R"("2024-05-31T09:59:59.999Z")", "entered_at_invalid"},
      {"entered_at", R"("yesterday")", "entered_at_invalid"},
      {"entered_by_name", R"("   ")", "name_invalid"},
      {"entered_by_name", R"("a\tb")", "name_invalid"},
      {"entered_by_name", "7", "name_invalid"},
      {"entered_by_role", R"("Driver")", "role_invalid"},
      {"clock_source", "null", "typed_fields"},
      {"clock_source", R"("device")", "typed_fields"},
      {"device_memory", "3", "typed_fields"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(code_of(parse_track_log_facts(facts_with(c.member, c.value), c.now)), c.code) << c.member << c.value;
  }
  // The same limits from the allowed side: the offsets 840 and -720, the first day, the day after
  // today, and both ends of the range for entered_at.
  const std::vector<Case> accepted{
      {"utc_offset_minutes", "840", ""},
      {"utc_offset_minutes", "-720", ""},
      {"day", R"("2020-01-01")", ""},
      {"day", R"("2025-01-01")", "", new_year_eve},
      {"entered_at", R"("2024-06-02T12:00:00Z")", ""},  // now + 24 hours
      {"entered_at", R"("2024-05-31T10:00:00Z")", ""},  // local midnight less 12 hours
      {"entered_by_name", '"' + std::string(100, 'x') + '"', ""},
      {"clock_source", R"("phone")", ""},
  };
  for (const Case& c : accepted) {
    json::JsonObject facts = facts_with(c.member, c.value);
    // The entry time must move along with the day. For 1 January 2025 at +02:00 the earliest time
    // is 10:00 UTC on 31 December, so the entry time of June would be refused before the day limit
    // was shown to hold.
    if (c.member == "day") facts.insert_or_assign("entered_at", c.now == kNow ? "2019-12-31T22:00:00Z" : "2024-12-31T20:00:00Z");
    EXPECT_EQ(code_of(parse_track_log_facts(facts, c.now)), "accepted") << c.member << c.value;
  }
  // One character above the 100 accepted in the table.
  EXPECT_EQ(code_of(parse_track_log_facts(facts_with("entered_by_name", '"' + std::string(101, 'x') + '"'), kNow)),
            "name_invalid");
}

// The last day that takes a reading is the day after this computer's own: at UTC+14 in the
// afternoon that is two days after the UTC day, at UTC-11 in the evening it is the UTC day.
TEST(TrackLogFacts, TheLastDayIsTheDayAfterThisComputersDay) {
  struct Case {
    const char* zone;
    std::string_view now, day;
    int offset;
    std::string_view code;
  };
  // Both sides of the limit for each zone. The offset in the facts matches the zone, but the zone
  // of the computer is what decides the last day.
  const std::vector<Case> cases{
      {"Pacific/Kiritimati", "2026-06-01T23:00:00Z", "2026-06-03", 840, "accepted"},  // 13:00 on 2 June there
      {"Pacific/Kiritimati", "2026-06-01T23:00:00Z", "2026-06-04", 840, "day_invalid"},
      {"Pacific/Pago_Pago", "2026-06-02T08:00:00Z", "2026-06-02", -660, "accepted"},  // 21:00 on 1 June there
      {"Pacific/Pago_Pago", "2026-06-02T08:00:00Z", "2026-06-03", -660, "day_invalid"},
      {"UTC", "2026-06-01T23:00:00Z", "2026-06-02", 0, "accepted"},
      {"UTC", "2026-06-01T23:00:00Z", "2026-06-03", 0, "day_invalid"},
  };
  for (const Case& c : cases) {
    // Lives for one pass of the loop, so the old zone is back before the next case sets its own.
    const LocalZone zone(c.zone);
    json::JsonObject facts = facts_with("day", '"' + std::string(c.day) + '"');
    facts.insert_or_assign("utc_offset_minutes", json_value(std::to_string(c.offset)));
    // The entry time is now itself, which lies in the range for each accepted day, so the day is
    // the one rule that can fail. For 3 June at +14:00 the range opens at 22:00 UTC on 1 June, an
    // hour before now.
    facts.insert_or_assign("entered_at", json_value('"' + std::string(c.now) + '"'));
    EXPECT_EQ(code_of(parse_track_log_facts(facts, ms(c.now))), c.code) << c.zone << " " << c.day;
  }
}

TEST(TrackLogPersons, NameAndRole) {
  EXPECT_EQ(check_track_log_person("  Jörg ", "driver"), (TrackLogPerson{"Jörg", "driver"}));
  // Both name and role are wrong here; the name is checked first and decides.
  EXPECT_EQ(check_track_log_person("", "boss").error().code, "name_invalid");
  EXPECT_EQ(check_track_log_person("Ana", "boss").error().code, "role_invalid");
  // The literal is in two parts because b is a hex digit and would otherwise be read as part of
  // the escape before it.
  EXPECT_EQ(validate_track_log_person_name("a\xC2\x85" "b").error().code, "name_invalid");  // U+0085
  // The trailing blank is trimmed, which leaves 100 letters and one accented letter: 101
  // characters.
  EXPECT_TRUE(validate_track_log_person_name(std::string(100, 'x') + "\xC3\xA9 ").error().code == "name_invalid");
}

TEST(TrackLogGroups, TimeConfirmAndTag) {
  // The group checks compare with the day, offset and entry time of parsed facts, so they are
  // given the canonical form.
  const json::JsonObject facts = *parse_track_log_facts(obj(kFacts), kNow);
  // time
  EXPECT_EQ(text(*check_track_log_time_group(json_value(R"({"person_time":null})"), facts)), "null");
  // The time comes back in UTC, and spoken_time is added as null.
  EXPECT_EQ(
      text(*check_track_log_time_group(json_value(R"({"person_time":"2024-06-01T09:30:00+02:00"})"), facts)),
      R"({"person_time":"2024-06-01T07:30:00.000Z","spoken_time":null})");
  // The local day ends at 22:00 UTC on 1 June and twelve hours are allowed after it, up to 10:00
  // on 2 June. This time is one millisecond later.
  EXPECT_EQ(check_track_log_time_group(json_value(R"({"person_time":"2024-06-02T10:00:00.001Z"})"), facts)
                .error()
                .code,
            "person_time_invalid");
  // A value of the wrong JSON type is refused as a group, before its members are looked at.
  EXPECT_EQ(check_track_log_time_group(json_value("[]"), facts).error().code, "group_invalid");
  EXPECT_EQ(check_track_log_time_group(json_value(R"({"when":1})"), facts).error().code, "field_not_allowed");
  json::JsonObject late = facts;
  late.insert_or_assign("entered_at", "2024-06-02T11:00:00.000Z");  // 13 hours after the local day
  // An entry time this far outside the day cannot serve as the time of the reading, so a null time
  // group, which is fine for the usual facts, is refused here.
  EXPECT_EQ(check_track_log_time_group(nullptr, late).error().code, "person_time_required");

  // confirm
  const auto confirm = [&](std::string_view value) {
    // The facts supply the entry time, the earliest moment at which a reading can be confirmed.
    return check_track_log_confirm_group(json_value(value), facts, kNow);
  };
  // Confirmed at 08:00 UTC, the same moment as the entry, which is still allowed; the case below
  // with 07:59:59.999 is not.
  EXPECT_EQ(text(*confirm(R"({"confirmed_at":"2024-06-01T08:00:00Z","confirmed_by_name":" Bo ","confirmed_by_role":"driver"})")),
            R"({"confirmed_at":"2024-06-01T08:00:00.000Z","confirmed_by_name":"Bo","confirmed_by_role":"driver"})");
  // A missing confirmation, as null or as an empty object, is confirm_invalid; a text in its place
  // is group_invalid.
  EXPECT_EQ(code_of(confirm("null")), "confirm_invalid");
  EXPECT_EQ(code_of(confirm("{}")), "confirm_invalid");
  EXPECT_EQ(code_of(confirm(R"("x")")), "group_invalid");
  EXPECT_EQ(code_of(confirm(R"({"confirmed_at":"2024-06-01T07:59:59.999Z","confirmed_by_name":"Bo","confirmed_by_role":"driver"})")),
            "confirm_invalid");
  // A name of the wrong type gets the code for names, while the missing role in the next case
  // counts against the confirmation as a whole.
  EXPECT_EQ(code_of(confirm(R"({"confirmed_at":"2024-06-01T09:00:00Z","confirmed_by_name":5,"confirmed_by_role":"driver"})")),
            "name_invalid");
  EXPECT_EQ(code_of(confirm(R"({"confirmed_at":"2024-06-01T09:00:00Z","confirmed_by_name":"Bo"})")), "confirm_invalid");
  // Name and role are missing too, but the unknown field is found first.
  EXPECT_EQ(code_of(confirm(R"({"confirmed_at":"2024-06-01T09:00:00Z","x":1})")), "field_not_allowed");

  // tag
  EXPECT_EQ(text(*check_track_log_tag_group(json_value(R"({"note_for":null,"tag":null})"))), "null");
  // An empty object and one with just null members both reduce to null, so no mark has a single
  // form in storage.
  EXPECT_EQ(text(*check_track_log_tag_group(json_value("{}"))), "null");
  EXPECT_EQ(text(*check_track_log_tag_group(json_value(R"({"note_for":"next_session"})"))),
            R"({"note_for":"next_session","tag":null})");
  EXPECT_EQ(check_track_log_tag_group(json_value(R"({"note_for":"Next_session"})")).error().code,
            "tag_invalid");
  EXPECT_EQ(check_track_log_tag_group(json_value("3")).error().code, "group_invalid");
}

TEST(TrackLogDays, DayRulesAndWindow) {
  EXPECT_TRUE(is_valid_track_log_day("2020-01-01"));
  EXPECT_FALSE(is_valid_track_log_day("2019-12-31"));
  // The shape is right but the date does not exist, so the calendar is checked as well as the
  // pattern.
  EXPECT_FALSE(is_valid_track_log_day("2020-02-30"));
  const auto window = track_log_day_window(obj(R"({"day":"2024-06-01","utc_offset_minutes":120})"));
  ASSERT_TRUE(window);
  // Midnight at two hours ahead of UTC is 22:00 UTC on the day before; the window ends 24 hours
  // later.
  EXPECT_EQ(window->first, ms("2024-05-31T22:00:00Z"));
  EXPECT_EQ(window->second, ms("2024-06-01T22:00:00Z"));
  // An offset that is not a whole number counts as 0 here, so the window starts at midnight UTC
  // instead of being absent.
  EXPECT_EQ(track_log_day_window(obj(R"({"day":"2024-06-01","utc_offset_minutes":1.5})"))->first,
            ms("2024-06-01T00:00:00Z"));
  EXPECT_FALSE(track_log_day_window(obj(R"({"day":"2024-6-1"})")));
  EXPECT_EQ(format_unix_ms_utc(0), "1970-01-01T00:00:00.000Z");
  // The largest 64-bit time lies beyond what can be written as a date, and the result is empty
  // rather than a wrapped value.
  EXPECT_FALSE(format_unix_ms_utc(INT64_MAX));
}

// A value object with the given members added to a fresh id.
json::JsonObject value(std::string_view members, std::string_view id = "5f0c2a1e-3b4d-4c6e-8f7a-9b0c1d2e3f40") {
  // The default id is the same on each call, so arrays of several values must pass their own ids
  // to stay clear of the rule on repeated ones.
  return obj(std::string(R"({"id":")") + std::string(id) + "\"," + std::string(members) + "}");
}

TEST(TrackLogValues, EighteenMeasures) {
  const auto measures = track_log_measures();
  // Must hold before the loop, which uses one index for both the table and the measures. The order
  // is therefore checked too.
  ASSERT_EQ(measures.size(), 18u);
  struct Row {
    std::string_view name;
    TrackLogMeasureKind kind;
    std::string_view units;  // "unit:min..max" joined by blanks
    bool corner, point;
  };
  using K = TrackLogMeasureKind;
  // Bounds belong to the unit, not to the measure: pressure runs to 10 in bar but to 145 in psi.
  // Corner and point say whether a value has to name one; the two pressures take a corner without
  // a point.
  const std::vector<Row> table{
      {"air_temp", K::number, "c:-30..200", false, false},
      {"track_temp", K::number, "c:-30..200", false, false},
      {"humidity", K::number, "percent:0..100", false, false},
      {"pressure_cold", K::number, "bar:0..10 psi:0..145", true, false},
      {"pressure_hot", K::number, "bar:0..10 psi:0..145", true, false},
      {"tyre_temp_cold", K::number, "c:-30..200", true, true},
      {"tyre_temp_hot", K::number, "c:-30..200", true, true},
      {"front_track_width", K::fixed_number, "mm:0..2000", false, false},
      {"rear_track_width", K::fixed_number, "mm:0..2000", false, false},
      {"camber_fl", K::fixed_number, "deg:-30..30", false, false},
      {"camber_fr", K::fixed_number, "deg:-30..30", false, false},
      {"caster_fl", K::fixed_number, "deg:-30..30", false, false},
      {"caster_fr", K::fixed_number, "deg:-30..30", false, false},
      {"toe_front", K::fixed_number, "mm:-50..50", false, false},
      {"ride_height_front", K::fixed_number, "mm:0..2000", false, false},
      {"ride_height_rear", K::fixed_number, "mm:0..2000", false, false},
      {"spark_plug", K::spark_plug, "", false, false},
      {"note", K::note, "", false, false},
  };
  for (std::size_t i = 0; i < table.size(); ++i) {
    const TrackLogMeasure& m = measures[i];
    std::string units;
    for (const auto& u : m.units) {
      if (!units.empty()) units += ' ';
      // The cast drops decimals, which is harmless as long as the bounds are whole numbers, and
      // keeps the expected text short.
      units += std::string(u.unit) + ":" + std::to_string(static_cast<int>(u.min)) + ".." +
               std::to_string(static_cast<int>(u.max));
    }
    EXPECT_EQ(m.name, table[i].name);
    EXPECT_EQ(m.kind, table[i].kind) << m.name;
    EXPECT_EQ(units, table[i].units) << m.name;
    EXPECT_EQ(m.corner, table[i].corner) << m.name;
    EXPECT_EQ(m.point, table[i].point) << m.name;
  }
}

TEST(TrackLogValues, OneValueByRule) {
  // The pressure of 12 passes in psi although it would exceed the limit in bar. The camber of
  // -30.001 has three decimals and so fails on the bounds, while 1.2345 fails on its decimals
  // though it is within them. A null member that a measure does not use is accepted, as with the
  // unit of a note; a filled one is not.
  const std::vector<std::pair<std::string_view, std::string_view>> cases{
      {R"("measure":"pressure_cold","corner":"fl","value":0.8,"unit":"bar")", "accepted"},
      {R"("measure":"pressure_cold","corner":"fl","value":12,"unit":"psi")", "accepted"},
      {R"("measure":"pressure_cold","corner":"fl","value":12,"unit":"kpa")", "unit_invalid"},
      {R"("measure":"pressure_cold","corner":"fl","value":10.5,"unit":"bar")", "out_of_bounds"},
      {R"("measure":"pressure_cold","value":1,"unit":"bar")", "corner_invalid"},
      {R"("measure":"pressure_cold","corner":"fl","point":"inner","value":1,"unit":"bar")", "point_invalid"},
      {R"("measure":"tyre_temp_hot","corner":"rr","value":60,"unit":"c")", "point_invalid"},
      {R"("measure":"air_temp","corner":"fl","value":20,"unit":"c")", "corner_invalid"},
      {R"("measure":"camber_fl","value":-30,"unit":"deg")", "accepted"},
      {R"("measure":"camber_fl","value":30,"unit":"deg")", "accepted"},
      {R"("measure":"camber_fl","value":-30.001,"unit":"deg")", "out_of_bounds"},
      {R"("measure":"camber_fl","value":1.2345,"unit":"deg")", "value_invalid"},
      {R"("measure":"toe_front","value":1,"unit":"deg")", "unit_invalid"},
      {R"("measure":"air_temp","unit":"c")", "value_required"},
      {R"("measure":"air_temp","value":20)", "value_required"},
      {R"("measure":"air_temp","value":20,"unit":7)", "unit_invalid"},
      {R"("measure":"air_temp","value":20,"unit":"c","text_value":"x")", "field_not_allowed"},
      {R"("measure":"air_temp","value":20,"unit":"c","colour":"x")", "field_not_allowed"},
      {R"("measure":"air_temp","value":20,"unit":"c","same_as":"x")", "accepted"},
      {R"("measure":"tyre_set","value":1)", "measure_unknown"},
      {R"("measure":"custom:")", "measure_unknown"},
      {R"("measure":3)", "value_id_missing"},
      {R"("measure":"spark_plug","text_value":"lean")", "accepted"},
      {R"("measure":"spark_plug","marks":["wet","wet"])", "marks_invalid"},
      {R"("measure":"spark_plug","marks":"wet")", "marks_invalid"},
      {R"("measure":"spark_plug","text_value":null,"marks":[])", "rating_empty"},
      {R"("measure":"spark_plug","text_value":"burnt")", "mixture_invalid"},
      {R"("measure":"spark_plug","text_value":"lean","value":1)", "field_not_allowed"},
      {R"("measure":"note","text_value":"  ")", "note_empty"},
      {R"("measure":"note","text_value":"a\nb\tc","unit":null)", "accepted"},
      {R"("measure":"note","text_value":"a\rb")", "text_invalid"},
      {R"("measure":"note","text_value":"a","marks":["wet"])", "field_not_allowed"},
  };
  for (const auto& [members, code] : cases) {
    // A single value in an array cannot break the rules between values, so the code is that of the
    // value itself.
    std::vector<json::JsonObject> one{value(members)};
    auto parsed = parse_track_log_values(one);
    EXPECT_EQ(parsed ? std::string_view("accepted") : parsed.error().code, code) << members;
  }
  // The id has to be in UUID form; a text that is not counts as missing.
  EXPECT_EQ(parse_track_log_value(obj(R"({"id":"nope","measure":"note"})")).error().code, "value_id_missing");
  const std::string note4000 = R"("measure":"note","text_value":")" + std::string(4000, 'n') + "\"";
  EXPECT_TRUE(parse_track_log_value(value(note4000)));
  // The unknown field is refused in a note whose text is exactly at the limit of 4000, so the
  // length is not what decides.
  EXPECT_EQ(parse_track_log_value(value(note4000 + ",\"x\":1")).error().code, "field_not_allowed");
  const std::string note4001 = R"("measure":"note","text_value":")" + std::string(4001, 'n') + "\"";
  EXPECT_EQ(parse_track_log_value(value(note4001)).error().code, "text_too_long");
}

TEST(TrackLogValues, CanonicalObjects) {
  // The id is given in capitals without hyphens and comes back in small letters with them.
  auto number = parse_track_log_value(
      value(R"("measure":"pressure_hot","corner":"rl","value":12,"unit":"psi")", "5F0C2A1E3B4D4C6E8F7A9B0C1D2E3F40"));
  ASSERT_TRUE(number);
  // The members that the measure does not use are written as null, and the whole number stays 12
  // rather than 12.0.
  EXPECT_EQ(text(*number), R"({"corner":"rl","id":"5f0c2a1e-3b4d-4c6e-8f7a-9b0c1d2e3f40","marks":null,)"
                           R"("measure":"pressure_hot","point":null,"text_value":null,"unit":"psi","value":12})");
  EXPECT_EQ(text(*parse_track_log_value(value(R"("measure":"air_temp","value":12.5,"unit":"c")"))->find("value")),
            "12.5");
  // An empty list of marks becomes null, so a plug without marks has one form.
  auto plug = parse_track_log_value(value(R"("measure":"spark_plug","text_value":"lean","marks":[])"));
  EXPECT_EQ(text(*plug->find("marks")), "null");
  auto marked = parse_track_log_value(value(R"("measure":"spark_plug","marks":["soot","wet"])"));
  EXPECT_EQ(text(*marked->find("marks")), R"(["soot","wet"])");
}

TEST(TrackLogValues, ArrayRules) {
  // Pads the number to two digits so that the last part of the id has its twelve; it works for 0
  // to 99.
  const auto id = [](int n) { return "00000000-0000-4000-8000-0000000000" + std::string(n < 10 ? "0" : "") + std::to_string(n); };
  const auto air = [&](int n) { return value(R"("measure":"air_temp","value":20,"unit":"c")", id(n)); };
  // Gives back an owned string, since one branch is a literal and the other a view into the
  // refusal.
  const auto code = [](std::vector<json::JsonObject> values) {
    auto parsed = parse_track_log_values(values);
    return parsed ? std::string("accepted") : std::string(parsed.error().code);
  };
  EXPECT_EQ(code({}), "values_empty");
  std::vector<json::JsonObject> many;
  // All 65 are notes and so break the rule of one note as well; the expected code shows that the
  // count is checked first.
  for (int n = 0; n < 65; ++n) many.push_back(value(R"("measure":"note","text_value":"x")", id(n)));
  EXPECT_EQ(code(many), "too_many_values");
  // The ids differ, so what clashes is the measure without corner or point.
  EXPECT_EQ(code({air(1), air(2)}), "measure_repeated");
  // Two notes have a code of their own instead of measure_repeated.
  EXPECT_EQ(code({value(R"("measure":"note","text_value":"a")", id(1)), value(R"("measure":"note","text_value":"b")", id(2))}),
            "note_second");
  // The corner is part of what makes a measure unique, so the same pressure at two corners is
  // fine.
  EXPECT_EQ(code({value(R"("measure":"pressure_hot","corner":"fl","value":1,"unit":"bar")", id(1)),
                  value(R"("measure":"pressure_hot","corner":"fr","value":1,"unit":"bar")", id(2))}),
            "accepted");
  // The ids differ just in letter case and count as the same, because they are compared in
  // canonical form.
  EXPECT_EQ(code({value(R"("measure":"humidity","value":1,"unit":"percent")", "ABCDEF00-0000-4000-8000-000000000001"),
                  value(R"("measure":"air_temp","value":1,"unit":"c")", "abcdef00-0000-4000-8000-000000000001")}),
            "value_id_repeated");
  // A value that needs a newer release wins over a refusal of another value.
  EXPECT_TRUE(track_log_values_need_newer_release(std::vector{obj(R"({"measure":"custom:grip"})"), obj("{}")}));
  // A custom measure without a name after the colon is plainly wrong rather than newer, which
  // agrees with the measure_unknown that it gets above.
  EXPECT_FALSE(track_log_values_need_newer_release(std::vector{obj(R"({"measure":"custom:"})")}));
}

TEST(TrackLogValues, NumbersHaveAtMostThreeDecimals) {
  // This number has an exact binary form, so comparing with == is sound.
  EXPECT_EQ(*check_track_log_number(json_value("1.125")), 1.125);
  EXPECT_EQ(*check_track_log_number(json_value("-7")), -7.0);
  // Four decimals are refused, not rounded to three.
  EXPECT_FALSE(check_track_log_number(json_value("1.0005")));
  EXPECT_FALSE(check_track_log_number(json_value("\"1\"")));
  EXPECT_FALSE(check_track_log_number(json_value("null")));
}

// Builds the text of a valid entry. Both extra texts go in just before a closing brace, so each
// must begin with a comma. The body also holds entered_device_id and confirmed_by_user_id, which
// the parsed entry must not keep.
std::string create_body(std::string_view extra = "", std::string_view facts_extra = "") {
  return std::string(R"({"facts":{"day":"2024-06-01","utc_offset_minutes":120,"way_in":"typed",)") +
         R"("entered_at":"2024-06-01T10:00:00+02:00","entered_by_name":"Ana","entered_by_role":"mechanic",)" +
         R"("entered_device_id":"dev")" + std::string(facts_extra) +
         R"(},"values":[{"id":"5f0c2a1e-3b4d-4c6e-8f7a-9b0c1d2e3f40","measure":"air_temp","value":21,"unit":"c"}],)" +
         R"("confirm":{"confirmed_at":"2024-06-01T08:30:00Z","confirmed_by_name":"Ana","confirmed_by_role":"mechanic",)" +
         R"("confirmed_by_user_id":"u"})" + std::string(extra) + "}";
}

// The error is either the need for a newer release or a refusal with a code; both become one text
// for the tables.
std::string outcome(const TrackLogParsed<TrackLogEntry>& parsed) {
  if (parsed) return "accepted";
  if (std::holds_alternative<NeedsNewerRelease>(parsed.error())) return "needs_newer_release";
  return std::string(std::get<TrackLogRefusal>(parsed.error()).code);
}

TEST(TrackLogCreate, WholeReading) {
  auto entry = parse_track_log_entry_create(
      json_value(create_body(R"(,"tag":null,"time":{"person_time":null})")), kNow);
  ASSERT_TRUE(entry) << outcome(entry);
  EXPECT_EQ(text(entry->facts.find("entered_at") ? *entry->facts.find("entered_at") : nullptr),
            R"("2024-06-01T08:00:00.000Z")");
  // The device id is accepted in the body but left out of the parsed facts. The create of the
  // journal takes the device as an argument of its own.
  EXPECT_FALSE(entry->facts.contains("entered_device_id"));
  EXPECT_EQ(text(entry->confirm), R"({"confirmed_at":"2024-06-01T08:30:00.000Z","confirmed_by_name":"Ana","confirmed_by_role":"mechanic"})");
  // A time group whose person_time is null is reduced to null, the same as leaving the group out.
  EXPECT_TRUE(entry->time.is_null());
  EXPECT_TRUE(entry->tag.is_null());

  // A filled pair, a tag text, spoken_time and the way photo need a newer release, but a null pair
  // is fine. Photo stands with a day in 1999 that would be refused, which shows that the
  // newer-release answer comes before the facts are checked. PHOTO is no known way at all and gets
  // a refusal.
  const std::vector<std::pair<std::string, std::string_view>> cases{
      {"[]", "group_invalid"},
      {create_body(R"(,"deleted":false)"), "group_invalid"},
      {create_body(R"(,"time":[])"), "group_invalid"},
      {create_body(R"(,"pair":{})"), "needs_newer_release"},
      {create_body(R"(,"pair":null)"), "accepted"},
      {create_body(R"(,"tag":{"tag":"x"})"), "needs_newer_release"},
      {create_body(R"(,"time":{"spoken_time":"x"})"), "needs_newer_release"},
      {create_body("", R"(,"read_values":[{}])"), "typed_fields"},
      {create_body("", R"(,"read_values":[1])"), "group_invalid"},
      {create_body("", R"(,"way_in":"photo","day":"1999-01-01")"), "needs_newer_release"},
      {create_body("", R"(,"way_in":"PHOTO")"), "way_in_invalid"},
  };
  for (const auto& [body, code] : cases) {
    auto value = json_value(body);
    // A repeated member replaces the earlier one when the text is read.
    EXPECT_EQ(outcome(parse_track_log_entry_create(value, kNow)), code) << body;
  }
  // The text always holds a confirmation, so the member is taken out after parsing.
  json::JsonValue without_confirm = json_value(create_body());
  without_confirm.as_object()->erase("confirm");
  EXPECT_EQ(outcome(parse_track_log_entry_create(without_confirm, kNow)), "confirm_invalid");
}

TEST(TrackLogEdit, OneGroup) {
  const json::JsonObject facts = *parse_track_log_facts(obj(kFacts), kNow);
  // Gives the canonical text on success and a code otherwise, so accepted and refused edits can be
  // compared in the same way.
  const auto edit = [&](std::string_view group, std::string_view value) {
    auto parsed = parse_track_log_entry_edit(group, json_value(value), facts, kNow);
    if (parsed) return text(*parsed);
    if (std::holds_alternative<NeedsNewerRelease>(parsed.error())) return std::string("needs_newer_release");
    return std::string(std::get<TrackLogRefusal>(parsed.error()).code);
  };
  EXPECT_EQ(edit("facts", "{}"), "facts_fixed");
  // Place and pair are turned away whatever the value, even null, whereas a create accepts a null
  // pair.
  EXPECT_EQ(edit("place", "null"), "needs_newer_release");
  EXPECT_EQ(edit("pair", "7"), "needs_newer_release");
  // Deleted takes a JSON boolean; the text true is not converted.
  EXPECT_EQ(edit("deleted", R"("true")"), "group_invalid");
  EXPECT_EQ(edit("deleted", "true"), "true");
  EXPECT_EQ(edit("confirm", "null"), "confirm_invalid");
  EXPECT_EQ(edit("confirm", R"("x")"), "group_invalid");
  EXPECT_EQ(edit("tag", R"({"note_for":"next_session"})"), R"({"note_for":"next_session","tag":null})");
  EXPECT_EQ(edit("tag", "[]"), "group_invalid");
  EXPECT_EQ(edit("time", R"({"spoken_time":"noon"})"), "needs_newer_release");
  // As a single value tyre_set is measure_unknown, but an edit looks for newer measures first, so
  // the missing id does not matter either.
  EXPECT_EQ(edit("values", R"([{"measure":"tyre_set"}])"), "needs_newer_release");
  EXPECT_EQ(edit("values", "[1]"), "group_invalid");
  EXPECT_EQ(edit("colour", "1"), "group_invalid");

  // Checks the name of the group without a value, so a caller can turn down an edit before reading
  // its content.
  EXPECT_TRUE(check_track_log_edit_group("deleted"));
  EXPECT_EQ(check_track_log_edit_group("facts").error().code, "facts_fixed");
  EXPECT_EQ(check_track_log_edit_group("colour").error(), track_log_refusal_for_code(TrackLogCode::group_invalid));
}

TEST(TrackLogEdit, SameEditId) {
  const auto stamp = json_value(R"({"edit_id":"0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b","edit_time":"t"})");
  EXPECT_TRUE(same_track_log_edit_id(nullptr, nullptr));
  // A stamp without an edit_id counts the same as no stamp at all.
  EXPECT_TRUE(same_track_log_edit_id(json_value(R"({"edit_time":"t"})"), nullptr));
  // The ids are the same apart from letter case, which does not count, and the missing edit_time
  // makes no difference.
  EXPECT_TRUE(
      same_track_log_edit_id(stamp, json_value(R"({"edit_id":"0190A5B2-7C3D-7E4F-8A1B-2C3D4E5F6A7B"})")));
  // An id on one side and none on the other is a difference, whether the other side is an empty
  // object or null.
  EXPECT_FALSE(same_track_log_edit_id(stamp, json_value("{}")));
  EXPECT_FALSE(same_track_log_edit_id(stamp, nullptr));
  EXPECT_FALSE(
      same_track_log_edit_id(stamp, json_value(R"({"edit_id":"0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7c"})")));
}

TEST(TrackLogEdit, SizeAndDayLimits) {
  // {"a":"..."} is 8 bytes around the text.
  EXPECT_TRUE(check_track_log_edit_size(json_value(R"({"a":")" + std::string(102'392, 'x') + "\"}")));
  // One character more: 102,393 and 8 make 102,401 bytes, just above the limit of 102,400 that the
  // case before meets exactly.
  EXPECT_EQ(
      check_track_log_edit_size(json_value(R"({"a":")" + std::string(102'393, 'x') + "\"}")).error().code,
      "edit_too_large");
  // The argument is the number of readings already on the day: with 1999 there is room for one
  // more, and with 2000 there is none.
  EXPECT_TRUE(check_day_reading_count(1999));
  EXPECT_EQ(check_day_reading_count(2000).error().code, "day_full");
}

TEST(TrackLogEdit, ContentHashAgainstGoldenDigests) {
  // Digests computed outside the program (python3 hashlib) over the canonical texts written by hand.
  EXPECT_EQ(
      track_log_edit_content_sha256(
          "web", std::nullopt,
          json_value(R"({ "value": {"b": 1, "a": [true, null, "x"]}, "record_id":"R1", "edit_id":"E1"})")),
      "dae61401bdd9a7fe13fdade0ae669f09da26df8f44ee60e7ed96eddf5900cb1f");
  // The body is written with line breaks and unsorted members, while the digest is over the
  // canonical text, so the layout must have no effect on it.
  EXPECT_EQ(track_log_edit_content_sha256(
                "web", "6a1f3c2e-4b5d-4e6f-9a7b-8c9d0e1f2a3b",
                json_value(R"({"edit_id":"0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b","group":"values","base":null,
                       "value":[{"value":0.8,"unit":"bar","measure":"pressure_cold",
                                 "id":"5f0c2a1e-3b4d-4c6e-8f7a-9b0c1d2e3f40","corner":"fl"}]})")),
            "5459d64dc2e3c9629f2a29265eb9952d5bbbef93cd3e2e42a1510e78b79cd4f5");
  // Letters outside ASCII and a negative number, where two ways of writing JSON are most likely to
  // differ.
  EXPECT_EQ(
      track_log_edit_content_sha256(
          "web", std::nullopt,
          json_value(R"({"value":{"facts":{"utc_offset_minutes":-60,"entered_by_name":"Jörg Müller"}}})")),
      "6e5efce1be8bb5af0ccc40ca97dc22cd2f0730169eb493db7fae0d1d79cd43ba");
  const auto body = json_value(R"({"b":1,"a":2})");
  // The second argument is part of what is hashed, so the same body gives different digests.
  EXPECT_NE(track_log_edit_content_sha256("web", "r1", body), track_log_edit_content_sha256("web", "r2", body));
  std::string canonical;
  // Members are sorted at each depth and written without blanks. The shorter name a comes before
  // ab.
  write_canonical_json(json_value(R"({"ab":1,"a":{"z":[],"b":null}})"), canonical);
  EXPECT_EQ(canonical, R"({"a":{"b":null,"z":[]},"ab":1})");
}

TEST(TrackLogReadings, DaysLeft) {
  // Now is 0, so a negative delete_from_ms is the time since the deletion.
  const auto days_left = [](std::string_view delete_from) {
    const std::vector readings{obj(std::string(R"({"id":"a","delete_from_ms":)") + std::string(delete_from) + "}")};
    return text(*track_log_reading_items(readings, 0)[0].as_object()->find("days_left"));
  };
  constexpr std::int64_t kDay = 86'400'000;
  EXPECT_EQ(days_left("0"), "30");
  // After 29 days and one millisecond less than a day is left, and a started day counts as a whole
  // one.
  EXPECT_EQ(days_left(std::to_string(-29 * kDay - 1)), "1");
  EXPECT_EQ(days_left(std::to_string(-30 * kDay)), "0");
  EXPECT_EQ(days_left(std::to_string(-31 * kDay)), "0");
  // A deletion five days ahead gives 30, not 35: the result is kept between 0 and 30.
  EXPECT_EQ(days_left(std::to_string(5 * kDay)), "30");
  EXPECT_EQ(days_left("1.5"), "null");
  // A fraction, or a number too large for a signed 64-bit integer, gives null rather than a wrong
  // count.
  EXPECT_EQ(days_left("18446744073709551615"), "null");
  // Now less this value does not fit into 64 bits, so a plain subtraction would overflow; the
  // answer must still be 0.
  EXPECT_EQ(days_left("-9223372036854775808"), "0");
}

TEST(TrackLogReadings, ReadingOrder) {
  // The time of a reading is its person_time, or entered_at when there is none or it cannot be
  // read, as with d. A broken entered_at leaves z without a time although its person_time is
  // valid. Items with an empty id or an id that is no text are left out.
  const std::vector readings{
      obj(R"({"id":"c","facts":{"entered_at":"2024-06-01T10:00:00Z"},"time":null})"),
      obj(R"({"id":"b","facts":{"entered_at":"2024-06-01T09:00:00Z"},"time":{"person_time":"2024-06-01T10:00:00Z"}})"),
      obj(R"({"id":"a","facts":{"entered_at":"2024-06-01T09:00:00Z"},"time":{"person_time":"2024-06-01T10:00:00Z"}})"),
      obj(R"({"id":"z","facts":{"entered_at":"bad"},"time":{"person_time":"2024-06-01T08:00:00Z"}})"),
      obj(R"({"id":"d","facts":{"entered_at":"2024-06-01T07:00:00Z"},"time":{"person_time":"bad"}})"),
      obj(R"({"id":"","facts":{}})"),
      obj(R"({"id":5})"),
      obj(R"({"id":"y"})"),
  };
  // Eight readings go in and six come out. Those at 10:00 follow in the order a, b, c, and the two
  // without a time come last, y before z.
  EXPECT_EQ(text(track_log_reading_items(readings, 0)),
            R"([{"days_left":null,"id":"d","reading_time":"2024-06-01T07:00:00.000Z"},)"
            R"({"days_left":null,"id":"a","reading_time":"2024-06-01T10:00:00.000Z"},)"
            R"({"days_left":null,"id":"b","reading_time":"2024-06-01T10:00:00.000Z"},)"
            R"({"days_left":null,"id":"c","reading_time":"2024-06-01T10:00:00.000Z"},)"
            R"({"days_left":null,"id":"y","reading_time":null},{"days_left":null,"id":"z","reading_time":null}])");
}

}  // namespace
}  // namespace corvale_core
