// The session screen in the real window, in one start of the program, on a generated session driven
// on an oval track with sectors and a corner, synced to the fake cloud on 127.0.0.1: signed out, the
// weather and the analysis say what is missing; signed in, the screen shows each lap's figures, the
// sector times and the peaks, reads, fetches and corrects the weather, runs every analysis action
// and dismisses an alert, and saves a setup with a tyre make it added, then one with members typed
// but not added (a whole one saved, a half one refused and kept). A second start shows the
// comparison of two of its laps at a timing gate.

#include "driver_page.hpp"
#include "testkit/fake_cloud.hpp"
#include "testkit/telemetry_laps.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace session_screen {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HasSubstr;
using testkit::FakeReply;

constexpr char kTrack[] = "00000000-0000-4000-8000-0000000000a1";
constexpr char kSession[] = "00000000-0000-4000-8000-0000000000b1";
constexpr char kCloudSession[] = "cccccccc-0000-4000-8000-000000000001";
constexpr char kGate[] = "00000000-0000-4000-8000-0000000000e1";
constexpr char kAlert[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr int kLaps = 4;

// The cloud's record of lap n of the session.
std::string cloud_lap(int n) { return "dddddddd-0000-4000-8000-00000000000" + std::to_string(n); }

// The driving direction at `s` metres along the outline, clockwise from north.
double heading_at(const testkit::TrackOutline& outline, double s) {
  const auto a = outline.geo_at(s);
  const auto b = outline.geo_at(s + 1.0);
  const double east = (b.lon - a.lon) * std::cos(a.lat * std::numbers::pi / 180.0);
  const double north = b.lat - a.lat;
  return std::fmod(std::atan2(east, north) * 180.0 / std::numbers::pi + 360.0, 360.0);
}

std::string weather(double air, const std::string& surface, const std::string& source) {
  return R"({"id":"w1","session_id":")" + std::string(kCloudSession) + R"(","ambient_temp":)" + std::to_string(air) +
         R"(,"humidity":61,"barometric_pressure":1012,"wind_speed":9.5,"wind_direction":270,"cloud_cover":40,)"
         R"("precipitation":0,"weather_description":"partly cloudy","track_temp_estimate":28.5,"track_temp_measured":null,)"
         R"("track_condition":")" + surface + R"(","rubber_level":null,"source":")" + source +
         R"(","fetched_at":"2025-06-01T10:00:00Z","created_at":"2025-06-01T10:00:00Z"})";
}

