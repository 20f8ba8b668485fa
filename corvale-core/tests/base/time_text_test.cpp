/*
 * Pins down how time texts are read and written, mostly through tables whose rows pair an input
 * with the exact value, text or error expected. RFC 3339 texts become a DateTime, which holds a
 * UTC second, nanoseconds and an offset. That value then goes through formatting, arithmetic,
 * comparison and millisecond conversion. Other tests cover plain days, HTTP dates, Julian days and
 * zone offsets, and one checks the millisecond text against an in-memory SQLite database. The zone
 * test changes the process-wide TZ variable and puts it back before its last check, so nothing
 * else may read local time while it runs.
 */
#include "base/time_text.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <limits>
#include <string>

namespace corvale_core {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The day and time of day are always UTC; the offset is stored beside them and does not move the
// instant. For example, 10h with an offset of 19800 is 10:00 UTC and is written as 15:30:00+05:30.
DateTime at(sys_days day, seconds time_of_day, std::uint32_t nanos = 0, std::int32_t offset = 0) {
  return DateTime{day + time_of_day, nanos, offset};
}

// The instant written in UTC, for comparing parsed values by their text.
std::string utc_text(DateTime time) {
  // Clearing the offset changes only how the value is displayed, because the instant is held
  // separately in UTC.
  time.offset_seconds = 0;
  // The fallback matches no expected text, so a value that cannot be written shows up as a failed
  // comparison with its case named, not as an exception.
  return format_rfc3339(time).value_or("<unwritable>");
}

TEST(TimeText, Rfc3339ReadsInstantsAndOffsets) {
  struct Case {
    std::string_view text;
    std::string_view utc;
    std::int32_t offset;
  };
  // An offset is subtracted to reach UTC: 10:20:30.5 at +02:00 is 08:20:30.5Z, and 23:30 at -23:59
  // lands at 23:29 on the next day, here in the next year. The original offset must survive
  // parsing too, so -23:59 is kept as -(23 * 3600 + 59 * 60) = -86340.
  const Case cases[] = {
      {"2024-05-01T10:20:30Z", "2024-05-01T10:20:30Z", 0},
      {"2024-05-01t10:20:30z", "2024-05-01T10:20:30Z", 0},
      {"2024-05-01T10:20:30.5+02:00", "2024-05-01T08:20:30.5Z", 7200},
      {"2024-05-01T10:20:30.000Z", "2024-05-01T10:20:30Z", 0},
      {"2024-05-01T10:20:30-00:00", "2024-05-01T10:20:30Z", 0},
      {"2024-05-01T00:10:00-05:30", "2024-05-01T05:40:00Z", -19800},
      {"2024-05-01T10:20:30.123456789123Z", "2024-05-01T10:20:30.123456789Z", 0},  // digits past the ninth dropped
      {"2024-12-31T23:30:00-23:59", "2025-01-01T23:29:00Z", -86340},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z", 0},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z", 0},
      {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00Z", 0},
      {"2016-12-31T23:59:60.5Z", "2017-01-01T00:00:00.5Z", 0},  // a leap second folds into the next second
      {"2017-01-01T00:59:60+01:00", "2017-01-01T00:00:00Z", 3600},
  };
  for (const auto& c : cases) {
    const auto time = parse_rfc3339(c.text);
    // This has to stop the test on a refusal, since the following checks dereference the result.
    ASSERT_TRUE(time.has_value()) << c.text;
    EXPECT_EQ(utc_text(*time), c.utc) << c.text;
    EXPECT_EQ(time->offset_seconds, c.offset) << c.text;
  }
}

TEST(TimeText, Rfc3339RefusesEverythingElse) {
  struct Case {
    std::string_view text;
    TimeTextError error;
  };
  // The rows fix which error wins. A text that ends early is too_short, but a wrong character
  // where a separator or digit belongs is invalid, as with the Z after 10:20. A field outside its
  // own limits is out_of_range, while fields that are each allowed but do not fit together are
  // impossible: day 32 is the former, 29 February 2023 the latter. In the last row 23:59:60+01:00
  // is 22:59:60 UTC, so it cannot be a leap second.
  const Case cases[] = {
      {"", TimeTextError::too_short},
      {"2024-05-01", TimeTextError::too_short},
      {"2024-05-01T10:20:30", TimeTextError::too_short},
      {"2024-05-01T10:20:30+02", TimeTextError::too_short},
      {"2024-05-01T10:20:30.", TimeTextError::too_short},
      {"2024-05-01 10:20:30Z", TimeTextError::invalid},
      {"2024-05-01T10:20Z", TimeTextError::invalid},
      {"2024-5-01T10:20:30Z", TimeTextError::invalid},
      {"12024-05-01T10:20:30Z", TimeTextError::invalid},
      {"+2024-05-01T10:20:30Z", TimeTextError::invalid},
      {"2024-05-01T10:20:30.Z", TimeTextError::invalid},
      {"2024-05-01T10:20:30,5Z", TimeTextError::invalid},
      {"2024-05-01T10:20:30+0200", TimeTextError::invalid},
      {"2024-05-01T10:20:30 Z", TimeTextError::invalid},
      {"2024-05-01T10:20:30UTC", TimeTextError::invalid},
      {"2024-05-01T10:20:30Z ", TimeTextError::trailing},
      {"2024-05-01T10:20:30+02:00Z", TimeTextError::trailing},
      {"2024-13-01T10:20:30Z", TimeTextError::out_of_range},
      {"2024-00-01T10:20:30Z", TimeTextError::out_of_range},
      {"2024-05-32T10:20:30Z", TimeTextError::out_of_range},
      {"2024-05-01T24:00:00Z", TimeTextError::out_of_range},
      {"2024-05-01T10:60:00Z", TimeTextError::out_of_range},
      {"2024-05-01T10:20:61Z", TimeTextError::out_of_range},
      {"2024-05-01T10:20:30+24:00", TimeTextError::out_of_range},
      {"2024-05-01T10:20:30+02:60", TimeTextError::out_of_range},
      {"2023-02-29T10:20:30Z", TimeTextError::impossible},
      {"2024-04-31T10:20:30Z", TimeTextError::impossible},
      {"2024-05-01T10:20:60Z", TimeTextError::impossible},  // a leap second only at 23:59 UTC
      {"2016-12-31T23:59:60+01:00", TimeTextError::impossible},
  };
  for (const auto& c : cases) {
    const auto time = parse_rfc3339(c.text);
    // Reading error() from a result that holds a value is undefined, so the test must end here in
    // that case.
    ASSERT_FALSE(time.has_value()) << c.text;
    EXPECT_EQ(time.error(), c.error) << c.text << ": " << to_string(time.error());
  }
}

TEST(TimeText, Rfc3339WritingDropsZerosAndRefusesWhatItCannotHold) {
  const sys_days may1 = 2024y / May / 1;
  struct Case {
    DateTime time;
    std::string_view text;
  };
  // Trailing zeros of the fraction are dropped, so 120'000'000 nanoseconds is .12, and a zero
  // fraction loses its point as well. The date written is the local one: 03:00 UTC at -08:00 is
  // 19:00 on the day before.
  const Case written[] = {
      {at(may1, 10h + 20min + 30s), "2024-05-01T10:20:30Z"},
      {at(may1, 10h + 20min + 30s, 500'000'000), "2024-05-01T10:20:30.5Z"},
      {at(may1, 10h + 20min + 30s, 120'000'000), "2024-05-01T10:20:30.12Z"},
      {at(may1, 10h + 20min + 30s, 1), "2024-05-01T10:20:30.000000001Z"},
      {at(may1, 10h + 20min + 30s, 123'456'789), "2024-05-01T10:20:30.123456789Z"},
      {at(may1, 10h, 0, 5 * 3600 + 1800), "2024-05-01T15:30:00+05:30"},
      {at(may1, 3h, 0, -8 * 3600), "2024-04-30T19:00:00-08:00"},
      {at(may1, 0s, 0, -(23 * 3600 + 59 * 60)), "2024-04-30T00:01:00-23:59"},
      {at(0y / January / 1, 0s), "0000-01-01T00:00:00Z"},
      {at(9999y / December / 31, 23h + 59min + 59s, 999'999'999), "9999-12-31T23:59:59.999999999Z"},
      {at(9999y / December / 31, 22h + 59min, 0, 3600), "9999-12-31T23:59:00+01:00"},
  };
  for (const auto& c : written) {
    EXPECT_EQ(format_rfc3339(c.time), c.text);
    // What is written reads back as the same instant with the same offset.
    EXPECT_EQ(parse_rfc3339(c.text), c.time) << c.text;
  }

  struct Refused {
    DateTime time;
    TimeTextError error;
  };
  // The year limit applies to the local year, not the UTC one. 23:00 UTC on the last day of 9999
  // is unwritable at +01:00, and the first instant of year 0 is unwritable one minute further
  // west. An offset has to be whole minutes and less than a day, which excludes 30 and 86'400
  // seconds.
  const Refused refused[] = {
      {at(10000y / January / 1, 0s), TimeTextError::year_not_writable},
      {at(9999y / December / 31, 23h, 0, 3600), TimeTextError::year_not_writable},  // local year 10000
      {at(-1y / December / 31, 23h + 59min + 59s, 999'999'999), TimeTextError::year_not_writable},
      {at(0y / January / 1, 0s, 0, -60), TimeTextError::year_not_writable},
      {at(may1, 0s, 0, 30), TimeTextError::offset_not_writable},
      {at(may1, 0s, 0, 86'400), TimeTextError::offset_not_writable},
  };
  for (const auto& c : refused) {
    const auto text = format_rfc3339(c.time);
    // The dereference is evaluated only when the assertion fails, which is exactly when a text
    // exists.
    ASSERT_FALSE(text.has_value()) << *text;
    EXPECT_EQ(text.error(), c.error);
  }
}

TEST(TimeText, UnixMillisecondsTruncateTowardZeroAndHonourOffsets) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> ms;
  };
  // Truncation toward zero matters only before 1970. 23:59:59.9995 is half a millisecond before
  // the epoch and gives 0, and 23:59:59.0001 is -999.9 ms and gives -999; rounding down would give
  // -1 and -1000.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:00.0009Z", 0},
      {"1969-12-31T23:59:59.9995Z", 0},
      {"1969-12-31T23:59:59.999Z", -1},
      {"1969-12-31T23:59:59.0001Z", -999},
      {"2023-11-14T22:13:20.123Z", 1'700'000'000'123},
      {"2023-11-15T00:13:20.123+02:00", 1'700'000'000'123},
      {"0000-01-01T00:00:00Z", -62'167'219'200'000},
      {"2023-11-14 22:13:20Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339_to_unix_ms(c.text), c.ms) << c.text;
}

TEST(TimeText, MillisecondFormMatchesSqliteAndFallsBackOutOfRange) {
  struct Case {
    std::int64_t ms;
    std::string_view text;
  };
  // This form keeps three fraction digits even when they are zero, and it accepts years from -9999
  // to 9999. One millisecond past either end produces the text of the epoch, so a caller cannot
  // tell that fallback from a real 0.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1'700'000'000'123, "2023-11-14T22:13:20.123Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
      {253'402'300'800'000, "1970-01-01T00:00:00.000Z"},
      {-62'167'219'200'001, "-0001-12-31T23:59:59.999Z"},
      {-377'705'116'800'000, "-9999-01-01T00:00:00.000Z"},
      {-377'705'116'800'001, "1970-01-01T00:00:00.000Z"},
      {kMax, "1970-01-01T00:00:00.000Z"},
      {kMin, "1970-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_millis_rfc3339(c.ms), c.text) << c.ms;

  // SQLite writes the same text for the same millisecond, and its julianday() maps back exactly.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  // Both columns use the same parameter, so one bind feeds them both. Dividing by 1000.0 and not
  // 1000 keeps the milliseconds, which integer division would drop before %f could print them.
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT strftime('%Y-%m-%dT%H:%M:%fZ', ?1 / 1000.0, 'unixepoch'), "
                               "julianday(strftime('%Y-%m-%dT%H:%M:%fZ', ?1 / 1000.0, 'unixepoch'))",
                               -1, &stmt, nullptr),
            SQLITE_OK);
  // The samples include a leap day (29 February 2000 at 00:00:00.999) and a negative value just
  // over one day before the epoch, where a rounding error would be visible.
  for (const std::int64_t ms : {0LL, 1'700'000'000'123LL, 951'782'400'999LL, -86'400'001LL, 4'102'444'799'000LL}) {
    sqlite3_bind_int64(stmt, 1, ms);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    // The pointer to the column text is valid only until the statement is stepped, reset or
    // finalized, so the comparison comes before the reset.
    EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), format_millis_rfc3339(ms));
    EXPECT_EQ(unix_ms_from_julian_day(sqlite3_column_double(stmt, 1)), ms);
    // SQLite refuses to bind a parameter on a statement that has been stepped and not reset.
    sqlite3_reset(stmt);
  }
  // The statement goes first, because sqlite3_close refuses to close a connection that still has
  // one.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST(TimeText, ArithmeticKeepsTheOffsetAndStopsAtTheRange) {
  // A deletion at 10:00:00.250 UTC on 1 May plus 30 days of 86,400 seconds.
  const auto deleted = parse_rfc3339("2024-05-01T12:00:00.25+02:00").value();
  // 30 * 86'400'000 ms is 2'592'000'000, so the local clock time and the offset stay as they were.
  const auto purge = add_milliseconds(deleted, 2'592'000'000);
  ASSERT_TRUE(purge.has_value());
  EXPECT_EQ(format_rfc3339(*purge), "2024-05-31T12:00:00.25+02:00");

  const auto start = parse_rfc3339("2024-05-12T09:30:00Z").value();
  // 125.5 seconds is 2 minutes and 5.5 seconds. The subtractions below must borrow from the whole
  // seconds, because the nanosecond part is unsigned.
  EXPECT_EQ(format_rfc3339(add_nanoseconds(start, 125'500'000'000ns).value()), "2024-05-12T09:32:05.5Z");
  EXPECT_EQ(format_rfc3339(add_nanoseconds(start, -1ns).value()), "2024-05-12T09:29:59.999999999Z");
  EXPECT_EQ(format_rfc3339(add_milliseconds(start, -1'500).value()), "2024-05-12T09:29:58.5Z");

  // The extreme counts must give an empty result, not a wrapped sum. The range for arithmetic is
  // wider than the one for writing: a result near year 22000 is kept, although format_rfc3339
  // would refuse it.
  EXPECT_EQ(add_milliseconds(start, kMax), std::nullopt);
  EXPECT_EQ(add_milliseconds(start, kMin), std::nullopt);
  EXPECT_TRUE(add_milliseconds(start, 20'000LL * 365 * 86'400'000).has_value());  // about year 22000
  EXPECT_EQ(add_milliseconds(start, 40'000LL * 366 * 86'400'000), std::nullopt);    // beyond year 32767
  EXPECT_EQ(from_unix_ms(kMax), std::nullopt);
  EXPECT_EQ(from_unix_ms(0, 86'400), std::nullopt);

  // One millisecond before the epoch is second -1 plus 999'000'000 nanoseconds, which an hour east
  // reads 00:59:59.999 on 1 January.
  const auto local = from_unix_ms(-1, 3600).value();
  EXPECT_EQ(format_rfc3339(local), "1970-01-01T00:59:59.999+01:00");
  EXPECT_EQ(to_unix_ms(local), -1);
  // The two values differ in offset, yet they compare equal because only the instant counts.
  EXPECT_EQ(compare_instants(local, from_unix_ms(-1).value()), std::strong_ordering::equal);
  EXPECT_EQ(compare_instants(local, start), std::strong_ordering::less);

  const auto now = system_clock::now();
  EXPECT_EQ(to_unix_ms(from_system_time(now)), duration_cast<milliseconds>(now.time_since_epoch()).count());
}

TEST(TimeText, Days) {
  EXPECT_EQ(parse_day("2024-02-29"), 2024y / February / 29);
  EXPECT_EQ(parse_day("0000-01-01"), 0y / January / 1);
  EXPECT_EQ(parse_day("2023-02-29").error(), TimeTextError::impossible);
  EXPECT_EQ(parse_day("2024-13-01").error(), TimeTextError::out_of_range);
  // A missing digit inside the text is invalid even though the text is shorter than a full day;
  // too_short is for a text that simply stops, as in the "2024-05" case.
  EXPECT_EQ(parse_day("2024-5-01").error(), TimeTextError::invalid);
  EXPECT_EQ(parse_day("2024-05-01T00:00:00Z").error(), TimeTextError::trailing);
  EXPECT_EQ(parse_day("2024-05").error(), TimeTextError::too_short);
  EXPECT_EQ(format_day(2024y / May / 1), "2024-05-01");
  EXPECT_EQ(format_day(7y / May / 1), "0007-05-01");
  EXPECT_EQ(format_day(10000y / January / 1), std::nullopt);
  EXPECT_EQ(format_day(-1y / January / 1), std::nullopt);
  // The chrono operators build 29 February 2023 without complaint, so format_day has to check the
  // date itself.
  EXPECT_EQ(format_day(2023y / February / 29), std::nullopt);

  // 23:30 UTC is already the next day two hours east of UTC.
  const auto late = parse_rfc3339("2024-06-01T23:30:00Z").value();
  EXPECT_EQ(calendar_date(late), 2024y / June / 1);
  EXPECT_EQ(calendar_date(DateTime{late.utc, 0, 7200}), 2024y / June / 2);
  EXPECT_EQ(calendar_date(from_unix_ms(-1).value()), 1969y / December / 31);
}

TEST(TimeText, ZoneOffsetsComeFromTheSystemTzdata) {
  const sys_seconds summer = sys_days{2024y / July / 1};
  const sys_seconds winter = sys_days{2024y / January / 1};
  EXPECT_EQ(zone_offset_seconds("Europe/Rome", summer), 7200);
  EXPECT_EQ(zone_offset_seconds("Europe/Rome", winter), 3600);
  EXPECT_EQ(zone_offset_seconds("Asia/Kolkata", winter), 19800);
  EXPECT_EQ(zone_offset_seconds("America/Sao_Paulo", winter), -10800);
  EXPECT_EQ(zone_offset_seconds("Europe/Nowhere", winter), std::nullopt);
  EXPECT_EQ(zone_offset_seconds("", winter), std::nullopt);

  // The computer's zone follows TZ when it is set, as the C library's local time does.
  const char* saved = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer from getenv. Afterwards the
  // pointer is only tested for null, which tells an unset variable from an empty one.
  const std::string saved_tz = saved ? saved : "";
  ::setenv("TZ", "Europe/Rome", 1);
  EXPECT_EQ(local_offset_seconds(summer), 7200);
  EXPECT_EQ(local_offset_seconds(winter), 3600);
  ::setenv("TZ", "<-03>3", 1);
  // In this POSIX form the number counts hours west of UTC, the reverse of the usual sign, so 3
  // means -10800 seconds.
  EXPECT_EQ(local_offset_seconds(summer), -10800);
  // The day on this computer's calendar: a day ahead of UTC in Kiritimati, one behind in Pago Pago.
  const sys_seconds evening = sys_days{2026y / December / 28} + std::chrono::hours{22};
  const sys_seconds morning = sys_days{2026y / December / 28} + std::chrono::hours{8};
  ::setenv("TZ", "Pacific/Kiritimati", 1);
  // Kiritimati is 14 hours ahead: 22:00 UTC is noon on the 29th, while 08:00 UTC is 22:00 still on
  // the 28th.
  EXPECT_EQ(local_calendar_date(evening), 2026y / December / 29);
  EXPECT_EQ(local_calendar_date(morning), 2026y / December / 28);
  ::setenv("TZ", "Pacific/Pago_Pago", 1);
  // Pago Pago is 11 hours behind: 22:00 UTC is 11:00 on the 28th, and 08:00 UTC is 21:00 on the
  // 27th.
  EXPECT_EQ(local_calendar_date(evening), 2026y / December / 28);
  EXPECT_EQ(local_calendar_date(morning), 2026y / December / 27);
  // The checks since the change are all EXPECT, which carry on after a failure, so a wrong offset
  // does not skip this restoration.
  if (saved) {
    ::setenv("TZ", saved_tz.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  // The zone is now that of the machine running the test, so only its presence and its size can be
  // checked.
  const auto local = local_offset_seconds(summer);
  ASSERT_TRUE(local.has_value());
  EXPECT_LT(std::abs(*local), 86'400);
}

TEST(TimeText, HttpDates) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> ms;
  };
  // Reading is lenient about spacing, a plus sign, single digits and a further group after the
  // seconds, but strict about letter case, month abbreviations and the zone name. Unlike the RFC
  // 3339 reader, it refuses second 60.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784'111'777'000},
      {"Sun, 06 Nov 1994 08:49:37 UTC", 784'111'777'000},
      {"Fri, 06 Nov 1994 08:49:37 GMT", 784'111'777'000},  // the weekday is not checked
      {"  Sun,\t6  Nov +1994 8:49:37:99 GMT ", 784'111'777'000},
      {"Thu, 29 Feb 2024 00:00:00 GMT", 1'709'164'800'000},
      {"Mon, 01 Jan -0001 00:00:00 GMT", -62'198'755'200'000},
      {"Sun, 06 Nov 1994 08:49:37 gmt", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 +0000", std::nullopt},
      {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 November 1994 08:49:37 GMT", std::nullopt},
      {"Wed, 29 Feb 2023 00:00:00 GMT", std::nullopt},
      {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 10000 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:60 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:-1:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sun Nov  6 08:49:37 1994", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_http_date_ms(c.text), c.ms) << c.text;

  // The weekday is worked out from the date when writing, although reading ignores it.
  EXPECT_EQ(format_http_date(sys_seconds{784'111'777s}), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(format_http_date(sys_days{2024y / February / 29}), "Thu, 29 Feb 2024 00:00:00 GMT");
  EXPECT_EQ(format_http_date(sys_days{10000y / January / 1}), std::nullopt);
}

TEST(TimeText, JulianDays) {
  // A Julian day begins at noon, so the Unix epoch at midnight falls on a half: 2440587.5. Half a
  // day either way is 43'200'000 ms.
  EXPECT_EQ(unix_ms_from_julian_day(2440587.5), 0);
  EXPECT_EQ(unix_ms_from_julian_day(2440588.0), 43'200'000);
  EXPECT_EQ(unix_ms_from_julian_day(2440587.0), -43'200'000);
  // Converting an infinite double to an integer is undefined in C++, so the function has to clamp
  // to the limit first.
  EXPECT_EQ(unix_ms_from_julian_day(std::numeric_limits<double>::infinity()), kMax);
}

}  // namespace
}  // namespace corvale_core
