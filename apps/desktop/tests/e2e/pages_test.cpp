// The front end's pages in the real window: the test's driver page (checks/app-check.html) opens
// the program's own pages in a frame, uses them as a person would and reports what they showed;
// each start of the program leaves a screenshot of one page in the output folder.
//
// Pages whose local API routes are not answered on this computer yet must show the back end's
// sentence; once a route answers, the same checks hold the page to what it then shows.

#include "driver_page.hpp"
#include "library/import/import.hpp"
#include "testkit/desktop_session.hpp"
#include "testkit/fake_cloud.hpp"
#include "testkit/import_files.hpp"
#include "testkit/journal_cloud.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/source_paths.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::Contains;

constexpr std::string_view kNotHere = "Not available on this computer";

using e2e::column;
using e2e::execute;

class Pages : public e2e::DriverPageTest {};

TEST_F(Pages, ImportThroughTheImportButtonThenEveryPage) {
  const fs::path sample = testkit::shared_dir() / "testdata" / "aim-csv" / "quoted_export_head.csv";
  ASSERT_TRUE(fs::exists(sample)) << "missing test file " << sample;
  // Import: the picker answers the sample, which is imported, then found again as a duplicate.
  std::ofstream(folders_.probe / "picks.txt") << sample.string() << "\n";
  const json imported = check("step=import&rounds=2", "library");
  ASSERT_EQ(imported.value("rounds", json::array()).size(), 2u) << imported.dump();
  const json& first = imported["rounds"][0];
  // The picked path may be written through a symbolic link (the shared folder can be one).
  ASSERT_EQ(first["picked"].size(), 1u) << first.dump();
  EXPECT_EQ(fs::canonical(first["picked"][0].get<std::string>()), fs::canonical(sample));
  EXPECT_EQ(first["status"], "1 imported, 0 already in the library, 0 failed");
  EXPECT_EQ(imported["rounds"][1]["status"], "0 imported, 1 already in the library, 0 failed");
  EXPECT_EQ(imported["list"]["figures"]["sessions"], "1");

  // A file that is no logger file fails with the import's sentence.
  const fs::path broken = folders_.root / "broken.xrk";
  std::ofstream(broken) << "not a logger file";
  std::ofstream(folders_.probe / "picks.txt") << broken.string() << "\n";
  const json refused = check("step=import", "import-failure");
  ASSERT_EQ(refused.value("rounds", json::array()).size(), 1u) << refused.dump();
  EXPECT_EQ(refused["rounds"][0]["status"], "0 imported, 0 already in the library, 1 failed");
  ASSERT_EQ(refused["rounds"][0]["failures"].size(), 1u);
  EXPECT_FALSE(refused["rounds"][0]["failures"][0].get<std::string>().empty());

  const auto sessions = column(database(), "SELECT id FROM sessions WHERE deleted_at IS NULL");
  ASSERT_EQ(sessions.size(), 1u);
  const std::string sample_id = sessions.front();
  const auto list = imported["list"];
  if (list["state"] == "refused") {
    EXPECT_EQ(list["notices"], json::array({kNotHere}));
  } else {
    EXPECT_THAT(list["sessions"].get<std::vector<std::string>>(), Contains(sample_id));
  }

  // The sample holds one lap; a session of four laps for the session and comparison pages.
  const fs::path four_laps = folders_.root / "four-laps.csv";
  std::ofstream(four_laps) << testkit::lap_generic_csv(45.0, 10.0, 4, 40.0);
  std::ofstream(folders_.probe / "picks.txt") << four_laps.string() << "\n";
  const json added = check("step=import", "library-two-sessions");
  ASSERT_EQ(added.value("rounds", json::array()).size(), 1u) << added.dump();
  EXPECT_EQ(added["rounds"][0]["status"], "1 imported, 0 already in the library, 0 failed");
  const auto ids = column(database(), "SELECT id FROM sessions WHERE id <> '" + sample_id + "'");
  ASSERT_EQ(ids.size(), 1u);
  const std::string id = ids.front();

  // The session: its laps with one best lap, and a channel plotted for two laps; the label is saved.
  const auto laps = column(database(), "SELECT lap_number FROM laps WHERE session_id = '" + id + "' ORDER BY lap_number");
  ASSERT_GE(laps.size(), 2u);
  const std::string session_page = "#/session/" + id + "?laps=" + laps[0] + "," + laps[1];
  const json shown =
      page(session_page, "session", "&label=Morning%20heat&setup=front_sprocket:12,notes:Dry%20track&type=heat&show=laps");
  const bool detail_answered = shown["title"] != "Session";
  if (!detail_answered) {
    EXPECT_EQ(shown["notices"], json::array({kNotHere})) << shown.dump();
  } else {
    EXPECT_EQ(shown["laps"], static_cast<int>(laps.size()));
    EXPECT_EQ(shown["bestLaps"].size(), 1u) << shown.dump();
    if (!shown["telemetry"].is_null()) {
      // Every ticked lap is drawn, the out lap included.
      EXPECT_EQ(shown["telemetry"]["series"], 2);
      EXPECT_EQ(shown["telemetry"]["drawnSeries"], 2) << shown.dump();
    }
    EXPECT_TRUE(shown["labelAnswer"] == "Saved" || shown["labelAnswer"] == "Editing is not available on this computer yet.")
        << shown.dump();
    // The setup entered through the setup panel's form is shown in its place.
    EXPECT_EQ(shown["setupAnswer"], "Saved") << shown.dump();
    EXPECT_EQ(shown["setup"], (json{{"Front sprocket", "12"}, {"Notes", "Dry track"}})) << shown.dump();
    // Every channel the file holds is offered for the chart under its column's name with its unit,
    // the generic CSV's rpm column among them.
    EXPECT_EQ(shown["channels"], json::array({"speed (km/h)", "rpm"})) << shown.dump();
    // A saved type shows in the facts at once, and the edit panel below them stays where it was.
    // A file without a duration of its own lasts its laps together.
    const json type_saved = shown.value("typeSaved", json::object());
    const json facts = shown.value("sessionFacts", json::object());
    const std::string type_answer = type_saved.value("answer", "");
    EXPECT_TRUE(type_answer == "Saved" || type_answer == "Editing is not available on this computer yet.") << shown.dump();
    if (type_answer == "Saved") {
      EXPECT_EQ(facts.value("Type", ""), "Heat") << shown.dump();
    }
    EXPECT_EQ(type_saved.value("moved", -1.0), 0.0) << shown.dump();
    // The generic CSV gives no date: the day of the import it is stored under is not shown as its date.
    EXPECT_EQ(facts.value("Date", ""), "date unknown") << shown.dump();
    EXPECT_EQ(facts.value("Duration", ""), "2:40") << shown.dump();
  }

  // Opened without a choice, the chart shows the best valid lap and speed; a turn of the wheel zooms
  // it in, and the cursor shows the instant on the chart and the track.
  if (detail_answered && !shown["telemetry"].is_null()) {
    const auto best = column(database(), "SELECT lap_number FROM laps WHERE session_id = '" + id +
                                             "' AND is_best_lap = 1 AND lap_type = 'racing'");
    ASSERT_EQ(best.size(), 1u);
    const json opened = page("#/session/" + id, "session-opening", "&point=1&show=telemetry");
    EXPECT_EQ(opened["plottedLaps"], json::array({best[0]})) << opened.dump();
    EXPECT_EQ(opened["chosenChannels"], json::array({"speed (km/h)"})) << opened.dump();
    EXPECT_EQ(opened["channelGroups"], json::array({"Speeds", "Engine"})) << opened.dump();
    ASSERT_EQ(opened["telemetryCharts"].size(), 1u) << opened.dump();
    EXPECT_EQ(opened["telemetryCharts"][0]["label"], "speed (km/h) over time") << opened.dump();
    EXPECT_EQ(opened["telemetryCharts"][0]["drawnSeries"], 1);
    const json& pointed = opened["pointed"];
    ASSERT_EQ(pointed["charts"].size(), 1u) << opened.dump();
    const json& range = pointed["charts"][0]["range"];
    EXPECT_GT(range[0].get<double>(), 0.0) << "zoomed in around the middle: " << range;
    EXPECT_THAT(pointed["charts"][0]["readout"].get<std::string>(), testing::HasSubstr("Lap " + best[0] + " "));
    EXPECT_EQ(pointed["trackMarked"], "true") << opened.dump();
  }

  // A logger's export of some thirty channels: they come in every group, and the chart opens on the
  // sample's one lap and on the GPS speed, its axis titled with the unit.
  if (detail_answered && !shown["telemetry"].is_null()) {
    const auto only = column(database(), "SELECT lap_number FROM laps WHERE session_id = '" + sample_id + "'");
    const json opened = page("#/session/" + sample_id, "session-many-channels", "&show=telemetry");
    EXPECT_EQ(opened["plottedLaps"], json(only)) << opened.dump();
    EXPECT_EQ(opened["chosenChannels"], json::array({"GPS Speed (km/h)"})) << opened.dump();
    EXPECT_EQ(opened["channelGroups"],
              json::array({"Speeds", "Engine", "Accelerations", "Temperatures", "Pressures", "GPS", "Other"}))
        << opened.dump();
    ASSERT_EQ(opened["telemetryCharts"].size(), 1u) << opened.dump();
    EXPECT_EQ(opened["telemetryCharts"][0]["label"], "GPS Speed (km/h) over time") << opened.dump();
  }

  // After a restart the session shows the label and the setup it kept; the page shows the setup
  // screenshot.
  const json again = page(session_page, "session-telemetry", "&show=telemetry");
  EXPECT_EQ(again["setup"], shown["setup"]) << again.dump();
  page(session_page, "session-setup", "&show=setup");
  // A session opened from a scrolled library opens at its top; back in the library, the list is
  // where it was left.
  const json back = page("#/library", "library-after-session", "&back=1");
  const json returned = back.value("back", json::object());
  EXPECT_GT(returned.value("scrolled", 0.0), 0.0) << back.dump();
  EXPECT_EQ(returned.value("sessionOpened", -1.0), 0.0) << back.dump();
  EXPECT_EQ(returned.value("opened", -1.0), returned.value("scrolled", 0.0)) << back.dump();
  if (shown["labelAnswer"] == "Saved") {
    EXPECT_EQ(column(database(), "SELECT coalesce(label, 'none') FROM sessions WHERE id = '" + id + "'"),
              std::vector<std::string>{"Morning heat"});
    EXPECT_EQ(again["title"], "Morning heat");
  }

  // The comparison of the first two laps; laps are compared on a track, so the session gets one.
  execute(
      database(),
      "INSERT INTO tracks (id, name, lat, lon) VALUES ('00000000-0000-4000-8000-0000000000c1', "
      "'Test Circuit', 45.0, 10.0); UPDATE sessions SET track_id = '00000000-0000-4000-8000-0000000000c1' "
      "WHERE id = '" +
          id + "'");
  const auto lap_ids = column(database(), "SELECT id FROM laps WHERE session_id = '" + id + "' ORDER BY lap_number");
  const json compared = page("#/compare?laps=" + lap_ids[0] + "," + lap_ids[1] + "&reference=" + lap_ids[0], "compare");
  EXPECT_EQ(compared["page"], "compare");
  if (compared["delta"].is_null()) {
    EXPECT_THAT(compared["notices"].get<std::vector<std::string>>(), Contains(kNotHere)) << compared.dump();
  } else {
    EXPECT_EQ(compared["delta"]["series"], 1);
  }

  // People of an empty roster, the track-day log, the devices and the trash.
  const json people = page("#/people", "people");
  EXPECT_EQ(people["empties"], json::array({"No drivers yet.", "No kart profiles yet."})) << people.dump();
  EXPECT_EQ(people["notices"], json::array());
  // A reading added from the track-day page: until an account is known the form says so before
  // anything is typed, its fields off; then the reading is stored and shown in the day's list.
  const json track_days = page("#/track-log?day=2025-12-16", "track-days", "&reading=21.5");
  EXPECT_EQ(track_days["title"], "Track days");
  EXPECT_EQ(track_days["readingAnswer"], "off: Sign in once on the Cloud screen to add readings on this computer.")
      << track_days.dump();
  execute(database(), "INSERT INTO settings (key, value) VALUES ('sync_scope', "
                      "'{\"base_url\":\"https://cloud.test/api/v1\",\"account_user_id\":\"u1\"}')");
  const json reading = page("#/track-log?day=2025-12-16", "track-day-reading", "&reading=21.5");
  EXPECT_EQ(reading["readingAnswer"], "Added") << reading.dump();
  EXPECT_EQ(reading["readings"], 1) << reading.dump();
  const json devices = page("#/devices", "devices");
  EXPECT_EQ(devices["title"], "Devices");
  EXPECT_EQ(devices["notices"], json::array());
  const json trash = page("#/trash", "trash");
  EXPECT_EQ(trash["title"], "Trash");
  for (const json& shown_page : {track_days, trash}) {
    for (const auto& notice : shown_page["notices"]) EXPECT_EQ(notice, kNotHere) << shown_page.dump();
  }
}