class SessionPages : public e2e::DriverPageTest {
 protected:
  SessionPages() {
    e2e::answer_health_and_sign_in(cloud);
    const std::string session = std::string("/api/v1/sessions/") + kCloudSession;
    cloud.on("POST", session + "/fetch-weather", FakeReply::json(200, weather(22.5, "dry", "auto")));
    cloud.on("PATCH", session + "/weather", FakeReply::json(200, weather(19.5, "damp", "manual")));
    cloud.on("POST", session + "/summary",
             FakeReply::json(200, R"({"summary":"Steady laps, the best in the middle of the run.","consistency_pct":96.4})"));
    cloud.on("POST", session + "/health-analysis",
             FakeReply::json(200, R"({"engine":{"status":"healthy","max_water_temp":58.5},"notes":["Chain looks fine"]})"));
    cloud.on("GET", session + "/anomalies",
             FakeReply::json(200, R"({"anomalies":[{"id":")" + std::string(kAlert) +
                                      R"(","title":"Water temperature rose in lap 3","severity":"warning"}]})"));
    cloud.on("POST", std::string("/api/v1/anomalies/") + kAlert + "/dismiss", FakeReply::status(204));
    // The account's own setup field, as the catalogue pass after the sign-in reads it again.
    cloud.on("GET", "/api/v1/setup-fields",
             FakeReply::json(200, R"([{"id":"f1","user_id":"u1","field_key":"main_jet","label":"Main jet","field_type":"number",)"
                                  R"("unit":null,"options":null,"sort_order":1,"created_at":"2025-01-01T00:00:00Z"}])"));
    for (int n = 1; n <= kLaps; ++n) {
      cloud.on("POST", "/api/v1/laps/" + cloud_lap(n) + "/summary",
               FakeReply::json(200, R"({"summary":"Early braking into the hairpin.","time_lost_s":0.21})"));
      cloud.on("POST", "/api/v1/coaching/" + cloud_lap(n),
               FakeReply::json(200, R"({"corners":[{"corner":"Hairpin","advice":"Brake later","delta_s":-0.12}]})"));
    }
  }

  // The oval's track with three sectors and a corner, a gate half way round, and the account's own
  // setup field.
  void seed_oval_track(testkit::Connection& c, const testkit::TrackOutline& oval) {
    const double length = oval.length_m();
    const auto line = oval.geo_at(0.0);
    std::string sectors = R"({"id":"00000000-0000-4000-8000-0000000000f1","track_id":")" + std::string(kTrack) +
                          R"(","user_id":null,"name":"Oval","boundaries":[)";
    for (const double share : {0.3, 0.65}) {
      const auto at = oval.geo_at(share * length);
      sectors += (share < 0.5 ? "" : ",") + json{{"lat", at.lat}, {"lon", at.lon}, {"heading", heading_at(oval, share * length)}}.dump();
    }
    sectors += R"(],"sector_names":["One","Two","Three"],"sector_count":3,"is_default":true,"source":"admin"})";
    const auto bend = oval.geo_at(0.45 * length);
    testkit::seed_track(c, kTrack, {{"name", "Oval Kart"}, {"lat", 45.46}, {"lon", 10.48}, {"start_finish_lat", line.lat},
                                    {"start_finish_lon", line.lon}, {"start_finish_heading_deg", heading_at(oval, 0.0)},
                                    {"start_finish_width_m", 12.0}, {"sectors", sectors},
                                    {"corners", json::array({{{"corner_number", 1}, {"name", "Hairpin"}, {"gps_lat", bend.lat},
                                                              {"gps_lon", bend.lon}}}).dump()}});
    const auto half = oval.geo_at(0.5 * length);
    testkit::insert_row(c, "gates", {{"id", kGate}, {"track_id", kTrack}, {"name", "Half way"}, {"lat", half.lat}, {"lon", half.lon},
                                     {"heading_deg", heading_at(oval, 0.5 * length)}, {"width_m", 20.0}});
    // The same field as the catalogue pass keeps it.
    testkit::insert_row(c, "setup_field_definitions",
                        {{"base_url", cloud.base_url()}, {"account_user_id", "u1"}, {"id", "f1"}, {"field_key", "main_jet"},
                         {"label", "Main jet"}, {"field_type", "number"}, {"sort_order", 1}, {"created_at", "2025-01-01T00:00:00Z"}});
  }

  // Two more tracks, each with a session of its own, whose markers lie off the trace and crowd
  // together: a figure eight with five corners heaped beside one bend and its sector lines there too,
  // and an oval whose session is shifted off its track by its GPS offset, its markers left at the
  // map's edge. Answers their sessions' ids.
  std::vector<std::string> seed_crowded_maps(testkit::Connection& c) {
    struct Map {
      const char* track;
      const char* session;
      testkit::TrackOutline outline;
      double shift_lat;
    };
    const std::vector<Map> maps = {
        {"00000000-0000-4000-8000-0000000000a5", "00000000-0000-4000-8000-0000000000b5",
         testkit::TrackOutline::figure_eight({45.40, 10.40}, 60.0), 0.0},
        {"00000000-0000-4000-8000-0000000000a6", "00000000-0000-4000-8000-0000000000b6",
         testkit::TrackOutline::oval({45.30, 10.30}, 150.0, 30.0), 0.0006},
    };
    std::vector<std::string> sessions;
    std::uint32_t first = 11;
    for (const Map& map : maps) {
      const double length = map.outline.length_m();
      const auto line = map.outline.geo_at(0.0);
      json boundaries = json::array();
      for (const double share : {0.02, 0.04}) {
        const auto at = map.outline.geo_at(share * length);
        boundaries.push_back({{"lat", at.lat}, {"lon", at.lon}, {"heading", heading_at(map.outline, share * length)}});
      }
      json corners = json::array();
      for (int n = 1; n <= 5; ++n) {
        const auto at = testkit::offset(map.outline.geo_at(0.03 * length), 4.0 * n, 18.0);
        corners.push_back({{"corner_number", n}, {"name", "Corner " + std::to_string(n)}, {"gps_lat", at.lat}, {"gps_lon", at.lon}});
      }
      const json sectors = {{"id", std::string(map.track).replace(24, 1, "f")}, {"track_id", map.track}, {"user_id", nullptr},
                            {"name", "Crowded"}, {"boundaries", boundaries}, {"sector_names", {"One", "Two", "Three"}},
                            {"sector_count", 3}, {"is_default", true}, {"source", "admin"}};
      testkit::seed_track(c, map.track, {{"name", "Crowded Kart"}, {"lat", line.lat}, {"lon", line.lon}, {"start_finish_lat", line.lat},
                                         {"start_finish_lon", line.lon}, {"start_finish_heading_deg", heading_at(map.outline, 0.0)},
                                         {"start_finish_width_m", 12.0}, {"sectors", sectors.dump()}, {"corners", corners.dump()}});
      testkit::StoredLapSpec each;
      each.rate_hz = 10.0;
      each.channels = 2;
      testkit::seed_driven_session(c, map.session, map.outline, 2, each, first,
                                   {{"track_id", std::string(map.track)}, {"gps_offset_lat", map.shift_lat}});
      first += 10;
      sessions.emplace_back(map.session);
    }
    return sessions;
  }

  testkit::FakeCloud cloud;
};

