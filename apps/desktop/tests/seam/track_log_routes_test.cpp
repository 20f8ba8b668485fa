// The track-day log routes end to end through the "api" scheme handler on a real library: the
// person, the day listing, new readings with their edit ids answered again, edits of one part with
// the base check, deletion and restoration through the journal, and the refusals.

#include <gtest/gtest.h>

#include <string>

#include "base/json/json.hpp"
#include "seam/handler.hpp"
#include "seam_library.hpp"
#include "testkit/library_seed.hpp"

namespace corvale_desktop::seam {
namespace {

namespace json = corvale_core::json;
using corvale_core::db::Connection;
using seam_test::ManualWait;
using seam_test::SeamLibrary;

// The settings value that sign_in() stores. Posting a reading and storing the person need it:
// without such a row both answer the sign_in refusal, as WithoutAnAccount shows.
constexpr std::string_view kScope = R"({"base_url":"https://cloud.test/api/v1","account_user_id":"u1"})";
constexpr std::string_view kReading = "5f0c2a1e-3b4d-4c6e-8f7a-000000000001";

// Pads the number to the twelve digits of the id's last group, so edit_id(11) ends in
// 000000000011. The same number gives the same id, which is how a test repeats a request. An int
// that is not negative has at most ten digits, so the padding length cannot wrap below zero.
std::string edit_id(int n) {
  const std::string digits = std::to_string(n);
  return "0190a1b2-c3d4-7e5f-8a6b-" + std::string(12 - digits.size(), '0') + digits;
}

// Splices values in as raw JSON, so it must be a whole array; "[]" gives a body that parses but is
// refused with values_empty. Facts and confirmation stay the same whatever is passed.
std::string reading_value(std::string_view values = R"([{"id":"5f0c2a1e-3b4d-4c6e-8f7a-9b0c1d2e3f40",)"
                                                    R"("measure":"air_temp","value":21,"unit":"c"}])") {
  // The times agree with each other: 10:00 at +02:00 fits the offset of 120 minutes and is 08:00
  // UTC, half an hour before the confirmation.
  return std::string(R"({"facts":{"day":"2024-06-01","utc_offset_minutes":120,"way_in":"typed",)"
                     R"("entered_at":"2024-06-01T10:00:00+02:00","entered_by_name":"Ana","entered_by_role":"mechanic"},)"
                     R"("values":)") +
         std::string(values) +
         R"(,"confirm":{"confirmed_at":"2024-06-01T08:30:00Z","confirmed_by_name":"Ana","confirmed_by_role":"mechanic"}})";
}

// The value goes in unquoted, as an object. Equal arguments give the same body byte for byte,
// which the repeated requests rely on.
std::string create_body(int edit, std::string_view record = kReading, const std::string& value = reading_value()) {
  return R"({"edit_id":")" + edit_id(edit) + R"(","record_id":")" + std::string(record) + R"(","value":)" + value + "}";
}

struct Answer {
  int status = 0;
  std::string body;
  json::JsonValue value() const { return json::parse_json_value(body).value(); }
};

// Googletest builds a new fixture for each test, so each one starts with its own library and has
// no account until it calls sign_in().
struct TrackLogRoutes : ::testing::Test {
  SeamLibrary lib;
  ManualWait manual;
  // Built from lib.cell, so lib has to stay declared above it: members are initialised in
  // declaration order.
  ApiCells cells{lib.cell, CloudStateCell()};

