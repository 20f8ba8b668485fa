// The written answers of the cloud-session and sync commands, and the download job's folder guard.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>

#include "commands/cloud_sessions.hpp"
#include "commands/sync.hpp"
#include "library/conflicts.hpp"
#include "testkit/record_checks.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_desktop::commands {
namespace {

using corvale_core::record_checks::expect_goldens;
using corvale_core::record_checks::written;

using corvale_core::SyncState;
using corvale_core::library::ConflictSide;
using corvale_core::library::SyncConflict;

// A row with every member set except reason, which stays null because the session can be
// downloaded. The values are positional and many neighbours are strings, so two swapped members
// would still compile; distinct values let the expected text expose the swap. The times agree with
// each other: 10:00 local with an offset of 120 minutes is 08:00 UTC.
CloudSessionRow full_row() {
  return {"c1",  "Heat 1",    "a.xrk", "Lonato", "Lonato del Garda", "LON",      "2024-05-01", "10:00:00",
          "2024-05-01T08:00:00Z",    120,     "Ana",  12,           61234,      "ready",    "ab12",
          1024,  true,        std::nullopt, true};
}

// Compares the complete written text, so key names, key order and number format are all fixed
// here. Empty optionals are written as null and not left out, which means a reader can rely on
// each key being present.
TEST(CloudSessionRecords, WrittenForms) {
  // Members not assigned below keep their defaults, and the expected text pins those too: a lap
  // count of 0, downloadable and hidden false, and null for the optionals.
  CloudSessionRow bare;
  bare.cloud_id = "c2";
  bare.name = "n";
  bare.track_name = "t";
  bare.session_date = "2024-05-02";
  bare.import_status = "ready";
  // The expected text spells the reason out as "not_stored", so changing the constant makes this
  // row fail instead of silently changing the answer.
  bare.reason = std::string(kNotStoredReason);
  // The writer copies counts and does not derive them: the second list holds one row but says 5 in
  // the cloud and 4 held here. The trash flag has three states, with null for not known. The
  // outcome helpers supply the fixed messages, and a failure without a text of its own gets "The
  // import failed." A NaN confidence needs its own treatment because JSON has no way to spell it.
  expect_goldens({
      {written(CloudSessionList{}),
       R"({"sessions":[],"cloud_total":0,"held_here":0,"complete":false,"list_capped":false,"trash_purge_enabled":null})"},
      {written(CloudSessionList{{full_row()}, 5, 4, true, false, true}),
       R"({"sessions":[{"cloud_id":"c1","name":"Heat 1","original_filename":"a.xrk","track_name":"Lonato",)"
       R"("track_city":"Lonato del Garda","track_short_name":"LON","session_date":"2024-05-01","session_time":"10:00:00",)"
       R"("start_utc":"2024-05-01T08:00:00Z","utc_offset_minutes":120,"driver":"Ana","lap_count":12,"best_lap_ms":61234,)"
       R"("import_status":"ready","file_hash":"ab12","file_size":1024,"downloadable":true,"reason":null,"hidden":true}],)"
       R"("cloud_total":5,"held_here":4,"complete":true,"list_capped":false,"trash_purge_enabled":true})"},
      {written(bare),
       R"({"cloud_id":"c2","name":"n","original_filename":null,"track_name":"t","track_city":null,)"
       R"("track_short_name":null,"session_date":"2024-05-02","session_time":null,"start_utc":null,)"
       R"("utc_offset_minutes":null,"driver":null,"lap_count":0,"best_lap_ms":null,"import_status":"ready",)"
       R"("file_hash":null,"file_size":null,"downloadable":false,"reason":"not_stored","hidden":false})"},
      {written(CloudDownloadProgress{"c1", 1, 3, 100, 200, 1100, std::nullopt, CloudDownloadPhase::downloading}),
       R"({"cloud_id":"c1","index":1,"total":3,"received":100,"expected":200,"done_bytes":1100,"total_bytes":null,)"
       R"("phase":"downloading"})"},
      {written(CloudDownloadProgress{"c1", 1, 3, 200, 200, 1200, 5000, CloudDownloadPhase::importing}),
       R"({"cloud_id":"c1","index":1,"total":3,"received":200,"expected":200,"done_bytes":1200,"total_bytes":5000,)"
       R"("phase":"importing"})"},
      {written(CloudDownloadResult{{already_here_outcome("c1", "s1"), not_stored_outcome("c2"),
                                    failed_outcome("c3", std::nullopt), failed_outcome("c4", "disk full"),
                                    {"c5", CloudDownloadOutcomeKind::imported, "s5", 9, std::nullopt}},
                                   false, false, false, false, std::nullopt}),
       R"({"results":[{"cloud_id":"c1","outcome":"already_here","session_id":"s1","lap_count":0,)"
       R"("message":"Already on this computer."},)"
       R"({"cloud_id":"c2","outcome":"not_stored","session_id":null,"lap_count":0,)"
       R"("message":"The original file of this session is not stored on the server."},)"
       R"({"cloud_id":"c3","outcome":"failed","session_id":null,"lap_count":0,"message":"The import failed."},)"
       R"({"cloud_id":"c4","outcome":"failed","session_id":null,"lap_count":0,"message":"disk full"},)"
       R"({"cloud_id":"c5","outcome":"imported","session_id":"s5","lap_count":9,"message":null}],)"
       R"("offline":false,"unauthorized":false,"cancelled":false,"stopped":false,"message":null})"},
      {written(CloudDownloadResult{{}, false, false, true, false, std::string(kDownloadCancelledMessage)}),
       R"({"results":[],"offline":false,"unauthorized":false,"cancelled":true,"stopped":false,)"
       R"("message":"The download was cancelled."})"},
      {written(CloudReviewCard{"a.xrk", std::nullopt, "2024-05-01T08:00:00", 901.5, 12, std::nullopt, "ready"}),
       R"({"original_filename":"a.xrk","driver":null,"device_start":"2024-05-01T08:00:00","duration_secs":901.5,)"
       R"("lap_count":12,"best_lap_ms":null,"import_status":"ready"})"},
      // A confidence that is not finite is written as null.
      {written(std::vector<ReviewCandidate>{{"s1", "n", "t", std::nullopt, "2024-05-01", "c9", "cn", "2024-05-01",
                                             "ct", "d7", "f.xrk", std::numeric_limits<double>::quiet_NaN(), 12, 11,
                                             "f.xrk", "Ana", "d7", "08:00", 900.0, 12, 61000}}),
       R"([{"session_id":"s1","name":"n","track_name":"t","track_short_name":null,"session_date":"2024-05-01",)"
       R"("existing_session_id":"c9","existing_session_name":"cn","existing_session_date":"2024-05-01",)"
       R"("existing_track_name":"ct","existing_device_id":"d7","existing_device_filename":"f.xrk","confidence":null,)"
       R"("lap_count":12,"existing_lap_count":11,"original_filename":"f.xrk","pilot":"Ana","device_id":"d7",)"
       R"("device_start":"08:00","duration_secs":900.0,"local_lap_count":12,"best_lap_ms":61000}])"},
      {written(std::vector<ReviewCandidate>{}), "[]"},
      // resolve_review answers one object.
      {written(SessionSyncItem{"s1", SyncState::needs_review, std::nullopt, std::nullopt}),
       R"({"session_id":"s1","result":"needs_review","cloud_id":null,"error":null})"},
  });
}

// The byte total saturates. Plain unsigned addition would wrap round, and a download's progress
// would fall back to almost nothing.
TEST(CloudSessionRecords, DoneBytesStopAtTheLargestValue) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(add_done_bytes(100, 28), 128u);
  // The sum lands exactly on the limit, so nothing is cut off; this guards the boundary against an
  // off-by-one.
  EXPECT_EQ(add_done_bytes(kMax - 1, 1), kMax);
  // Without the limit this sum would wrap to 3.
  EXPECT_EQ(add_done_bytes(kMax - 1, 5), kMax);
}

