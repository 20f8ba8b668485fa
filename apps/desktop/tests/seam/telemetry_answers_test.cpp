// The telemetry and figure answers written straight into bytes: declared member order, null for
// missing and non-finite values, flattened lap channels (a channel named like a fixed member is
// left out), and the answers left unchanged when a lap point cannot be written.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "seam/figures.hpp"
#include "seam/telemetry.hpp"
#include "seam_test_helpers.hpp"
#include "testkit/numbers.hpp"

namespace corvale_desktop::seam {
namespace {

using testkit::kNaN;

using namespace seam_test;
using corvale_core::gps_track::GpsTrackAnswer;
using corvale_core::session_telemetry::SessionTelemetry;
using corvale_core::telemetry_rows::ChannelValues;
using corvale_core::telemetry_rows::LapTelemetry;
using corvale_core::telemetry_rows::LapTelemetrySample;

// The values are set in the order given, but that order does not reach the answer: the writers put
// out the channels sorted by key.
ChannelValues channels(std::initializer_list<std::pair<std::string_view, double>> values) {
  ChannelValues out;
  for (const auto& [key, value] : values) out.set(key, value);
  return out;
}

// Starts from an empty buffer and returns what the writer put there. A failed write comes back as
// text beginning with "failed: ", so the comparison in the test prints the reason in place of a
// bare mismatch.
template <class T, class Write>
std::string written_by(Write write, const T& record) {
  std::string out;
  auto written = write(out, record);
  return written ? out : "failed: " + written.error().message;
}

TEST(TelemetryAnswers, SessionTelemetry) {
  // A record with nothing set still writes all its members: missing texts as null and empty lists
  // as [].
  SessionTelemetry t;
  EXPECT_EQ(written_by(write_session_telemetry_json, t),
            R"({"session_time":null,"driver_short_name":null,"laps":[],"data":[]})");
  t.session_time = "14:32:00";
  t.driver_short_name = "ANN";
  // Lap 2 spans both samples, since the end index names its last sample and not the one after it.
  t.laps = {{2, "racing", uuid(kId2), 0, 1}};
  // The first sample has a key with a quote, which must come out escaped, and a value that is not
  // a number, which becomes null while its key stays. "rpm" is given first but written second. The
  // other sample has no position and no channels, giving nulls and an empty object.
  t.data = {{0.0, 2, 45.5, 9.25, channels({{"rpm", 9000.0}, {"a\"b", kNaN}})},
            {0.05, 2, std::nullopt, std::nullopt, {}}};
  EXPECT_EQ(written_by(write_session_telemetry_json, t),
            R"({"session_time":"14:32:00","driver_short_name":"ANN","laps":[{"lap_number":2,"lap_type":"racing",)"
            R"("lap_id":"00000000-0000-4000-8000-000000000002","start_index":0,"end_index":1}],"data":[)"
            R"({"elapsed_s":0.0,"lap_number":2,"gps_lat":45.5,"gps_lon":9.25,"channels":{"a\"b":null,"rpm":9000.0}},)"
            R"({"elapsed_s":0.05,"lap_number":2,"gps_lat":null,"gps_lon":null,"channels":{}}]})");
}

TEST(TelemetryAnswers, GpsTrack) {
  GpsTrackAnswer track;
  track.gps_start_utc = "2024-05-01T10:00:00Z";
  // The two points reach null in different ways: the first has no speed, rpm or distance at all,
  // the second has a distance that is not a number. A reader of the answer cannot tell them apart.
  track.points = {{0.0, 45.5, 9.25, std::nullopt, std::nullopt, std::nullopt, 1, "out_lap"},
                  {0.1, 45.5, 9.25, 12.5, 9000.0, kNaN, 1, "out_lap"}};
  EXPECT_EQ(written_by(write_gps_track_json, track),
            R"({"session_time":null,"gps_start_utc":"2024-05-01T10:00:00Z","time_sync_fidelity":null,"points":[)"
            R"({"elapsed_s":0.0,"lat":45.5,"lon":9.25,"speed":null,"rpm":null,"dist":null,"lap_number":1,)"
            R"("lap_type":"out_lap"},{"elapsed_s":0.1,"lat":45.5,"lon":9.25,"speed":12.5,"rpm":9000.0,"dist":null,)"
            R"("lap_number":1,"lap_type":"out_lap"}]})");
}