  Answer ask(std::string method, std::string path, std::string body = {}) {
    std::string query;
    // The query is copied out before resize() drops it. "/track-log/entries?day=2020-01-01" gives
    // the path "/track-log/entries" and the query "day=2020-01-01"; without a question mark the
    // query stays empty.
    if (const auto mark = path.find('?'); mark != std::string::npos) {
      query = path.substr(mark + 1);
      path.resize(mark);
    }
    const ApiRequest request{std::move(method), "/api/v1" + path, std::move(query),
                             std::vector<std::uint8_t>(body.begin(), body.end()), false};
    const auto response = answer_api_request(request, cells, manual.wait());
    return {response.status, std::string(response.body.begin(), response.body.end())};
  }
  // Writes the scope row straight into the settings table, with no request involved. It has to run
  // before the first request that needs an account.
  void sign_in() {
    lib.with([](Connection& c) { testkit::insert_row(c, "settings", {{"key", "sync_scope"}, {"value", kScope}}); });
  }
  std::int64_t count(std::string_view sql) {
    return lib.with([&](Connection& c) { return testkit::query_int(c, sql); });
  }
  // The stamp of one part of the reading as its answer shows it.
  json::JsonValue stamp(const Answer& answer, std::string_view group) {
    // Copies the stamp out before the parsed body it sits in is gone. The answer has to be a
    // successful one, so the tests assert status 200 first.
    return *answer.value().as_object()->find("entry")->as_object()->find("groups")->as_object()->find(group)->as_object()->find("stamp");
  }
};

TEST_F(TrackLogRoutes, WithoutAnAccount) {
  // The requests run in the order listed, all before the first comparison. They also fix which
  // check comes first: a PATCH of an unknown reading is 404 although its body is not JSON, and a
  // POST with a malformed body is bad_request, not sign_in. 2020-01-01 is accepted as a day,
  // 2019-12-31 is not.
  const std::pair<Answer, Answer> cases[] = {
      {ask("GET", "/track-log/person"), {200, "null"}},
      {ask("GET", "/track-log/entries?day=2020-01-01"), {200, R"({"day":"2020-01-01","entries":[],"late_change_readings":0})"}},
      {ask("GET", "/track-log/entries?day=2019-12-31"), {400, R"({"code":"day_invalid","error":"The day is not valid."})"}},
      {ask("GET", "/track-log/entries"), {400, R"({"code":"day_invalid","error":"The day is not valid."})"}},
      {ask("DELETE", "/track-log/late-changes/2024-13-01"), {400, R"({"code":"day_invalid","error":"The day is not valid."})"}},
      {ask("DELETE", "/track-log/late-changes/2024-06-01"), {204, ""}},
      {ask("POST", "/track-log/entries", create_body(1)),
       {400, R"({"code":"sign_in","error":"Sign in once on the Cloud screen to add readings on this computer."})"}},
      {ask("PUT", "/track-log/person", R"({"name":"Ana","role":"mechanic"})"),
       {400, R"({"code":"sign_in","error":"Sign in once on the Cloud screen to add readings on this computer."})"}},
      {ask("PATCH", "/track-log/entries/abc", "not even JSON"), {404, R"({"code":"reading_not_found","error":"Reading not found"})"}},
      {ask("POST", "/track-log/entries", R"({"edit_id":"x","record_id":"y","value":{}})"),
       {400, R"({"code":"bad_request","error":"The request is not valid."})"}},
  };
  for (const auto& [got, expected] : cases) {
    EXPECT_EQ(got.status, expected.status) << got.body;
    EXPECT_EQ(got.body, expected.body);
  }
}

TEST_F(TrackLogRoutes, ThePerson) {
  sign_in();
  // A missing role, or text after the closing brace, makes the request itself malformed: 400. The
  // empty name further down is well formed and refused as a value: 422.
  EXPECT_EQ(ask("PUT", "/track-log/person", R"({"name":"Ana"})").status, 400);
  EXPECT_EQ(ask("PUT", "/track-log/person", R"({"name":"Ana","role":"mechanic"} x)").status, 400);
  const Answer stored = ask("PUT", "/track-log/person", R"({"name":"  Ana  ","role":"mechanic"})");
  EXPECT_EQ(stored.status, 200) << stored.body;
  EXPECT_EQ(ask("GET", "/track-log/person").body, stored.body);
  EXPECT_EQ(ask("PUT", "/track-log/person", R"({"name":"","role":"mechanic"})").status, 422);
}

TEST_F(TrackLogRoutes, ANewReadingOnceByItsEditId) {
  sign_in();
  const Answer created = ask("POST", "/track-log/entries", create_body(1));
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(count("SELECT count(*) FROM track_log_entries"), 1);
  // The creation is journaled as one edit without a base, there being no earlier stamp to check
  // against.
  EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE record_type = 'track_log_entry' AND group_name = 'create' "
                  "AND source = 'edit' AND base IS NULL"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM sync_local_stamps WHERE group_name = 'create'"), 1);

  // The same request again answers the reading and creates nothing; the id with another body is refused.
  const Answer again = ask("POST", "/track-log/entries", create_body(1));
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, created.body);
  EXPECT_EQ(count("SELECT count(*) FROM track_log_entries"), 1);
  EXPECT_EQ(ask("POST", "/track-log/entries", create_body(1, "5f0c2a1e-3b4d-4c6e-8f7a-000000000002")).body,
            R"({"code":"edit_id_reused","error":"This edit id was already used for a different edit."})");
  // Another edit id for the same reading.
  EXPECT_EQ(ask("POST", "/track-log/entries", create_body(2)).body,
            R"({"code":"record_exists","error":"This record already exists."})");

