// The clock rule after an import writes only the judgements the new session can change, and the
// library ends as the logger-wide run leaves it.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "library/clock_rule.hpp"
#include "library/schema.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library {
namespace {

// Every library is seeded with this track, and recordings with with_track set refer to it.
constexpr std::string_view kTrack = "6b0f3a52-7a0e-4c53-9d7e-0f2a1c9e4b10";
constexpr std::string_view kLogger = "L1";

// One recording: the logger's clock on day `day` of May 2024 at `clock`, its GPS start `late_s`
// seconds before that clock reading (an hour late is 3600).
struct Recording {
  // Recordings belong to this logger unless a case names another; nullopt stores a session without
  // a device id.
  std::optional<std::string_view> device = kLogger;
  int day = 4;
  std::string_view clock = "10:00:00";
  // Moves only the GPS start; the clock written to the metadata stays at `clock`.
  int late_s = 3600;
  bool with_track = false;
  std::string_view provenance = "synthesized";
  // When false, the metadata is an empty object and `clock` serves only to place the GPS start.
  bool device_clock = true;
  // Gives the session a manual offset of 4000 ms, as an operator's choice that the compared
  // judgements include.
  bool manual = false;
  // The "date" text when the logger wrote the day in another form ("5/4/2024"), or the whole
  // metadata text when it is not the usual object.
  std::optional<std::string_view> date_text = std::nullopt;
  // Takes precedence over date_text and device_clock, while day, clock and late_s still set the
  // GPS start.
  std::optional<std::string_view> metadata = std::nullopt;
};

std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// One test runs many cases on a single fixture object, so fresh() has to be called before each
// case to replace the library and restart the session ids.
class ClockRuleAfterImport : public ::testing::Test {
 protected:
  // A new library file for each case.
  void fresh() {
    // Closes the previous library first; emplace alone would open the new one before destroying
    // the old, since its argument is evaluated first.
    c_.reset();
    // The file number goes on counting across cases, so no case opens a file that an earlier one
    // filled.
    c_.emplace(testkit::library_at_version(dir_ / ("library-" + std::to_string(++files_) + ".sqlite"),
                                           kSchemaVersion));
    testkit::seed_track(*c_, kTrack);
    count_ = 0;
  }

  // Stores one recording and returns its session id. The GPS start and the metadata are built
  // separately, so the difference between them is exactly late_s unless a case overrides the
  // metadata.
  std::string seed(const Recording& r) {
    char id[40];
    // The zero-padded counter makes ids of equal length whose text order is the order of seeding,
    // which judgements() relies on for stable output.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++count_);
    const int h = std::stoi(std::string(r.clock.substr(0, 2)));
    const int m = std::stoi(std::string(r.clock.substr(3, 2)));
    const int s = std::stoi(std::string(r.clock.substr(6, 2)));
    // For day 4 at 10:00:00 and 3600 s late this is 378'000, which splits into day 4 and 09:00:00.
    // Counting in whole seconds also carries over midnight: day 5 at 00:30:00 becomes day 4 at
    // 23:30:00.
    const int at = r.day * 86'400 + h * 3600 + m * 60 + s - r.late_s;  // seconds since 2024-05-00
    const std::string gps = "2024-05-" + two(at / 86'400) + "T" + two(at % 86'400 / 3600) + ":" +
                            two(at % 3600 / 60) + ":" + two(at % 60) + "Z";
    const std::string date = r.date_text ? std::string(*r.date_text) : "2024-05-" + two(r.day);
    // Whole metadata given by the case wins, then the usual object with date and time, then an
    // empty object for a recording without a device clock.
    const std::string metadata = r.metadata         ? std::string(*r.metadata)
                                 : r.device_clock ? R"({"date":")" + date + R"(","time":")" + std::string(r.clock) +
                                                        R"("})"
                                                  : std::string("{}");
    // The id doubles as the file hash, so no two sessions in a library share one.
    testkit::seed_session(*c_, id,
                          {{"device_id", r.device},
                           {"gps_start_utc", std::string_view(gps)},
                           {"metadata", std::string_view(metadata)},
                           {"file_hash", std::string_view(id)},
                           {"track_id", r.with_track ? db::Param(kTrack) : db::Param(nullptr)},
                           {"time_base_provenance", r.provenance}});
    // Set by a direct update after the insert, before any clock rule runs over the session.
    if (r.manual) {
      testkit::run_sql(*c_, "UPDATE sessions SET sync_offset_ms = 4000, sync_offset_source = 'manual' WHERE id = '" +
                                std::string(id) + "'");
    }
    return id;
  }

  // Every session's judgement columns, the evidence without the time of the run.
  std::string judgements() {
    // In SQL, joining text with NULL gives NULL, so each column that may be empty is replaced by
    // '-' to keep the rest of the line. The set_at stamp is removed because sessions left alone by
    // the import keep an older stamp than the logger-wide run gives them.
    auto statement = c_->prepare(
        "SELECT id || ' ' || time_sync_fidelity || ' ' || COALESCE(sync_offset_ms, '-') || ' ' || "
        "COALESCE(sync_offset_source, '-') || ' ' || COALESCE(sync_offset_confidence, '-') || ' ' || "
        "COALESCE(json_remove(sync_offset_evidence, '$.set_at'), '-') FROM sessions ORDER BY id");
    auto rows = statement->query({}, [](const db::Row& row) { return row.text(0); });
    std::string out;
    for (const auto& row : *rows) out += row + "\n";
    return out;
  }

  // The stamp tells which run last wrote the session's evidence, which the judgements themselves
  // cannot show when a rewrite gives the same result.
  std::string set_at(const std::string& id) {
    return testkit::query_text(
        *c_, "SELECT json_extract(sync_offset_evidence, '$.set_at') FROM sessions WHERE id = '" + id + "'");
  }

  // Declared before the connection, so it is destroyed after it and the directory outlives the
  // open library.
  testkit::TempDir dir_;
  std::optional<db::Connection> c_;
  int count_ = 0;
  int files_ = 0;
};