// Every label of a map lies inside it and clear of every other.
void expect_labels_apart(const json& map) {
  const double width = map["width"].get<double>();
  const double height = map["height"].get<double>();
  const json& boxes = map["boxes"];
  EXPECT_FALSE(boxes.empty()) << map.dump();
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const json& a = boxes[i];
    const double left = a["left"].get<double>(), top = a["top"].get<double>();
    EXPECT_TRUE(left >= 0 && top >= 0 && left + a["width"].get<double>() <= width + 0.01 && top + a["height"].get<double>() <= height + 0.01)
        << a.dump() << " leaves the map of " << map["what"];
    for (std::size_t j = 0; j < i; ++j) {
      const json& b = boxes[j];
      const bool apart = left >= b["left"].get<double>() + b["width"].get<double>() ||
                         b["left"].get<double>() >= left + a["width"].get<double>() ||
                         top >= b["top"].get<double>() + b["height"].get<double>() ||
                         b["top"].get<double>() >= top + a["height"].get<double>();
      EXPECT_TRUE(apart) << a.dump() << " overlaps " << b.dump() << " on the map of " << map["what"];
    }
  }
}

TEST_F(SessionPages, TheSessionScreenShowsWhatTheLibraryAndTheCloudAnswer) {
  const testkit::TrackOutline oval = testkit::TrackOutline::oval({45.46, 10.48}, 120.0, 25.0);
  fs::create_directories(database().parent_path());
  std::string crowded;
  {
    testkit::Connection c = testkit::new_library(database());
    seed_oval_track(c, oval);
    testkit::StoredLapSpec each;
    each.rate_hz = 10.0;
    each.channels = 6;
    const auto laps = testkit::seed_driven_session(c, kSession, oval, kLaps, each, 1,
                                                   {{"track_id", kTrack}, {"cloud_id", std::string(kCloudSession)}});
    e2e::seed_cloud_lap_keys(c, kSession, laps, cloud.base_url(), kCloudSession, cloud_lap);
    // The cloud holds no record of the last lap.
    testkit::run_sql(c, "DELETE FROM sync_lap_keys WHERE lap_number = " + std::to_string(kLaps));
    for (const std::string& id : seed_crowded_maps(c)) crowded += (crowded.empty() ? "" : ",") + id;
  }

  EXPECT_EQ(session_.keyring_failure(), "") << "the sign-in keeps its token in the session's keyring";
  json shown = check(std::string("session=") + kSession + "&make=Velox&base=" + e2e::query_value(cloud.base_url()) +
                               "&email=ana%40example.com&password=" + e2e::query_value("s3cret pass") +
                               "&unheld=" + std::to_string(kLaps) + "&maps=" + crowded,
                           "session-screen", "session");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  ASSERT_TRUE(shown.contains("figures") && shown.contains("signedOut")) << shown.dump();

  // Signed out: nothing measured yet, and the fetch and the summary say what is missing.
  json& out = shown["signedOut"];
  EXPECT_THAT(out["weatherRead"].get<std::string>(), HasSubstr("No measured weather for this session yet.")) << out.dump();
  EXPECT_THAT(out["fetch"]["answer"].get<std::string>(),
              HasSubstr("The measured weather shows when this computer is online and signed in.")) << out.dump();
  EXPECT_EQ(out["summary"]["state"], "refused") << out.dump();
  EXPECT_THAT(out["summary"]["text"].get<std::string>(), HasSubstr("Sign in to the cloud on this computer to use this."));
  EXPECT_EQ(out["summary"]["signIn"], "#/account") << out.dump();

  // Each lap's figures, its top speed in the laps table, the sector times and the peaks.
  json& figures = shown["figures"];
  ASSERT_EQ(figures["topSpeeds"].size(), static_cast<std::size_t>(kLaps)) << figures.dump();
  for (const auto& top : figures["topSpeeds"]) EXPECT_NE(top, "") << figures.dump();
  ASSERT_EQ(figures["lapFigures"].size(), static_cast<std::size_t>(kLaps)) << figures.dump();
  EXPECT_THAT(figures["lapFigures"][0][1].get<std::string>(), HasSubstr("km/h")) << figures.dump();
  EXPECT_EQ(figures["sectorHeads"], json::array({"S1", "S2", "S3"})) << figures.dump();
  for (const auto& lap : figures["sectors"]) EXPECT_EQ(lap.size(), 3u) << figures.dump();
  EXPECT_GE(figures["bestSectors"].get<int>(), 3) << "each sector's quickest time is marked: " << figures.dump();
  EXPECT_THAT(figures["theoreticalBest"].get<std::string>(), HasSubstr("Theoretical best ")) << figures.dump();
  EXPECT_EQ(figures["peaks"]["Racing laps"], std::to_string(kLaps)) << figures.dump();
  EXPECT_THAT(figures["peaks"]["Top speed"].get<std::string>(), HasSubstr("km/h")) << figures.dump();
  EXPECT_EQ(figures["map"], (json{{"sectors", 2}, {"corners", 1}})) << figures.dump();
  // Lap figures' headings stand where the page first drew them, before the figures came.
  EXPECT_EQ(figures["lapFigureBoxes"]["first"]["pending"], true) << figures.dump();
  EXPECT_EQ(figures["lapFigureBoxes"]["first"]["boxes"], figures["lapFigureBoxes"]["shown"]) << figures.dump();
  // The page is named as the Library names the session: by its track and its time, shortened with
  // an ellipsis where it is too long for its line.
  EXPECT_THAT(shown["title"]["text"].get<std::string>(), testing::StartsWith("Test Circuit, ")) << shown["title"].dump();
  EXPECT_EQ(shown["title"]["hover"], shown["title"]["text"]) << shown["title"].dump();
  EXPECT_EQ(shown["title"]["cut"], "ellipsis") << shown["title"].dump();
  // The map labels of every track, its markers crowded off the trace, and after a GPS shift: each
  // inside its map and clear of the others, a label without room named in the map's key instead.
  ASSERT_EQ(shown["maps"].size(), 4u) << shown["maps"].dump();
  for (const json& map : shown["maps"]) expect_labels_apart(map);
  // The crowded maps' labels: S/F, two sectors' and five corners', each drawn or named in the key.
  for (const json& map : {shown["maps"][2], shown["maps"][3]}) {
    std::size_t named = map["boxes"].size();
    for (int n = 1; n <= 5; ++n) named += map["key"].get<std::string>().find("Corner " + std::to_string(n)) != std::string::npos;
    EXPECT_GE(named, 8u) << map.dump();
  }
  // With no confirmed video the video panel says so; its facts add no line of their own.
  EXPECT_EQ(figures["videoFacts"], "") << figures.dump();

  // A lap chosen to see a GPS shift against is drawn from its own telemetry; the shift is offered
  // for the whole session only (the back end takes no shift of one lap), in degrees north and east.
  const json& shift = shown["lapShift"];
  EXPECT_GT(shift["picked"].get<int>(), 10) << shift.dump();
  EXPECT_EQ(shift["buttons"], json::array({"Shift the whole session"})) << shift.dump();
  EXPECT_THAT(shift["labels"].dump(), testing::AllOf(HasSubstr("North (°)"), HasSubstr("East (°)"))) << shift.dump();
  EXPECT_EQ(shift["northAlone"], json({{"disabled", true}, {"why", "A shift needs both North and East: type the other one too."}}))
      << shift.dump();
  EXPECT_EQ(shift["both"], json({{"disabled", false}, {"whyShown", false}})) << shift.dump();
  EXPECT_EQ(shift["bothEmpty"], json({{"disabled", true}, {"why", "Type how far to shift the session: North and East."}}))
      << "a shift of neither way would move nothing: " << shift.dump();
  EXPECT_EQ(shift["answer"], "Saved; the map shows the session shifted") << shift.dump();
  EXPECT_EQ(shift["answerAfterTyping"], "") << "the answer is of the values saved: " << shift.dump();
  EXPECT_NEAR(shift["shiftedNorth"].get<double>(), 0.00001, 1e-7) << "the map is drawn again with the shift: " << shift.dump();

  // The weather: none stored, fetched from the cloud, then corrected.
  EXPECT_EQ(shown["signedIn"], "signed_in");
  EXPECT_THAT(shown["weatherRead"].get<std::string>(), HasSubstr("No measured weather for this session yet."));
  json& fetched = shown["fetched"]["facts"];
  EXPECT_EQ(fetched["Air temperature"], "22.5 °C") << shown["fetched"].dump();
  EXPECT_EQ(fetched["Track temperature"], "28.5 °C (estimated)");
  EXPECT_EQ(fetched["Humidity"], "61 %");
  EXPECT_EQ(fetched["Wind"], "9.5 km/h from 270° (W)");
  EXPECT_EQ(fetched["Track surface"], "Dry");
  EXPECT_EQ(fetched["Source"], "The weather service\u2019s hourly value");
  // The answer's "Saved" takes the line kept for it, and the weather shows whole, its last reading in view.
  EXPECT_EQ(shown["weatherAnswerRoom"]["empty"], shown["weatherAnswerRoom"]["saved"]) << shown["weatherAnswerRoom"].dump();
  EXPECT_GT(shown["weatherAnswerRoom"]["empty"].get<int>(), 0) << shown["weatherAnswerRoom"].dump();
  EXPECT_EQ(shown["weatherWhole"]["clipped"], false) << shown["weatherWhole"].dump();
  EXPECT_EQ(shown["weatherWhole"]["lastInBox"], true) << shown["weatherWhole"].dump();
  json& corrected = shown["corrected"]["facts"];
  EXPECT_EQ(corrected["Air temperature"], "19.5 °C") << shown["corrected"].dump();
  EXPECT_EQ(shown["askedOverCorrection"], json({{"whole", true}, {"question", "Replace your correction with the weather service’s figures?"}}))
      << "the question over a correction is cut";
  EXPECT_EQ(corrected["Track surface"], "Damp");
  const auto patches = cloud.requests_to("PATCH", std::string("/api/v1/sessions/") + kCloudSession + "/weather");
  ASSERT_EQ(patches.size(), 1u);
  // The form starts from what is shown; what it holds is sent, the emptied fields left out.
  EXPECT_EQ(json::parse(patches[0].body),
            (json{{"ambient_temp", 19.5}, {"humidity", 61}, {"track_condition", "damp"}, {"wind_speed", 9.5}}));

  // Every analysis action answered as text and figures; no driver inputs, which this computer refuses
  // for every session.
  json& analysis = shown["analysis"];
  for (const char* id : {"analysis-summary", "analysis-health", "analysis-lap-summary", "analysis-coaching", "analysis-alerts-show"}) {
    EXPECT_EQ(analysis[id]["state"], "answered") << id << ": " << analysis[id].dump();
  }
  EXPECT_THAT(analysis["analysis-summary"]["text"].get<std::string>(), HasSubstr("96.4 %"));
  EXPECT_THAT(analysis["analysis-health"]["text"].get<std::string>(), HasSubstr("58.5 °C"));
  EXPECT_THAT(analysis["analysis-lap-summary"]["text"].get<std::string>(), HasSubstr("0.21 s"));
  EXPECT_THAT(analysis["analysis-coaching"]["text"].get<std::string>(), HasSubstr("Brake later"));
  EXPECT_THAT(analysis["analysis-alerts-show"]["text"].get<std::string>(), HasSubstr("Water temperature rose in lap 3"));
  EXPECT_EQ(shown["inputsOffered"], false);
  // The analysis opens on a lap against the best lap, and a lap the cloud holds no record of has its
  // summary and coaching off before the press, with why and what to do.
  const json& analysis_laps = shown["analysisLaps"];
  EXPECT_EQ(analysis_laps["against"], analysis_laps["bestNumber"]) << analysis_laps.dump();
  EXPECT_NE(analysis_laps["lap"], analysis_laps["against"]) << analysis_laps.dump();
  EXPECT_EQ(analysis_laps["unheld"], json({{"summaryOff", true}, {"coachingOff", true},
                                           {"why", "The cloud has no record of lap " + std::to_string(kLaps) +
                                                       ": choose a lap that it holds."}})) << analysis_laps.dump();
  EXPECT_EQ(analysis_laps["held"], json({{"summaryOff", false}, {"coachingOff", false}, {"why", ""}})) << analysis_laps.dump();
  // The reference lap goes to the cloud under the cloud's id of that lap.
  std::vector<std::pair<std::string, std::string>> coached;
  for (int n = 1; n <= kLaps; ++n) {
    for (const auto& request : cloud.requests_to("POST", "/api/v1/coaching/" + cloud_lap(n))) {
      coached.emplace_back(cloud_lap(n), json::parse(request.body).value("reference_lap_id", ""));
    }
  }
  ASSERT_EQ(coached.size(), 1u);
  EXPECT_NE(coached[0].second, coached[0].first) << "a lap is coached against another lap";
  EXPECT_EQ(coached[0].second, cloud_lap(shown["analysisLaps"]["bestNumber"].get<int>()))
      << "against the best lap: " << shown["analysisLaps"].dump();
  EXPECT_EQ(shown["dismissed"], (json{{"alert", kAlert},
                                      {"answer", "Dismissed"},
                                      {"dismissed", true},
                                      {"doubleClicked", {{"focus", "Dismiss"}, {"dismissed", false}}},
                                      {"again", {{"dismissed", true}, {"buttons", json::array()}}}}));
  EXPECT_EQ(cloud.requests_to("POST", std::string("/api/v1/anomalies/") + kAlert + "/dismiss").size(), 1u);

  // The setup: a tyre make added to the account's makes, then saved with the setup.
  json& setup = shown["setup"];
  EXPECT_EQ(setup["added"], "Added") << setup.dump();
  EXPECT_EQ(setup["refused"], nullptr) << setup.dump();
  EXPECT_EQ(setup["setup"]["Tyre make"], "Velox") << setup.dump();
  EXPECT_EQ(setup["setup"]["Front sprocket"], "11") << setup.dump();
  EXPECT_EQ(setup["setup"]["Main jet"], "128") << setup.dump();
  // The chassis record saved with two members, a text and a number, kept as such and shown again.
  EXPECT_EQ(json::parse(e2e::column(database(), std::string("SELECT chassis_setup FROM session_setups WHERE session_id = '") +
                                                     kSession + "'").at(0)),
            (json{{"caster", "neutral"}, {"front_width", 1100}}));
  EXPECT_EQ(setup["setup"]["Chassis setup"], "Caster: neutral, Front width: 1100") << setup.dump();
  EXPECT_EQ(setup["chassis"], json::parse(R"([["Caster", "neutral", "text"], ["Front width", "1100", "number"]])"))
      << setup.dump();
  // Typed but not added: a whole member is saved with the setup, a member with only its name is not
  // dropped but refused, kept in its fields.
  const json& unadded = setup["unadded"];
  EXPECT_EQ(unadded["refused"], "The new member of brakes is not added: type both its name and its value, or clear them.")
      << unadded.dump();
  EXPECT_EQ(unadded["kept"], json({"Needle", "3", "Bias"})) << unadded.dump();
  EXPECT_EQ(unadded["setup"]["Carburetor"], "Needle: 3") << unadded.dump();
  EXPECT_EQ(unadded["setup"]["Brakes"], "Bias: front") << unadded.dump();
  EXPECT_EQ(json::parse(e2e::column(database(), std::string("SELECT carburetor FROM session_setups WHERE session_id = '") +
                                                     kSession + "'").at(0)),
            (json{{"needle", 3}}));
  EXPECT_FALSE(shown["nullShown"].get<bool>()) << shown.dump();

  // The comparison of the first two laps at the gate half way round, with the session's clock.
  const auto lap_ids = e2e::column(database(), std::string("SELECT id FROM laps WHERE session_id = '") + kSession +
                                                   "' ORDER BY lap_number");
  ASSERT_EQ(lap_ids.size(), static_cast<std::size_t>(kLaps));
  json compared = check("step=compare&laps=" + lap_ids[0] + "," + lap_ids[1] + "&reference=" + lap_ids[0] +
                                  "&track=" + kTrack + "&gate=" + kGate,
                              "compare-screen", "session");
  ASSERT_FALSE(compared.contains("error")) << compared.dump();
  ASSERT_TRUE(compared.contains("pair") && compared.contains("leftOut")) << compared.dump();
  EXPECT_EQ(compared["gate"], kGate) << compared.dump();
  EXPECT_EQ(compared["gates"], json::array({"No gate", "Half way"})) << compared.dump();
  EXPECT_THAT(compared["pair"]["reference"].get<std::string>(), HasSubstr("Lap 1")) << compared.dump();
  EXPECT_THAT(compared["pair"]["comparison"].get<std::string>(), HasSubstr("Lap 2")) << compared.dump();
  EXPECT_THAT(compared["pair"]["gate"].get<std::string>(), testing::MatchesRegex("reference [0-9.]+ s, compared [0-9.]+ s"))
      << compared.dump();
  EXPECT_THAT(compared["pair"]["gate-gap"].get<std::string>(), testing::EndsWith(" s")) << compared.dump();
  // The session's clock was not set from GPS time: it is left out of a comparison in time, with why.
  EXPECT_EQ(compared["clocks"], json::array()) << compared.dump();
  ASSERT_EQ(compared["leftOut"].size(), 1u) << compared.dump();
  EXPECT_EQ(compared["leftOut"][0]["session"], kSession) << compared.dump();
  EXPECT_THAT(compared["leftOut"][0]["reason"].get<std::string>(), HasSubstr("recording")) << compared.dump();
  EXPECT_EQ(compared["deltaSeries"], 1) << compared.dump();
  // The legends name each lap's session as the Library does, not by its file.
  ASSERT_FALSE(compared["legends"].empty()) << compared.dump();
  for (const auto& legend : compared["legends"]) EXPECT_THAT(legend.get<std::string>(), HasSubstr(" \u00b7 Test Circuit, ")) << compared.dump();
  // Without a channel in the address the channel chart opens on one of the laps' common channels.
  EXPECT_EQ(compared["channel"]["series"], 2) << compared.dump();
  EXPECT_THAT(compared["channel"]["menu"], testing::Contains(compared["channel"]["value"])) << compared.dump();
  EXPECT_EQ(compared["notices"], json::array()) << compared.dump();
  EXPECT_FALSE(compared["nullShown"].get<bool>()) << compared.dump();
}