// Each guard lives in its own braces, so its work is finished before the expectation that follows.
// The predicate is given the folder and answers whether to leave it alone: false lets it be
// removed, true keeps it. The last case passes no predicate and a path that was never created, and
// must simply end without an error.
TEST(CloudSessionRecords, WorkFolderGuardRemovesTheFolderUnlessRefused) {
  testkit::TempDir temp;
  // Builds a folder with a subfolder and a file in it, so removal has to be recursive; deleting
  // only an empty directory would not pass.
  const auto make = [&](std::string_view name) {
    const auto folder = temp.path() / name;
    std::filesystem::create_directories(folder / "inner");
    // The stream is a temporary, closed at the end of this statement, so the data is written and
    // no open handle is left when the guard runs.
    std::ofstream(folder / "inner" / "file.xrk") << "data";
    return folder;
  };
  const auto removed = make("job");
  { WorkFolderGuard guard(removed, [](const std::filesystem::path&) { return false; }); }
  EXPECT_FALSE(std::filesystem::exists(removed));

  // The predicate compares the path it receives with this one, so the test also shows that the
  // guard passes on the folder it was given.
  const auto kept = make("installed");
  { WorkFolderGuard guard(kept, [&](const std::filesystem::path& p) { return p == kept; }); }
  // Looks for the inner file and not just the folder, since a guard that emptied the folder but
  // left it standing would otherwise go unnoticed.
  EXPECT_TRUE(std::filesystem::exists(kept / "inner" / "file.xrk"));

  // A folder already gone is no failure.
  { WorkFolderGuard guard(temp.path() / "never-made", nullptr); }
}