// The file chooser is left open a while before the import (the picker's command answers only when
// the chooser closes, long after the page asked), then the imported session's page is opened again
// and again: the window stays, and every visit shows the session.
TEST_F(Pages, ALateAnswerThenTheSessionPageOpenedAgainAndAgain) {
  const fs::path file = folders_.root / "four-laps.csv";
  std::ofstream(file) << testkit::lap_generic_csv(45.0, 10.0, 4, 40.0);
  std::ofstream(folders_.probe / "picks.txt") << file.string() << "\n";
  // Longer than the web view keeps the script context of an idle message handler.
  std::ofstream(folders_.probe / "picker-open-ms.txt") << 15000;
  const json result = check("step=import&sessionVisits=10", "session-after-late-answer");
  ASSERT_EQ(result.value("rounds", json::array()).size(), 1u) << result.dump();
  EXPECT_EQ(result["rounds"][0]["status"], "1 imported, 0 already in the library, 0 failed");
  ASSERT_EQ(result["visits"].size(), 10u) << result.dump();
  for (const auto& title : result["visits"]) EXPECT_NE(title, "Session") << result.dump();
}

// A lap time as the pages write it: 62345 ms is "1:02.345", 9500 ms is "9.500".
std::string lap_time_text(long ms) {
  char text[32];
  if (ms >= 60000) std::snprintf(text, sizeof text, "%ld:%02ld.%03ld", ms / 60000, ms / 1000 % 60, ms % 1000);
  else std::snprintf(text, sizeof text, "%ld.%03ld", ms / 1000, ms % 1000);
  return text;
}

