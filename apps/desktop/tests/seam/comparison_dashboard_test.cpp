// The comparison records (bytes, declared order, members left out), the dashboard and the driver
// pieces (JSON values, members by key).

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "seam/comparison.hpp"
#include "seam/dashboard.hpp"
#include "seam/drivers.hpp"
#include "seam_test_helpers.hpp"
#include "testkit/numbers.hpp"

namespace corvale_desktop::seam {
namespace {

using testkit::kNaN;

using namespace seam_test;
namespace compare = corvale_core::compare;

// Whole texts are compared, so a member that moves, goes missing or changes its number format
// fails here even when the JSON would still read as equal.
TEST(ComparisonRecords, GoldenTexts) {
  // JSON has no NaN, so the unknown delta goes out as null, while a whole double such as 400.0
  // keeps its ".0".
  EXPECT_EQ(bytes_text(compare::PairComparisonPoint{0.5, 400.0, 24.25, 24.5, kNaN}),
            R"({"fraction":0.5,"distance_m":400.0,"reference_s":24.25,"comparison_s":24.5,"delta_s":null})");
  // Gate times that were not set stay in the text as nulls; the members are not dropped.
  EXPECT_EQ(bytes_text(GateTimes{}), R"({"reference_s":null,"comparison_s":null})");
  EXPECT_EQ(bytes_text(GateTimes{1.5, 2.0}), R"({"reference_s":1.5,"comparison_s":2.0})");

  // The initializer follows the struct's own order, lap number first, while the text starts with
  // lap_id and puts the total before the points. The values are exact binary fractions, so their
  // text has no rounding digits.
  compare::LapDeltaSeries delta{3, uuid(kId2), "Heat", {{0.0, 0.0}, {1.0, -0.125}}, -0.125};
  EXPECT_EQ(bytes_text(delta),
            R"({"lap_id":"00000000-0000-4000-8000-000000000002","lap_number":3,"session_name":"Heat",)"
            R"("total_delta_seconds":-0.125,"points":[{"position":0.0,"delta_seconds":0.0},)"
            R"({"position":1.0,"delta_seconds":-0.125}]})");
  EXPECT_EQ(bytes_text(compare::CommonChannel{"water_temp", std::nullopt, "Water"}),
            R"({"key":"water_temp","unit":null,"label":"Water"})");

  // track_session_id and the point's GPS fix are left unset too and must show as null, unlike the
  // driver members, which vanish from the text when unset.
  ComparedLap lap;
  lap.lap_id = uuid(kId2);
  lap.session_id = uuid(kId1);
  lap.session_date = "2024-05-01";
  lap.session_name = "Heat";
  lap.lap_number = 3;
  lap.lap_time_ms = 48123;
  compare::ComparisonPoint point;
  point.elapsed_seconds = 0.5;
  point.distance_meters = 10.0;
  point.channels.set("rpm", 9000.0);
  lap.data = {point};
  // Without a driver the lap goes on directly with `data`.
  EXPECT_EQ(bytes_text(lap),
            R"({"lap_id":"00000000-0000-4000-8000-000000000002","session_id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8",)"
            R"("session_date":"2024-05-01","session_name":"Heat","track_session_id":null,"lap_number":3,)"
            R"("lap_time_ms":48123,"data":[{"elapsed_seconds":0.5,"distance_meters":10.0,"channels":{"rpm":9000.0},)"
            R"("gps_lat":null,"gps_lon":null}]})");
  lap.driver_short_name = "ANN";
  lap.driver_name = "Ann";
  // With no points left, the searched piece can run on to the closing brace, which shows that
  // nothing follows data.
  lap.data.clear();
  EXPECT_NE(bytes_text(lap).find(R"("lap_time_ms":48123,"driver_short_name":"ANN","driver_name":"Ann","data":[]})"),
            std::string::npos);

  ComparableSession session;
  session.id = uuid(kId1);
  session.date = "2024-05-01";
  session.name = "Heat";
  session.track_name = "Lonato";
  // Given with an offset of two hours: the text must keep 10:00:00+02:00 and not turn it into
  // 08:00:00Z.
  session.start_utc = instant("2024-05-01T10:00:00+02:00");
  session.lap_count = 0;
  EXPECT_EQ(bytes_text(session),
            R"({"id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8","date":"2024-05-01","name":"Heat","track_name":"Lonato",)"
            R"("track_city":null,"track_short_name":null,"driver_short_name":null,"pilot":null,"session_type":null,)"
            R"("kart_profile_name":null,"session_time":null,"start_utc":"2024-05-01T10:00:00+02:00",)"
            R"("utc_offset_minutes":null,"class":null,"lap_count":0,"best_lap_time_ms":null,"best_lap_id":null,)"
            R"("racing_laps":[],"label":null})");
  session.racing_laps = {{uuid(kId2), 1, 48000}};
  EXPECT_NE(bytes_text(session).find(
                R"("racing_laps":[{"id":"00000000-0000-4000-8000-000000000002","lap_number":1,"lap_time_ms":48000}])"),
            std::string::npos);
  // 253402300800 seconds after the Unix epoch is 10000-01-01T00:00:00Z, the first instant whose
  // year needs five digits. from_unix_ms still takes it, but RFC 3339 has four-digit years, so
  // turning the session into JSON has to fail instead of giving a malformed date.
  session.start_utc = corvale_core::from_unix_ms(253402300800000).value();
  EXPECT_FALSE(json::to_json(session));

  ComparisonMember member;
  member.session_id = uuid(kId1);
  member.name = "Heat";
  // The record is written as given: a negative count is neither refused nor raised to zero.
  member.lap_count = -1;
  member.clock_reason = "gps_time";
  // This is below the 32-bit minimum of -2147483648, so a narrower integer on the way to the text
  // would show as a wrong number.
  member.sync_offset_ms = -5000000000;
  EXPECT_EQ(bytes_text(member),
            R"({"session_id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8","name":"Heat","driver_name":null,)"
            R"("driver_short_name":null,"start_utc":null,"gps_start_utc":null,"end_utc":null,"lap_count":-1,)"
            R"("sync_fidelity":null,"sync_offset_ms":-5000000000,"sync_offset_source":null,)"
            R"("sync_offset_confidence":null,"clock_reason":"gps_time","best_lap_id":null,"session_type":null,)"
            R"("class":null,"utc_offset_minutes":null,"track_time_zone":null,"track_name":null,"track_city":null,)"
            R"("track_short_name":null,"session_date":null,"session_time":null})");
  EXPECT_EQ(bytes_text(ComparisonExclusion{uuid(kId2), "other_track", "Ann", {}, {}, {}, "2024-05-01", {}}),
            R"({"session_id":"00000000-0000-4000-8000-000000000002","reason":"other_track","driver_name":"Ann",)"
            R"("track_name":null,"track_city":null,"track_short_name":null,"session_date":"2024-05-01",)"
            R"("session_time":null})");
}

// A lap of `samples` points carrying "rpm" (infinite at every 7th point) and "oil" (at every
// other point), with GPS fixes.
compare::ComparisonTelemetryLap points_lap(std::size_t samples) {
  // Each series gets one value per sample, which keeps them in step with the sample_count set
  // below; zero samples give empty series.
  corvale_core::ChannelSeriesMap map;
  std::vector<double> time, lat, lon, rpm, oil;
  for (std::size_t i = 0; i < samples; ++i) {
    time.push_back(1.0e9 + 0.01 * static_cast<double>(i));
    lat.push_back(45.0 + 1e-6 * static_cast<double>(i));
    lon.push_back(9.0);
    // At i = 0, 7, 14 the value is infinite, which JSON cannot hold. The others go up in thirds,
    // such as 8000.333... at i = 1, whose long decimal text would show a difference in number
    // formatting.
    rpm.push_back(i % 7 == 0 ? std::numeric_limits<double>::infinity() : 8000.0 + static_cast<double>(i) / 3.0);
    // Present at even points and NaN at odd ones, so that together with rpm the points cover both
    // channels (i = 2), either one alone (i = 0 and 1) and neither (i = 7).
    oil.push_back(i % 2 == 0 ? 90.125 : kNaN);
  }
  // The first element fixes the list's type as a pair of key and vector, and the braces after it
  // convert to that.
  for (auto& [key, series] : {std::pair{"time", time}, {"gps_lat", lat}, {"gps_lon", lon}, {"rpm", rpm}, {"oil", oil}}) {
    map.channels.insert_or_assign(key, series);
  }
  map.sample_count = samples;
  // "speed" is asked for although the map has no such series, so the points are also built with a
  // channel the lap lacks.
  return {uuid(kId1), compare::comparison_points_of_lap(map, std::vector<std::string>{"rpm", "oil", "speed"})};
}

// The body written in ranges on several threads is the record's text, whatever the laps' sizes:
// no laps, a lap without points, laps of one range and of several with a short last one.
TEST(ComparisonRecords, TelemetryBodyIsTheRecordsText) {
  ComparedLap named;
  named.lap_id = uuid(kId1);
  named.session_id = uuid(kId2);
  named.session_date = "2024-05-01";
  // The quotes need escaping, so the body written in ranges must escape text just as the record's
  // text does.
  named.session_name = "Heat \"A\"";
  named.lap_number = 2;
  named.lap_time_ms = 61'500;
  named.driver_short_name = "ANN";
  named.driver_name = "Ann Example";
  // The same lap without driver names gives the shorter form of the lap's text, in which the
  // driver members are left out.
  ComparedLap unnamed = named;
  unnamed.driver_short_name.reset();
  unnamed.driver_name.reset();

  const std::vector<std::vector<std::size_t>> lap_sizes{{}, {0}, {3}, {2'500, 1}, {1'000, 0, 1'001}};
  for (const std::vector<std::size_t>& sizes : lap_sizes) {
    corvale_core::library::LapTelemetryComparison answer{
        .align_by = "distance", .common_channels = {{"rpm", "rpm", "RPM"}, {"oil", std::nullopt, "Oil"}}, .laps = {}};
    for (std::size_t lap = 0; lap < sizes.size(); ++lap) {
      // Laps at even places carry driver names and those at odd places do not: with sizes {2'500,
      // 1} the long lap is named and the one-point lap is not.
      ComparedLap compared = lap % 2 == 0 ? named : unnamed;
      compared.data = points_lap(sizes[lap]).points;
      answer.laps.push_back(std::move(compared));
    }
    // The expected text comes from the same record through bytes_text, so no golden text has to be
    // kept for thousands of points and the two ways of writing are held to each other.
    const std::vector<std::uint8_t> body = compare_telemetry_body(answer);
    EXPECT_EQ(std::string(body.begin(), body.end()), bytes_text(answer)) << sizes.size() << " laps";
  }
}

// The dashboard goes through a JSON value whose members are written in name order, unlike the
// comparison records. A default answer still shows its members, with nulls, zeros and empty lists.
TEST(DashboardAnswer, GoldenTexts) {
  EXPECT_EQ(json::write_value(dashboard_to_json(DashboardAnswer{}).value()),
            R"({"bands":{"attention":{"alert_lines":[],"open_anomalies":[],"sessions_missing_driver":0,)"
            R"("sessions_missing_weather":0,"sessions_needing_grouping":0},"fleet_health":[],"last_outing":null,)"
            R"("roster":[]},"engine_temp_curves":[],"hero":{"kind":"onboarding"},"latest_sessions":[],)"
            R"("pinned_alert":null,"recently_uploaded":[],"tracks":[],"variant":"team_telemetry"})");

  DashboardAnswer d;
  // b is given before a and comes out after it: parsed pieces take the same name order as the
  // rest.
  d.pinned_alert = json::parse_json_value(R"({"b":1,"a":[true]})").value();
  // A null inside a parsed piece is kept, not taken for a missing member.
  d.bands.last_outing = json::parse_json_value(R"({"x":null})").value();
  d.bands.attention.sessions_missing_weather = 5;
  corvale_core::library::RosterEntry ann;
  ann.driver_id = std::string(kId2);
  ann.name = "Ann";
  ann.session_count = 4;
  d.bands.roster = {ann};
  LatestSession latest;
  latest.session_id = "s1";
  latest.name = "Heat";
  latest.peaks.rpm_max = 12000.0;
  // A NaN peak comes out as null, just like the peaks that were not set, so a reader of the JSON
  // cannot tell the two apart.
  latest.peaks.speed_max = kNaN;
  latest.rpm_max_flag = "high";
  latest.weather = json::parse_json_value(R"({"temp":21.5,"sky":"sun"})").value();
  d.latest_sessions = {latest};
  d.recently_uploaded = {{"s2", "Run", "ready", std::nullopt, "2024-05-01 10:00:00"}};
  d.engine_temp_curves = {json::parse_json_value("[1,2]").value()};
  d.tracks = {{"t1", "Lonato", 45.5, kNaN, 3, "2024-05-01"}};
  EXPECT_EQ(json::write_value(dashboard_to_json(d).value()),
            R"({"bands":{"attention":{"alert_lines":[],"open_anomalies":[],"sessions_missing_driver":0,)"
            R"("sessions_missing_weather":5,"sessions_needing_grouping":0},"fleet_health":[],"last_outing":{"x":null},)"
            R"("roster":[{"driver_id":"00000000-0000-4000-8000-000000000002","last_active":null,"last_session_id":null,"name":"Ann",)"
            R"("nationalities":[],"photo_url":null,"session_count":4}]},"engine_temp_curves":[[1,2]],)"
            R"("hero":{"kind":"onboarding"},"latest_sessions":[{"best_lap_ms":null,"driver_name":null,)"
            R"("driver_short_name":null,"egt_max_flag":null,"kart_name":null,"label":null,"name":"Heat","peaks":{)"
            R"("braking_g_min":null,"egt_max":null,"egt_min":null,"lateral_g_max":null,"rpm_max":12000.0,)"
            R"("rpm_min":null,"speed_max":null,"water_max":null,"water_min":null},"rpm_max_flag":"high",)"
            R"("rpm_min_flag":null,"session_id":"s1","session_type":null,"started_at":null,"track_name":null,)"
            R"("weather":{"sky":"sun","temp":21.5}}],"pinned_alert":{"a":[true],"b":1},"recently_uploaded":[)"
            R"({"created_at":"2024-05-01 10:00:00","import_status":"ready","name":"Run","original_filename":null,)"
            R"("session_id":"s2"}],"tracks":[{"id":"t1","last_visited":"2024-05-01","lat":45.5,"lon":null,)"
            R"("name":"Lonato","session_count":3}],"variant":"team_telemetry"})");
}

// The text with the roster written straight into it is the text of the answer's JSON value with
// "cloud_tiles" false, whatever the roster holds.
TEST(DashboardAnswer, TextWithTheRosterWrittenStraightIsTheValuesText) {
  // The reference text: the answer, roster included, goes through the JSON value, and cloud_tiles
  // is added afterwards because dashboard_to_json does not give it.
  const auto value_text = [](const DashboardAnswer& d) {
    json::JsonValue value = dashboard_to_json(d).value();
    value.as_object()->insert_or_assign("cloud_tiles", false);
    return json::write_value(value);
  };
  corvale_core::library::RosterEntry ann;
  ann.driver_id = std::string(kId2);
  ann.name = "Ann";
  ann.session_count = 4;
  corvale_core::library::RosterEntry odd = ann;
  // A non-ASCII letter, quotes, a backslash, a control character and a tab bring in the different
  // kinds of escaping. The tab's backslash also ends the \x01 escape, which would otherwise take
  // in hex digits that follow it.
  odd.name = "Zo\u00eb \"Quick\" \\ \x01\ttab";
  odd.session_count = 0;
  odd.last_active = "2024-05-01T10:00:00.250+02:00";
  odd.last_session_id = uuid(kId1);
  corvale_core::library::RosterEntry no_session = ann;
  no_session.last_active = "2024-05-01T00:00:00Z";
  no_session.nationalities = {"IT", "FR"};
  no_session.photo_url = "https://example.com/p.png";

  DashboardAnswer full;
  full.pinned_alert = json::parse_json_value(R"({"b":1,"a":[true]})").value();
  // This piece has an empty roster member of its own, which comes before the real one in the text
  // since last_outing sorts ahead of roster. Putting the entries at the first "roster":[] found
  // would write them into the outing.
  full.bands.last_outing = json::parse_json_value(R"({"roster":[],"x":null})").value();
  full.bands.fleet_health = {json::parse_json_value(R"({"kart":"K"})").value()};
  full.bands.attention.sessions_missing_driver = 2;
  full.recently_uploaded = {{"s2", "Run", "ready", std::nullopt, "2024-05-01 10:00:00"}};
  full.tracks = {{"t1", "Lonato", 45.5, kNaN, 3, "2024-05-01"}};
  // A long roster is written in parts on several threads: each entry different, so that the parts'
  // order shows.
  std::vector<corvale_core::library::RosterEntry> long_roster;
  for (std::uint64_t i = 0; i < 9'000; ++i) {
    long_roster.push_back(i % 3 == 0 ? odd : ann);
    // The count is the entry's index, so parts that are swapped, lost or doubled change the text.
    long_roster.back().session_count = i;
  }
  // The short rosters check brackets and commas for no entry, one and several; the 500 equal
  // entries give a middle length before the long one.
  const std::vector<std::vector<corvale_core::library::RosterEntry>> rosters = {
      {}, {ann}, {odd}, {ann, odd, no_session}, std::vector(500, odd), long_roster};
  for (const DashboardAnswer& shape : {DashboardAnswer{}, full}) {
    for (const auto& roster : rosters) {
      // The reference holds the roster inside the answer, while local_dashboard_body gets the bare
      // shape, whose own roster is empty, and the entries beside it.
      DashboardAnswer d = shape;
      d.bands.roster = roster;
      const auto body = local_dashboard_body(shape, roster);
      ASSERT_TRUE(body.has_value());
      EXPECT_EQ(std::string(body->begin(), body->end()), value_text(d)) << roster.size() << " entries";
    }
  }
}

// The roster as a connection keeps it is written as its entries are: their ids and starts (a
// fraction, an offset), names that need escapes, a last outing with and without its time, and a
// long roster written in parts.
TEST(LocalDashboardBody, AKeptRosterWritesAsItsEntries) {
  using corvale_core::library::RosterLatest;
  using corvale_core::library::RosterOuting;
  const auto at = [](std::string_view text) { return corvale_core::parse_rfc3339(text).value(); };
  // No RosterLatest is given, so this entry has no start, session or outing to write.
  const KeptRosterEntry ann(uuid(kId2), "Ann", 4);
  const KeptRosterEntry odd(uuid(kId1), "Zo\u00eb \"Quick\" \\ \x01\ttab", 0,
                            RosterLatest{at("2024-05-01T10:00:00.250+02:00"), uuid(kId2),
                                         RosterOuting{false, "2024-05-01", "10:00:00"}});
  // This driver has a start, yet no session id and no time of day, so unset parts inside a
  // RosterLatest that is set are covered as well.
  const KeptRosterEntry undated(uuid(kId2), "Ann", 4,
                                RosterLatest{at("2024-05-01T00:00:00Z"), std::nullopt,
                                             RosterOuting{true, "2024-05-01", std::nullopt}});
  std::vector<KeptRosterEntry> long_roster;
  for (std::uint64_t i = 0; i < 9'000; ++i) {
    long_roster.push_back(i % 3 == 0 ? odd : ann);
    long_roster.back().set_session_count(i);
  }
  for (const auto& kept : std::vector<std::vector<KeptRosterEntry>>{{}, {ann, odd, undated}, long_roster}) {
    std::vector<RosterEntry> entries;
    // roster_entry_of unpacks a kept entry into the plain form, so the expected text comes from
    // the overload that the test above holds to the JSON value.
    for (const KeptRosterEntry& entry : kept) entries.push_back(roster_entry_of(entry));
    const DashboardAnswer d;
    // Both sides get the same total, so a difference can come from the entries alone.
    const auto written = local_dashboard_body(d, std::span<const KeptRosterEntry>(kept), {.roster_total = kept.size()});
    const auto expected = local_dashboard_body(d, std::span<const RosterEntry>(entries), {.roster_total = entries.size()});
    ASSERT_TRUE(written && expected);
    EXPECT_EQ(std::string(written->begin(), written->end()), std::string(expected->begin(), expected->end()))
        << kept.size() << " entries";
  }
  // Two texts that both lose a member would still be equal, so unpacked entries are also checked
  // member by member.
  const RosterEntry shown = roster_entry_of(odd);
  EXPECT_EQ(shown.driver_id, kId1);
  // The fraction was given as .250 and reads back as .25: the text is made anew from the parsed
  // instant, with its offset kept.
  EXPECT_EQ(shown.last_active, "2024-05-01T10:00:00.25+02:00");
  EXPECT_EQ(shown.last_session_id, uuid(kId2));
  EXPECT_EQ(shown.name, "Zo\u00eb \"Quick\" \\ \x01\ttab");
  EXPECT_EQ(shown.last_outing, (RosterOuting{false, "2024-05-01", "10:00:00"}));
  // The kept entry was built without nationalities or a photo, so the unpacked one has none.
  EXPECT_TRUE(shown.nationalities.empty());
  EXPECT_EQ(shown.photo_url, std::nullopt);
  const RosterEntry shown_undated = roster_entry_of(undated);
  EXPECT_EQ(shown_undated.name, "Ann");
  EXPECT_EQ(shown_undated.session_count, 4u);
  EXPECT_EQ(shown_undated.last_session_id, std::nullopt);
  EXPECT_EQ(shown_undated.last_outing, (RosterOuting{true, "2024-05-01", std::nullopt}));
  // Without a RosterLatest the outing stays unset, rather than becoming an outing with empty
  // texts.
  EXPECT_EQ(roster_entry_of(ann).last_outing, std::nullopt);
}

// A long roster is asked for a page at a time: the query's part, its bounds and refusals, and
// the body that gives the part with the whole roster's length.
TEST(DashboardRosterParts, TheQueryAsksForAPartAndTheBodyGivesItWithTheTotal) {
  struct Case {
    ApiQuery query;
    std::optional<RosterPart> part;  // none: the whole roster
    // Tells a refusal from a query that asks for no part, as both leave part empty.
    bool refused = false;
  };
  // A limit without a start counts from 0, and a start without a limit leaves the limit open. A
  // negative start and the limits 0, 1001 and "ten" are refused rather than clamped, and
  // roster=none asks for no part.
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"roster", "none"}}, std::nullopt},
      {{{"roster_limit", "100"}}, RosterPart{0, 100}},
      {{{"roster_from", "200"}, {"roster_limit", "100"}}, RosterPart{200, 100}},
      {{{"roster_from", "7"}}, RosterPart{7, std::nullopt}},
      {{{"roster_from", "-1"}}, std::nullopt, true},
      {{{"roster_limit", "0"}}, std::nullopt, true},
      {{{"roster_limit", "1001"}}, std::nullopt, true},
      {{{"roster_limit", "ten"}}, std::nullopt, true},
  };
  for (const Case& c : cases) {
    // The result has two layers: the outer one is an error for a bad query, and the inner optional
    // is empty when the query asks for no part.
    const auto part = roster_part(c.query);
    ASSERT_EQ(part.has_value(), !c.refused) << testing::PrintToString(c.query);
    if (c.refused) {
      EXPECT_EQ(part.error().status, 400);
      // A refusal holds no part, so the checks below must not read it.
      continue;
    }
    ASSERT_EQ(part->has_value(), c.part.has_value()) << testing::PrintToString(c.query);
    if (c.part) {
      EXPECT_EQ((*part)->from, c.part->from);
      EXPECT_EQ((*part)->limit, c.part->limit);
    }
  }