TEST(SyncRecords, WrittenForms) {
  SyncPassResult counts;
  // One success with a cloud id and no error, and one failure with the reverse, so both optionals
  // are seen filled and null.
  counts.results = {{"s1", SyncState::uploaded, "c1", std::nullopt}, {"s2", SyncState::failed, std::nullopt, "offline"}};
  // The counters run from 1 to 14 without repeating, so a value written under the wrong key shows
  // up in the expected text.
  counts.class_sent = 1;
  counts.class_failed = 2;
  counts.edits_sent = 3;
  counts.edits_applied = 4;
  counts.edits_lost = 5;
  counts.edits_refused = 6;
  counts.edits_waiting = 7;
  counts.conflicts = 8;
  counts.pulled = 9;
  counts.purged = 10;
  counts.weather_pulled = 11;
  counts.proposal_sent = 12;
  counts.proposal_held = 13;
  counts.proposal_failed = 14;
  // With the two flags set here, the four written in a row read false, true, false, true, so
  // swapping two neighbours would be noticed.
  counts.stopped = true;
  counts.pull_failed = true;

  // Positional again. A side is filled as source, time, value but written as value, source, time,
  // so the initialiser cannot be read off the expected JSON.
  SyncConflict conflict{"k1", "s1", "Lonato", std::nullopt, "LON", "2024-05-01", std::nullopt, "notes",
                        std::nullopt,
                        {"cloud", "2024-05-02T10:00:00Z", json::parse_json_value(R"({"z":1,"a":[true,null]})").value()},
                        "lost", std::nullopt, false, "session", std::nullopt, std::nullopt, std::nullopt};
  // A copy, so the changes below leave the first conflict as it was. Both keep the id k1 and both
  // are written: the list is neither merged nor stripped of duplicates.
  SyncConflict lap_conflict = conflict;
  // The two sides now hold a string and a number, where the first conflict had an object, which
  // shows that a value is written as its own JSON type and not as quoted text.
  lap_conflict.kept = ConflictSide{"this_mac", std::nullopt, "kept text"};
  lap_conflict.replaced = ConflictSide{"cloud", std::nullopt, 2.5};
  lap_conflict.lap_number = 3;
  lap_conflict.restoring = true;
  lap_conflict.record_type = "lap";
  lap_conflict.record_id = "l1";
  lap_conflict.record_title = "Lap 3";
  // The kind is still "lost" from the copy; reason is a separate member and does not change it.
  lap_conflict.reason = "refused";

  // An untouched result still writes all its counters as 0 and its flags as false, and an empty
  // conflict list is written as [] and not as null.
  expect_goldens({
      {written(SyncPassResult{}),
       R"({"results":[],"class_sent":0,"class_failed":0,"edits_sent":0,"edits_applied":0,"edits_lost":0,)"
       R"("edits_refused":0,"edits_waiting":0,"conflicts":0,"pulled":0,"purged":0,"weather_pulled":0,)"
       R"("proposal_sent":0,"proposal_held":0,"proposal_failed":0,"unauthorized":false,"stopped":false,"offline":false,)"
       R"("pull_failed":false})"},
      {written(counts),
       R"({"results":[{"session_id":"s1","result":"uploaded","cloud_id":"c1","error":null},)"
       R"({"session_id":"s2","result":"failed","cloud_id":null,"error":"offline"}],"class_sent":1,"class_failed":2,)"
       R"("edits_sent":3,"edits_applied":4,"edits_lost":5,"edits_refused":6,"edits_waiting":7,"conflicts":8,)"
       R"("pulled":9,"purged":10,"weather_pulled":11,"proposal_sent":12,"proposal_held":13,"proposal_failed":14,)"
       R"("unauthorized":false,"stopped":true,"offline":false,"pull_failed":true})"},
      // The kept side absent is null; a stored object value is written as that object, keys in byte order.
      {written(std::vector<SyncConflict>{conflict, lap_conflict}),
       R"([{"id":"k1","session_id":"s1","track_name":"Lonato","track_city":null,"track_short_name":"LON",)"
       R"("session_date":"2024-05-01","session_time":null,"group":"notes","kept":null,)"
       R"("replaced":{"value":{"a":[true,null],"z":1},"source":"cloud","time":"2024-05-02T10:00:00Z"},)"
       R"("kind":"lost","lap_number":null,"restoring":false,"record_type":"session","record_id":null,)"
       R"("record_title":null,"reason":null},)"
       R"({"id":"k1","session_id":"s1","track_name":"Lonato","track_city":null,"track_short_name":"LON",)"
       R"("session_date":"2024-05-01","session_time":null,"group":"notes",)"
       R"("kept":{"value":"kept text","source":"this_mac","time":null},"replaced":{"value":2.5,"source":"cloud","time":null},)"
       R"("kind":"lost","lap_number":3,"restoring":true,"record_type":"lap","record_id":"l1","record_title":"Lap 3",)"
       R"("reason":"refused"}])"},
      {written(std::vector<SyncConflict>{}), "[]"},
  });
}

}  // namespace
}  // namespace corvale_desktop::commands