// A lap's role decides the best lap and what is measured against it: the page draws it all again
// after a change, as the library then reads it. Four laps at different speeds, the first an out lap,
// the second (the quickest) marked best as the import marks it.
TEST_F(SessionPages, ARoleChangeRedrawsTheBestLapGapsAndSectors) {
  const testkit::TrackOutline oval = testkit::TrackOutline::oval({45.46, 10.48}, 120.0, 25.0);
  fs::create_directories(database().parent_path());
  std::vector<std::string> lap_ids;
  {
    testkit::Connection c = testkit::new_library(database());
    seed_oval_track(c, oval);
    testkit::seed_session(c, kSession, {{"track_id", kTrack}});
    testkit::StoredLapSpec spec;
    spec.rate_hz = 10.0;
    spec.channels = 2;
    int number = 1;
    for (const double speed : {16.0, 22.0, 20.0, 18.0}) {
      spec.lap_id = testkit::numbered_lap_id(static_cast<std::uint32_t>(number));
      spec.speed_mps = speed;
      const double duration = testkit::stored_lap_duration_s(oval, spec);
      lap_ids.push_back(corvale_core::to_string(spec.lap_id));
      testkit::seed_lap(c, lap_ids.back(), kSession, number,
                        {{"lap_time_ms", static_cast<std::int64_t>(std::llround(duration * 1000.0))},
                         {"lap_type", number == 1 ? "out_lap" : "racing"},
                         {"is_best_lap", std::int64_t{number == 2 ? 1 : 0}},
                         // Lap 3, best once lap 2 is an in lap, has a reason under its time.
                         {"is_valid", std::int64_t{number == 3 ? 0 : 1}},
                         {"invalid_reason", number == 3 ? corvale_core::db::Param("gps_far") : corvale_core::db::Param(nullptr)}});
      const auto series = testkit::stored_lap(oval, spec);
      testkit::seed_lap_telemetry(c, series);
      if (number == 1) {
        for (const auto& [key, values] : series.channels) testkit::seed_session_channel(c, kSession, key);
      }
      spec.start_time_s += duration;
      ++number;
    }
  }
  const json shown = check(std::string("step=roles&session=") + kSession + "&roles=2:in_lap,1:racing", "lap-roles", "session");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  ASSERT_EQ(shown.value("steps", json::array()).size(), 3u) << shown.dump();
  const auto lap = [&](int step, int number) { return shown["steps"][step]["laps"][std::to_string(number)]; };

  // At first lap 2 is the best: no gap of its own, the others' gaps against it; the out lap has none.
  EXPECT_TRUE(lap(0, 2)["best"].get<bool>()) << shown.dump();
  EXPECT_EQ(lap(0, 2)["gap"], "") << shown.dump();
  EXPECT_THAT(lap(0, 3)["gap"].get<std::string>(), testing::StartsWith("+")) << shown.dump();
  EXPECT_EQ(lap(0, 1)["gap"], "") << shown.dump();
  EXPECT_EQ(lap(0, 1)["sectors"], json::array({"", "", ""})) << shown.dump();
  EXPECT_EQ(lap(0, 2)["bestSectors"], 3) << shown.dump();

  // Lap 2 made an in lap: lap 3 is the best now, with the quickest sectors, and lap 4's gap is
  // against it; lap 2 is no longer best and has no sectors.
  const json& in_lap = shown["steps"][1];
  EXPECT_EQ(in_lap["answer"], "Saved") << in_lap.dump();
  EXPECT_FALSE(lap(1, 2)["best"].get<bool>()) << in_lap.dump();
  EXPECT_EQ(lap(1, 2)["bestSectors"], 0) << in_lap.dump();
  EXPECT_EQ(lap(1, 2)["sectors"], json::array({"", "", ""})) << in_lap.dump();
  EXPECT_TRUE(lap(1, 3)["best"].get<bool>()) << in_lap.dump();
  EXPECT_EQ(lap(1, 3)["bestSectors"], 3) << in_lap.dump();
  EXPECT_NE(lap(1, 4)["gap"], lap(0, 4)["gap"]) << in_lap.dump();
  EXPECT_NE(in_lap["theoreticalBest"], shown["steps"][0]["theoreticalBest"]) << in_lap.dump();
  EXPECT_NE(in_lap["racingLaps"], shown["steps"][0]["racingLaps"]) << in_lap.dump();
  // Lap 3 becoming best gains its badge in the room its time kept for it: neither its Role nor any
  // row below it, nor Lap figures, moves.
  for (const char* number : {"3", "4"}) EXPECT_EQ(lap(1, std::stoi(number))["place"], lap(0, std::stoi(number))["place"]) << in_lap.dump();
  EXPECT_EQ(in_lap["figuresTop"], shown["steps"][0]["figuresTop"]) << in_lap.dump();

  // The out lap made a racing lap gets its gap and its sector times.
  const json& racing = shown["steps"][2];
  EXPECT_EQ(racing["answer"], "Saved") << racing.dump();
  EXPECT_THAT(lap(2, 1)["gap"].get<std::string>(), testing::StartsWith("+")) << racing.dump();
  const json sectors = lap(2, 1)["sectors"];
  EXPECT_EQ(sectors.size(), 3u) << racing.dump();
  for (const auto& sector : sectors) EXPECT_NE(sector, "") << racing.dump();
  EXPECT_TRUE(lap(2, 3)["best"].get<bool>()) << racing.dump();
  EXPECT_EQ(racing["notices"], json::array()) << racing.dump();
  EXPECT_EQ(e2e::column(database(), "SELECT lap_number || ' ' || lap_type FROM laps ORDER BY lap_number"),
            (std::vector<std::string>{"1 racing", "2 in_lap", "3 racing", "4 racing"}));
}