  std::vector<KeptRosterEntry> roster;
  // The index in the name tells which entries a slice took; id and count are the same throughout.
  for (std::size_t i = 0; i < 250; ++i) roster.emplace_back(uuid(kId1), "Pilot " + std::to_string(i), 0);
  // Gives first..last/size for a slice. The empty case is taken first because front and back on an
  // empty span are undefined.
  const auto names = [](std::span<const KeptRosterEntry> part) {
    return part.empty() ? std::string()
                        : std::string(part.front().name()) + ".." + std::string(part.back().name()) + "/" +
                              std::to_string(part.size());
  };
  EXPECT_EQ(names(roster_slice(roster, {0, 100})), "Pilot 0..Pilot 99/100");
  // 200 + 100 passes the end at 250, so the slice stops there with 50 entries.
  EXPECT_EQ(names(roster_slice(roster, {200, 100})), "Pilot 200..Pilot 249/50");
  // The last index is 249, so a start of 250 or beyond gives an empty slice, not an error.
  EXPECT_EQ(names(roster_slice(roster, {250, 100})), "");
  EXPECT_EQ(names(roster_slice(roster, {900, std::nullopt})), "");
  // With no limit the slice runs to the end: 250 - 10 = 240 entries.
  EXPECT_EQ(names(roster_slice(roster, {10, std::nullopt})), "Pilot 10..Pilot 249/240");

