// The weather of a cloud session and the pages of the weather feed, as read and written.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "cloud/records/weather.hpp"
#include "cloud_cases.hpp"

namespace corvale_desktop::cloud {
namespace {

using testing::bytes_outcome;
using testing::outcome;

// Checks how a session's weather and the pages of the weather feed are read from JSON, and how the
// weather writer puts a record back into text. The reading table compares each outcome with a
// written form or an exact error text. A second test calls the writer directly with values that
// JSON input can't supply, such as infinity, and with numbers that need an exponent. The constant
// for a bare record serves both tests, so a change to the key order or to the nulls shows up in
// each.
constexpr std::string_view kBare =
    R"({"id":"w1","session_id":"s1","ambient_temp":null,"humidity":null,"barometric_pressure":null,)"
    R"("wind_speed":null,"wind_direction":null,"cloud_cover":null,"precipitation":null,)"
    R"("weather_description":null,"track_temp_estimate":null,"track_temp_measured":null,)"
    R"("track_condition":null,"rubber_level":null,"source":"auto","fetched_at":null,"created_at":"C"})";

// Each value here guards one writing rule. Whole numbers gain a decimal, so 21 becomes 21.0;
// 0.00001 stays plain while 0.00000015 turns into 1.5e-7; quotes and newlines are escaped but ñ
// stays as it is. The empty `rubber_level` stays an empty text and doesn't become null, while
// `track_temp_measured`, absent from the input, does.
constexpr std::string_view kFull =
    R"({"id":"w1","session_id":"s1","ambient_temp":21.0,"humidity":50.5,"barometric_pressure":1013.25,)"
    R"("wind_speed":0.00001,"wind_direction":1.5e-7,"cloud_cover":0.0,"precipitation":-2.0,)"
    R"("weather_description":"say \"rain\"\nñ","track_temp_estimate":30.0,"track_temp_measured":null,)"
    R"("track_condition":"wet","rubber_level":"","source":"retry","fetched_at":"F","created_at":"C"})";

// Four members have to be present, `id`, `session_id`, `source` and `created_at`; the bare record
// is built from these alone, given in reverse order. A page needs only `horizon`: absent `rows`
// read as an empty list and absent `complete` as false, yet a null for either is refused.
TEST(WeatherRecords, ReadingTable) {
  // The array `["w1","s1",21]` reports length 14 because positions 2 to 13 may be absent and
  // `source` at 14 may not. Known keys may not repeat, even when the first value was null, but
  // unknown keys may. The byte C3 opens a two-byte character that "(" can't finish, and the error
  // stands at the closing quote, column 11. One bad row fails the whole page: the second row's
  // missing `created_at` is reported at its own closing brace, column 127.
  testing::expect_cases({
      // Written forms: all 17 keys in declaration order, a missing value as null.
      {bytes_outcome<CloudWeather>, R"({"created_at":"C","source":"auto","session_id":"s1","id":"w1"})", kBare},
      {bytes_outcome<CloudWeather>,
       R"({"id":"w1","session_id":"s1","ambient_temp":21,"humidity":50.5,"barometric_pressure":1013.25,
           "wind_speed":0.00001,"wind_direction":0.00000015,"cloud_cover":0,"precipitation":-2,
           "weather_description":"say \"rain\"\nñ","track_temp_estimate":30,"track_condition":"wet",
           "rubber_level":"","source":"retry","fetched_at":"F","created_at":"C","unknown":[{"a":null}],"unknown":1})",
       kFull},
      // Array form: all 17 values; a short array counts the missing required member.
      {bytes_outcome<CloudWeather>, R"(["w1","s1",null,null,null,null,null,null,null,null,null,null,null,null,"auto",null,"C"])",
       kBare},
      {bytes_outcome<CloudWeather>, R"(["w1","s1",null,null,null,null,null,null,null,null,null,null,null,null,"auto",null])",
       "invalid length 16, expected struct CloudWeather with 17 elements at line 1 column 83"},
      {bytes_outcome<CloudWeather>, R"(["w1","s1",21])",
       "invalid length 14, expected struct CloudWeather with 17 elements at line 1 column 14"},
      // Missing, duplicate, wrongly typed and unknown members.
      {bytes_outcome<CloudWeather>, "{}", "missing field `id` at line 1 column 2"},
      {bytes_outcome<CloudWeather>, R"({"id":"w1","session_id":"s1","source":"auto"})",
       "missing field `created_at` at line 1 column 45"},
      {bytes_outcome<CloudWeather>, R"({"humidity":null,"humidity":50})",
       "duplicate field `humidity` at line 1 column 27"},
      {bytes_outcome<CloudWeather>, R"({"ambient_temp":"21"})",
       "invalid type: string \"21\", expected f64 at line 1 column 20"},
      {bytes_outcome<CloudWeather>, R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
      {bytes_outcome<CloudWeather>, R"({"ID":"w1","session_id":"s1","source":"auto","created_at":"C"})",
       "missing field `id` at line 1 column 62"},
      {bytes_outcome<CloudWeather>, "{\"id\":\"w\xC3(\"}", "invalid unicode code point at line 1 column 11"},
      {bytes_outcome<CloudWeather>, "null", "invalid type: null, expected struct CloudWeather at line 1 column 4"},

      // A page of the feed.
      {outcome<WeatherPage>, R"({"horizon":"h"})", R"({"rows":[],"horizon":"h","next_page":null,"complete":false})"},
      {outcome<WeatherPage>, R"({"horizon":"h","next_page":null,"rows":[],"complete":true})",
       R"({"rows":[],"horizon":"h","next_page":null,"complete":true})"},
      {outcome<WeatherPage>, R"([[["w1","s1",null,null,null,null,null,null,null,null,null,null,null,null,"auto",null,"C"]],"h","p2"])",
       std::string(R"({"rows":[)") + std::string(kBare) + R"(],"horizon":"h","next_page":"p2","complete":false})"},
      {outcome<WeatherPage>, "[[]]", "invalid length 1, expected struct WeatherPage with 4 elements at line 1 column 4"},
      {outcome<WeatherPage>, R"({"rows":[]})", "missing field `horizon` at line 1 column 11"},
      {outcome<WeatherPage>, R"({"horizon":"h","horizon":"h"})", "duplicate field `horizon` at line 1 column 24"},
      {outcome<WeatherPage>, R"({"horizon":"h","complete":null})",
       "invalid type: null, expected a boolean at line 1 column 30"},
      {outcome<WeatherPage>, R"({"horizon":"h","rows":null})",
       "invalid type: null, expected a sequence at line 1 column 26"},
      {outcome<WeatherPage>,
       R"({"horizon":"h","rows":[{"id":"a","session_id":"s","source":"auto","created_at":"C"},{"id":"b","session_id":"s","source":"auto"}]})",
       "missing field `created_at` at line 1 column 127"},
  });
}