// Every Save of the session's form sends one edit for each press a hand makes, however the press
// comes: a double click with its clicks 90 ms or 300 ms apart (the answer comes sooner than either),
// or Enter twice; a Save of the value the session holds sends none. The journal holds one edit per
// press.
TEST_F(SessionPages, EachSaveOfTheFormSendsOneEditPerPressAndNoneForTheValueHeld) {
  fs::create_directories(database().parent_path());
  {
    testkit::Connection c = testkit::new_library(database());
    for (const char* track : {kTrack, "00000000-0000-4000-8000-0000000000a2", "00000000-0000-4000-8000-0000000000a3"}) {
      testkit::seed_track(c, track, {{"name", std::string("Track ") + track[35]}});
    }
    // Held for review, so that the sign-in's pass does not try to upload a session that has no file
    // (its failure would be a notice of its own, unrelated to the saves).
    testkit::seed_session(c, kSession, {{"track_id", kTrack}, {"sync_state", "needs_review"}});
  }
  const json shown = check(std::string("step=saves&session=") + kSession + "&base=" + e2e::query_value(cloud.base_url()) +
                               "&email=ana%40example.com&password=" + e2e::query_value("s3cret pass"),
                           "session-saves", "session");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  const json each = json::array({"Saved", "Saved", "Saved", "Nothing to save: the session holds this already"});
  for (const char* field : {"edit-label", "edit-pilot", "edit-class", "edit-type", "edit-track", "edit-driver", "edit-kart",
                            "edit-weather"}) {
    EXPECT_EQ(shown["saves"][field], each) << field << ": " << shown.dump();
  }
  EXPECT_EQ(shown["notices"], json::array()) << shown.dump();
  // The Driver field finds a driver by a part of the list as it is typed, never the whole roster.
  EXPECT_GT(shown["driverReads"].get<int>(), 0) << shown.dump();
  EXPECT_EQ(shown["wholeRosterReads"], json::array()) << shown.dump();
  // The class, the type and the conditions are cleared with "\u2014" like any other choice.
  EXPECT_EQ(shown["clears"], json({{"edit-class", "Saved"}, {"edit-type", "Saved"}, {"edit-weather", "Saved"}}))
      << shown.dump();
  // Each Save keeps its journal edit, the pilot's too, so that the cloud hears of every one; each
  // clear is an edit to no value.
  EXPECT_EQ(e2e::column(database(), "SELECT group_name || ' ' || count(*) FROM sync_journal WHERE record_type = 'session' "
                                    "GROUP BY group_name ORDER BY group_name"),
            (std::vector<std::string>{"class 4", "driver 3", "kart_profile 3", "label 3", "pilot 3", "session_type 4",
                                      "track 3", "weather 4"}))
      << testing::PrintToString(e2e::column(database(), "SELECT group_name || '=' || value FROM sync_journal"));
  EXPECT_EQ(e2e::column(database(), "SELECT group_name FROM sync_journal j WHERE value = 'null' AND seq = (SELECT "
                                    "max(seq) FROM sync_journal WHERE group_name = j.group_name) ORDER BY group_name"),
            (std::vector<std::string>{"class", "session_type", "weather"}));
  EXPECT_EQ(e2e::column(database(), "SELECT pilot || ' ' || pilot_source || ' ' || (class IS NULL) || ' ' || "
                                    "(weather IS NULL) FROM sessions"),
            std::vector<std::string>{"Cai manual 1 1"});
}