// The tracks page: first it says how a session without a track gets one; once the session is on a
// track, it shows the track's facts and map, and a gate added on it is still there after a restart.
TEST_F(Pages, TracksPageShowsTheTrackAndKeepsAGate) {
  const fs::path file = folders_.root / "four-laps.csv";
  std::ofstream(file) << testkit::lap_generic_csv(45.0, 10.0, 4, 40.0);
  std::ofstream(folders_.probe / "picks.txt") << file.string() << "\n";
  const json imported = check("step=import", "tracks-import");
  ASSERT_EQ(imported.value("rounds", json::array()).size(), 1u) << imported.dump();
  const auto sessions = column(database(), "SELECT id FROM sessions WHERE deleted_at IS NULL");
  ASSERT_EQ(sessions.size(), 1u);

  const json none = page("#/tracks", "tracks-without-a-track");
  EXPECT_EQ(none["title"], "Tracks");
  EXPECT_THAT(none["empties"].get<std::vector<std::string>>(), Contains("No session in the library is on a track yet."));
  EXPECT_THAT(none["notices"].get<std::vector<std::string>>(),
              Contains("1 session without a track. A session gets its track on import when its GPS laps match a "
                       "track the library knows or one of your account\u2019s tracks (signed in on the Cloud screen). "
                       "Sessions without one can be given a known track on the Library screen: choose them, then give "
                       "them a Track."))
      << none.dump();

  EXPECT_THAT(none["trackList"].get<std::string>(), testing::Not(testing::HasSubstr("null"))) << none.dump();

  // The laps run round a circle of 150 m that starts at 45 N 10 E heading east.
  const std::string track = "00000000-0000-4000-8000-0000000000c2";
  execute(database(),
          "INSERT INTO tracks (id, name, city, country, lat, lon, start_finish_lat, start_finish_lon, "
          "start_finish_heading_deg, start_finish_width_m, corners) VALUES ('" + track +
              "', 'Circle Kart', 'Lakeside', 'Italy', 45.00135, 10.0, 45.0, 10.0, 90.0, 12.0, "
              "'[{\"corner_number\":1,\"name\":\"Last bend\",\"gps_lat\":45.00135,\"gps_lon\":9.9981}]'); "
              "UPDATE sessions SET track_id = '" + track + "'");
  const auto best = column(database(), "SELECT MIN(lap_time_ms) FROM laps WHERE lap_type = 'racing' AND is_valid = 1 "
                                       "AND lap_time_ms > 0");
  ASSERT_EQ(best.size(), 1u);

  const json shown = page("#/tracks/" + track, "tracks", "&gate=Back straight");
  EXPECT_EQ(shown["gateAnswer"], "Saved") << shown.dump();
  EXPECT_EQ(shown["notices"], json::array()) << shown.dump();
  ASSERT_EQ(shown["tracks"].size(), 1u) << shown.dump();
  EXPECT_EQ(shown["tracks"][0], json::array({"Circle Kart", "Lakeside, Italy", "1", lap_time_text(std::stol(best[0])),
                                             column(database(), "SELECT session_date FROM sessions")[0]}));
  EXPECT_EQ(shown["facts"]["name"], "Circle Kart");
  EXPECT_EQ(shown["facts"]["start-finish"], "45.000000, 10.000000; heading 90 °, 12 m wide") << shown.dump();
  EXPECT_EQ(shown["facts"]["corners"], "1");
  EXPECT_EQ(shown["facts"]["map-lap"], "The fastest valid lap driven here");
  EXPECT_GT(shown["map"]["points"], 100) << shown.dump();
  EXPECT_EQ(shown["map"]["gates"], 1) << shown.dump();
  EXPECT_EQ(column(database(), "SELECT name || ' ' || track_id FROM gates"),
            std::vector<std::string>{"Back straight " + track});

  const json again = page("#/tracks/" + track, "tracks-after-restart", "&show=gates");
  EXPECT_EQ(again["gates"], json::array({"Back straight"})) << again.dump();
  EXPECT_EQ(again["map"]["gates"], 1);
  EXPECT_THAT(again["trackList"].get<std::string>(), testing::Not(testing::HasSubstr("null"))) << again.dump();
}