// The logger's history: a day with three recordings an hour late and an operator's offset (4 May),
// lone recordings at the track on the days around it with other loggers there, two recordings on
// 15 May with lone ones at the track on 14 and 16 May, and a far day (25 May).
constexpr Recording kHistory[] = {
           {.clock = "09:00:00"},
           {.clock = "10:00:01"},
           {.clock = "11:00:00", .late_s = 3599},
           {.clock = "12:00:00", .manual = true},
           {.day = 3, .clock = "10:00:00", .late_s = 3602, .with_track = true},
           {.day = 5, .clock = "10:00:00", .late_s = 3610, .with_track = true},
           {.day = 6, .clock = "10:00:00", .late_s = 3601, .with_track = true},
           {.device = "M9", .day = 3, .clock = "09:00:00", .late_s = 3600, .with_track = true},
           {.device = "M9", .day = 5, .clock = "09:00:00", .late_s = 3600, .with_track = true},
           {.device = "M9", .day = 14, .clock = "09:00:00", .late_s = 7200, .with_track = true},
           {.device = "M9", .day = 16, .clock = "09:00:00", .late_s = 7200, .with_track = true},
           {.day = 15, .clock = "09:00:00", .late_s = 7200},
           {.day = 15, .clock = "10:00:00", .late_s = 7201},
           {.day = 14, .clock = "10:00:00", .late_s = 7203, .with_track = true},
           {.day = 16, .clock = "10:00:00", .late_s = 7230, .with_track = true},
           {.day = 25, .clock = "10:00:00", .late_s = 60},
           {.day = 25, .clock = "11:00:00", .late_s = 61},
           {.day = 25, .clock = "12:00:00", .late_s = 60},
};

