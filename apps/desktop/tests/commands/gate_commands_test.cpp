// The timing gate commands end to end through the dispatcher: saving (new, replaced, refused),
// deleting, and the options of a session's map with its checks.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "../shell/harness.hpp"
#include "commands/gates.hpp"
#include "library/connection.hpp"
#include "library/schema.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_desktop::commands {
namespace {

namespace core = corvale_core;

// Both texts are well-formed UUIDs in lower case, so they can be compared directly with the track
// ids in the answers.
constexpr std::string_view kTrack = "00000000-0000-4000-8000-0000000000a1";
constexpr std::string_view kOtherTrack = "00000000-0000-4000-8000-0000000000a2";

// Builds the argument text of save_gate. The id member is pasted in as it stands, so it is either
// empty or a whole member with its trailing comma. The name is not escaped either, which lets a
// test pass JSON escapes through to the parser.
std::string gate_args(std::string_view id_member, std::string_view track, std::string_view name, double heading = 90.0,
                      double width = 12.0) {
  return std::string(R"({"gate":{)") + std::string(id_member) + R"("track_id":")" + std::string(track) +
         R"(","name":")" + std::string(name) + R"(","lat":45.5,"lon":9,"heading_deg":)" + std::to_string(heading) +
         R"(,"width_m":)" + std::to_string(width) + "}}";
}

// Each test gets its own started app. Commands go through the dispatcher, while with() runs a step
// directly on the library connection held in the app's state, so a test can seed rows and check
// what a command stored.
class GateCommands : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test works on an app that did
  // not start.
  void SetUp() override { ASSERT_EQ(h_.start(), 0); }
  // Waiting on the future makes the commands run one after the other, so each sees what the one
  // before it stored.
  shell::CommandAnswer invoke(std::string name, std::string args) { return h_.app->invoke(name, args).get(); }
  template <class F>
  auto with(F&& step) {
    return h_.app->state<core::library::LibraryConnection>()->with(std::forward<F>(step));
  }
  testing::Harness h_;
};

// The steps build on each other: the row counts and the two deletes rely on the gates saved
// earlier in the test.
TEST_F(GateCommands, SavedReplacedRefusedAndDeleted) {
  auto created = invoke("save_gate", gate_args("", kTrack, "  North  "));
  ASSERT_TRUE(created) << created.error();
  const Gate gate = json::parse<Gate>(*created).value();
  EXPECT_EQ(gate.name, "North");
  EXPECT_EQ(core::to_string(gate.track_id), kTrack);
  EXPECT_EQ(gate.id.version(), 4);

  // An upper-case id is stored and answered in lower case; a re-save with another track answers
  // the row as stored, which keeps its track.
  const std::string id = R"("id":"6F1C2A3B-4D5E-4F60-8172-8394A5B6C7D8",)";
  // The first save under this id inserts the gate; the next one finds the row and replaces its
  // values.
  ASSERT_TRUE(invoke("save_gate", gate_args(id, kTrack, "South")));
  // Name, heading and width take the new values, but track_id is still kTrack although kOtherTrack
  // was sent. Heading 0 and width 200 are the inclusive ends of their ranges.
  EXPECT_EQ(invoke("save_gate", gate_args(id, kOtherTrack, "South bend", 0.0, 200.0)),
            R"({"id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8","track_id":")" + std::string(kTrack) +
                R"(","name":"South bend","lat":45.5,"lon":9.0,"heading_deg":0.0,"width_m":200.0})");
  // A track that the library does not hold is no refusal.
  EXPECT_TRUE(invoke("save_gate", gate_args("", "00000000-0000-4000-8000-0000000000ff", "Far")));
  // Three rows: North, South bend and Far. The second save under the same id must not add a
  // fourth.
  EXPECT_EQ(with([](core::db::Connection& c) { return testkit::query_int(c, "SELECT count(*) FROM gates"); }), 3);

  // The doubled backslashes put the escapes themselves into the JSON text, so the parser turns
  // them into a tab and a no-break space before the name is checked.
  const std::pair<std::string, std::string> refused[] = {
      {gate_args(R"("id":"gate-1",)", kTrack, "A"), "The gate's id is not valid."},
      {gate_args("", "lonato", "A"), "The gate's track is not valid."},
      {gate_args("", kTrack, " \\t\\u00a0"), "A gate needs a name."},
      {gate_args("", kTrack, "A", 360.0), "The gate's direction must be at least 0 and less than 360 degrees."},
      {gate_args("", kTrack, "A", 90.0, 0.5), "The gate's width must be at least 1 m and at most 200 m."},
  };
  for (const auto& [args, text] : refused) EXPECT_EQ(invoke("save_gate", args), std::unexpected(text)) << args;
  // The count is unchanged, so none of the refused saves left a row behind.
  EXPECT_EQ(with([](core::db::Connection& c) { return testkit::query_int(c, "SELECT count(*) FROM gates"); }), 3);

  // The id is given without hyphens and in upper case, yet it finds the row stored in the
  // hyphenated lower-case form.
  EXPECT_EQ(invoke("delete_gate", R"({"id":"6F1C2A3B4D5E4F6081728394A5B6C7D8"})"), "null");
  // The row went with the first delete, so the same id in its other spelling now finds nothing. A
  // well-formed id without a row and a text that is no id get different refusals.
  EXPECT_EQ(invoke("delete_gate", R"({"id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8"})"),
            std::unexpected(std::string("The gate is not in the library.")));
  EXPECT_EQ(invoke("delete_gate", R"({"id":"x"})"), std::unexpected(std::string("The gate's id is not valid.")));
}

