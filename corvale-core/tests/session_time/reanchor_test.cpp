/*
 * Runs the re-anchoring of stored sessions against recordings written to a temporary library
 * folder, and checks which GPS starts are rewritten. A run reads the files of the listed sessions
 * again, writes a start where it differs and records its version in the settings, so that the next
 * run reads nothing. If it rewrote a start, it also clears the version of the clock rule, which
 * then has to judge the library anew. The fixture's connection moves into a shared handle for a
 * run, and reopen() must come before the next use of c().
 */
#include "library/reanchor.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/time_text.hpp"
#include "library/clock_rule.hpp"
#include "library/schema.hpp"
#include "library/settings.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/xrk_writer.hpp"
#include "xrk_parser.hpp"

namespace corvale_core::library {
namespace {

using testkit::Bytes;

constexpr std::uint32_t kWeek = 2300;
// Time of week in milliseconds at logger time zero. The fixes add at most 12'000, which stays well
// within the 604'800'000 ms of a week.
constexpr std::uint32_t kTowAtZero = 100'000'000;

// A short recording with twelve GPS fixes. Without GPS time the fixes carry no week; a suspect
// GPS time field never changes.
Bytes recording(bool gps_time = true, bool suspect_field = false) {
  testkit::XrkWriter writer = testkit::xrk_with_channels();
  for (std::uint32_t s = 1; s <= 12; ++s) {
    writer.sample(1, s * 1000, 8000 + s);
    // Logger time and time of week advance together by one second per fix, so every fix points to
    // the same start. Without GPS time the week is 0; a suspect recording holds its GPS time field
    // at 5 while the time of week moves on.
    writer.gps({.logger_ms = s * 1000,
                .lat = 45.0,
                .lon = 10.0 + s * 0.0002,
                .speed_kmh = 36.0,
                .heading_deg = 90.0,
                .time_of_week_ms = kTowAtZero + s * 1000,
                .week = static_cast<std::uint16_t>(gps_time ? kWeek : 0),
                .gps_time_field = suspect_field ? 5 : kTowAtZero + s * 1000});
  }
  return writer.bytes();
}

// The GPS start the reader finds in the recording, in milliseconds since 1970.
std::int64_t start_ms_of(const Bytes& bytes) {
  // Expected starts come from the parser itself, so the tests compare the stored start with what
  // the parser reads and not with a date worked out by hand. A fixture without a start throws, so
  // it does not pass for a wrong result.
  auto parsed = parse_xrk_file(bytes);
  if (!parsed || !parsed->gps_start_utc) throw std::runtime_error("fixture has no GPS start");
  return parsed->gps_start_utc->time_since_epoch().count();
}

// `ms` must be a time that RFC 3339 can express, since neither conversion is checked.
std::string utc_text(std::int64_t ms) { return *format_rfc3339(*from_unix_ms(ms)); }

class Reanchor : public ::testing::Test {
 protected:
  void SetUp() override {
    c_.emplace(testkit::library_at_version(dir_ / "library.sqlite", kSchemaVersion));
    // A library folder that does not exist counts as unreachable and nothing would be checked, so
    // it is created for every test.
    std::filesystem::create_directories(folder());
  }
  db::Connection& c() { return *c_; }
  std::filesystem::path folder() const { return dir_ / "library"; }

