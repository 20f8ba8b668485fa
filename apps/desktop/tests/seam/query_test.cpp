// The query of a request and the checks of its values, the session list query among them.

#include "seam/query.hpp"
#include "seam/session_list_query.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace corvale_desktop::seam;

// The refusal's error text, or "ok" when the check passed.
template <class T>
std::string outcome(const std::expected<T, SeamAnswer>& checked) {
  if (checked) return "ok";
  // Checks the status for all callers, so the tests below compare only the text. It is an EXPECT
  // because the fatal ASSERT macros cannot be used in a function that returns a value.
  EXPECT_EQ(checked.error().status, 400);
  return seam_answer_error_text(checked.error().text());
}

TEST(ApiQueries, DecodesAsFormsDoAndKeepsTheLastValue) {
  // The empty pair between the two ampersands is skipped, a key without an equals sign gets an
  // empty value, and broken escapes such as %zz and %4 stay as written. %41 decodes to A, a key
  // apart from a.
  const auto query = parse_api_query("a=1&&b=x+y%20z&a=2&flag&bad=%zz%4&%41=c");
  EXPECT_EQ(query.at("a"), "2");
  EXPECT_EQ(query.at("b"), "x y z");
  EXPECT_EQ(query.at("flag"), "");
  EXPECT_EQ(query.at("bad"), "%zz%4");
  EXPECT_EQ(query.at("A"), "c");
  const std::array<std::string_view, 1> lap_ids = {"lap_ids"};
  // Keys are decoded before they are compared, so lap%5Fids and lap_ids are the same key. In the
  // second query "other" is repeated, but it is not among the keys asked about.
  EXPECT_TRUE(has_duplicate_query_key("lap%5Fids=a&lap_ids=b", lap_ids));
  EXPECT_FALSE(has_duplicate_query_key("lap_ids=a&other=b&other=c", lap_ids));
}

TEST(ApiQueries, NumbersAndIntegers) {
  // The plus sign of e is written as %2B because a bare plus would decode to a space. f is one
  // above the largest 32-bit integer and g is exactly the smallest, so one is refused and the
  // other read.
  const auto query = parse_api_query("a=1.5e2&b=-inf&c=x&d=&e=%2B7&f=2147483648&g=-2147483648&h=1.0");
  EXPECT_EQ(*parse_query_number(query, "a").value(), 150.0);
  EXPECT_TRUE(std::isinf(*parse_query_number(query, "b").value()));
  EXPECT_EQ(outcome(parse_query_number(query, "c")), "Invalid query value for c.");
  // An empty value is an error, while a key that is absent reads as no value.
  EXPECT_EQ(outcome(parse_query_number(query, "d")), "Invalid query value for d.");
  EXPECT_FALSE(parse_query_number(query, "missing").value());
  EXPECT_EQ(*parse_optional_query_int(query, "e").value(), 7);
  EXPECT_EQ(outcome(parse_optional_query_int(query, "f")), "Invalid query value for f.");
  EXPECT_EQ(*parse_optional_query_int(query, "g").value(), INT32_MIN);
  EXPECT_EQ(outcome(parse_optional_query_int(query, "h")), "Invalid query value for h.");
  EXPECT_EQ(outcome(parse_optional_query_int(query, "d")), "Invalid query value for d.");
}

