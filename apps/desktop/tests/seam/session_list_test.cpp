// The session listing answers: the page as a JSON value (members by key, left-out members), the
// filters, label suggestions and channel list in declared order, and the trashed row.

#include <gtest/gtest.h>

#include <string>

#include "library/trash.hpp"
#include "seam/session_list.hpp"
#include "seam_test_helpers.hpp"

namespace corvale_desktop::seam {
namespace {

using namespace seam_test;

// Leaves the optional members unset, so the page test can show which of them are written as null,
// such as label, and which are left out, such as pilot.
SessionListRow minimal_row() {
  SessionListRow row;
  row.id = uuid(kId1);
  row.name = "Heat 1";
  row.track_name = "Lonato";
  row.session_date = day(2024, 5, 1);
  row.file_type = "xrk";
  row.import_status = "ready";
  return row;
}

// Builds on the minimal row and sets the members that one leaves out, so both rows share id, name
// and date and differ only in what is added.
SessionListRow full_row() {
  SessionListRow row = minimal_row();
  row.track_short_name = "LON";
  row.track_city = "Lonato";
  row.track_id = uuid(kId2);
  row.session_time = "12:00:00";
  row.start_utc = instant("2024-05-01T10:00:00Z");
  row.end_utc = instant("2024-05-01T10:30:00Z");
  row.utc_offset_minutes = -90;
  row.weather = "wet";
  row.lap_count = 12;
  row.best_lap_time_ms = 48123;
  row.best_lap_id = uuid(kId3);
  row.duration_secs = 1800.0;
  row.vehicle = "K7";
  row.racer = "ANN";
  // Set to false on purpose: the member is then written, whereas the minimal row, which leaves it
  // unset, has no `archived` at all.
  row.archived = false;
  row.import_error = "slow";
  row.pilot = "Ann";
  row.device_id = "MyChron5-1";
  row.driver_id = uuid(kId2);
  row.driver_name = "Ann Lee";
  row.driver_short_name = "ANN";
  row.driver_in_account = true;
  row.kart_profile_id = uuid(kId3);
  row.session_type = "race";
  // Written under the key `class`, so it sorts between best_lap_time_ms and co_driver_short_names.
  row.kart_class = "KZ2";
  row.label = "Final";
  row.track_session_id = uuid(kId1);
  row.track_session_member_count = 2;
  row.co_driver_short_names = std::vector<std::string>{"BOB"};
  return row;
}

TEST(SessionListAnswers, SessionPageGoldenText) {
  // The second group is page, per_page, total and total_pages: 2 rows at 50 a page make 1 page.
  const SessionPage page{{minimal_row(), full_row()}, {1, 50, 2, 1}};
  EXPECT_EQ(
      json::write_value(session_page_to_json(page).value()),
      R"({"pagination":{"page":1,"per_page":50,"total":2,"total_pages":1},"sessions":[{"best_lap_id":null,)"
      R"("best_lap_time_ms":null,"duration_secs":null,"end_utc":null,"file_type":"xrk",)"
      R"("id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8","import_status":"ready","label":null,"lap_count":0,)"
      R"("name":"Heat 1","racer":null,"session_date":"2024-05-01","session_time":null,"start_utc":null,)"
      R"("track_city":null,"track_id":null,"track_name":"Lonato","track_short_name":null,"utc_offset_minutes":null,)"
      R"("vehicle":null,"weather":null},{"archived":false,"best_lap_id":"00000000-0000-4000-8000-000000000003",)"
      R"("best_lap_time_ms":48123,"class":"KZ2","co_driver_short_names":["BOB"],"device_id":"MyChron5-1",)"
      R"("driver_id":"00000000-0000-4000-8000-000000000002","driver_in_account":true,"driver_name":"Ann Lee",)"
      R"("driver_short_name":"ANN","duration_secs":1800.0,"end_utc":"2024-05-01T10:30:00Z","file_type":"xrk",)"
      R"("id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8","import_error":"slow","import_status":"ready",)"
      R"("kart_profile_id":"00000000-0000-4000-8000-000000000003","label":"Final","lap_count":12,"name":"Heat 1",)"
      R"("pilot":"Ann","racer":"ANN","session_date":"2024-05-01","session_time":"12:00:00","session_type":"race",)"
      R"("start_utc":"2024-05-01T10:00:00Z","track_city":"Lonato","track_id":"00000000-0000-4000-8000-000000000002",)"
      R"("track_name":"Lonato","track_session_id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8",)"
      R"("track_session_member_count":2,"track_short_name":"LON","utc_offset_minutes":-90,"vehicle":"K7",)"
      R"("weather":"wet"}]})");

  // A page without rows still carries both members, with `sessions` as an empty array rather than
  // null.
  EXPECT_EQ(json::write_value(session_page_to_json(SessionPage{}).value()),
            R"({"pagination":{"page":0,"per_page":0,"total":0,"total_pages":0},"sessions":[]})");

  // One row that cannot be written fails the whole page.
  SessionPage unwritable{{minimal_row(), minimal_row()}, {}};
  // Year 0 begins at -62167219200000 ms, so one millisecond less falls in the year before it.
  // from_unix_ms still accepts that instant; only writing it fails.
  unwritable.sessions[1].end_utc = corvale_core::from_unix_ms(-62167219200001).value();
  EXPECT_EQ(session_page_to_json(unwritable).error().message, "an instant cannot be written: the year lies outside 0 to 9999");
}

TEST(SessionListAnswers, ByteWrittenAnswersInDeclaredOrder) {
  // The text already in the string must survive, which shows that the writer appends instead of
  // replacing.
  std::string out = "prefix:";
  SessionFilters filters;
  filters.tracks = {{uuid(kId2), "Lonato"}};
  filters.has_unassigned = true;
  filters.racers = {"ANN", "BOB"};
  ASSERT_TRUE(write_session_filters_json(out, filters));
  // `tracks` comes before `has_unassigned`, so the order is the declared one and not by key. Lists
  // left empty are written as `[]`, not dropped.
  EXPECT_EQ(out, R"(prefix:{"tracks":[{"id":"00000000-0000-4000-8000-000000000002","name":"Lonato"}],)"
                 R"("has_unassigned":true,"vehicles":[],"racers":["ANN","BOB"],"drivers":[],"pilots":[]})");

  struct Case {
    LabelSuggestions suggestions;
    std::string expected;
  };
  // A missing proposal is written as null. In the second case the C++ literal `"Heat \\2"` holds
  // one backslash, and the raw expected text holds two, because JSON escapes it.
  const Case labels[] = {
      {{std::nullopt, {}}, R"({"proposed":null,"labels":[]})"},
      {{"Heat \\2", {"Final", "Heat 1"}}, R"({"proposed":"Heat \\2","labels":["Final","Heat 1"]})"},
  };
  for (const Case& c : labels) {
    // Emptied for each case so that the comparison sees this case's text alone.
    out.clear();
    ASSERT_TRUE(write_label_suggestions_json(out, c.suggestions));
    EXPECT_EQ(out, c.expected);
  }

  out.clear();
  ASSERT_TRUE(write_session_channels_json(out, {}));
  EXPECT_EQ(out, "[]");
  out.clear();
  ASSERT_TRUE(write_session_channels_json(out, {{"rpm", "RPM", std::nullopt}, {"water_temp", "Water", "°C"}}));
  EXPECT_EQ(out, R"([{"key":"rpm","name":"RPM","unit":null},{"key":"water_temp","name":"Water","unit":"°C"}])");
}

TEST(SessionListAnswers, TrashedRowWritesStoredTextsAsTheyAre) {
  corvale_core::library::TrashEntry entry;
  // None of these texts is in the form the session page writes: the id is no UUID, the date lacks
  // its zero padding and the deletion time has a space in place of `T`. They must come out
  // unchanged, so a row with odd stored text can still be listed.
  entry.id = "ABC";
  entry.name = "Heat";
  entry.track_name = "Lonato";
  entry.session_date = "2024-5-1";
  entry.deleted_at = "2024-05-02 10:00:00";
  entry.days_left = 29;
  // Unlike the session page, which drops an unset pilot, this row writes its unset members as
  // null, in key order. purge_at stays null even though deleted_at and days_left are set, so it is
  // not worked out from them.
  EXPECT_EQ(
      value_text(entry),
      R"({"alias_of":null,"date_unknown":null,"days_left":29,"deleted_at":"2024-05-02 10:00:00","driver_name":null,"id":"ABC",)"
      R"("name":"Heat","pilot":null,"purge_at":null,"session_date":"2024-5-1","session_time":null,)"
      R"("start_utc":null,"track_city":null,"track_name":"Lonato","track_short_name":null,)"
      R"("utc_offset_minutes":null})");
}

}  // namespace
}  // namespace corvale_desktop::seam
