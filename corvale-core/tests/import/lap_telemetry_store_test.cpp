// The stored lap telemetry: one row per lap and channel, its width fixed by the channel registry,
// and the reads back in the order of the laps' first sample times.

#include <array>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

#include "../library_helpers/library_fixture.hpp"
#include "library/telemetry.hpp"
#include "telemetry_pack.hpp"
#include "testkit/library_seed.hpp"

namespace corvale_core::library {
namespace {

constexpr std::array<std::string_view, 2> kGpsKeys{"gps_lat", "gps_lon"};


using telemetry::read_lap_telemetry;
using telemetry::SeriesMap;
using telemetry::write_lap_telemetry;

const Uuid kLapA = *parse_uuid("aaaaaaaa-0000-4000-8000-000000000001");
const Uuid kLapB = *parse_uuid("bbbbbbbb-0000-4000-8000-000000000002");

class LapTelemetryStore : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    testkit::seed_session(c(), "s1");
    testkit::seed_lap(c(), to_string(kLapA), "s1", 1);
    testkit::seed_lap(c(), to_string(kLapB), "s1", 2);
  }
};

TEST_F(LapTelemetryStore, WritesOneRowPerChannelAndReadsItBack) {
  const SeriesMap lap{{"time", {10.5, 10.6}}, {"gps_lat", {45.123456789, 45.2}}, {"rpm", {0.1, 1e39}},
                      {"distance", {1.0, 2.0}}};
  ASSERT_EQ(write_lap_telemetry(c(), kLapA, lap, 2).value(), 4u);
  ASSERT_EQ(write_lap_telemetry(c(), kLapA, lap, 2).value(), 4u);  // the same lap again replaces its rows
  EXPECT_EQ(testkit::query_int(c(), "SELECT count(*) FROM lap_telemetry"), 4);
  EXPECT_EQ(testkit::query_text(c(), "SELECT group_concat(key || ':' || precision_class || ':' || "
                                     "ifnull(provenance, '-'), ' ') FROM (SELECT * FROM telemetry_channels ORDER BY key)"),
            "distance:f4:gps_derived gps_lat:f8:- rpm:f4:- time:f8:-");
  EXPECT_EQ(testkit::query_text(c(), "SELECT hex(values_f8) FROM lap_telemetry lt JOIN telemetry_channels tc ON "
                                     "tc.id = lt.channel_id WHERE key = 'time'"),
            "00000000000025403333333333332540");

  const auto read = read_lap_telemetry(c(), std::vector<Uuid>{kLapA});
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->size(), 1u);
  const ChannelSeriesMap& back = read->front();
  EXPECT_EQ(back.sample_count, 2u);
  EXPECT_EQ(back.channels.at("gps_lat"), lap.at("gps_lat"));  // f8: exact
  EXPECT_EQ(back.channels.at("rpm")[0], 0.10000000149011612);  // f4: nearest single
  EXPECT_EQ(back.channels.at("rpm")[1], std::numeric_limits<double>::infinity());

  // With a key list only those keys and "time" come back.
  const auto some = read_lap_telemetry(c(), std::vector<Uuid>{kLapA}, std::span<const std::string_view>(kGpsKeys));
  ASSERT_TRUE(some.has_value());
  EXPECT_EQ(some->front().channels.size(), 2u);
  EXPECT_TRUE(some->front().channels.contains("time"));
}

TEST_F(LapTelemetryStore, KeepsARegisteredWidthAndFillsAMissingProvenance) {
  testkit::run_sql(c(), "INSERT INTO telemetry_channels (key, precision_class, provenance) VALUES "
                        "('time', 'f4', NULL), ('slope', 'f4', NULL), ('latacc', 'f4', 'measured')");
  ASSERT_TRUE(write_lap_telemetry(c(), kLapA, {{"time", {1.0}}, {"slope", {2.0}}, {"latacc", {3.0}}}, 1));
  EXPECT_EQ(testkit::query_text(c(), "SELECT group_concat(key || ':' || precision_class || ':' || provenance, ' ') "
                                     "FROM (SELECT * FROM telemetry_channels WHERE provenance IS NOT NULL ORDER BY key)"),
            "latacc:f4:measured slope:f4:gps_derived");
  EXPECT_EQ(testkit::query_int(c(), "SELECT count(*) FROM lap_telemetry WHERE values_f4 IS NOT NULL"), 3);
}

