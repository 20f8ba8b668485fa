/*
 * Stores sessions, laps and channel series in the test database and checks what the library
 * answers when it reads them back, from stored blobs up to charts, GPS tracks and video sync
 * inputs. The usual path is to seed the rows, call one read and compare its answer. Several tests
 * then change the rows with direct SQL and read again, so their later checks rest on the earlier
 * steps. Many answers have two layers: the outer one tells whether the read succeeded, the inner
 * optional whether there was a live session or lap to answer for. A missing session is therefore a
 * successful read with no value, not an error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "library/read.hpp"
#include "library/telemetry.hpp"
#include "reads_fixture.hpp"
#include "testkit/numbers.hpp"

namespace corvale_core::library {
namespace {

using testkit::kNaN;

using testkit::seed_lap;
using testkit::seed_lap_telemetry;
using testkit::seed_session;
using testkit::seed_session_channel;

// Builds the channel map of one lap, under the id that belongs to lap_number. The map is taken by
// value so that its vectors can be moved into the result. The sample count comes from the channel
// visited last, so the channels of one call should have equal lengths; with no channels the count
// is never set here.
ChannelSeriesMap series(std::uint32_t lap_number, std::map<std::string, std::vector<double>> channels) {
  ChannelSeriesMap map;
  map.lap_id = testkit::numbered_lap_id(lap_number);
  for (auto& [key, values] : channels) {
    // The size has to be read before the next line moves the vector away.
    map.sample_count = values.size();
    map.channels.insert_or_assign(key, std::move(values));
  }
  return map;
}

// Gives n evenly spaced values: ramp(10, 1010.0) runs from 1010 to 1019. Each value is computed
// from its index, not by repeated adding, so rounding errors do not pile up along the series.
std::vector<double> ramp(std::size_t n, double start, double step = 1.0) {
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = start + static_cast<double>(i) * step;
  return out;
}

class TelemetryReadsTest : public LibraryTest {};

// Laps come back by the first value of their "time" channel, not by lap number. Lap 2 starts at
// 100 s and lap 1 at 200 s, so lap 2 is first.
TEST_F(TelemetryReadsTest, StoredSeriesReadBackInLapStartOrder) {
  seed_session(c(), kSession);
  seed_lap(c(), lap(1), kSession, 1);
  seed_lap(c(), lap(2), kSession, 2);
  seed_lap(c(), lap(3), kSession, 3);
  // 1e39 is beyond the largest single-precision value, about 3.4e38, so rpm comes back as
  // infinity. The latitude comes back as exactly 45.1, which single precision could not hold.
  seed_lap_telemetry(c(), series(1, {{"time", {200.0, 201.0}}, {"rpm", {1e39, 2.0}}, {"gps_lat", {45.1, 45.2}}}));
  seed_lap_telemetry(c(), series(2, {{"time", {100.0, 101.0}}, {"rpm", {0.1, 2.0}}}));
  seed_lap_telemetry(c(), series(3, {{"rpm", {5.0}}}));

  // The ids are asked for in the order 1, 3, 2, 9, so the expected order 2, 1, 3 can come neither
  // from the request nor from the lap numbers.
  const std::vector<Uuid> ids{testkit::numbered_lap_id(1), testkit::numbered_lap_id(3), testkit::numbered_lap_id(2),
                              testkit::numbered_lap_id(9)};
  auto all = telemetry::read_lap_telemetry(c(), ids);
  ASSERT_TRUE(all.has_value()) << all.error().to_string();
  ASSERT_EQ(all->size(), 3u);  // lap 9 has nothing stored
  EXPECT_EQ((*all)[0].lap_id, testkit::numbered_lap_id(2));
  EXPECT_EQ((*all)[1].lap_id, testkit::numbered_lap_id(1));
  EXPECT_EQ((*all)[2].lap_id, testkit::numbered_lap_id(3));  // no "time": last
  // This is 0.1 after a trip through single precision; an exact 0.1 here would mean that rpm was
  // stored as doubles.
  EXPECT_EQ((*all)[0].find("rpm")->front(), 0.10000000149011612);
  EXPECT_EQ((*all)[1].find("rpm")->front(), std::numeric_limits<double>::infinity());
  EXPECT_EQ((*all)[1].find("gps_lat")->front(), 45.1);

  constexpr std::string_view kPosition[] = {"gps_lat"};
  // Only lap 1 is asked for, and of its three stored channels only gps_lat, so rpm has to be
  // missing from the answer.
  auto some = telemetry::read_lap_telemetry(c(), std::span(ids).first(1), std::span(kPosition));
  ASSERT_TRUE(some.has_value());
  ASSERT_EQ(some->size(), 1u);
  EXPECT_EQ(some->front().channels.size(), 2u);  // "time" always comes along
}

// A stored blob is read as its whole values, a NULL or empty one as an empty series; a value of
// another type in a blob column fails the read.
TEST_F(TelemetryReadsTest, StoredBlobsAreReadAsTheirWholeValues) {
  seed_session(c(), kSession);
  seed_lap(c(), lap(1), kSession, 1);
  seed_lap_telemetry(c(), series(1, {{"time", {1.0, 2.0}}, {"rpm", {7.0, 8.0}}, {"egt", {5.0, 6.0}}}));
  // Overwrites the single-precision blob in every row of one channel. The value is pasted in as
  // SQL text, so the caller brings its own quoting: x'..' for a blob, '..' for text.
  const auto set_blob = [&](std::string_view key, std::string_view value) {
    testkit::run_sql(c(), "UPDATE lap_telemetry SET values_f4 = " + std::string(value) +
                              " WHERE channel_id = (SELECT id FROM telemetry_channels WHERE key = '" +
                              std::string(key) + "')");
  };
  // 3.0 and 4.0 in single precision, and a byte that does not fill a value.
  set_blob("rpm", "x'0000404000008040AB'");
  set_blob("egt", "x''");
  const std::vector<Uuid> ids{testkit::numbered_lap_id(1)};
  auto read = telemetry::read_lap_telemetry(c(), ids);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  ASSERT_EQ(read->size(), 1u);
  // The nine bytes hold two whole four-byte values. The ninth byte is dropped and does not fail
  // the read.
  EXPECT_EQ(*read->front().find("rpm"), (std::vector<double>{3.0, 4.0}));
  // An empty blob keeps its channel in the map with no values, which is why find can be
  // dereferenced here.
  EXPECT_TRUE(read->front().find("egt")->empty());
  EXPECT_EQ(*read->front().find("time"), (std::vector<double>{1.0, 2.0}));

  testkit::run_sql(c(), "UPDATE lap_telemetry SET values_f8 = x'00', values_f4 = NULL WHERE channel_id = "
                        "(SELECT id FROM telemetry_channels WHERE key = 'egt')");
  read = telemetry::read_lap_telemetry(c(), ids);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_TRUE(read->front().find("egt")->empty());  // stored as f4: its f4 blob is NULL

  // One text value fails the read of the whole lap, although its "time" channel could still be
  // read.
  set_blob("rpm", "'text'");
  EXPECT_FALSE(telemetry::read_lap_telemetry(c(), ids).has_value());
}

// A step of n keeps every nth sample, starting with the first. No step, 0 and 1 all keep the full
// series, and only a real thinning sets the downsampled flag.
TEST_F(TelemetryReadsTest, LapTelemetryThinsByTheDownsampleStep) {
  seed_session(c(), kSession);
  seed_lap(c(), lap(1), kSession, 1);
  seed_lap(c(), lap(2), kSession, 2);
  seed_lap_telemetry(c(), series(1, {{"time", ramp(12, 1000.0)}, {"rpm", ramp(12, 5000.0)}}));

  // With 12 samples a step of 5 keeps indexes 0, 5 and 10, hence 3 points.
  for (const auto& [step, points] : std::vector<std::pair<std::optional<std::uint32_t>, std::size_t>>{
           {std::nullopt, 12}, {0, 12}, {1, 12}, {5, 3}}) {
    auto read = read_lap_telemetry_answer(c(), lap(1), step);
    ASSERT_TRUE(read.has_value() && read->has_value());
    EXPECT_EQ((*read)->point_count, points);
    EXPECT_EQ((*read)->downsampled, points != 12);
  }
  // Lap 2 exists but has no telemetry: it gets an answer with empty data, unlike the unknown lap 7
  // below, which gets none.
  auto empty = read_lap_telemetry_answer(c(), lap(2), std::nullopt);
  ASSERT_TRUE(empty.has_value() && empty->has_value());
  EXPECT_TRUE((*empty)->data.empty());

  // Only the session row is marked as deleted. The lap and its samples are still stored, so the
  // read has to look at the session to hide them.
  testkit::run_sql(c(), "UPDATE sessions SET deleted_at = '2024-06-01T00:00:00Z'");
  EXPECT_EQ(read_lap_telemetry_answer(c(), lap(1), std::nullopt).value(), std::nullopt);
  EXPECT_EQ(read_lap_telemetry_answer(c(), lap(7), std::nullopt).value(), std::nullopt);
}

TEST_F(TelemetryReadsTest, ChannelsUnitsAndLapWindows) {
  seed_session(c(), kSession);
  seed_session_channel(c(), kSession, "gps_lat", "deg");
  seed_session_channel(c(), kSession, "RPM", std::nullopt, "Engine");
  seed_lap(c(), lap(1), kSession, 1, {{"lap_time_ms", 60000}});
  seed_lap(c(), lap(2), kSession, 2, {{"lap_time_ms", 61000}, {"lap_type", "out_lap"}});

  auto channels = read_session_channels(c(), kSession);
  ASSERT_TRUE(channels.has_value() && channels->has_value());
  // RPM comes first although it was seeded second. The channel seeded without a fourth argument
  // answers with its key as the second field, and a missing unit stays empty.
  const std::vector<SessionChannel> expected{{"RPM", "Engine", std::nullopt}, {"gps_lat", "gps_lat", "deg"}};
  EXPECT_EQ(**channels, expected);
  const ChannelUnits units{{"RPM", std::nullopt}, {"gps_lat", "deg"}};
  EXPECT_EQ(read_session_channel_units(c(), kSession).value(), units);
  // The windows are running sums of the lap times in seconds: 60,000 ms gives 0 to 60, and the
  // next 61,000 ms gives 60 to 121. The out lap takes up its time like any other lap.
  EXPECT_EQ(read_lap_windows(c(), kSession).value(), (std::vector<LapWindow>{{0.0, 60.0}, {60.0, 121.0}}));
  // With false the out lap is left out, so one of the two laps remains; with true both are there,
  // keyed by lap id.
  EXPECT_EQ(read_session_laps(c(), kSession, false).value().size(), 1u);
  EXPECT_EQ(read_session_laps(c(), kSession, true).value().at(testkit::numbered_lap_id(2)).lap_type, "out_lap");

  // A live session without metadata still gets an answer, with the metadata empty. A deleted
  // session gets no answer at all, so callers can tell the two apart.
  testkit::run_sql(c(), "UPDATE sessions SET metadata = NULL");
  auto live = read_session_metadata(c(), kSession);
  ASSERT_TRUE(live.has_value() && live->has_value());
  EXPECT_EQ((*live)->metadata, std::nullopt);
  testkit::run_sql(c(), "UPDATE sessions SET deleted_at = '2024-06-01T00:00:00Z'");
  EXPECT_EQ(read_session_metadata(c(), kSession).value(), std::nullopt);
  EXPECT_EQ(read_session_channels(c(), kSession).value(), std::nullopt);

  // The integer 90 is read as a double. A track without a stored row gives no value, not a
  // rotation of 0.
  testkit::insert_row(c(), "track_view_prefs", {{"track_id", kTrack}, {"rotation_deg", 90}});
  EXPECT_EQ(read_track_rotation(c(), kTrack).value(), 90.0);
  EXPECT_EQ(read_track_rotation(c(), kOther).value(), std::nullopt);
}

// One lap id that does not parse as a UUID fails the whole read with a conversion error; the row
// is not skipped silently.
TEST_F(TelemetryReadsTest, LapIdThatIsNoUuidFailsTheLapRead) {
  seed_session(c(), kSession);
  seed_lap(c(), "lap-one", kSession, 1);
  auto laps = read_session_laps(c(), kSession, true);
  ASSERT_FALSE(laps.has_value());
  EXPECT_EQ(laps.error().db_error()->kind(), db::Error::Kind::conversion);
}

// The flag after the session id and step decides whether laps such as the out lap are taken. In
// both cases only channels listed for the session reach the data, even if more are stored.
TEST_F(TelemetryReadsTest, SessionTelemetryTakesRacingLapsAndListedChannels) {
  seed_session(c(), kSession, {{"metadata", R"({"time":"10:15:00"})"}, {"pilot", "Ana Lima"}});
  seed_session_channel(c(), kSession, "time");
  seed_session_channel(c(), kSession, "speed");
  seed_lap(c(), lap(1), kSession, 1, {{"lap_type", "out_lap"}});
  seed_lap(c(), lap(2), kSession, 2);
  seed_lap_telemetry(c(), series(1, {{"time", ramp(10, 1000.0)}, {"speed", ramp(10, 20.0)}}));
  seed_lap_telemetry(c(), series(2, {{"time", ramp(10, 1010.0)}, {"speed", ramp(10, 30.0)}, {"rpm", ramp(10, 9.0)}}));

  auto racing = read_session_telemetry(c(), kSession, std::nullopt, false, std::nullopt);
  ASSERT_TRUE(racing.has_value() && racing->has_value()) << (racing ? "" : racing.error().to_string());
  EXPECT_EQ((*racing)->session_time, "10:15:00");
  EXPECT_TRUE((*racing)->driver_short_name.has_value());
  ASSERT_EQ((*racing)->laps.size(), 1u);
  EXPECT_EQ((*racing)->laps[0].lap_number, 2u);
  ASSERT_EQ((*racing)->data.size(), 10u);
  // Elapsed time starts at the first sample taken. With the out lap left out that is 1010 s, so
  // lap 2 begins at 0 and not at 10.
  EXPECT_EQ((*racing)->data[0].elapsed_s, 0.0);
  EXPECT_TRUE((*racing)->data[0].channels.contains("speed"));
  EXPECT_FALSE((*racing)->data[0].channels.contains("rpm"));  // the session does not list it

  // Both laps together run from 1000 to 1019 s, one sample a second, so elapsed time runs from 0
  // to 19 and the window cuts into both laps.
  auto all = read_session_telemetry(c(), kSession, 3, true, session_telemetry::TimeWindow{2.0, 14.0});
  ASSERT_TRUE(all.has_value() && all->has_value());
  ASSERT_EQ((*all)->laps.size(), 2u);
  EXPECT_EQ((*all)->data.front().elapsed_s, 2.0);
  // Counted across the laps these are 2, 5, 8, 11 and 14; counted afresh in each lap they would be
  // 2, 5, 8 and 10, 13. Both ways give five points, so this check does not settle which one is
  // used.
  EXPECT_EQ((*all)->data.size(), 5u);  // samples 2 to 14, every third

  EXPECT_EQ(read_session_telemetry(c(), kOther, std::nullopt, true, std::nullopt).value(), std::nullopt);
}

TEST_F(TelemetryReadsTest, SessionTelemetryKeepsItsPointBudgets) {
  // 20 laps of 3,001 samples: 1,500 a lap would make 30,000, above the session's 25,000.
  const testkit::TrackOutline oval = test_oval();
  testkit::StoredLapSpec each;
  each.rate_hz = 100.0;
  // The speed makes one lap last 30 s. At 100 samples a second that is 3,000 steps and, with both
  // ends stored, 3,001 samples.
  each.speed_mps = oval.length_m() / 30.0;
  each.channels = 2;
  each.start_time_s = 1.7e9;
  testkit::seed_driven_session(c(), kSession, oval, 20, each);

  // Every lap is thinned to its 1,500 time slices, and then the slices shrink until the session
  // fits 25,000 points; a downsample step lifts both caps.
  auto chart = read_session_telemetry(c(), kSession, std::nullopt, true, std::nullopt);
  ASSERT_TRUE(chart.has_value() && chart->has_value());
  EXPECT_LE((*chart)->data.size(), 25000u);
  EXPECT_EQ((*chart)->laps.size(), 20u);
  // Step 1 drops nothing, so all 60,020 samples come back, far above the session's cap.
  auto every = read_session_telemetry(c(), kSession, 1, true, std::nullopt);
  ASSERT_TRUE(every.has_value() && every->has_value());
  EXPECT_EQ((*every)->data.size(), 20u * 3001u);

  // The other laps lose only their telemetry, so the session now has a single lap to draw and the
  // session cap no longer presses on it.
  testkit::run_sql(c(), "DELETE FROM lap_telemetry WHERE lap_id <> '" + lap(1) + "'");
  auto one_lap = read_session_telemetry(c(), kSession, std::nullopt, true, std::nullopt);
  ASSERT_TRUE(one_lap.has_value() && one_lap->has_value());
  EXPECT_LT((*one_lap)->data.size(), 3001u);
  // The full chart has at most 25,000 points, or 1,250 a lap on average. A lone lap is held only
  // by its own cap of 1,500 slices and must come out above that average.
  EXPECT_GT((*one_lap)->data.size(), (*chart)->data.size() / 20);  // alone, the lap keeps all its slices
}

// The track's time line starts at the first GPS fix, not at the first sample. Engine speed is
// joined to each fix from the latest sample that has one.
TEST_F(TelemetryReadsTest, GpsTrackJoinsEngineSpeedAndFindsTheFirstFixInstant) {
  seed_session(c(), kSession,
               {{"gps_start_utc", "2024-05-01T10:00:00.000Z"}, {"sync_offset_ms", -1500},
                {"time_sync_fidelity", "gps"}, {"metadata", R"({"time":"12:00:00"})"}});
  seed_lap(c(), lap(1), kSession, 1);
  // The first fix comes 12 s after the first sample; the rpm starts after the first fix.
  seed_lap_telemetry(c(), series(1, {{"time", {100.0, 112.0, 113.0, 114.0}},
                                     {"gps_lat", {kNaN, 0.0, 45.0, 45.1}},
                                     {"gps_lon", {kNaN, 10.0, 10.1, 10.2}},
                                     {"rpm", {kNaN, kNaN, 9000.0, kNaN}}}));

  auto track = read_session_track_points(c(), kSession);
  ASSERT_TRUE(track.has_value() && track->has_value()) << (track ? "" : track.error().to_string());
  // The stored start of 10:00:00 is moved by the offset of -1.5 s and then by the 12 s from the
  // first sample to the first fix, which gives 10:00:10.5.
  EXPECT_EQ((*track)->gps_start_utc, "2024-05-01T10:00:10.5Z");
  EXPECT_EQ((*track)->time_sync_fidelity, "gps");
  EXPECT_EQ((*track)->session_time, "12:00:00");
  ASSERT_EQ((*track)->points.size(), 3u);  // latitude 0 is a fix, NaN is none
  EXPECT_EQ((*track)->points[0].elapsed_s, 0.0);
  // No engine speed has been seen by the first fix, so the point has none; it does not borrow the
  // later 9000.
  EXPECT_EQ((*track)->points[0].rpm, std::nullopt);
  EXPECT_EQ((*track)->points[1].rpm, 9000.0);
  EXPECT_EQ((*track)->points[2].rpm, 9000.0);  // the earlier sample holds

  // A missing start time only leaves its field empty and the points are still read. A start time
  // that cannot be parsed fails the read.
  testkit::run_sql(c(), "UPDATE sessions SET gps_start_utc = NULL");
  EXPECT_EQ(read_session_track_points(c(), kSession).value()->gps_start_utc, std::nullopt);
  testkit::run_sql(c(), "UPDATE sessions SET gps_start_utc = 'yesterday'");
  EXPECT_FALSE(read_session_track_points(c(), kSession).has_value());
  EXPECT_EQ(read_session_track_points(c(), kOther).value(), std::nullopt);
}

// Both reads place events relative to the first fix, at 102 s here. If they used different
// origins, video matched by one would be shifted against the other.
TEST_F(TelemetryReadsTest, GpsStartAndMotionInputsShareTheFirstFixTimeLine) {
  seed_session(c(), kSession, {{"gps_start_utc", "2024-05-01T10:00:00.000Z"}, {"sync_offset_ms", -1500}});
  seed_lap(c(), lap(1), kSession, 3);
  seed_lap(c(), lap(2), kSession, 4);
  // Lap 3: the first fix 2 s after the first sample, accelerometers on two samples; lap 4 begins at 104 s.
  seed_lap_telemetry(c(), series(1, {{"time", {100.0, 102.0, 103.0}},
                                     {"gps_lat", {kNaN, 45.0, 45.1}},
                                     {"gps_lon", {kNaN, 10.0, 10.1}},
                                     {"gps_speed", {kNaN, 20.0, kNaN}},
                                     {"accelerometerx", {0.125, 0.25, 0.375}},  // exact in 4 bytes
                                     {"accelerometery", {0.5, kNaN, 0.75}},
                                     {"accelerometerz", {1.0, 1.0, 1.0}}}));
  seed_lap_telemetry(c(), series(2, {{"time", {104.0}}, {"gps_lat", {45.2}}, {"gps_lon", {10.2}}}));

  auto start = read_session_gps_start_utc(c(), kSession);
  ASSERT_TRUE(start.has_value() && *start) << (start ? "" : start.error().to_string());
  ASSERT_TRUE((*start)->utc);
  EXPECT_EQ(format_rfc3339(*(*start)->utc), "2024-05-01T10:00:00.5Z");  // -1.5 s, then +2 s to the first fix

  auto inputs = read_motion_sync_inputs(c(), kSession);
  ASSERT_TRUE(inputs.has_value() && *inputs) << (inputs ? "" : inputs.error().to_string());
  const video_sync::SessionSyncInput& in = **inputs;
  // The same instant as above, 2024-05-01T10:00:00.5Z, in seconds since 1970.
  EXPECT_EQ(in.start_utc_s, 1714557600.5);
  ASSERT_EQ(in.gps_points.size(), 3u);
  // The first fix is the origin, with its latitude, longitude and speed. The three fixes at 102,
  // 103 and 104 s come from both laps and land at 0, 1 and 2.
  EXPECT_EQ(in.gps_points[0], (video_sync::SessionGpsPoint{0.0, 45.0, 10.0, 20.0}));
  EXPECT_EQ(in.gps_points[2].elapsed_s, 2.0);
  // Lap 3 begins at 100 s, two seconds before the first fix, yet its start is given as 0 and not
  // -2. Lap 4 begins at 104 - 102 = 2.
  EXPECT_EQ(in.lap_starts, (std::vector<double>{0.0, 2.0}));
  // The first sample lies before the first fix: its time is negative on the fix's time line.
  ASSERT_EQ(in.accel_samples.size(), 2u);
  // A sample counts only if all three axes have a value, so the one at 102 s is dropped for its
  // missing y. Those at 100 and 103 s remain, at -2 and 1.
  EXPECT_EQ(in.accel_samples[0], (video_sync::SessionAccelSample{-2.0, {0.125, 0.5, 1.0}}));
  EXPECT_EQ(in.accel_samples[1].elapsed_s, 1.0);

  // Without a start time the session is still found, and only the instant inside the answer is
  // empty.
  testkit::run_sql(c(), "UPDATE sessions SET gps_start_utc = NULL");
  EXPECT_FALSE(read_session_gps_start_utc(c(), kSession).value()->utc);
  EXPECT_FALSE(read_motion_sync_inputs(c(), kSession).value()->start_utc_s);
  testkit::run_sql(
      c(),
      "DELETE FROM lap_telemetry WHERE channel_id IN (SELECT id FROM telemetry_channels WHERE key "
      "IN ('gps_lat', 'gps_lon'))");
  // With no fix there is no origin for the time line, so the accelerometer samples and lap starts
  // are empty too, although their rows are still stored.
  auto without_fixes = read_motion_sync_inputs(c(), kSession);
  ASSERT_TRUE(without_fixes.has_value() && *without_fixes);
  EXPECT_TRUE((*without_fixes)->gps_points.empty() && (*without_fixes)->accel_samples.empty() &&
              (*without_fixes)->lap_starts.empty());
  EXPECT_EQ(read_motion_sync_inputs(c(), kOther).value(), std::nullopt);
}

}  // namespace
}  // namespace corvale_core::library
