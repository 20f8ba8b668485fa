// The logger records as the device commands write them, and the preference records: the formats
// event, the language answer and the waiting format choices kept in `formats_pending`.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "commands/devices.hpp"
#include "preferences/formats.hpp"
#include "preferences/language.hpp"
#include "testkit/record_checks.hpp"

namespace corvale_desktop {
namespace {

using corvale_core::record_checks::written;

using corvale_core::record_checks::read_error;
using corvale_core::record_checks::read_ok;

// Pins the JSON text of the device records and of the preference records, and the reading of the
// waiting format choices. Device records are only written here, whereas a waiting choice is
// written, read back and compared with the value it started from. The records treat an absent
// value in two ways, null in some places and a left-out key in others, and the tests keep those
// apart. The last test goes through the two functions that turn a set of waiting choices into a
// setting's text and back.
TEST(DeviceRecords, WrittenForms) {
  using namespace commands;
  // The left side owns its text because it is produced on the spot, while the right side only
  // views literals, which live as long as the program. The two file entries cover the same record
  // with its three optional members empty and filled, showing that the keys stay and carry null.
  // In the last row the inner braces build the answer inside the optional, so an object is written
  // although one of its members is null.
  const std::pair<std::string, std::string_view> goldens[] = {
      {written(std::vector<DiscoveredDevice>{{"192.168.1.20", std::nullopt}, {"192.168.1.21", "MyChron 5"}}),
       R"([{"ip":"192.168.1.20","network_name":null},{"ip":"192.168.1.21","network_name":"MyChron 5"}])"},
      {written(DeviceFileEntry{"a_0042.xrk", "a_0042.xrk", 20480, "01/05/2024", "10:12:00", std::nullopt,
                               std::nullopt, std::nullopt, false}),
       R"({"path":"a_0042.xrk","filename":"a_0042.xrk","size_bytes":20480,"date":"01/05/2024","time":"10:12:00",)"
       R"("lap_count":null,"best_lap_ms":null,"track_name":null,"already_in_library":false})"},
      {written(DeviceFileEntry{"a", "a", 1, "d", "t", 12, 61234, "Lonato", true}),
       R"({"path":"a","filename":"a","size_bytes":1,"date":"d","time":"t","lap_count":12,"best_lap_ms":61234,)"
       R"("track_name":"Lonato","already_in_library":true})"},
      {written(DeviceDownloadProgress{"a_0042.xrk", DeviceDownloadPhase::importing, 20480, 20480}),
       R"({"path":"a_0042.xrk","phase":"importing","received":20480,"expected":20480})"},
      // No assignment on the date answers null, not an empty object.
      {written(std::optional<DeviceAssignmentAnswer>{}), "null"},
      {written(std::optional<DeviceAssignmentAnswer>{{"Ana", std::nullopt}}),
       R"({"driver_name":"Ana","kart_profile_id":null})"},
  };
  // `EXPECT_EQ` records a mismatch and goes on, so one run shows each form that has changed.
  for (const auto& [text, expected] : goldens) EXPECT_EQ(text, expected);
}

// Enumerators are written as texts equal to their names, so renaming one here would also change
// the JSON.
TEST(PreferenceRecords, WrittenForms) {
  // A preference that isn't set keeps its key with null; nothing is left out, unlike in the
  // waiting choices tested below.
  EXPECT_EQ(written(FormatsChange{}), R"({"date_format":null,"time_format":null,"pressure_unit":null})");
  EXPECT_EQ(written(FormatsChange{DateFormat::dmy_dot, TimeFormat::h12, PressureUnit::psi}),
            R"({"date_format":"dmy_dot","time_format":"h12","pressure_unit":"psi"})");
  EXPECT_EQ(written(std::vector<DateFormat>{DateFormat::dmy_slash, DateFormat::dmy_dot, DateFormat::ymd, DateFormat::mdy}),
            R"(["dmy_slash","dmy_dot","ymd","mdy"])");
  EXPECT_EQ(written(std::vector<TimeFormat>{TimeFormat::h24, TimeFormat::h12}), R"(["h24","h12"])");
  EXPECT_EQ(written(std::vector<PressureUnit>{PressureUnit::bar, PressureUnit::psi}), R"(["bar","psi"])");
  // With no language chosen the member is still written, as null, so the answer keeps the same
  // shape with and without a choice.
  EXPECT_EQ(written(LanguageChoice{}), R"({"choice":null})");
  EXPECT_EQ(written(LanguageChoice{"es"}), R"({"choice":"es"})");
}

// The record has eight members, and two kinds of absence meet in it. `base_url`, `user_id`,
// `monotonic_ms` and `boot_id` are written as null when empty, while `sent_chosen_at` and
// `choice_seq` disappear. An unsent choice thus has six keys and a sent one eight.
TEST(PreferenceRecords, PendingFieldLeavesOutOnlyItsLastTwoMembers) {
  // Made while signed out and never sent: null for the account, the last two members left out.
  const PendingField unsent{"ymd", std::nullopt, std::nullopt, "2024-05-01T10:00:00Z", 1234, "boot-1",
                            std::nullopt, std::nullopt};
  // Mirrors the unsent value: the account and the last two members are filled, and the clock and
  // boot members are empty, so between them the two values show each optional member both ways.
  const PendingField sent{"psi", "https://cloud.example.org", "u1", "2024-05-01T10:00:00Z", std::nullopt,
                          std::nullopt, "2024-05-01T10:00:01Z", 7};
  const std::string unsent_text =
      R"({"value":"ymd","base_url":null,"user_id":null,"chosen_at":"2024-05-01T10:00:00Z","monotonic_ms":1234,)"
      R"("boot_id":"boot-1"})";
  const std::string sent_text =
      R"({"value":"psi","base_url":"https://cloud.example.org","user_id":"u1","chosen_at":"2024-05-01T10:00:00Z",)"
      R"("monotonic_ms":null,"boot_id":null,"sent_chosen_at":"2024-05-01T10:00:01Z","choice_seq":7})";
  EXPECT_EQ(written(unsent), unsent_text);
  EXPECT_EQ(written(sent), sent_text);
  EXPECT_EQ(read_ok<PendingField>(unsent_text), unsent);
  EXPECT_EQ(read_ok<PendingField>(sent_text), sent);
  // Six values are enough in the array form because only the last two may be absent at the end.
  EXPECT_EQ(read_ok<PendingField>(R"(["ymd",null,null,"2024-05-01T10:00:00Z",1234,"boot-1"])"), unsent);
  // Order doesn't matter, the unknown `later` is skipped with all it holds, and the absent account
  // members read as empty, just as if null had been given.
  EXPECT_EQ(read_ok<PendingField>(R"({"chosen_at":"2024-05-01T10:00:00Z","later":{"x":[1]},"value":"ymd",)"
                                  R"("monotonic_ms":1234,"boot_id":"boot-1"})"),
            unsent);
  // `monotonic_ms` is signed and takes -5; `choice_seq` is unsigned, and the refusals below show
  // it turning down -1.
  EXPECT_EQ(read_ok<PendingField>(R"({"value":"v","chosen_at":"c","monotonic_ms":-5})").monotonic_ms, -5);

  // Only `value` and `chosen_at` are required. The array `["v",null,null]` fails with length 3
  // because `chosen_at` sits at position 3, counted from 0. A ninth value is refused as trailing
  // characters at column 32, where it stands.
  const std::pair<std::string_view, std::string_view> refusals[] = {
      {R"({"chosen_at":"c"})", "missing field `value` at line 1 column 17"},
      {R"({"value":"v"})", "missing field `chosen_at` at line 1 column 13"},
      {R"({"value":"v","value":"w","chosen_at":"c"})", "duplicate field `value` at line 1 column 20"},
      {R"({"value":"v","chosen_at":null})", "invalid type: null, expected a string at line 1 column 29"},
      {R"({"value":"v","chosen_at":"c","monotonic_ms":1.5})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 47"},
      {R"({"value":"v","chosen_at":"c","choice_seq":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 44"},
      {R"({"Value":"v","chosen_at":"c"})", "missing field `value` at line 1 column 29"},
      {R"(["v",null,null])", "invalid length 3, expected struct PendingField with 8 elements at line 1 column 15"},
      {R"(["v",null,null,"c",1,"b","s",2,9])", "trailing characters at line 1 column 32"},
      {R"("ymd")", "invalid type: string \"ymd\", expected struct PendingField at line 1 column 5"},
  };
  for (const auto& [text, error] : refusals) EXPECT_EQ(read_error<PendingField>(text), error) << text;
}

TEST(PreferenceRecords, FormatsPendingSetting) {
  const PendingField choice{"h12", std::nullopt, std::nullopt, "2024-05-01T10:00:00Z", std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt};
  // With no waiting choice the setting is deleted rather than stored as an empty object.
  EXPECT_EQ(formats_pending_text(PendingFormats{}), std::nullopt);
  // `value()` throws on an empty optional, so a setting that is wrongly dropped fails the test
  // here instead of being compared.
  const std::string text = formats_pending_text(PendingFormats{std::nullopt, choice, std::nullopt}).value();
  // Only the preference with a waiting choice gets a key; the other two are left out rather than
  // written as null.
  EXPECT_EQ(text,
            R"({"time_format":{"value":"h12","base_url":null,"user_id":null,"chosen_at":"2024-05-01T10:00:00Z",)"
            R"("monotonic_ms":null,"boot_id":null}})");
  EXPECT_EQ(read_formats_pending(text).value(), (PendingFormats{std::nullopt, choice, std::nullopt}));
  // The prefix `{"time_format":` is 15 characters long, so `substr(15)` starts at the inner object
  // and keeps the final closing brace. That lets the test put a null `date_format` and extra
  // spaces in front, and both have to read the same as the text without them.
  EXPECT_EQ(read_formats_pending(" { \"date_format\" : null ,\"time_format\":" + text.substr(15)).value(),
            (PendingFormats{std::nullopt, choice, std::nullopt}));
  // The writer gives no text for this case, but the reader still accepts an empty object and finds
  // no choice in it.
  EXPECT_EQ(read_formats_pending("{}").value(), PendingFormats{});
  // The word breaks off after three letters, and the error stands at column 19, the brace found
  // where the second "l" was due.
  EXPECT_EQ(json::to_string(read_formats_pending(R"({"date_format":nul})").error()),
            "expected ident at line 1 column 19");
  EXPECT_EQ(json::to_string(read_formats_pending(R"({"date_format":5})").error()),
            "invalid type: integer `5`, expected struct PendingField at line 1 column 16");
}

}  // namespace
}  // namespace corvale_desktop