  std::string write_file(std::string_view name, std::span<const std::uint8_t> bytes) {
    const auto path = folder() / name;
    // The stream is a temporary that closes at the end of the statement, so the whole file is on
    // disk before a run reads it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  std::string write_file(std::string_view name, std::string_view text) {
    return write_file(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }

  void seed(std::string_view id, std::string_view path, std::string_view type,
            std::optional<std::string> start, std::initializer_list<testkit::Column> extra = {}) {
    testkit::seed_session(c(), id, {{"file_path", path}, {"file_type", type}, {"gps_start_utc", start}});
    for (const auto& column : extra) {
      const std::string sql = "UPDATE sessions SET " + std::string(column.name) + " = ?1 WHERE id = ?2";
      ASSERT_TRUE(c().execute(sql, {column.value, id}));
    }
  }

  std::string column(std::string_view id, std::string_view name) {
    return testkit::query_text(
        c(), "SELECT " + std::string(name) + " FROM sessions WHERE id = '" + std::string(id) + "'");
  }

  // Hands the connection to a shared library handle, as start-up does.
  LibraryConnection share() { return LibraryConnection(std::move(*c_)); }
  // Opens the database file again for c(). A shared handle that is still alive keeps its own
  // connection.
  void reopen() { c_.emplace(*open_library(dir_ / "library.sqlite")); }

  testkit::TempDir dir_;
  std::optional<db::Connection> c_;
};

TEST_F(Reanchor, RereadsEveryChunkedRecordingOnce) {
  const Bytes live = recording();
  const Bytes suspect = recording(true, true);
  const std::int64_t live_ms = start_ms_of(live);
  const std::int64_t suspect_ms = start_ms_of(suspect);
  seed("s1", write_file("s1.xrk", live), "xrk", std::nullopt);
  seed("s2", write_file("s2.xrz", testkit::zlib_compress(live)), "xrz", utc_text(live_ms + 700));
  // One hour before the start in the file, far more than the 700 ms of s2, so this one is
  // rewritten.
  seed("s3", write_file("s3.xrk", suspect), "xrk", utc_text(suspect_ms - 3'600'000));
  seed("s4", (folder() / "gone.xrk").string(), "xrk", std::nullopt);
  seed("s5", write_file("s5.xrz", std::string_view("not zlib")), "xrz", std::nullopt);
  seed("s6", write_file("s6.xrk", std::string_view("Time,RPM\n0,8000\n")), "xrk", std::nullopt);
  seed("s7", write_file("s7.xrk", recording(false)), "xrk", std::nullopt);
  // Begins like a chunk, so it passes as a chunked recording and fails only in the parser. The CSV
  // text of s6 is turned away before that.
  seed("s8", write_file("s8.xrk", std::string_view("<hCNF\xff\xff\xff\xff\xff\xff\xff\xff")), "xrk",
       std::nullopt);
  seed("s9", write_file("s9.xrk", live), "xrk", std::nullopt,
       {{"file_hash", "other"}, {"deleted_at", "2024-05-05"}});
  // The content would parse, but the file type keeps the session out of the listing.
  seed("sa", write_file("sa.csv", live), "csv", std::nullopt);
  // Stored beforehand so that its removal by the run can be seen.
  ASSERT_TRUE(set_setting(c(), kClockRuleVersionKey, "2"));

  log::Capture capture;
  const LibraryConnection library = share();
  const auto outcome = reanchor_sessions(library, folder());
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->kind, ReanchorOutcome::Kind::ran);
  // Of ten rows, the deleted s9 and the csv row are not scanned, which leaves eight: s1 and s3
  // rewritten, s2 unchanged, s4 to s8 skipped.
  EXPECT_EQ(outcome->summary, (ReanchorSummary{.scanned = 8, .reanchored = 2, .unchanged = 1, .skipped = 5}));

  reopen();
  EXPECT_EQ(column("s1", "gps_start_utc"), utc_text(live_ms));
  EXPECT_EQ(column("s1", "time_base_provenance"), "live");
  EXPECT_EQ(column("s1", "time_sync_fidelity"), "gps");
  EXPECT_EQ(column("s2", "gps_start_utc"), utc_text(live_ms + 700));  // 700 ms apart: the same start
  EXPECT_EQ(column("s3", "gps_start_utc"), utc_text(suspect_ms));
  // The GPS time field that never changes makes the anchor synthesized and suspect, although a
  // start could be derived.
  EXPECT_EQ(column("s3", "time_base_provenance"), "synthesized");
  EXPECT_EQ(column("s3", "time_sync_fidelity"), "suspect");
  EXPECT_EQ(column("s9", "gps_start_utc"), "NULL");
  EXPECT_EQ(column("sa", "gps_start_utc"), "NULL");
  // The version is recorded despite the five skipped files, so they are not tried again at the
  // next start.
  EXPECT_EQ(*read_anchor_rule_version(c()), 1u);
  // The clock rule judges by the GPS starts. As two of them changed, its version is removed, and a
  // missing version makes it run over the whole library.
  EXPECT_EQ(*query_setting_value(c(), kClockRuleVersionKey), std::nullopt);