// Each case judges the history at one time, imports one recording at a later time, and compares
// the result with a full run over the same library. Stamps show what was rewritten; judgements
// show that the shortcut lost nothing.
TEST_F(ClockRuleAfterImport, GivesTheLoggerWideJudgementsAndRewritesOnlyWhatTheNewSessionChanges) {
  const DateTime before = *parse_rfc3339("2024-06-01T00:00:00Z");
  const DateTime now = *parse_rfc3339("2024-06-02T00:00:00Z");
  struct Case {
    std::string_view name;
    Recording added;
    // Seeded ahead of kHistory, so the first and last entries of `history` are the same recordings
    // in every case.
    std::vector<Recording> more_history = {};
  };
  // Cases that name no day fall on 4 May, where the clock readings are 3600, 3600 and 3599 s late:
  // 3601 agrees, 3900 is five minutes off and 7200 a whole hour. A date in another form changes
  // only the metadata text; the GPS start still follows `day`.
  const std::vector<Case> cases{
      {"agrees with its day", {.clock = "13:00:00", .late_s = 3601}},
      {"five minutes off its day", {.clock = "13:00:00", .late_s = 3900}},
      {"a whole hour off its day", {.clock = "13:00:00", .late_s = 7200}},
      {"a second lone day at the track", {.day = 5, .clock = "14:00:00", .late_s = 3600, .with_track = true}},
      {"a new day next to a consensus", {.day = 2, .clock = "10:00:00", .late_s = 3605, .with_track = true}},
      {"turns a day into a consensus its neighbours borrow", {.day = 15, .clock = "11:00:00", .late_s = 7202}},
      {"breaks a consensus its neighbours borrow", {.day = 4, .clock = "08:00:00", .late_s = 5000}},
      {"on the far day", {.day = 25, .clock = "13:00:00", .late_s = 62}},
      {"without a device clock", {.clock = "13:00:00", .device_clock = false}},
      {"with live time", {.clock = "13:00:00", .provenance = "live"}},
      {"without a logger", {.device = std::nullopt, .clock = "13:00:00"}},
      {"two days from the consensus its neighbour borrows", {.day = 6, .clock = "14:00:00", .late_s = 3600, .with_track = true}},
      {"its date in another form", {.clock = "13:00:00", .late_s = 3601, .date_text = "5/4/2024"}},
      {"a neighbour day written in another form",
       {.day = 2, .clock = "10:00:00", .late_s = 3605, .with_track = true},
       {{.day = 3, .clock = "11:00:00", .late_s = 3601, .date_text = "05/03/2024"},
        {.day = 3, .clock = "12:00:00", .late_s = 3600, .date_text = " 2024-5-3 "}}},
      {"another logger at the track that day, written in another form",
       {.day = 2, .clock = "10:00:00", .late_s = 3605, .with_track = true},
       {{.device = "M9", .day = 2, .clock = "09:00:00", .late_s = 3600, .with_track = true,
         .date_text = "02-05-2024"}}},
      {"history whose metadata is not JSON or has a date that is not a text",
       {.clock = "13:00:00", .late_s = 3601},
       {{.clock = "14:00:00", .metadata = "not json"}, {.clock = "15:00:00", .metadata = R"({"date":4,"time":"15:00:00"})"}}},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    fresh();
    std::vector<std::string> history;
    for (const Recording& r : one.more_history) seed(r);
    for (const Recording& r : kHistory) history.push_back(seed(r));
    // Both loggers are judged up front, so the import starts from a settled library and anything
    // it changes is due to the new session.
    ASSERT_TRUE(apply_clock_rule_to_sessions(*c_, kLogger, history.front(), before));
    ASSERT_TRUE(apply_clock_rule_to_sessions(*c_, "M9", history.front(), before));

    const std::string added = seed(one.added);
    ASSERT_TRUE(apply_clock_rule_after_import(*c_, one.added.device, added, now));
    // Taken before the logger-wide run below, which writes to the same library.
    const std::string incremental = judgements();
    // The far day is out of every new session's reach but its own day's.
    if (one.added.day != 25) {
      // The last entry of the history is on 25 May; its old stamp proves that the import did not
      // rewrite it, even with an equal judgement.
      EXPECT_EQ(set_at(history.back()), "2024-06-01T00:00:00Z");
    }
    // The new session is stamped in every case, including those without a logger, without a device
    // clock or with live time.
    EXPECT_EQ(set_at(added), "2024-06-02T00:00:00Z");

    // A logger-wide run needs a logger, so a recording without one skips it.
    if (one.added.device) {
      ASSERT_TRUE(apply_clock_rule_to_sessions(*c_, *one.added.device, added, now));
    }
    // Covers every session in the library, so a neighbour day that the import should have judged
    // again shows up here as a differing line.
    EXPECT_EQ(incremental, judgements());
  }
}

}  // namespace
}  // namespace corvale_core::library