// Every answer of the back end is let go once the page has it: the list of sessions asked for again
// and again leaves the program's own memory where it stood.
TEST_F(Pages, TheProgramKeepsNothingOfTheAnswersItGaveThePage) {
  fs::create_directories(database().parent_path());
  {
    auto library = testkit::new_library(database());
    testkit::run_sql(library, "BEGIN");
    for (int i = 0; i < 3000; ++i) {
      char id[40];
      std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
      testkit::seed_session(library, id, {{"pilot", "A pilot with a long name, number " + std::to_string(i)}});
    }
    testkit::run_sql(library, "COMMIT");
  }
  // Memory given back is used again at once, so that what the program holds is what it kept.
  environment_["ASAN_OPTIONS"] = "detect_leaks=0:quarantine_size_mb=0";
  watch_memory_ = true;
  const json asked = check("step=answers&times=60", "answers-let-go");
  ASSERT_FALSE(asked.contains("error")) << asked.dump();
  const double answer_mb = asked.value("length", 0.0) / 1e6;
  ASSERT_GT(answer_mb, 0.5) << asked.dump();
  const auto program_at = [&](double at) {
    double mb = 0;
    for (const auto& sample : samples_) {
      if (sample.at > at) break;
      mb = sample.program_anon;
    }
    return mb;
  };
  const double kept = program_at(asked.value("ended", 0.0)) - program_at(asked.value("began", 0.0));
  EXPECT_LT(kept, 30.0) << "the program kept " << kept << " MB over 60 answers of " << answer_mb << " MB";
}