  const auto rewritten = capture.with_message("re-anchor: session anchor re-derived from the stored file");
  ASSERT_EQ(rewritten.size(), 2u);
  EXPECT_EQ(rewritten[0].field("session_id"), "s1");
  EXPECT_EQ(rewritten[0].field("from"), "none");
  EXPECT_EQ(rewritten[0].field("to"), utc_text(live_ms));
  EXPECT_EQ(rewritten[1].field("time_sync_fidelity"), "suspect");

  struct Skipped {
    std::string_view message;
    std::string_view session;
    log::Level level;
    bool has_error;
  };
  // A file that reads but is of no use here is logged as info without an error. One that cannot be
  // opened, inflated or parsed is a warning and carries the error.
  for (const Skipped& s :
       {Skipped{"re-anchor: stored file not readable, skipped", "s4", log::Level::warn, true},
        Skipped{"re-anchor: stored .xrz does not inflate, skipped", "s5", log::Level::warn, true},
        Skipped{"re-anchor: stored file is not a chunked recording, skipped", "s6", log::Level::info, false},
        Skipped{"re-anchor: stored file carries no GPS time, skipped", "s7", log::Level::info, false},
        Skipped{"re-anchor: stored file does not parse, skipped", "s8", log::Level::warn, true}}) {
    const auto events = capture.with_message(s.message);
    ASSERT_EQ(events.size(), 1u) << s.message;
    EXPECT_EQ(events[0].level, s.level);
    EXPECT_EQ(events[0].field("session_id"), s.session);
    EXPECT_TRUE(events[0].field("file_path").has_value());
    EXPECT_EQ(events[0].field("error").has_value(), s.has_error) << s.message;
  }
  EXPECT_EQ(capture.with_message("re-anchor: stored .xrz does not inflate, skipped")[0].field("error"),
            "xrz stream is not valid zlib");

  // The stored version is current now: nothing is read.
  capture.clear();
  const auto again = reanchor_sessions(share(), folder());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->kind, ReanchorOutcome::Kind::up_to_date);
  EXPECT_TRUE(capture.events().empty());
}

TEST_F(Reanchor, StoredVersionAndNothingRewritten) {
  const Bytes live = recording();
  seed("s1", write_file("s1.xrk", live), "xrk", utc_text(start_ms_of(live)));
  ASSERT_TRUE(set_setting(c(), kClockRuleVersionKey, "2"));
  // Text that is no number counts as version 0. So does 4294967296, one more than an unsigned
  // 32-bit integer holds, which is not cut down to fit.
  for (std::string_view stored : {"0", "abc", "+0", "4294967296"}) {
    ASSERT_TRUE(set_setting(c(), kAnchorRuleVersionKey, stored));
    EXPECT_EQ(*read_anchor_rule_version(c()), 0u) << stored;
  }
  ASSERT_TRUE(set_setting(c(), kAnchorRuleVersionKey, "+1"));
  EXPECT_EQ(*read_anchor_rule_version(c()), 1u);
  ASSERT_EQ(*delete_setting(c(), kAnchorRuleVersionKey), 1);
  // A setting that was never written reads as version 0, so a library without one is checked.
  EXPECT_EQ(*read_anchor_rule_version(c()), 0u);

  const auto outcome = reanchor_sessions(share(), folder());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->summary, (ReanchorSummary{.scanned = 1, .unchanged = 1}));
  reopen();
  EXPECT_EQ(*query_setting_value(c(), kAnchorRuleVersionKey), "1");
  EXPECT_EQ(*query_setting_value(c(), kClockRuleVersionKey), "2");  // nothing rewritten: kept
}

