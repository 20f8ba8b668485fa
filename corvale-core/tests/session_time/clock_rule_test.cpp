/*
 * Runs the clock rule against a real SQLite library in a temporary directory: tests seed sessions
 * with a logger clock and a GPS start, start the rule, and read the sync columns back as text. A
 * run over the whole library records its version in the settings and does nothing while that
 * version is current. Other tests cover the run in steps, the judging of one imported session, the
 * row reader and the start-up log. The fixture owns the connection until a test moves it into a
 * LibraryConnection; from then on c() is not usable until c_ is filled again.
 */
#include "library/clock_rule.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/hash.hpp"
#include "base/json/json.hpp"
#include "base/log.hpp"
#include "library/schema.hpp"
#include "library/settings.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library {
namespace {

using testkit::query_int;
using testkit::query_text;

// Has to be a readable UUID, because the row reader test parses it and expects the same value in
// the session.
constexpr std::string_view kTrack = "6b0f3a52-7a0e-4c53-9d7e-0f2a1c9e4b10";

// Ids of the seeded sessions (UUID texts, so that their order is plain).
std::string id_of(int n) {
  // Padding to twelve digits makes text order equal number order, so id_of(9) sorts before
  // id_of(10). The 36 characters and their terminator fit the buffer.
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

class ClockRule : public ::testing::Test {
 protected:
  void SetUp() override {
    // The track exists before any session is seeded, so that a test can set track_id to it.
    c_.emplace(testkit::library_at_version(dir_ / "library.sqlite", kSchemaVersion));
    testkit::seed_track(c(), kTrack);
  }
  db::Connection& c() { return *c_; }

  // A session whose logger clock reads `clock` ("HH:MM:SS" on 2024-05-04) and whose GPS start is
  // `gps_start` (UTC).
  void seed(int n, std::optional<std::string_view> device, std::string_view gps_start, std::string_view clock,
            std::initializer_list<testkit::Column> extra = {}) {
    // Both texts are named locals because they are handed on as views, which must stay valid until
    // the row is written.
    const std::string id = id_of(n);
    // The clock is pasted in without escaping, so it must not contain quotes or backslashes.
    // "09:00:00" gives {"date":"2024-05-04","time":"09:00:00"}.
    const std::string metadata = R"({"date":"2024-05-04","time":")" + std::string(clock) + R"("})";
    // Rows start out as synthesized and suspect, so a fidelity of gps or none found later comes
    // from the rule, unless `extra` had set it.
    testkit::seed_session(c(), id,
                          {{"device_id", device},
                           {"gps_start_utc", gps_start},
                           {"metadata", std::string_view(metadata)},
                           {"time_base_provenance", "synthesized"},
                           {"time_sync_fidelity", "suspect"}});
    // These updates follow the insert, so an extra column replaces a default from above, as with a
    // time_base_provenance of live.
    for (const auto& column : extra) {
      // SQL parameters cannot stand for column names, so the name is joined into the text while
      // value and id are bound.
      const std::string sql = "UPDATE sessions SET " + std::string(column.name) + " = ?1 WHERE id = ?2";
      // A failed ASSERT leaves only this function, not the calling test, which carries on with an
      // incomplete row.
      ASSERT_TRUE(c().execute(sql, {column.value, std::string_view(id)}));
    }
  }

  std::string column(int n, std::string_view name) {
    // The cast lets one text comparison serve every column type: an integer reads as "90000", a
    // real as "1.0". The tests expect a NULL column as the text "NULL".
    return query_text(
        c(), "SELECT CAST(" + std::string(name) + " AS TEXT) FROM sessions WHERE id = '" + id_of(n) + "'");
  }

  std::string evidence_reason(int n) {
    // Evidence that is NULL, not JSON or not an object gives the placeholder. An object must have
    // a `reason` string, which is why the seeded "{}" is compared as plain text instead.
    auto evidence = json::parse_json_value(column(n, "sync_offset_evidence"));
    if (!evidence || !evidence->is_object()) return "(no evidence)";
    return *evidence->as_object()->find("reason")->as_string();
  }

  // Logger "A2": three recordings about an hour late, one of them 90 s further off, and one whose
  // offset an operator set; logger "B1": one recording; two recordings without a device id.
  void seed_day() {
    // Clock minus GPS start is 3600 s for session 1, 3600.5 s for session 2 and 3600 s for session
    // 3, so these three agree within half a second.
    seed(1, "A2", "2024-05-04T08:00:00Z", "09:00:00");
    seed(2, "A2", "2024-05-04T09:00:00.5Z", "10:00:01");
    seed(3, "A2", "2024-05-04T10:00:00Z", "11:00:00");
    // 12:00:00 minus 10:58:30 is 3690 s, 90 s more than the hour on which the other recordings
    // agree.
    seed(4, "A2", "2024-05-04T10:58:30Z", "12:00:00");
    seed(5, "A2", "2024-05-04T13:00:00Z", "14:00:00",
         {{"sync_offset_ms", -5'000}, {"sync_offset_source", "manual"}, {"sync_offset_evidence", "{}"}});
    seed(6, "B1", "2024-05-04T08:30:00Z", "10:30:00");
    // The extra column makes this the one session with a live time base; session 8 keeps the
    // synthesized default.
    seed(7, std::nullopt, "2024-05-04T08:30:00Z", "09:30:00", {{"time_base_provenance", "live"}});
    seed(8, std::nullopt, "garbage", "09:30:00");
    // Its offset of one hour fits the other A2 recordings, so only deleted_at sets it apart.
    seed(9, "A2", "2024-05-04T07:00:00Z", "08:00:00", {{"deleted_at", "2024-05-05T00:00:00Z"}});
  }

  testkit::TempDir dir_;
  std::optional<db::Connection> c_;
};

TEST_F(ClockRule, WholeLibraryRunWritesEveryLiveSessionButManualOffsets) {
  seed_day();
  // The result has two layers: the outer one fails on an error, the inner one is empty when the
  // stored version is already current and otherwise holds the number of sessions written.
  const auto ran = run_clock_rule(c());
  ASSERT_TRUE(ran.has_value()) << ran.error().to_string();
  ASSERT_TRUE(ran->has_value());
  EXPECT_EQ(**ran, 7u);  // eight live sessions, one with a manual offset
  EXPECT_EQ(query_text(c(), "SELECT value FROM settings WHERE key = 'clock_rule_version'"), "2");

  // Agreement among the three lifts the fidelity from suspect to gps, and no correction is stored
  // because none is needed.
  for (int n : {1, 2, 3}) {
    EXPECT_EQ(column(n, "time_sync_fidelity"), "gps") << n;
    EXPECT_EQ(evidence_reason(n), "checked") << n;
    EXPECT_EQ(column(n, "sync_offset_ms"), "NULL");
  }
  // A corrected session stays suspect. With the common hour, a clock of 12:00:00 means a GPS start
  // of 11:00:00; the stored 10:58:30 is 90 s short of it, hence +90000 ms.
  EXPECT_EQ(column(4, "time_sync_fidelity"), "suspect");
  EXPECT_EQ(column(4, "sync_offset_ms"), "90000");
  EXPECT_EQ(column(4, "sync_offset_source"), "auto");
  EXPECT_EQ(column(4, "sync_offset_confidence"), "1.0");
  EXPECT_EQ(evidence_reason(4), "seed_corrected");

  // The manual offset keeps all five columns.
  EXPECT_EQ(column(5, "time_sync_fidelity"), "suspect");
  EXPECT_EQ(column(5, "sync_offset_ms"), "-5000");
  EXPECT_EQ(column(5, "sync_offset_source"), "manual");
  // The confidence was never seeded, so NULL shows that the rule does not fill even a blank column
  // of a manual row.
  EXPECT_EQ(column(5, "sync_offset_confidence"), "NULL");
  EXPECT_EQ(column(5, "sync_offset_evidence"), "{}");

  // B1 is two hours ahead, but with no second recording of that logger there is nothing to hold
  // the offset against.
  EXPECT_EQ(evidence_reason(6), "only_recording");
  // A live time base is enough for gps, although this session names no device and has no other
  // recording to agree with.
  EXPECT_EQ(column(7, "time_sync_fidelity"), "gps");
  EXPECT_EQ(evidence_reason(7), "live_gps");
  EXPECT_EQ(column(8, "time_sync_fidelity"), "none");  // a start that does not read is no start
  EXPECT_EQ(evidence_reason(8), "no_gps_time");
  EXPECT_EQ(column(9, "sync_offset_evidence"), "NULL");  // deleted: neither listed nor written

  // Every evidence of one run carries the same time.
  EXPECT_EQ(query_int(c(),
                      "SELECT count(DISTINCT json_extract(sync_offset_evidence, '$.set_at')) FROM sessions "
                      "WHERE sync_offset_source IS NOT 'manual' AND deleted_at IS NULL"),
            1);

  // Run again: the stored version is current.
  testkit::run_sql(c(), "UPDATE sessions SET time_sync_fidelity = 'none' WHERE id = '" + id_of(1) + "'");
  // The fidelity of session 1 was changed by hand just before. That it stays none shows the second
  // run left the row alone instead of writing the same values again.
  const auto again = run_clock_rule(c());
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->has_value());
  EXPECT_EQ(column(1, "time_sync_fidelity"), "none");
}

TEST_F(ClockRule, StoredVersionDecidesWhetherTheWholeLibraryRuns) {
  seed(1, std::nullopt, "2024-05-04T08:00:00Z", "09:00:00");
  // The stored text is compared as a signed number with version 2. An equal or higher one, such as
  // "+2" or "3", prevents the run; a lower one, such as "-4", lets it go ahead. Text that does not
  // read as a number, by its letters, a leading blank or too many digits, counts as outdated.
  const std::vector<std::pair<std::string_view, bool>> cases{
      {"2", false}, {"3", false},  {"+2", false}, {"1", true},  {"0", true},
      {"-4", true}, {"abc", true}, {"", true},    {" 2", true}, {"99999999999999999999", true}};
  for (const auto& [stored, runs] : cases) {
    // Each pass overwrites the version that the pass before may have recorded, so the cases do not
    // depend on their order.
    ASSERT_TRUE(set_setting(c(), kClockRuleVersionKey, stored));
    const auto ran = run_clock_rule(c());
    ASSERT_TRUE(ran.has_value());
    EXPECT_EQ(ran->has_value(), runs) << "stored " << stored;
    // Without a run the text stays exactly as stored, so "+2" is not tidied into "2".
    EXPECT_EQ(*query_setting_value(c(), kClockRuleVersionKey), runs ? "2" : std::string(stored));
  }
}

TEST_F(ClockRule, AFailedRunKeepsNothing) {
  seed(1, std::nullopt, "2024-05-04T08:00:00Z", "09:00:00");
  seed(2, std::nullopt, "2024-05-04T08:00:00Z", "09:00:00");
  // A blob in place of the metadata text makes the run fail, while session 1 could be judged
  // without trouble.
  testkit::run_sql(c(), "UPDATE sessions SET metadata = x'00' WHERE id = '" + id_of(2) + "'");
  ASSERT_TRUE(set_setting(c(), kClockRuleVersionKey, "1"));
  const auto ran = run_clock_rule(c());
  ASSERT_FALSE(ran.has_value());
  // The old version stays, so the next start tries again. Session 1 has no evidence either:
  // results and version are kept together or not at all, and no transaction stays open on the
  // connection.
  EXPECT_EQ(*query_setting_value(c(), kClockRuleVersionKey), "1");
  EXPECT_EQ(column(1, "sync_offset_evidence"), "NULL");
  EXPECT_FALSE(c().in_transaction());
}

TEST_F(ClockRule, AfterAnImportOnlyTheNewSessionIsJudged) {
  // Another logger at the same track that day, two hours ahead of GPS.
  seed(1, "B1", "2024-05-04T08:00:00Z", "10:00:20", {{"track_id", kTrack}});
  // The new session's logger has a tight day on 3 May.
  for (int n = 2; n <= 4; ++n) {
    // For n = 2 the GPS start is 02:00:00 and the clock 04:00:00, exactly two hours ahead. The
    // single leading zeros work only while n + 2 stays below ten.
    seed(n, "A2", "2024-05-03T0" + std::to_string(n) + ":00:00Z", "0" + std::to_string(n + 2) + ":00:00");
    // seed() writes 4 May into the metadata. Without this change the clock would be 26 hours ahead
    // of GPS instead of two.
    testkit::run_sql(
        c(), "UPDATE sessions SET metadata = json_set(metadata, '$.date', '2024-05-03') WHERE id = '" +
                 id_of(n) + "'");
  }
  // The library is judged and its version recorded before the import, so the calls below deal with
  // one more session in an already settled library.
  ASSERT_TRUE(run_clock_rule(c()).has_value());
  seed(5, "A2", "2024-05-04T09:00:00Z", "11:00:03", {{"track_id", kTrack}});

  // With no device given, the call lists and writes the new session alone, although the library
  // holds four others.
  const auto written = apply_clock_rule_to_sessions(c(), std::nullopt, id_of(5));
  ASSERT_TRUE(written.has_value()) << written.error().to_string();
  EXPECT_EQ(*written, 1u);
  EXPECT_EQ(evidence_reason(5), "only_recording");  // alone: its logger's other days are not listed

  // Naming the device brings in its sessions 2 to 4 as well, which makes four written; the B1
  // session is not among them. Session 5 is 2 h 3 s ahead, close enough to their two hours to pass
  // as checked.
  const auto device = apply_clock_rule_to_sessions(c(), "A2", id_of(5));
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(*device, 4u);
  EXPECT_EQ(evidence_reason(5), "checked");
  EXPECT_EQ(column(5, "time_sync_fidelity"), "gps");
  // The two recordings at this track on 4 May are 2 h 20 s and 2 h 3 s ahead, and both come to 120
  // in whole minutes.
  EXPECT_EQ(query_text(
                c(),
                "SELECT CAST(json_extract(sync_offset_evidence, '$.track_offset_min') AS TEXT) FROM sessions "
                "WHERE id = '" +
                    id_of(5) + "'"),
            "120");
}

TEST_F(ClockRule, SessionKeysOfIdsThatAreNoUuid) {
  const Uuid uuid = *parse_uuid(id_of(3));
  EXPECT_EQ(clock_session_key(id_of(3)), uuid);
  EXPECT_EQ(clock_session_key("{" + id_of(3) + "}"), uuid);
  // An id that is no UUID still needs a key that is the same on every call and differs between
  // ids, so it is derived from the id's text.
  const Uuid legacy = clock_session_key("session-17");
  EXPECT_EQ(legacy, clock_session_key("session-17"));
  EXPECT_NE(legacy, clock_session_key("session-18"));
  // Only the first eight hex digits are held against the SHA-256 of the id; the test leaves the
  // rest of the key open.
  EXPECT_EQ(to_string(legacy).substr(0, 8), sha256_hex(std::string_view("session-17")).substr(0, 8));

  seed(1, std::nullopt, "2024-05-04T08:00:00Z", "09:00:00");
  // seed() can only make UUID ids, so the row is renamed afterwards.
  testkit::run_sql(c(), "UPDATE sessions SET id = 'session-17' WHERE id = '" + id_of(1) + "'");
  const auto rows = list_clock_rule_sessions(c(), ClockRuleScope::all);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  // The row keeps the id as stored next to the derived key, because the key cannot be turned back
  // into the text that finds the row.
  EXPECT_EQ((*rows)[0].id, "session-17");
  EXPECT_EQ((*rows)[0].session.id, legacy);
}

TEST_F(ClockRule, RowReaderTakesWhatReads) {
  testkit::seed_track(c(), "not-a-uuid");
  seed(1, "A2", "2024-05-04T08:00:00.125+01:00", "9:05 PM", {{"track_id", kTrack}, {"file_hash", "abc"}});
  seed(2, std::nullopt, "2024-05-04T08:00:00Z", "24:00", {{"track_id", "not-a-uuid"}});
  // Valid JSON that is no object replaces the metadata just seeded, so this row has no date or
  // time to read. It must still be listed, only without a device clock.
  testkit::run_sql(c(), "UPDATE sessions SET metadata = '[1]' WHERE id = '" + id_of(2) + "'");
  const auto rows = list_clock_rule_sessions(c(), ClockRuleScope::all);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  // The order of the listing is not relied on, so the two rows are told apart by id.
  const ClockRuleRow& first = (*rows)[0].id == id_of(1) ? (*rows)[0] : (*rows)[1];
  const ClockRuleRow& second = (*rows)[0].id == id_of(1) ? (*rows)[1] : (*rows)[0];
  EXPECT_EQ(first.device_id, "A2");
  EXPECT_EQ(first.session.file_hash, "abc");
  EXPECT_EQ(first.session.track_id, parse_uuid(kTrack).value());
  EXPECT_EQ(first.session.gps_start->nanos, 125'000'000u);
  using namespace std::chrono;
  // The logger clock carries no zone, hence a local time: 9:05 PM on the metadata's date is 21
  // hours and 5 minutes into 4 May.
  EXPECT_EQ(first.session.device_clock, local_days(year_month_day{2024y, May, 4d}) + hours(21) + minutes(5));
  EXPECT_FALSE(second.session.device_clock.has_value());
  EXPECT_FALSE(second.session.track_id.has_value());

  // A clause that takes a value needs one.
  const auto missing = list_clock_rule_sessions(c(), ClockRuleScope::device);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().db_error()->kind(), db::Error::Kind::parameter_count);
}

// The clock columns of every session, in id order.
std::string clock_columns(db::Connection& c) {
  // Joining text with NULL gives NULL in SQL, and group_concat passes over NULL rows, so without
  // ifnull a session with one blank column would drop out of the comparison. The ordered inner
  // query keeps the text comparable between two databases.
  return query_text(c, "SELECT group_concat(id || '|' || ifnull(time_sync_fidelity, '') || '|' || "
                       "ifnull(sync_offset_ms, '') || '|' || ifnull(sync_offset_source, '') || '|' || "
                       "ifnull(sync_offset_confidence, '') || '|' || ifnull(sync_offset_evidence, ''), char(10)) "
                       "FROM (SELECT * FROM sessions ORDER BY id)");
}

// The run in steps lets reads and writes in between its steps and writes what the run in one
// transaction writes; stopped between two steps, it leaves its version unrecorded and runs to its
// end at the next start, also when a session is written between two steps.
TEST_F(ClockRule, TheRunInStepsLetsOthersInBetweenAndEndsAtTheNextStart) {
  seed_day();
  // 600 further sessions make 609 rows with the nine of seed_day(), enough for the run to need
  // several steps.
  for (int n = 10; n < 610; ++n) seed(n, std::nullopt, "2024-05-04T08:00:00Z", "09:00:00");
  // Both ways of running get the same time, because it goes into the evidence and the results are
  // compared as text.
  const DateTime now = from_system_time(std::chrono::system_clock::now());
  // Brings the contents of the write-ahead log into the database file, so that a copy of that file
  // has every seeded row.
  testkit::run_sql(c(), "PRAGMA wal_checkpoint(TRUNCATE)");
  const LibraryConnection copy = testkit::open_library_copy(dir_ / "library.sqlite", dir_ / "copy.sqlite");
  // The run in one transaction goes over the copy, which gives the expected result and leaves the
  // original unjudged for the steps.
  const std::string expected = copy.with([&](db::Connection& c) {
    EXPECT_TRUE(run_clock_rule(c, now).has_value());
    return clock_columns(c);
  }).value();
  const LibraryConnection library(std::move(*c_));
  const auto sessions = [&] {
    // Uses the shared handle like any other reader, so a call from within the callback shows that
    // the run has let go of the library between its steps.
    return library.with([](db::Connection& c) { return query_int(c, "SELECT count(*) FROM sessions"); });
  };
  const auto version = [&] {
    return library.with([](db::Connection& c) { return query_setting_value(c, kClockRuleVersionKey); }).value();
  };

  int asked = 0;
  const auto stopped = run_clock_rule_in_steps(library, now, [&] {
    EXPECT_EQ(sessions().value_or(0), 609);  // read between the steps
    // The first question is answered with yes and the second with no, which leaves one step done.
    return ++asked < 2;
  });
  ASSERT_TRUE(stopped.has_value()) << stopped.error().to_string();
  ASSERT_TRUE(stopped->has_value());
  EXPECT_FALSE((*stopped)->finished);
  EXPECT_EQ((*stopped)->steps, 1u);
  EXPECT_GT((*stopped)->written, 0u);
  // What the finished step wrote stays, but no version is recorded, and that is what makes the
  // next call run.
  EXPECT_EQ(version(), std::nullopt);
  EXPECT_NE(library.with(clock_columns).value(), expected);

  asked = 0;
  const auto ended = run_clock_rule_in_steps(library, now, [&] {
    // On the second question a write slips in between two steps. It touches a column that
    // clock_columns() does not read, so the expected text still holds.
    if (++asked == 2) {
      library.with([](db::Connection& c) {
        testkit::run_sql(c, "UPDATE sessions SET pilot = 'Ann' WHERE id = '" + id_of(600) + "'");
        return 0;
      });
    }
    return true;
  });
  ASSERT_TRUE(ended.has_value()) << ended.error().to_string();
  ASSERT_TRUE(ended->has_value());
  EXPECT_TRUE((*ended)->finished);
  EXPECT_GT((*ended)->steps, 2u);
  // 609 rows less the deleted and the manual one. The sessions written before the stop are counted
  // again, since the second run covers the whole library.
  EXPECT_EQ((*ended)->written, 607u);  // every live session but the manual offset
  EXPECT_EQ(version(), "2");
  EXPECT_EQ(library.with(clock_columns).value(), expected);

  const auto again = run_clock_rule_in_steps(library, now);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->has_value());
}

TEST_F(ClockRule, StartUpRunLogsTheRunAndTheUncertainStarts) {
  {
    log::Capture capture;
    // Even an empty library gets its version recorded, so the second start below does not run the
    // rule and logs the seeded rows as they stand.
    run_clock_rule_at_start(LibraryConnection(std::move(*c_)));
    const auto ran = capture.with_message("clock rule run over the library at start");
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].target, "corvale_desktop");
    EXPECT_EQ(ran[0].field("written"), "0");
    EXPECT_TRUE(capture.with_message("start time of sessions not known to the second").empty());
  }
  // The handle took the connection with it, so the file is opened anew before more rows are
  // seeded.
  c_.emplace(*open_library(dir_ / "library.sqlite"));
  seed(1, std::nullopt, "2024-05-04T08:00:00Z", "09:00:00",
       {{"time_base_provenance", "live"}, {"time_sync_fidelity", "gps"}});
  seed(2, std::nullopt, "2024-05-04T08:00:00Z", "09:00:00");
  // Suspect as well, but a manual offset makes its start count as known. Session 1 is gps already,
  // which leaves only session 2 to be logged.
  seed(3, std::nullopt, "2024-05-04T08:00:00Z", "09:00:00",
       {{"time_sync_fidelity", "suspect"}, {"sync_offset_ms", 1'000}, {"sync_offset_source", "manual"}});
  // Evidence that is not JSON must not keep the session out of the log; the line still gives a
  // reason.
  testkit::run_sql(c(),
                   "UPDATE sessions SET sync_offset_evidence = 'not json' WHERE id = '" + id_of(2) + "'");

  log::Capture capture;
  run_clock_rule_at_start(LibraryConnection(std::move(*c_)));
  EXPECT_TRUE(
      capture.with_message("clock rule run over the library at start").empty());  // version is current
  const auto uncertain = capture.with_message("start time of sessions not known to the second");
  ASSERT_EQ(uncertain.size(), 1u);
  EXPECT_EQ(uncertain[0].field("session_id"), id_of(2));
  EXPECT_EQ(uncertain[0].field("clock_reason"),
            "unverified; the GPS time seed of this recording contradicts the device clock");
  EXPECT_EQ(uncertain[0].field("count"), "1");
  // With a single uncertain session there are no further ids to list, and the field may then be
  // absent.
  EXPECT_EQ(uncertain[0].field("more").value_or(""), "");
}

// Many sessions without a known start make one line: their count, the first and the next four.
TEST_F(ClockRule, ManyUncertainStartsAreLoggedInOneLine) {
  // All twelve are an hour ahead, but they name no device and stay uncertain despite agreeing with
  // each other.
  for (int n = 1; n <= 12; ++n) seed(n, std::nullopt, "2024-05-04T08:00:00Z", "09:00:00");
  log::Capture capture;
  run_clock_rule_at_start(LibraryConnection(std::move(*c_)));
  const auto uncertain = capture.with_message("start time of sessions not known to the second");
  ASSERT_EQ(uncertain.size(), 1u);
  EXPECT_EQ(uncertain[0].field("count"), "12");
  EXPECT_EQ(uncertain[0].field("session_id"), id_of(1));
  const std::string more = uncertain[0].field("more").value_or("");
  for (int n = 2; n <= 5; ++n) EXPECT_NE(more.find(id_of(n) + " ("), std::string::npos) << more;
  // The sixth id is cut off; the count of 12 still tells how many there are.
  EXPECT_EQ(more.find(id_of(6)), std::string::npos) << more;
}

}  // namespace
}  // namespace corvale_core::library