TEST(TelemetryAnswers, LapTelemetry) {
  LapTelemetry lap;
  lap.lap_id = uuid(kId2);
  EXPECT_EQ(written_by(write_lap_telemetry_json, lap),
            R"({"lap_id":"00000000-0000-4000-8000-000000000002","point_count":0,"downsampled":false,"data":[]})");

  LapTelemetrySample point;
  // The fraction has two digits and must come back as ".25Z", neither padded to milliseconds nor
  // cut to whole seconds.
  point.time = instant("2024-05-01T10:00:00.25Z");
  point.lap_id = uuid(kId2);
  point.gps_lat = 45.5;
  point.gps_speed = 20.0;
  // A channel keyed like a fixed member would repeat that key: it is left out.
  point.channels = channels({{"gps_lat", 1.0}, {"rpm", 9000.0}, {"time", 2.0}, {"water_temp", kNaN}});
  // The second point has a time and a lap but no values. Its fixed members are still written as
  // null, whereas channels it does not have leave no key behind. The points of one answer can
  // therefore have different members.
  lap.data = {point, LapTelemetrySample{point.time, point.lap_id, {}, {}, {}, {}, {}, {}}};
  lap.point_count = 2;
  lap.downsampled = true;
  EXPECT_EQ(written_by(write_lap_telemetry_json, lap),
            R"({"lap_id":"00000000-0000-4000-8000-000000000002","point_count":2,"downsampled":true,"data":[)"
            R"({"time":"2024-05-01T10:00:00.25Z","lap_id":"00000000-0000-4000-8000-000000000002","gps_lat":45.5,)"
            R"("gps_lon":null,"gps_speed":20.0,"gps_heading":null,"gps_altitude":null,"rpm":9000.0,"water_temp":null},)"
            R"({"time":"2024-05-01T10:00:00.25Z","lap_id":"00000000-0000-4000-8000-000000000002","gps_lat":null,)"
            R"("gps_lon":null,"gps_speed":null,"gps_heading":null,"gps_altitude":null}]})");

  // A point in the year 10000 cannot be written; the buffer keeps only what it held before.
  lap.data[1].time = corvale_core::from_unix_ms(253402300800000).value();
  // The bad time sits in the second point, so the opening members and the first point come before
  // it. The buffer starts with text of its own, because an empty one could not show whether the
  // writer cuts back to the old length or clears everything.
  std::string out = "kept";
  EXPECT_EQ(write_lap_telemetry_json(out, lap).error().message,
            "an instant cannot be written: the year lies outside 0 to 9999");
  EXPECT_EQ(out, "kept");
}

TEST(FigureAnswers, SectorsTheoreticalBestAndLapStats) {
  SessionSectors sectors{uuid(kId1), 3, {}, false};
  EXPECT_EQ(written_by(write_session_sectors_json, sectors),
            R"({"session_id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8","sector_count":3,"laps":[],"cached":false})");
  // Three states that must stay distinct: no sectors known is null, an empty list is [], and a
  // filled list is written item by item. The time of -1 goes out unchanged, and the two laps
  // sharing an id stay two entries, so the writer neither checks nor merges what it is given.
  sectors.laps = {{uuid(kId2), 1, std::nullopt},
                  {uuid(kId3), 2, std::vector<SectorTime>{}},
                  {uuid(kId3), 3, std::vector<SectorTime>{{1, 15000}, {2, -1}}}};
  EXPECT_EQ(written_by(write_session_sectors_json, sectors),
            R"({"session_id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8","sector_count":3,"laps":[)"
            R"({"lap_id":"00000000-0000-4000-8000-000000000002","lap_number":1,"sectors":null},)"
            R"({"lap_id":"00000000-0000-4000-8000-000000000003","lap_number":2,"sectors":[]},)"
            R"({"lap_id":"00000000-0000-4000-8000-000000000003","lap_number":3,"sectors":[)"
            R"({"sector_number":1,"time_ms":15000},{"sector_number":2,"time_ms":-1}]}],"cached":false})");

  corvale_core::sectors::TheoreticalBest best;
  // The scope is left at its default, which the answer shows as "session". The actual best and the
  // gap are unset as well and come out as null.
  best.track_id = uuid(kId2);
  best.theoretical_time_ms = 47000;
  best.sectors = {{1, 15000, uuid(kId3), 4}};
  EXPECT_EQ(written_by(write_theoretical_best_json, best),
            R"({"track_id":"00000000-0000-4000-8000-000000000002","scope":"session","theoretical_time_ms":47000,)"
            R"("actual_best_ms":null,"gap_ms":null,"sectors":[{"sector_number":1,"time_ms":15000,)"
            R"("lap_id":"00000000-0000-4000-8000-000000000003","lap_number":4}]})");
  best.actual_best_ms = 48123;
  // The gap is set by hand to match the other figures, 48123 - 47000 = 1123; the writer only puts
  // it out.
  best.gap_ms = 1123;
  // Only the stretch that changed is searched for, since the rest of the text is pinned above.
  // Ending it at "sectors" also fixes the place of both members, and a failed write would not
  // contain it.
  EXPECT_NE(written_by(write_theoretical_best_json, best).find(R"("actual_best_ms":48123,"gap_ms":1123,"sectors")"),
            std::string::npos);

  LapStats stats;
  stats.lap_id = uuid(kId2);
  stats.top_speed_kmh = 101.5;
  // Not a number, so it must read null just like the figures that are never set, such as the rpm
  // values. The 2.0 below keeps its decimal in the answer.
  stats.avg_speed_kmh = kNaN;
  stats.max_lateral_g = 2.0;
  stats.cached = true;
  EXPECT_EQ(written_by(write_lap_stats_json, stats),
            R"({"lap_id":"00000000-0000-4000-8000-000000000002","top_speed_kmh":101.5,"avg_speed_kmh":null,)"
            R"("max_rpm":null,"min_rpm":null,"distance_meters":null,"full_throttle_pct":null,"max_water_temp":null,)"
            R"("min_water_temp":null,"max_egt":null,"min_egt":null,"max_lateral_g":2.0,"max_braking_g":null,)"
            R"("cached":true})");
}

}  // namespace
}  // namespace corvale_desktop::seam