  DashboardAnswer d;
  // A slice does not know the roster it was cut from, so the caller passes the whole length; the
  // body then has 2 entries beside a total of 250.
  const auto body = local_dashboard_body(d, roster_slice(roster, {0, 2}), {.roster_total = roster.size()});
  ASSERT_TRUE(body);
  // The value is kept in a variable because the pointers that find returns below point into it.
  const auto value = json::parse_json_value(std::string(body->begin(), body->end())).value();
  EXPECT_EQ(json::write_value(*value.as_object()->find("roster_total")), "250");
  EXPECT_EQ(value.as_object()->find("bands")->as_object()->find("roster")->as_array()->size(), 2u);
  // Without a part the answer is the one the whole roster writes, with no total.
  const auto whole = local_dashboard_body(d, roster);
  ASSERT_TRUE(whole);
  EXPECT_EQ(std::string(whole->begin(), whole->end()).find("roster_total"), std::string::npos);
}

TEST(DriverAnswerPieces, BodyCountsAndEraseByAnswer) {
  // The initializer's order is not the text's: the second value, false, is the photo's and the
  // third is the height's, followed by 3 weight readings and 7 session weights.
  EXPECT_EQ(json::write_value(driver_body_to_json({true, false, true, 3, 7}).value()),
            R"({"bio":true,"height":true,"photo_url":false,"session_driver_weights":7,"weight_readings":3})");
  EXPECT_EQ(json::write_value(driver_visibility_to_json({true, false}).value()),
            R"({"body_values":true,"photo_and_bio":false})");

  struct Case {
    std::optional<std::string_view> age_group;
    std::string expected;
  };
  const std::string none = R"({"body_values":false,"photo_and_bio":false})";
  const std::string body = R"({"body_values":true,"photo_and_bio":false})";
  const std::string all = R"({"body_values":true,"photo_and_bio":true})";
  // Each expected text has one member per possible answer, for the age group held so far. A held
  // 14_to_17 marks both parts for the answer under_14 and nothing otherwise; a held adult also
  // marks the body values for 14_to_17. No group, or one not spelled exactly, such as "Under_14",
  // gives the same as adult.
  const Case cases[] = {
      {"under_14", R"({"14_to_17":)" + none + R"(,"adult":)" + none + R"(,"under_14":)" + none + "}"},
      {"14_to_17", R"({"14_to_17":)" + none + R"(,"adult":)" + none + R"(,"under_14":)" + all + "}"},
      {"adult", R"({"14_to_17":)" + body + R"(,"adult":)" + none + R"(,"under_14":)" + all + "}"},
      {std::nullopt, R"({"14_to_17":)" + body + R"(,"adult":)" + none + R"(,"under_14":)" + all + "}"},
      {"Under_14", R"({"14_to_17":)" + body + R"(,"adult":)" + none + R"(,"under_14":)" + all + "}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::write_value(erase_by_answer_to_json(erase_by_answer(c.age_group)).value()), c.expected)
        << c.age_group.value_or("<none>");
  }
}

TEST(DriverAnswerPieces, FirstDriverIdText) {
  // Returns the object by value, since the parsed value it is read from is gone once the lambda
  // returns.
  const auto object = [](std::string_view text) { return *json::parse_json_value(text).value().as_object(); };
  const json::JsonObject with_text = object(R"({"driver_id":"d-1"})");
  const json::JsonObject with_other = object(R"({"driver_id":"d-2"})");
  const json::JsonObject with_number = object(R"({"driver_id":5})");
  const json::JsonObject with_null = object(R"({"driver_id":null})");
  const json::JsonObject without = object(R"({"weight":70})");
  struct Case {
    const json::JsonObject* first;
    const json::JsonObject* second;
    std::optional<std::string> expected;
  };
  // The first object wins when its driver_id is text, so d-2 is taken over d-1. An absent object,
  // a number, a null or a missing member falls through to the second, and if that has no text
  // either, the result is empty.
  const Case cases[] = {
      {nullptr, &with_text, "d-1"},        {&with_other, &with_text, "d-2"}, {&with_number, &with_text, "d-1"},
      {&with_null, &without, std::nullopt}, {&with_number, &with_number, std::nullopt},
      {nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(first_driver_id_text(c.first, c.second), c.expected);
}

}  // namespace
}  // namespace corvale_desktop::seam