TEST_F(LapTelemetryStore, ALapWithoutSamplesWritesNothing) {
  EXPECT_EQ(write_lap_telemetry(c(), kLapA, {{"rpm", {}}}, 0).value(), 0u);
  EXPECT_EQ(testkit::query_int(c(), "SELECT count(*) FROM telemetry_channels"), 0);
  EXPECT_TRUE(read_lap_telemetry(c(), std::vector<Uuid>{kLapA})->empty());  // no rows: left out
}

TEST_F(LapTelemetryStore, OrdersLapsByTheirFirstTimeAndReadsWholeValuesOnly) {
  ASSERT_TRUE(write_lap_telemetry(c(), kLapA, {{"time", {20.0}}, {"rpm", {1.0}}}, 1));
  ASSERT_TRUE(write_lap_telemetry(c(), kLapB, {{"time", {10.0}}, {"rpm", {1.0}}}, 1));
  const auto ordered = read_lap_telemetry(c(), std::vector<Uuid>{kLapA, kLapB});
  ASSERT_EQ(ordered->size(), 2u);
  EXPECT_EQ(ordered->front().lap_id, kLapB);

  // A lap without "time" comes last; an f4 blob of 10 bytes reads as two values, an f8 blob of 7
  // bytes as none.
  testkit::run_sql(c(), "DELETE FROM lap_telemetry WHERE channel_id = (SELECT id FROM telemetry_channels WHERE "
                        "key = 'time') AND lap_id = '" + to_string(kLapB) + "'");
  testkit::run_sql(c(), "UPDATE lap_telemetry SET values_f4 = zeroblob(10) WHERE lap_id = '" + to_string(kLapB) + "'");
  const auto reread = read_lap_telemetry(c(), std::vector<Uuid>{kLapB, kLapA});
  ASSERT_EQ(reread->size(), 2u);
  EXPECT_EQ(reread->front().lap_id, kLapA);
  EXPECT_EQ(reread->back().channels.at("rpm").size(), 2u);
  testkit::run_sql(c(), "UPDATE lap_telemetry SET values_f8 = zeroblob(7) WHERE lap_id = '" + to_string(kLapA) +
                            "' AND values_f8 IS NOT NULL");
  EXPECT_TRUE(read_lap_telemetry(c(), std::vector<Uuid>{kLapA}, std::span<const std::string_view>())->empty());
}

// What a read tells its watcher, in the order told.
struct ToldOfSeries : telemetry::StoredSeriesWatcher {
  std::vector<std::string> told;

  void times_read(std::vector<LapSeriesRefs> laps) override {
    for (const LapSeriesRefs& lap : laps) {
      const SeriesRef* time = lap.find("time");
      told.push_back("times " + to_string(lap.lap_id).substr(0, 1) + ":" +
                     (time == nullptr ? "-" : std::to_string(time->size())));
    }
  }
  void series_read(std::size_t lap, std::string_view key, const StoredSeries& series) override {
    told.push_back(std::to_string(lap) + " " + std::string(key) + ":" + std::to_string(series.size()));
  }
  void read_done() override { told.emplace_back("done"); }
  void let_go() override { told.emplace_back("let go"); }
};