// A library of four sessions from files of four kinds, on two tracks and with two drivers: the
// dashboard shows its figures, latest sessions and tracks; the settings page shows the library's
// facts, and a track map's rotation saved there is shown again after a restart.
TEST_F(Pages, DashboardAndSettingsOfASeededLibrary) {
  fs::create_directories(database().parent_path());
  std::vector<std::string> ids;
  {
    auto library = testkit::new_library(database());
    namespace import = corvale_core::library::import;
    const std::vector<std::pair<std::string, testkit::Bytes>> files = {
        {"run.xrk", testkit::lap_xrk({.laps = 5, .lap_times_s = {44.0, 42.5, 41.2, 41.8, 43.0}})},
        {"pair.zip", testkit::drk_rrk_zip(45.0, 10.0, 4, 45.0)},
        {"laps.csv", [] {
           const std::string text = testkit::lap_generic_csv(45.0, 10.0, 4, 44.0);
           return testkit::Bytes(text.begin(), text.end());
         }()},
        {"alfano.zip", testkit::lap_alfano_zip(45.0, 10.0, 4, 46.0)},
    };
    for (const auto& [name, bytes] : files) {
      auto imported = import::import_session_file(library, bytes, import::hash_file_sha256_hex(bytes),
                                                  {name, folders_.data / name});
      ASSERT_TRUE(imported.has_value()) << name << ": " << import::to_string(imported.error());
      ids.push_back(corvale_core::to_string(imported->session_id));
    }
  }
  const auto in = [&](std::initializer_list<std::size_t> which) {
    std::string list;
    for (std::size_t i : which) list += (list.empty() ? "'" : ",'") + ids[i] + "'";
    return "(" + list + ")";
  };
  execute(database(),
          "INSERT INTO tracks (id, name, lat, lon) VALUES ('00000000-0000-4000-8000-0000000000d1', 'North Loop', 45.0, 10.0),"
          " ('00000000-0000-4000-8000-0000000000d2', 'South Loop', 45.1, 10.1);"
          " UPDATE sessions SET track_id = '00000000-0000-4000-8000-0000000000d1' WHERE id IN " + in({0, 1, 2}) + ";"
          " UPDATE sessions SET track_id = '00000000-0000-4000-8000-0000000000d2' WHERE id IN " + in({3}) + ";"
          " UPDATE sessions SET pilot = 'Ada' WHERE id IN " + in({0, 1}) + ";"
          " UPDATE sessions SET pilot = 'Ben' WHERE id IN " + in({2}) + ";"
          " UPDATE sessions SET pilot = NULL WHERE id IN " + in({3}) + ";"
          " UPDATE sessions SET weather = 'dry' WHERE id IN " + in({0}));

  // Far from UTC, so that a start shown in this computer's time reads otherwise than the file's own.
  environment_["TZ"] = "Pacific/Kiritimati";
  const json dashboard = page("#/dashboard", "dashboard");
  environment_.erase("TZ");
  EXPECT_EQ(dashboard["title"], "Dashboard");
  EXPECT_EQ(dashboard["nullShown"], false);
  EXPECT_EQ(dashboard["figures"], (json{{"latest", "4"}, {"tracks", "2"}, {"drivers", "2"}, {"best-lap", "41.200"},
                                        {"missing-driver", "4"}, {"missing-weather", "3"}}))
      << dashboard.dump();
  EXPECT_EQ(dashboard["dashboardTracks"], (json{{"North Loop", "3"}, {"South Loop", "1"}})) << dashboard.dump();
  ASSERT_EQ(dashboard["latest"].size(), 4u) << dashboard.dump();
  EXPECT_EQ(dashboard["latest"][ids[0]], "41.200") << dashboard.dump();
  for (const auto& [id, best] : dashboard["latest"].items()) EXPECT_FALSE(best.get<std::string>().empty()) << id;
  // The session whose file gave no date has no start of its own: it comes after those with one.
  ASSERT_EQ(dashboard["latestOrder"].size(), 4u) << dashboard.dump();
  EXPECT_EQ(dashboard["latestOrder"][3], ids[2]) << dashboard.dump();
  EXPECT_EQ(dashboard["latestWhen"][ids[2]], "date unknown") << dashboard.dump();
  // A driver's last time on track reads as the latest sessions show that session's start.
  EXPECT_EQ(dashboard["lastOnTrack"]["Ben"], dashboard["latestWhen"][ids[2]]) << dashboard.dump();
  EXPECT_THAT((std::vector<json>{dashboard["latestWhen"][ids[0]], dashboard["latestWhen"][ids[1]]}),
              Contains(dashboard["lastOnTrack"]["Ada"]))
      << dashboard.dump();

  const json settings = page("#/settings", "settings", "&rotation=90");
  EXPECT_EQ(settings["title"], "Settings");
  EXPECT_EQ(settings["nullShown"], false);
  EXPECT_EQ(settings["notices"], json::array()) << settings.dump();
  EXPECT_EQ(settings["facts"]["sessions"], "4") << settings.dump();
  EXPECT_EQ(settings["facts"]["database"], database().string()) << settings.dump();
  EXPECT_FALSE(settings["facts"].value("core", "").empty()) << settings.dump();
  EXPECT_FALSE(settings["facts"].value("version", "").empty()) << settings.dump();
  EXPECT_EQ(settings["rotationAnswer"], "Saved") << settings.dump();
  ASSERT_EQ(settings["rotations"].size(), 2u) << settings.dump();
  const std::string turned = settings["rotations"].begin().key();
  EXPECT_EQ(settings["rotations"][turned], "90");

  // After a restart the rotation is read back from the library.
  const json again = page("#/settings", "settings-after-restart", "&show=track-views");
  EXPECT_EQ(again["rotations"][turned], "90") << again.dump();
  for (const auto& [track, rotation] : again["rotations"].items()) {
    if (track != turned) {
      EXPECT_EQ(rotation, "") << again.dump();
    }
  }
}

}  // namespace