  // A refused value is kept by its edit id: the same request gets the same refusal.
  const std::string empty = create_body(3, "5f0c2a1e-3b4d-4c6e-8f7a-000000000003", reading_value("[]"));
  const Answer refused = ask("POST", "/track-log/entries", empty);
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(*refused.value().as_object()->find("code"), json::JsonValue("values_empty"));
  EXPECT_EQ(ask("POST", "/track-log/entries", empty).body, refused.body);
  // Three edit ids were sent and two outcomes are kept; the repeats of ids 1 and 3 add no row.
  EXPECT_EQ(count("SELECT count(*) FROM track_log_route_outcomes"), 2);

  const Answer day = ask("GET", "/track-log/entries?day=2024-06-01");
  ASSERT_EQ(day.status, 200);
  EXPECT_EQ(day.value().as_object()->find("entries")->as_array()->size(), 1u);
}

TEST_F(TrackLogRoutes, EditsOfOnePartWithTheirBase) {
  sign_in();
  const Answer created = ask("POST", "/track-log/entries", create_body(1));
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string path = "/track-log/entries/" + std::string(kReading);
  // The value is raw JSON, and the base is a stamp taken from an earlier answer.
  auto patch = [&](int edit, std::string_view group, std::string_view value, const json::JsonValue& base) {
    return ask("PATCH", path,
               R"({"edit_id":")" + edit_id(edit) + R"(","group":")" + std::string(group) + R"(","value":)" +
                   std::string(value) + R"(,"base":{"stamp":)" + json::write_value(base) + "}}");
  };
  // Used twice: as the current base of edit 6, then as the outdated base of edit 7.
  const json::JsonValue created_stamp = stamp(created, "deleted");

  // Without a base the request is malformed. The next line sends edit id 5 with another body and
  // is not told that the id was reused, so this refusal did not use it up.
  EXPECT_EQ(ask("PATCH", path, R"({"edit_id":")" + edit_id(5) + R"(","group":"deleted","value":true})").status, 400);
  EXPECT_EQ(*patch(5, "facts", "{}", created_stamp).value().as_object()->find("code"), json::JsonValue("facts_fixed"));

  const Answer deleted = patch(6, "deleted", "true", created_stamp);
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  // Deletion marks the row instead of removing it, which is what lets edit 8 restore it.
  EXPECT_EQ(count("SELECT deleted FROM track_log_entries"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE group_name = 'deleted'"), 1);
  // An edit made on the state before the deletion is out of date.
  EXPECT_EQ(patch(7, "deleted", "false", created_stamp).body,
            R"({"code":"reading_changed","error":"This reading changed. Reload it."})");
  const Answer restored = patch(8, "deleted", "false", stamp(deleted, "deleted"));
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(count("SELECT deleted FROM track_log_entries"), 0);
  // Restoring adds a second journal row; the row of the deletion stays.
  EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE group_name = 'deleted'"), 2);

  // The cloud refused the reading: only its deletion goes ahead, on this computer alone.
  lib.with([](Connection& c) { testkit::run_sql(c, "UPDATE track_log_entries SET refused = 'No.'"); });
  // The base is current, so the refusal comes from the mark just set on the row and not from an
  // outdated stamp.
  EXPECT_EQ(patch(9, "values", R"([{"id":"5f0c2a1e-3b4d-4c6e-8f7a-9b0c1d2e3f40","measure":"air_temp","value":22,"unit":"c"}])",
                  stamp(restored, "values"))
                .body,
            R"({"code":"reading_refused","error":"This reading was not saved in the cloud, so it takes no change."})");
  EXPECT_EQ(patch(10, "deleted", "true", stamp(restored, "deleted")).status, 200);
  // Still the two rows from before: this deletion is not journaled and is recorded in
  // local_deleted_at instead.
  EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE group_name = 'deleted'"), 2);
  EXPECT_EQ(count("SELECT local_deleted_at IS NOT NULL FROM track_log_entries"), 1);

  // The body is well formed, so the 404 comes from the unknown id in the path.
  EXPECT_EQ(ask("PATCH", "/track-log/entries/5f0c2a1e-3b4d-4c6e-8f7a-000000000009",
                R"({"edit_id":")" + edit_id(11) + R"(","group":"deleted","value":true,"base":{"stamp":null}})")
                .status,
            404);
}

}  // namespace
}  // namespace corvale_desktop::seam