// Calls the writer without a reader in front of it, since no JSON number can stand for infinity or
// NaN. Both have to come out as null, or the result would not be valid JSON.
TEST(WeatherRecords, WriterAppendsWithSignedExponentsAndNonFiniteRealsAsNull) {
  CloudWeather w{.id = "w1", .session_id = "s1", .source = "auto", .created_at = "C"};
  w.ambient_temp = std::numeric_limits<double>::infinity();
  w.humidity = std::numeric_limits<double>::quiet_NaN();
  // The buffer starts with a letter so that a writer which cleared or replaced it would be caught;
  // the expected text keeps the "x" in front.
  std::string out = "x";
  serialize_cloud_weather(w, out);
  EXPECT_EQ(out, "x" + std::string(kBare));

  // The whole record is replaced, so the infinity and NaN from above are gone and the members not
  // named here are null again. The texts contain e1, 1e16 and e5 on purpose: the plus sign belongs
  // only in the exponents of numbers, so 1e16 as a pressure becomes 1e+16 while "1e16" as an id
  // stays unchanged. The pair 0.00001 and 0.000001 marks where plain notation gives way to an
  // exponent.
  w = {.id = "e1\"e2", .session_id = "1e16", .ambient_temp = 20.0, .humidity = 0.00001,
       .barometric_pressure = 1e16, .wind_speed = 0.000001, .wind_direction = 0.00000015, .cloud_cover = 0.0,
       .precipitation = -1.25e300, .weather_description = "e5\\e6", .source = "e", .created_at = "C"};
  // Needed because the writer appends; without it the second record would follow the first one's
  // text and the comparison would fail.
  out.clear();
  serialize_cloud_weather(w, out);
  EXPECT_EQ(out,
            R"({"id":"e1\"e2","session_id":"1e16","ambient_temp":20.0,"humidity":0.00001,"barometric_pressure":1e+16,)"
            R"("wind_speed":1e-6,"wind_direction":1.5e-7,"cloud_cover":0.0,"precipitation":-1.25e+300,)"
            R"("weather_description":"e5\\e6","track_temp_estimate":null,"track_temp_measured":null,"track_condition":null,)"
            R"("rubber_level":null,"source":"e","fetched_at":null,"created_at":"C"})");
}

}  // namespace
}  // namespace corvale_desktop::cloud