namespace {

// Whether a driver was deleted is the library's own record of the driver. Signed in, a sync reads
// the cloud's driver list, which leaves out a driver made on this computer: the library stores it
// neither listed nor archived. On that start and after restarts, that driver is not "Deleted driver"
// on the library, the dashboard or its session page, stays in the Driver filter, and the session
// page's Driver choice reads the driver its facts name; a driver deleted on the People screen says
// so on all three.
TEST_F(Pages, ADriverTheCloudListLeavesOutIsNotADeletedDriver) {
  testkit::FakeCloud cloud;
  testkit::JournalCloud journal{cloud};
  e2e::answer_health_and_sign_in(cloud);
  cloud.on("GET", "/api/v1/drivers",
           testkit::FakeReply::json(200, R"([{"id":"cccccccc-0000-4000-8000-0000000000d3","name":"Kim Lee","first_name":"Kim","last_name":"Lee"}])"));
  cloud.on("GET", "/api/v1/kart-profiles", testkit::FakeReply::json(200, "[]"));
  const std::string lia_session = "00000000-0000-4000-8000-0000000000b1";
  const std::string cai_session = "00000000-0000-4000-8000-0000000000b2";
  const std::string lia = "00000000-0000-4000-8000-0000000000d1";
  fs::create_directories(database().parent_path());
  {
    auto library = testkit::new_library(database());
    const auto driver = [&](const std::string& id, const char* name, int archived) {
      testkit::run_sql(library, "INSERT INTO drivers (id, cloud_id, base_url, account_user_id, name, first_name, listed, "
                                "archived) VALUES ('" + id + "', 'cccccccc-0000-4000-8000-0000000000" + id.substr(34) + "', '" + cloud.base_url() +
                                "', 'u1', '" + name + "', '" + name + "', 1, " + std::to_string(archived) + ")");
    };
    driver(lia, "Lia Novak", 0);                                    // made here, and in the cloud
    driver("00000000-0000-4000-8000-0000000000d2", "Cai Soto", 1);  // deleted on the People screen
    driver("00000000-0000-4000-8000-0000000000d3", "Kim Lee", 0);
    testkit::seed_session(library, lia_session, {{"driver_id", lia}});
    testkit::seed_session(library, cai_session, {{"driver_id", "00000000-0000-4000-8000-0000000000d2"}});
    testkit::seed_session(library, "00000000-0000-4000-8000-0000000000b3",
                          {{"driver_id", "00000000-0000-4000-8000-0000000000d3"}});
  }
  const std::string sign_in = "&base=" + e2e::query_value(cloud.base_url()) + "&email=ana%40example.com&password=" +
                              e2e::query_value("s3cret pass");

  const json library = page("#/library", "library-drivers", "&drivers=1&sync=1" + sign_in);
  EXPECT_EQ(library["signedIn"], "signed_in") << library.dump();
  EXPECT_EQ(library["synced"], true) << library.dump();
  EXPECT_EQ(e2e::column(database(), "SELECT listed || archived FROM drivers WHERE id = '" + lia + "'"),
            std::vector<std::string>{"00"})
      << "the cloud's list leaves her out";
  EXPECT_EQ(library["deletedDrivers"], json::array({cai_session})) << library.dump();
  EXPECT_THAT(library["driverFilter"], Contains("Lia Novak")) << library.dump();
  EXPECT_THAT(library["driverFilter"], Contains("Kim Lee")) << library.dump();
  EXPECT_THAT(library["driverFilter"], testing::Not(Contains("Cai Soto"))) << library.dump();

  // The next starts, signed in from the keyring.
  const json dashboard = page("#/dashboard", "dashboard-drivers", "&drivers=1");
  EXPECT_EQ(dashboard["deletedDrivers"], json::array({cai_session})) << dashboard.dump();

  const json shown = page("#/session/" + lia_session, "session-driver-left-out", "&drivers=1");
  EXPECT_EQ(shown["sessionFacts"]["Driver"], "Lia Novak") << shown.dump();
  EXPECT_EQ(shown["driverChoice"], "Lia Novak") << shown.dump();
  EXPECT_EQ(shown["deletedDrivers"], json::array()) << shown.dump();

  const json cai = page("#/session/" + cai_session, "session-driver-deleted", "&drivers=1");
  EXPECT_EQ(cai["sessionFacts"]["Driver"], "Cai Soto Deleted driver") << cai.dump();
  EXPECT_EQ(cai["driverChoice"], "Cai Soto (Deleted driver)") << cai.dump();
}

}  // namespace
