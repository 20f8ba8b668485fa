// The stretch a recording runs on after its last lap mark, in every reader the import takes: however
// short, it is never racing, never the best lap and never the lap the gaps are measured from, and
// the library counts the laps the page shows.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "../library_helpers/library_fixture.hpp"
#include "library/dashboard.hpp"
#include "library/import/import.hpp"
#include "library/read.hpp"
#include "library/sessions.hpp"
#include "testkit/csv_writer.hpp"
#include "testkit/import_files.hpp"

namespace corvale_core::library::import {
namespace {

using testkit::query_int;

constexpr double kLat = 45.0;
constexpr double kLon = 10.0;

struct Reader {
  std::string name;
  std::string file_name;
  double sample_s;                                           // one sample of its recording
  std::function<std::vector<std::uint8_t>(double)> write;    // the file with a tail of that many seconds
  std::size_t whole_laps;                                    // the laps before the tail
  std::int64_t best_ms;                                      // the best whole racing lap's time
  std::array<std::size_t, 5> laps;                           // the laps stored, for each tail below
};

std::vector<std::uint8_t> bytes_of_text(const std::string& text) { return {text.begin(), text.end()}; }

// Laps 1 to 5 at their own pace; lap 3 is the fastest.
testkit::LapXrkSpec xrk_spec(double tail_s, bool fixes = true) {
  return {.rate_hz = 20.0, .lap_times_s = {44.0, 41.0, 40.0, 42.0, 43.0}, .tail_s = tail_s, .tail_fixes = fixes, .fixes = fixes};
}

// An AiM export at 20 Hz of four laps of a minute (its circle), marked at each minute; the rows end
// `tail_s` after the last mark, on it for 0.
std::string aim_csv(double tail_s) {
  testkit::AimCsvExport file = testkit::sample_aim_export(4 * 60 * 20 + 1 + static_cast<std::size_t>(std::lround(tail_s * 20)), 60.0);
  file.metadata.back() = {"Beacon Markers", "60.000", "120.000", "180.000", "240.000"};
  return testkit::write_aim_csv(file);
}

const std::vector<Reader>& readers() {
  static const std::vector<Reader> all{
      // The logger's engine samples come in blocks of ten, so its last block runs on past a mark on
      // the last fix: that stretch is a lap of the file too.
      {"XRK", "run.xrk", 0.05, [](double tail) { return testkit::lap_xrk(xrk_spec(tail)); }, 5, 40'000, {6, 6, 6, 6, 6}},
      {"XRK without GPS", "run.xrk", 0.05, [](double tail) { return testkit::lap_xrk(xrk_spec(tail, false)); }, 5, 40'000,
       {6, 6, 6, 6, 6}},
      {"XRZ", "run.xrz", 0.05, [](double tail) { return testkit::zlib_compress(testkit::lap_xrk(xrk_spec(tail))); }, 5,
       40'000, {6, 6, 6, 6, 6}},
      {"AiM CSV", "run.csv", 0.05, [](double tail) { return bytes_of_text(aim_csv(tail)); }, 4, 59'949, {4, 5, 5, 5, 5}},
      {"generic CSV", "run.csv", 0.1,
       [](double tail) { return bytes_of_text(testkit::lap_generic_csv(kLat, kLon, 5, 40.0, tail)); }, 5, 39'900,
       {5, 6, 6, 6, 6}},
      // The pair's rows after its last lap time belong to that lap: no stretch of their own.
      {"DRK with RRK", "run.zip", 0.25, [](double tail) { return testkit::drk_rrk_zip(kLat, kLon, 5, 40.0, "run", tail); },
       5, 40'000, {5, 5, 5, 5, 5}},
      // A lap file of fewer than five rows is dropped.
      {"Alfano", "run.zip", 0.1, [](double tail) { return testkit::lap_alfano_zip(kLat, kLon, 5, 40.0, tail); }, 5,
       40'100, {5, 5, 6, 6, 6}},
  };
  return all;
}

class RecordingTailTest : public LibraryTest {
 protected:
  std::string import(const Reader& reader, double tail_s) {
    const auto bytes = reader.write(tail_s);
    auto outcome = import_session_file(c(), bytes, "hash-" + std::to_string(++files_),
                                       {reader.file_name, "/s/" + reader.file_name});
    EXPECT_TRUE(outcome.has_value()) << reader.name << ": " << (outcome ? "" : to_string(outcome.error()));
    return outcome ? to_string(outcome->session_id) : std::string();
  }

 private:
  int files_ = 0;
};

TEST_F(RecordingTailTest, AStretchAfterTheLastMarkIsNeverRacingBestOrTheGapsReferenceInAnyReader) {
  for (const Reader& reader : readers()) {
    const std::array<double, 5> tails{0.0, reader.sample_s, 1.0, 5.0, 20.0};
    for (std::size_t t = 0; t < tails.size(); ++t) {
      const std::string at = reader.name + ", a tail of " + std::to_string(tails[t]) + " s";
      const std::string id = import(reader, tails[t]);
      ASSERT_FALSE(id.empty()) << at;
      auto detail = read_session_detail(c(), id);
      ASSERT_TRUE(detail && *detail) << at;
      const auto& laps = (*detail)->laps;
      ASSERT_EQ(laps.size(), reader.laps[t]) << at;

      // The best lap is the fastest whole racing lap, and the gaps are measured from it.
      ASSERT_TRUE((*detail)->best_lap_id) << at;
      const std::string best_id = to_string(*(*detail)->best_lap_id);
      const auto best = std::find_if(laps.begin(), laps.end(), [&](const auto& lap) { return lap.id == best_id; });
      ASSERT_NE(best, laps.end()) << at;
      EXPECT_LE(best->lap_number, static_cast<std::int32_t>(reader.whole_laps)) << at;
      EXPECT_EQ(best->lap_time_ms, reader.best_ms) << at;
      EXPECT_EQ(best->delta_to_best_ms, 0) << at;
      for (const auto& lap : laps) {
        if (lap.lap_type == "racing") {
          EXPECT_GE(lap.delta_to_best_ms.value_or(-1), 0) << at << ", lap " << lap.lap_number;
        }
      }
      // The stretch after the last mark, where the file makes one, is no racing lap.
      for (std::size_t k = reader.whole_laps; k < laps.size(); ++k) {
        EXPECT_NE(laps[k].lap_type, "racing") << at;
        EXPECT_FALSE(laps[k].is_best_lap) << at;
        EXPECT_FALSE(laps[k].delta_to_best_ms.has_value()) << at;
      }

      // The library's row counts the same laps and gives the same best lap.
      auto listed = query_session_list(c());
      ASSERT_TRUE(listed) << at;
      const auto row = std::find_if(listed->begin(), listed->end(), [&](const auto& e) { return e.id == id; });
      ASSERT_NE(row, listed->end()) << at;
      EXPECT_EQ(row->lap_count, static_cast<std::int64_t>(laps.size())) << at;
      EXPECT_EQ(row->best_lap_ms, reader.best_ms) << at;
      ASSERT_TRUE(row->best_racing_lap) << at;
      EXPECT_EQ(row->best_racing_lap->lap_time_ms, reader.best_ms) << at;
      EXPECT_LE(query_int(c(), "SELECT count(*) FROM laps WHERE lap_type = 'racing' AND session_id = '" + id + "'"),
                static_cast<std::int64_t>(reader.whole_laps))
          << at;
    }
  }
}

// A recording of one short first lap and then a long stretch to its end without a closing mark
// holds no whole lap: no lap is racing, none is the best, the detail says why, and neither the
// library's row nor the dashboard names a best lap. A tail nearly a lap long is no racing lap
// either, and the best lap stays the fastest whole one. (The generic CSV cuts its laps where the
// driving passes its first position, so its tail holds whole laps; an Alfano export times its last
// lap file as it times the others, so nothing tells it apart from a whole lap.)
TEST_F(RecordingTailTest, NoWholeLapNamesNoBestLapAndANearlyWholeCutLapIsNoRacingLap) {
  const std::vector<std::pair<std::string, std::function<std::vector<std::uint8_t>(double, double)>>> shapes{
      {"XRK", [](double first, double tail) {
         return testkit::lap_xrk({.rate_hz = 20.0, .lap_times_s = {first}, .tail_s = tail});
       }},
      {"XRZ", [](double first, double tail) {
         return testkit::zlib_compress(testkit::lap_xrk({.rate_hz = 20.0, .lap_times_s = {first}, .tail_s = tail}));
       }},
      {"AiM CSV", [](double first, double tail) {
         testkit::AimCsvExport file =
             testkit::sample_aim_export(static_cast<std::size_t>(std::lround((first + tail) * 20)) + 1, 60.0);
         char marker[16];
         std::snprintf(marker, sizeof marker, "%.3f", first);
         file.metadata.back() = {"Beacon Markers", marker};
         return bytes_of_text(testkit::write_aim_csv(file));
       }},
  };
  const std::string name_of[] = {"run.xrk", "run.xrz", "run.csv"};
  for (std::size_t r = 0; r < shapes.size(); ++r) {
    const auto& [reader, write] = shapes[r];
    for (const auto& [first, tail] : {std::pair{12.0, 40.0}, std::pair{9.6, 60.0}, std::pair{9.6, 170.0}}) {
      const std::string at = reader + ", a " + std::to_string(first) + " s lap and a " + std::to_string(tail) + " s tail";
      const auto bytes = write(first, tail);
      auto outcome = import_session_file(c(), bytes, "hash-" + at, {name_of[r], "/s/" + name_of[r]});
      ASSERT_TRUE(outcome) << at << ": " << to_string(outcome.error());
      const std::string id = to_string(outcome->session_id);
      auto detail = read_session_detail(c(), id);
      ASSERT_TRUE(detail && *detail) << at;
      ASSERT_GE((*detail)->laps.size(), 2u) << at;
      EXPECT_EQ((*detail)->laps.front().lap_type, "out_lap") << at;
      for (const auto& lap : (*detail)->laps) {
        EXPECT_NE(lap.lap_type, "racing") << at << ", lap " << lap.lap_number;
        EXPECT_FALSE(lap.is_best_lap) << at << ", lap " << lap.lap_number;
      }
      EXPECT_FALSE((*detail)->best_lap_id) << at;
      EXPECT_EQ((*detail)->best_lap_note, std::string(kNoWholeLapNote)) << at;
      EXPECT_TRUE((*detail)->best_sectors.empty()) << at;

      auto listed = query_session_list(c());
      ASSERT_TRUE(listed) << at;
      const auto row = std::find_if(listed->begin(), listed->end(), [&](const auto& e) { return e.id == id; });
      ASSERT_NE(row, listed->end()) << at;
      EXPECT_FALSE(row->best_lap_ms) << at;
      EXPECT_FALSE(row->best_racing_lap) << at;
      auto dashboard = read_dashboard(c());
      ASSERT_TRUE(dashboard) << at;
      for (const auto& latest : dashboard->latest_sessions) {
        if (latest.session_id == id) EXPECT_FALSE(latest.best_lap_ms) << at;
      }
    }
  }

  // A tail of 97 % of a lap after the whole laps.
  for (const Reader& reader : readers()) {
    if (reader.name == "Alfano") continue;
    const std::string at = reader.name + ", a tail nearly a lap long";
    const std::string id = import(reader, 0.97 * reader.best_ms / 1000.0);
    ASSERT_FALSE(id.empty()) << at;
    auto detail = read_session_detail(c(), id);
    ASSERT_TRUE(detail && *detail) << at;
    EXPECT_FALSE((*detail)->best_lap_note) << at;
    const auto& laps = (*detail)->laps;
    for (std::size_t k = reader.whole_laps; k < laps.size(); ++k) {
      EXPECT_NE(laps[k].lap_type, "racing") << at;
      EXPECT_FALSE(laps[k].delta_to_best_ms.has_value()) << at;
    }
    const auto best = std::find_if(laps.begin(), laps.end(), [](const auto& lap) { return lap.is_best_lap; });
    ASSERT_NE(best, laps.end()) << at;
    EXPECT_EQ(best->lap_time_ms, reader.best_ms) << at;
  }
}

}  // namespace
}  // namespace corvale_core::library::import