TEST_F(LapTelemetryStore, AWatcherIsToldOfEachSeriesAsItIsReadAndTheLapsStayTheSame) {
  ASSERT_TRUE(write_lap_telemetry(c(), kLapA, {{"time", {20.0, 21.0}}, {"rpm", {1.0, 2.0}}}, 2));
  ASSERT_TRUE(write_lap_telemetry(c(), kLapB, {{"time", {10.0}}, {"rpm", {1.0}}, {"speed", {3.0}}}, 1));
  const std::vector<Uuid> ids{kLapA, kLapB};
  const auto plain = telemetry::read_stored_laps(c(), ids);
  ToldOfSeries watcher;
  const auto watched = telemetry::read_stored_laps(c(), ids, std::nullopt, &watcher);
  ASSERT_TRUE(plain.has_value() && watched.has_value());
  ASSERT_EQ(watched->size(), 2u);
  for (std::size_t j = 0; j < 2; ++j) {
    EXPECT_EQ((*watched)[j].lap_id, (*plain)[j].lap_id);
    EXPECT_EQ((*watched)[j].sample_count, (*plain)[j].sample_count);
    ASSERT_EQ((*watched)[j].channels.size(), (*plain)[j].channels.size());
    for (const auto& [key, series] : (*plain)[j].channels) {
      const StoredSeries& same = (*watched)[j].channels.at(key);
      EXPECT_TRUE(same.narrow == series.narrow && same.wide == series.wide && same.is_wide == series.is_wide) << key;
    }
  }
  // The times first, in the order asked for; then each other series once, by its lap's place.
  EXPECT_EQ(watcher.told, (std::vector<std::string>{"times a:2", "times b:1", "0 rpm:2", "1 rpm:1", "1 speed:1",
                                                     "done"}));

  // A lap told of that the read leaves out (its last series holds no sample) makes the watcher
  // let its series go, and it is told of nothing more; the laps are still those read without one.
  ASSERT_TRUE(write_lap_telemetry(c(), kLapA, {{"time", {20.0}}, {"zz_empty", {}}}, 1));
  ToldOfSeries dropping;
  const auto left = telemetry::read_stored_laps(c(), ids, std::nullopt, &dropping);
  ASSERT_TRUE(left.has_value());
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().lap_id, kLapB);
  EXPECT_EQ(dropping.told,
            (std::vector<std::string>{"times a:1", "times b:1", "0 rpm:2", "0 zz_empty:0", "let go"}));
  EXPECT_EQ(left->front().channels.size(), (*plain)[0].channels.size());
}

// The lap's series as the pack holds them, each encoded at the width given.
std::map<std::string, std::vector<std::uint8_t>> packed_blobs(const LapRows& rows, const telemetry::WidthOf& f8_of) {
  std::map<std::string, std::vector<std::uint8_t>> blobs;
  for (const auto& [key, series] : pack_lap_telemetry(kLapA, rows).columns) {
    blobs[key] = f8_of(key) ? telemetry::encode_values_f8(series) : telemetry::encode_values_f4(series);
  }
  return blobs;
}

TEST(EncodedLap, HoldsTheBytesOfThePackedSeriesAtEachWidth) {
  // Rows 1 to 5 of a table are the lap: gaps, values that are not finite, a channel without a
  // finite value, an extra named like a canonical channel, and GPS keys stored wide.
  ChannelTable table;
  for (int i = 0; i < 7; ++i) {
    const double seconds = 100.0 + i * 0.1;
    table.add_row(seconds, Timestamp(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9))));
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  table.set(0, ChannelSlot::rpm, 1.0);  // before the lap
  table.set(2, ChannelSlot::rpm, 9000.123456789);
  table.set(3, ChannelSlot::rpm, inf);
  table.set(4, ChannelSlot::rpm, 9100.0);
  table.set(1, ChannelSlot::throttle, nan);
  table.set(2, ChannelSlot::gps_lat, 45.123456789012);
  table.set(5, ChannelSlot::speed, 3.4e39);  // past the single-precision range
  table.set_extra(4, "rpm", 8000.0);         // has the last word over the canonical rpm
  table.set_extra(1, "exhaust_lambda", 0.92);
  table.set_extra(6, "exhaust_lambda", 0.5);  // after the lap
  const LapRows lap(std::make_shared<const ChannelTable>(std::move(table)), 1, 5);

  const std::vector<telemetry::WidthOf> widths{telemetry::stored_as_f8, [](std::string_view) { return true; },
                                               [](std::string_view) { return false; }};
  for (std::size_t w = 0; w < widths.size(); ++w) {
    const telemetry::EncodedLap encoded = telemetry::encode_lap_telemetry(kLapA, lap, widths[w]);
    EXPECT_EQ(encoded.lap_id, kLapA);
    EXPECT_EQ(encoded.sample_count, 5u);
    std::map<std::string, std::vector<std::uint8_t>> blobs;
    for (const telemetry::EncodedSeries& series : encoded.series) {
      EXPECT_EQ(series.f8, widths[w](series.key)) << series.key;
      blobs[series.key] = series.blob;
    }
    EXPECT_EQ(blobs, packed_blobs(lap, widths[w])) << "widths " << w;
    EXPECT_EQ(blobs.size(), 5u);  // time, rpm, gps_lat, speed, exhaust_lambda
  }
  EXPECT_TRUE(telemetry::encode_lap_telemetry(kLapA, LapRows()).series.empty());
}

}  // namespace
}  // namespace corvale_core::library