TEST_F(GateCommands, OptionsOfASessionsMap) {
  ASSERT_TRUE(with([](core::db::Connection& c) {
    // Of the four corners two reach the answer: number 2.5 is not whole and the last one has no
    // longitude. The rest are sorted by number, so corner 1 comes first although it is stored
    // second.
    testkit::seed_track(c, kTrack, {{"corners", R"([{"corner_number":2,"gps_lat":45.2,"gps_lon":9.2},)"
                                                R"({"corner_number":1,"name":"Esse","gps_lat":45.1,"gps_lon":9.1},)"
                                                R"({"corner_number":2.5,"gps_lat":1,"gps_lon":1},)"
                                                R"({"corner_number":3,"gps_lat":1}])"}});
    testkit::seed_session(c, "s1", {{"track_id", kTrack}, {"gps_offset_lat", 0.0001}, {"gps_offset_lon", -0.0002}});
    // A session with deleted_at set is treated like one that does not exist.
    testkit::seed_session(c, "s2", {{"track_id", kTrack}, {"deleted_at", "2026-01-01T00:00:00.000Z"}});
    testkit::seed_track(c, kOtherTrack);
    testkit::seed_session(c, "s3", {{"track_id", kOtherTrack}});
    testkit::seed_session(c, "s4");
    testkit::seed_track(c, "lonato", {{"corners", R"([{"corner_number":7,"gps_lat":1.5,"gps_lon":2.5}])"}});
    testkit::seed_session(c, "s5", {{"track_id", "lonato"}});
  }));
  // The gate "b" is saved first but "B" leads the answer, so the list does not follow the order of
  // saving.
  ASSERT_TRUE(invoke("save_gate", gate_args(R"("id":"00000000-0000-4000-8000-000000000002",)", kTrack, "b")));
  ASSERT_TRUE(invoke("save_gate", gate_args(R"("id":"00000000-0000-4000-8000-000000000001",)", kTrack, "B")));

  auto options = invoke("gate_options", R"({"trackId":")" + std::string(kTrack) + R"(","sessionId":"s1"})");
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(*options,
            R"({"drawn":[{"id":"00000000-0000-4000-8000-000000000001","track_id":")" + std::string(kTrack) +
                R"(","name":"B","lat":45.5,"lon":9.0,"heading_deg":90.0,"width_m":12.0},)"
                R"({"id":"00000000-0000-4000-8000-000000000002","track_id":")" + std::string(kTrack) +
                R"(","name":"b","lat":45.5,"lon":9.0,"heading_deg":90.0,"width_m":12.0}],"sector_ends":[],)"
                R"("sector_notice":null,"corners":[{"number":1,"name":"Esse","lat":45.1,"lon":9.1},)"
                R"({"number":2,"name":null,"lat":45.2,"lon":9.2}]})");

  // Returns the refusal text, or "answered" if the command succeeds, so an unexpected success
  // shows up as a readable mismatch.
  auto refusal = [&](std::string_view track, std::string_view session) {
    auto answer = invoke("gate_options", R"({"trackId":")" + std::string(track) + R"(","sessionId":")" +
                                             std::string(session) + R"("})");
    return answer ? std::string("answered") : answer.error();
  };
  EXPECT_EQ(refusal(kTrack, "s2"), "The session is not in the library.");
  EXPECT_EQ(refusal(kTrack, "nope"), "The session is not in the library.");
  // A session of another track and a session with no track at all get the same refusal.
  EXPECT_EQ(refusal(kTrack, "s3"), "schema: the session does not belong to the requested track");
  EXPECT_EQ(refusal(kTrack, "s4"), "schema: the session does not belong to the requested track");
  // A track text that is no UUID draws no gates, but the corners of the row with that exact id.
  EXPECT_EQ(invoke("gate_options", R"({"trackId":"lonato","sessionId":"s5"})"),
            R"({"drawn":[],"sector_ends":[],"sector_notice":null,"corners":[{"number":7,"name":null,"lat":1.5,"lon":2.5}]})");
}

TEST(GateBodies, APoisonedLibraryIsNotAvailable) {
  testkit::TempDir dir;
  auto library = std::make_shared<core::library::LibraryConnection>(
      testkit::library_at_version(dir / "library.sqlite", core::library::kSchemaVersion));
  // An exception that leaves a step passes through to the caller and makes the connection unusable
  // from then on, which is the state the calls below need.
  EXPECT_THROW(library->with([](core::db::Connection&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  const std::string gone = "The library is not available.";
  // The arguments pass the checks on ids, name and ranges, so the refusal has to come from the
  // library and not from the input.
  EXPECT_EQ(delete_gate_locked(library, "00000000-0000-4000-8000-000000000001").error(), gone);
  EXPECT_EQ(gate_options_locked(library, std::string(kTrack), "s1").error(), gone);
  EXPECT_EQ(save_gate_locked(library, GateInput{std::nullopt, std::string(kTrack), "A", 1, 2, 3, 4}).error(), gone);
}

}  // namespace
}  // namespace corvale_desktop::commands
