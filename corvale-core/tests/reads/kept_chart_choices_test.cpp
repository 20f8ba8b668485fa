// The whole session's chart samples kept in the library beside its laps' stored series: the choice a
// read finds there is the one the series give now, after an import, after every kind of change of
// the series, after a start, and in a library written before it kept any.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "library/connection.hpp"
#include "library/import/import.hpp"
#include "library/kept_chart_samples.hpp"
#include "library/read.hpp"
#include "testkit/import_files.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library {
namespace {

using testkit::query_int;
using testkit::run_sql;

class KeptChartChoicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    open();
    const testkit::Bytes bytes = testkit::lap_xrk({.laps = 4, .rate_hz = 100.0, .channels = 3});
    auto imported = import::import_session_file(c(), bytes, import::hash_file_sha256_hex(bytes),
                                                {"run.xrk", "/sessions/run.xrk"});
    ASSERT_TRUE(imported.has_value()) << import::to_string(imported.error());
    session_ = to_string(imported->session_id);
  }

  // A connection opened anew, as the program opens the library at a start.
  void open() {
    c_.reset();
    auto opened = open_library(dir_ / "library.sqlite");
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    c_.emplace(std::move(*opened));
  }

  db::Connection& c() { return *c_; }

  // The samples the session page's read of every lap carries.
  ChosenChartSamples read_choice() {
    auto read = read_session_telemetry_sources(c(), session_, true, SessionTelemetrySelection{});
    EXPECT_TRUE(read && *read && (*read)->kept_chart_samples);
    if (!read || !*read || !(*read)->kept_chart_samples) return {};
    return *(*read)->kept_chart_samples;
  }

  // The choice made now from the stored series, as a read that keeps nothing makes it.
  ChosenChartSamples fresh_choice() {
    auto read = read_session_telemetry_sources(c(), session_, true);
    EXPECT_TRUE(read && *read);
    if (!read || !*read) return {};
    return session_telemetry::chart_samples_of((*read)->laps, std::nullopt);
  }

  std::optional<ChosenChartSamples> kept_choice() {
    std::optional<StoredChartChoice> stored = stored_chart_choice(c(), session_, true);
    if (!stored) return std::nullopt;
    return std::move(stored->chosen);
  }

  // What the program keeps of its reads' choices goes stale, as after a start.
  void forget_the_programs_choices() {
    run_sql(c(), "UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'chart_samples'");
  }

  std::int64_t writes() { return query_int(c(), "SELECT total_changes()"); }

  std::string series_of(std::string_view key) {
    return "channel_id = (SELECT id FROM telemetry_channels WHERE key = '" + std::string(key) +
           "') AND lap_id = (SELECT id FROM laps WHERE session_id = '" + session_ +
           "' ORDER BY lap_number LIMIT 1 OFFSET 1)";
  }

  testkit::TempDir dir_{"corvale-kept-chart-choices"};
  std::optional<db::Connection> c_;
  std::string session_;
};

TEST_F(KeptChartChoicesTest, TheKeptChoiceIsTheSeriesChoiceAfterEveryChange) {
  // The import made the choice: the session's first read takes it and writes nothing.
  ASSERT_TRUE(kept_choice().has_value());
  const std::int64_t at_import = writes();
  const ChosenChartSamples imported = read_choice();
  EXPECT_EQ(writes(), at_import);
  EXPECT_EQ(imported, fresh_choice());
  EXPECT_EQ(kept_choice(), imported);

  // After a start the first read takes the kept choice and writes nothing.
  open();
  forget_the_programs_choices();
  const std::int64_t before = writes();
  EXPECT_EQ(read_choice(), imported);
  EXPECT_EQ(writes(), before);

  struct Change {
    std::string name;
    std::string sql;
  };
  const Change changes[] = {
      {"a series rewritten",
       "UPDATE lap_telemetry SET values_f4 = zeroblob(length(values_f4)) WHERE " + series_of("rpm")},
      // Its values: the first half of the times' bytes, read as single-precision values.
      {"a series added",
       "INSERT INTO telemetry_channels (key) VALUES ('oil_temp'); "
       "INSERT INTO lap_telemetry (lap_id, channel_id, n_samples, values_f4) SELECT lap_id, (SELECT id FROM "
       "telemetry_channels WHERE key = 'oil_temp'), n_samples, substr(values_f8, 1, 4 * n_samples) FROM "
       "lap_telemetry WHERE " +
           series_of("time")},
      {"a series removed", "DELETE FROM lap_telemetry WHERE " + series_of("oil_temp")},
      {"a channel renamed", "UPDATE telemetry_channels SET key = 'gps_longitude' WHERE key = 'gps_lon'"},
  };
  ChosenChartSamples last = imported;
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    run_sql(c(), change.sql);
    EXPECT_FALSE(kept_choice().has_value());
    const ChosenChartSamples chosen = read_choice();
    EXPECT_NE(chosen, last);
    EXPECT_EQ(chosen, fresh_choice());
    EXPECT_EQ(kept_choice(), chosen);
    last = chosen;
  }
}

TEST_F(KeptChartChoicesTest, ALibraryWrittenBeforeMakesTheChoiceOnceAndKeepsIt) {
  const ChosenChartSamples chosen = read_choice();
  run_sql(c(),
          "DROP TABLE kept_chart_choices; DROP TRIGGER kept_chart_choices_lap_telemetry_delete; "
          "DROP TRIGGER kept_chart_choices_lap_telemetry_update; DROP TRIGGER "
          "kept_chart_choices_telemetry_channels_delete; DROP TRIGGER "
          "kept_chart_choices_telemetry_channels_update");
  open();
  EXPECT_FALSE(kept_choice().has_value());
  forget_the_programs_choices();
  EXPECT_EQ(read_choice(), chosen);
  EXPECT_EQ(kept_choice(), chosen);
}

}  // namespace
}  // namespace corvale_core::library