// Numbers beyond the range of doubles read as the standard reading gives them, whatever their
// digits before the exponent and whatever its sign.
TEST(ApiQueries, NumbersBeyondTheRangeOfDoublesReadAsTheirValue) {
  const std::string nines(399, '9');
  // Long enough that neither the digits nor the exponent can be judged alone. In "0.000" + zeros +
  // "1e100000" the 1 stands at decimal place 100,004, and 100,000 - 100,004 = -4 gives 1e-4.
  const std::string zeros(100'000, '0');
  struct Case {
    std::string text;
    double value;  // an infinity, zero (sign kept), or the nearest double
  };
  const std::vector<Case> cases{
      {"4" + nines + "e-5", HUGE_VAL},            // about 5e394: its exponent is negative, its value is not small
      {"-4" + nines + "e-5", -HUGE_VAL},
      {"1e400", HUGE_VAL},
      {"0." + zeros + "1", 0.0},                  // no exponent at all, and far below the smallest double
      {"-0." + zeros + "1", -0.0},
      {"1e-400", 0.0},
      {"0.000" + zeros + "1e100000", 1e-4},       // the digits and the exponent together are in range
      {"1" + zeros + "e-100000", 1.0},
      {"4.9e-324", 4.9e-324},                     // the smallest subnormal
      {"2.5e-320", 2.5e-320},
  };
  for (const Case& k : cases) {
    const auto query = parse_api_query("n=" + k.text);
    const auto read = parse_query_number(query, "n");
    // The outer result says whether the value was valid and the inner one whether the key was
    // there. Both must hold before the double dereference below. Messages are cut to 40 characters
    // because some texts run past 100,000.
    ASSERT_TRUE(read && *read) << k.text.substr(0, 40);
    EXPECT_EQ(**read, k.value) << k.text.substr(0, 40);
    // Needed besides the comparison above, since -0.0 and 0.0 compare equal.
    EXPECT_EQ(std::signbit(**read), std::signbit(k.value)) << k.text.substr(0, 40);
  }
}

TEST(ApiQueries, ComparisonChecks) {
  const std::string a = "6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8";
  const std::string b = "00000000-0000-4000-8000-000000000002";
  EXPECT_EQ(check_unique_ids(" " + a + " ," + b, "lap IDs").value().size(), 2u);
  // A missing parameter gets the sentence about the number of ids, but an empty one is read as a
  // single id that is not a UUID.
  EXPECT_EQ(outcome(check_unique_ids(std::nullopt, "lap IDs")), "Provide 1-10 lap IDs");
  EXPECT_EQ(outcome(check_unique_ids("", "lap IDs")), "Invalid lap IDs: must be UUIDs");
  EXPECT_EQ(outcome(check_unique_ids(a + "," + a, "lap IDs")), "Provide 1-10 unique lap IDs");
  std::string eleven;
  // Counting from 10 to 20 keeps the suffix at two digits, so each id is well formed and distinct,
  // and the refusal can only come from there being eleven.
  for (int i = 0; i < 11; ++i) eleven += (i ? "," : "") + std::string("00000000-0000-4000-8000-0000000000") + std::to_string(10 + i);
  EXPECT_EQ(outcome(check_unique_ids(eleven, "session IDs")), "Provide 1-10 unique session IDs");

  // Names are trimmed and blank entries dropped. An empty parameter gives an empty list, which is
  // not the same as a missing one, which gives no value.
  EXPECT_EQ(check_comparison_channels(" rpm , , speed ").value(), (std::vector<std::string>{"rpm", "speed"}));
  EXPECT_EQ(check_comparison_channels("").value(), std::vector<std::string>{});
  EXPECT_FALSE(check_comparison_channels(std::nullopt).value());
  std::string many;
  // Makes 65 different names, one over the limit. The trailing comma adds only a blank entry,
  // which is not counted.
  for (int i = 0; i < 65; ++i) many += "c" + std::to_string(i) + ",";
  EXPECT_EQ(outcome(check_comparison_channels(many)), "Provide up to 64 unique channels");
  EXPECT_EQ(outcome(check_comparison_channels("rpm,rpm")), "Provide up to 64 unique channels");

  EXPECT_EQ(check_align_by(std::nullopt).value(), "distance");
  EXPECT_EQ(check_align_by("Time").value(), "time");
  // Only a missing parameter falls back to distance; an empty one is refused.
  EXPECT_EQ(outcome(check_align_by("")), "align_by must be 'distance' or 'time'");

  EXPECT_EQ(outcome(check_gate_query(parse_api_query("gate_lat=1&gate_lon=2"))),
            "A gate needs gate_lat, gate_lon, gate_heading, and gate_width.");
  // The other three parts are missing as well, but the unreadable value is reported first.
  EXPECT_EQ(outcome(check_gate_query(parse_api_query("gate_lat=x"))), "Invalid query value for gate_lat.");
  EXPECT_EQ(check_gate_query(parse_api_query("gate_lat=1&gate_lon=2&gate_heading=3&gate_width=4")).value(),
            (PairGate{1, 2, 3, 4}));
  EXPECT_FALSE(check_gate_query(parse_api_query("")).value());
}

TEST(ApiQueries, GpsShiftBody) {
  using Offset = std::optional<std::optional<double>>;
  // The outer optional says whether the field was sent and the inner one whether it held a number.
  // This is a field sent as null, which differs from std::nullopt, a field not sent.
  const Offset null = std::optional<double>();
  EXPECT_TRUE(std::holds_alternative<GpsShiftClear>(check_gps_shift_body(null, null).value()));
  // Exactly 0.01 degrees is still allowed, in either direction.
  const auto shift = std::get<GpsShiftValue>(check_gps_shift_body(Offset(0.01), Offset(-0.01)).value());
  EXPECT_EQ(shift.lat, 0.01);
  EXPECT_EQ(outcome(check_gps_shift_body(Offset(0.02), Offset(0.0))),
            "a GPS shift must be at most 0.01 degrees in each direction");
  // Infinity is also over the limit but gets its own sentence, so finiteness is checked before
  // size.
  EXPECT_EQ(outcome(check_gps_shift_body(Offset(INFINITY), Offset(0.0))), "a GPS shift must be a finite number of degrees");
  const std::string both = "Send both gps_offset_lat and gps_offset_lon, or send both as null to clear the shift.";
  EXPECT_EQ(outcome(check_gps_shift_body(Offset(0.001), std::nullopt)), both);
  EXPECT_EQ(outcome(check_gps_shift_body(null, Offset(0.0))), both);
  // Sending neither field is refused, so a shift is cleared only by two explicit nulls.
  EXPECT_EQ(outcome(check_gps_shift_body(std::nullopt, std::nullopt)), both);
}

// The raw text is passed along with the parsed query because parsing keeps only the last value of
// a key, which hides duplicates.
std::expected<SessionListQuery, SeamAnswer> list_query(std::string_view raw) {
  return parse_session_list_query(parse_api_query(raw), raw);
}

TEST(SessionListQueries, AcceptsAndRefusesAsTheFrontEndExpects) {
  EXPECT_EQ(list_query("").value(), SessionListQuery{});
  // Repeating foo is harmless because it is not a session-list field. An empty track_name is kept
  // as an empty text, and a per_page of 0 passes.
  const auto full = list_query("sort_by=track&sort_dir=asc&group_by=month&track_name=&page=%2B2&per_page=0&"
                               "date_from=2024-02-29&include_archived=true&class=KZ2&foo=1&foo=2")
                        .value();
  EXPECT_EQ(full.sort_by, SessionSortKey::track);
  EXPECT_EQ(full.sort_dir, SessionSortDirection::asc);
  EXPECT_EQ(full.group_by, SessionGrouping::month);
  EXPECT_EQ(full.track_name, "");
  EXPECT_EQ(full.page, 2);
  EXPECT_EQ(full.per_page, 0);
  EXPECT_EQ(full.kart_class, "KZ2");
  EXPECT_EQ(full.include_archived, true);

  struct Case {
    std::string_view raw;
    std::string_view error;
  };
  // page=+2 is refused because the plus decodes to a space, while %2B2 above reads as 2. The last
  // two rows hold two bad values each and show that a fixed order of checks, not the order in the
  // query, decides which is named: sort_dir and unassigned both come before page.
  const Case refused[] = {
      {"sort_by=date&sort_by=track", "Duplicate session-list query field."},
      {"sort%5Fby=date&sort_by=track", "Duplicate session-list query field."},
      {"sort_by=Date", "Invalid query value for sort_by."},
      {"sort_dir=ASC", "Invalid query value for sort_dir."},
      {"group_by=day", "Invalid query value for group_by."},
      {"page=", "Invalid query value for page."},
      {"page=1.5", "Invalid query value for page."},
      {"page=+2", "Invalid query value for page."},
      {"page=99999999999999999999", "Invalid query value for page."},
      {"include_archived=1", "Invalid query value for include_archived."},
      {"include_archived=TRUE", "Invalid query value for include_archived."},
      {"date_from=2023-02-29", "Invalid query value for date_from."},
      {"date_to=2024-13-01", "Invalid query value for date_to."},
      {"date_from=2024-5-9", "Invalid query value for date_from."},
      {"sort_dir=x&page=y", "Invalid query value for sort_dir."},
      {"page=y&unassigned=maybe", "Invalid query value for unassigned."},
  };
  for (const auto& c : refused) EXPECT_EQ(outcome(list_query(c.raw)), c.error) << c.raw;
  // Only the integer form is checked here, so a negative page comes through unchanged to whoever
  // uses the query.
  EXPECT_EQ(list_query("page=-3").value().page, -3);
}

}  // namespace