// A session recorded at 100 Hz, all four of its laps on the chart: the first chart comes from a read
// of a part of its rows and the full detail then takes its place, the same laps drawn with more points
// and every control of the panel where it was. The comparison the page links to draws the chart's
// channel from a read of that channel alone, and its menu then offers every channel the laps have in
// common.
TEST_F(SessionPages, TheFirstChartIsThinnedThenFullAndTheComparisonReadsItsChannelAlone) {
  const testkit::TrackOutline oval = testkit::TrackOutline::oval({45.46, 10.48}, 120.0, 25.0);
  fs::create_directories(database().parent_path());
  {
    testkit::Connection c = testkit::new_library(database());
    seed_oval_track(c, oval);
    testkit::StoredLapSpec spec;
    spec.rate_hz = 100.0;
    spec.channels = 3;
    testkit::seed_driven_session(c, kSession, oval, kLaps, spec, 1, {{"track_id", kTrack}, {"metadata", R"({"sample_rate":100})"}});
  }
  const json shown = check(std::string("step=detail&session=") + kSession + "&laps=1,2,3,4", "chart-detail", "session");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  const json& drawings = shown["drawings"];
  ASSERT_EQ(drawings.size(), 2u) << shown.dump();
  EXPECT_EQ(drawings[0]["detail"], "part") << shown.dump();
  EXPECT_EQ(drawings[1]["detail"], "full") << shown.dump();
  EXPECT_EQ(shown["detailUntilPointer"], "part") << "the full detail was read before the pointer came to the chart";
  for (const json& drawn : drawings) EXPECT_EQ(drawn["series"], kLaps) << drawn.dump();
  EXPECT_GT(drawings[0]["points"].get<int>(), 0) << shown.dump();
  EXPECT_GT(drawings[1]["points"].get<int>(), drawings[0]["points"].get<int>()) << shown.dump();
  EXPECT_FALSE(drawings[0]["boxes"].empty()) << shown.dump();
  EXPECT_EQ(drawings[1]["boxes"], drawings[0]["boxes"]) << "the full detail moved the panel";

  // The comparison opens on the channel the session's chart shows, read alone; the menu lists the
  // laps' common channels as the comparison of all of them answers them.
  const json& compared = shown["compare"];
  EXPECT_EQ(shown["linkChannel"], shown["chartChannel"]) << shown.dump();
  EXPECT_EQ(compared["channel"], shown["chartChannel"]) << compared.dump();
  EXPECT_EQ(compared["series"], kLaps) << compared.dump();
  EXPECT_GE(compared["common"].size(), 3u) << compared.dump();
  EXPECT_THAT(compared["menu"], testing::UnorderedElementsAreArray(compared["common"])) << compared.dump();
  EXPECT_EQ(shown["notices"], json::array()) << shown.dump();
}

}  // namespace
}  // namespace session_screen