TEST_F(Reanchor, WriteLeavesRowsChangedOrDeletedSinceTheListing) {
  seed("s1", "/x.xrk", "xrk", std::string("2024-05-04T08:00:00Z"));
  seed("s2", "/y.xrk", "xrk", std::nullopt);
  const auto rows = list_reanchor_sessions(c());
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  // The row keeps the start as it was listed; the write later compares it with the one in the
  // database.
  EXPECT_EQ((*rows)[0], (ReanchorRow{"s1", "/x.xrk", "xrk", "2024-05-04T08:00:00Z"}));
  const DerivedAnchor anchor{"2024-05-04T09:00:00Z", "live", "gps"};

  testkit::run_sql(c(), "UPDATE sessions SET gps_start_utc = '2024-05-04T08:30:00Z' WHERE id = 's1'");
  testkit::run_sql(c(), "UPDATE sessions SET deleted_at = '2024-05-05' WHERE id = 's2'");
  // The call succeeds and reports false, meaning that no row was written. The start that s1 got
  // after the listing must win over the one derived from the file.
  EXPECT_EQ(write_reanchored_session(c(), (*rows)[0], anchor), false);
  EXPECT_EQ(write_reanchored_session(c(), (*rows)[1], anchor), false);
  EXPECT_EQ(column("s1", "gps_start_utc"), "2024-05-04T08:30:00Z");

  // With the deletion undone, s2 is again as it was listed. Its start is NULL on both sides, which
  // a plain SQL equality would not accept as a match.
  testkit::run_sql(c(), "UPDATE sessions SET deleted_at = NULL WHERE id = 's2'");
  EXPECT_EQ(write_reanchored_session(c(), (*rows)[1], anchor), true);  // NULL matches NULL
  EXPECT_EQ(column("s2", "time_base_provenance"), "live");
}

TEST_F(Reanchor, StartUpCheckLogsEachOutcome) {
  {
    log::Capture capture;
    // This folder was never created, like one on a drive that is not connected.
    check_session_anchors_at_start(share(), dir_ / "unplugged");
    const auto warned =
        capture.with_message("library folder unreachable, stored session anchors not checked this start");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].field("library_dir"), (dir_ / "unplugged").string());
  }
  reopen();
  // Recording the version here would leave the files unread for good once the folder is back.
  EXPECT_EQ(*read_anchor_rule_version(c()), 0u);  // tried again at the next start
  seed("s1", write_file("s1.xrk", recording()), "xrk", std::nullopt);
  {
    log::Capture capture;
    check_session_anchors_at_start(share(), folder());
    const auto done = capture.with_message("stored session anchors checked against their files");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].field("scanned"), "1");
    EXPECT_EQ(done[0].field("reanchored"), "1");
    EXPECT_TRUE(done[0].field("duration_ms").has_value());
  }
  reopen();
  {
    log::Capture capture;
    check_session_anchors_at_start(share(), folder());
    EXPECT_TRUE(capture.events().empty());  // nothing to do
  }
  reopen();
  const LibraryConnection poisoned = share();
  // The exception comes out of with() and leaves the lock poisoned, so later calls on this handle
  // get an error instead of the connection.
  EXPECT_THROW(poisoned.with([](db::Connection&) -> int { throw std::runtime_error("a bug"); }),
               std::runtime_error);
  log::Capture capture;
  // The check logs the failure and does not throw, so start-up can go on.
  check_session_anchors_at_start(poisoned, folder());
  const auto failed = capture.with_message("could not check stored session anchors at start");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("error"), "schema: the library lock is poisoned");
}

}  // namespace
}  // namespace corvale_core::library
