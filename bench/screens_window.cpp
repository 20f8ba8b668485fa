// Every screen of the program at a team's scale, in the real window: a library of 50,000 sessions
// with a pilot each, 40 tracks, 50 drivers and camera recordings (with the chapter files on disk),
// and one car's session imported from its logger file, whose page and two laps the session and
// comparison screens show. The program (CORVALE_PROGRAM, else the "corvale" built beside this
// benchmark) is started afresh in a private desktop session (Xvfb) for each repetition; its pages
// are driven by checks/tour-check.js, which opens each of the fifteen screens from the one before,
// ten rounds in a row. Per screen, milliseconds and megabytes:
//   <screen>_min_ms, <screen>_median_ms, <screen>_max_ms  the click to the frame after the screen's
//                                   last change, once it has settled (target: within 300 ms);
//   <screen>_program_kept_mb, <screen>_web_kept_mb  what each process's own memory (RssAnon) grew
//                                   by over the screen's openings once each screen had been opened
//                                   once: the least it stood at as the last three had settled
//                                   against the least as the second to the fourth had (target: at
//                                   most 20 MB). A single reading also holds what the script engine
//                                   has not collected yet, 15-20 MB of the web process's level just
//                                   before a full collection; the least of three keeps what stays.
//                                   The first round makes what the screens keep for the rest of a
//                                   run (the library's kept values, the web view's media engine),
//                                   counted apart below;
//   <screen>_program_mb, <screen>_web_mb  how far each process's own memory stood above the screen
//                                   before, added up over the ten openings: for each, from where it
//                                   stood as the screen before had settled to where it stood as this
//                                   one had. A screen that needs more than the one before it adds
//                                   that much at each opening, and the screen after gives it back;
// first_round_program_mb, first_round_web_mb: how much each process's own memory grew over the
// first round, from before the first opening to the last opening of the round;
// program_per_round_mb, web_per_round_mb: how much each process's own memory grew with each round
// once the first had made what the screens keep: the least it stood at over a round's openings,
// from the second round to the last, by the rounds between (what a day of use adds up);
// and program_mb, web_mb: each process's own memory before the first opening; program_grown_mb,
// web_grown_mb: how much it grew over the whole tour. The library is made
// once in the folder named by CORVALE_BENCH_DATA (default: a fresh temporary folder, kept) and used
// again by later runs. Any script error the pages report fails the run.
//
// The library stands as a team's own use leaves it (argument "state"): 0 as seeded, with its 50
// drivers; 1 after "Make drivers from the pilots named in sessions" (a driver for each of the
// 50,000 pilots); 2 after a pass in which every session failed (its files on a drive not plugged
// in), kept as the pass keeps it; 3 signed in to a fake cloud while a pass pushes the 50,001
// drivers that state 1 made and pulls 50,000 that the cloud holds (every answer 20 ms late, as
// over a network): rounds from once the cloud has had the pass's first push until the pass has
// ended. The first round gives the counters above, and per screen <screen>_during_pass, 1 when the
// pass still ran as it settled; then per screen <screen>_push_max_ms, its slowest opening settled
// before the pass asked for its first feed page (the push), <screen>_pull_max_ms, its slowest begun
// after that and settled before the pass ended (the pull), and <screen>_pull_ms its first opening
// begun in the pull, with <screen>_during_pull 1 when the pass still ran as it settled; pass_s is
// how long the pass took from its first push and pull_s from its first feed page (0 when it
// outlasted the tour), pushes and feed_pages how many of each the cloud had. Each state's library is a copy of the seeded one, made once
// beside it (state 3's anew at each run, as state 1's under the fake cloud's address). The
// window fills a screen tall enough for every panel of the session page and the comparison
// (1600 x 4000), so that each is measured whole.
//
// BM_FirstOpening/state:0 and /state:1: each screen's first opening after a start, clicked the
// moment the Library's first rows show; a fresh start of the program per screen and per start
// (kFirstStarts), the click to the settled frame as above: <screen>_min_ms, <screen>_median_ms,
// and each process's own memory as the screen had settled (<screen>_program_mb, <screen>_web_mb,
// the least over the starts). CORVALE_FIRST_SCREENS=session,dashboard measures those screens alone.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/runtime/clock.hpp"
#include "base/time_text.hpp"
#include "cloud/state.hpp"
#include "library/clock_rule.hpp"
#include "library/connection.hpp"
#include "library/import/import.hpp"
#include "library/journal/backfill.hpp"
#include "library/journal/evidence.hpp"
#include "library/people.hpp"
#include "scope.hpp"
#include "sync/pass_result.hpp"
#include "testkit/cloud_sign_in.hpp"
#include "testkit/desktop_session.hpp"
#include "testkit/fake_cloud.hpp"
#include "testkit/journal_cloud.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/mp4_writer.hpp"
#include "testkit/probe_run.hpp"
#include "testkit/xrk_writer.hpp"

namespace {

namespace fs = std::filesystem;
namespace import = corvale_core::library::import;
using namespace std::chrono_literals;
using testkit::MemorySample;

constexpr std::int64_t kSessions = 50'000;
constexpr int kTracks = 40;
constexpr int kDrivers = 50;
constexpr int kRecordings = 200;
constexpr int kRounds = 10;
constexpr int kCloudDrivers = 50'000;
constexpr int kFirstStarts = 3;
constexpr std::string_view kIdentifier = "io.r7q.corvale.desktop";
constexpr std::string_view kBaseUrl = "https://cloud.test/api/v1";

fs::path program_path() {
  if (const char* given = std::getenv("CORVALE_PROGRAM")) return given;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "apps" / "desktop" / "corvale";
}

fs::path data_root() {
  if (const char* given = std::getenv("CORVALE_BENCH_DATA")) return fs::path(given) / "screens";
  return fs::temp_directory_path() / ("corvale-screens-" + std::to_string(::getpid()));
}

std::string numbered(std::string_view prefix, std::int64_t n) {
  std::string digits = std::to_string(n);
  return std::string(prefix) + std::string(12 - digits.size(), '0') + digits;
}

// The team: drivers of the account the library was last signed in to, each named as the pilot of
// a share of the sessions, and every other session naming a pilot of its own.
void seed_team(corvale_core::db::Connection& c) {
  // As a sign-in leaves it: the account signed in to, and the one last signed in to.
  if (!corvale_core::library::store_sync_scope(c, corvale_core::Scope{std::string(kBaseUrl), "u1"})) {
    throw std::runtime_error("the account was not stored");
  }
  for (int d = 0; d < kDrivers; ++d) {
    const std::string n = std::to_string(d);
    testkit::insert_row(c, "drivers",
                        {{"id", numbered("00000000-0000-4000-8000-", 0xd000 + d)}, {"base_url", kBaseUrl},
                         {"account_user_id", "u1"}, {"name", "Driver " + n}, {"first_name", "Driver"}, {"last_name", n},
                         {"listed", 1}});
  }
  testkit::run_sql(c, "UPDATE sessions SET pilot = 'Pilot ' || rowid, pilot_source = 'manual'");
  testkit::run_sql(c, "UPDATE sessions SET driver_id = '00000000-0000-4000-8000-' || printf('%012d', " +
                          std::to_string(0xd000) + " + rowid % " + std::to_string(kDrivers) + ") WHERE rowid % 10 = 0");
}

// Camera recordings as a card's import leaves them: a chapter file each in the library's video
// folder, each recording tied to one session, about the session's time.
void seed_recordings(corvale_core::db::Connection& c, const fs::path& folder) {
  testkit::run_sql(c, "BEGIN");
  for (int r = 0; r < kRecordings; ++r) {
    const std::string id = numbered("00000000-0000-4000-8000-", 0xe000 + r);
    const std::string session = numbered("5e55105e-0000-4000-8000-", static_cast<std::int64_t>(r) * (kSessions / kRecordings));
    const std::string start = testkit::query_text(c, "SELECT gps_start_utc FROM sessions WHERE id = '" + session + "'");
    const auto start_ms = corvale_core::parse_rfc3339_to_unix_ms(start);
    if (!start_ms) throw std::runtime_error("a seeded session's start does not read: " + start);
    const fs::path file = folder / "recordings" / id / "GX010001.MP4";
    fs::create_directories(file.parent_path());
    testkit::write_bytes(file, testkit::card_file_mp4({.creation = static_cast<std::uint64_t>(*start_ms / 1000 + 2'082'844'800),
                                                       .duration_ms = 600'000,
                                                       .payload_bytes = 4'096,
                                                       .fill = static_cast<std::uint8_t>(r % 250 + 1)}));
    const auto size = static_cast<std::int64_t>(fs::file_size(file));
    testkit::seed_recording(c, id,
                            {{"camera_model", "HERO8 Black"}, {"camera_serial", std::string(32, 'a' + r % 4)},
                             {"recorded_at", corvale_core::format_millis_rfc3339(*start_ms)}, {"duration_s", 600.0},
                             {"frame_rate", 59.94}, {"size_bytes", size}});
    testkit::insert_row(c, "recording_chapters",
                        {{"id", id + "-ch1"}, {"recording_id", id}, {"chapter_no", 1}, {"file_hash", "hash-" + id},
                         {"original_filename", file.filename().string()}, {"library_path", file.string()},
                         {"offset_s", 0.0}, {"duration_s", 600.0}, {"size_bytes", size}, {"on_disk", true}});
    testkit::insert_row(c, "alignments",
                        {{"id", id + "/" + session}, {"recording_id", id}, {"session_id", session},
                         {"anchors", R"([{"elapsed_s":0.0,"video_s":0.0},{"elapsed_s":60.0,"video_s":60.0}])"},
                         {"method", "gps"}, {"confirmed_at", corvale_core::format_millis_rfc3339(*start_ms)}});
  }
  testkit::run_sql(c, "COMMIT");
}

// The car's two-lap session imported from its logger file, put on the first track: its id and the
// ids of its two laps.
struct CarSession {
  std::string id;
  std::string laps;
};

CarSession import_car(corvale_core::db::Connection& connection, const fs::path& folder) {
  const testkit::Bytes bytes = testkit::xrk_car_two_lap_session();
  auto imported = import::import_session_file(connection, bytes, import::hash_file_sha256_hex(bytes),
                                              {"car.xrk", folder / "sessions" / "car.xrk"});
  if (!imported) throw std::runtime_error(import::to_string(imported.error()));
  const std::string id = corvale_core::to_string(imported->session_id);
  testkit::run_sql(connection, "UPDATE sessions SET track_id = '7ac07ac0-0000-4000-8000-000000000000' WHERE id = '" + id + "'");
  return {id, testkit::query_text(connection, "SELECT group_concat(id, ',') FROM (SELECT id FROM laps WHERE session_id = '" +
                                                  id + "' ORDER BY lap_number)")};
}

// The library's data folder, made on first use, and the car session's ids (kept beside it).
struct Library {
  fs::path root;
  CarSession car;
};

Library team_library() {
  const fs::path root = data_root();
  const fs::path folder = root / kIdentifier;
  const fs::path library = folder / "library.sqlite";
  const fs::path seeded = root / "seeded.json";
  if (fs::exists(seeded)) {
    const auto kept = nlohmann::json::parse(testkit::read_text(seeded));
    return {root, {kept.at("session"), kept.at("laps")}};
  }
  (void)corvale_core::log::configure({.default_level = corvale_core::log::Level::off, .to_stdout = false});
  fs::remove_all(root);
  fs::create_directories(folder);
  testkit::seed_library_file(library, [&](corvale_core::db::Connection& c) {
    testkit::seed_logged_sessions(c, {.sessions = kSessions, .tracks = kTracks, .laps = 5});
    seed_team(c);
    seed_recordings(c, folder);
  });
  auto connection = corvale_core::library::open_library(library);
  if (!connection) throw std::runtime_error(connection.error().to_string());
  const CarSession car = import_car(*connection, folder);
  testkit::run_sql(*connection, "ANALYZE");
  // The clock rule's one-time run, as the program's first start on the library does it: every
  // start measured here is a later one.
  if (auto run = corvale_core::library::run_clock_rule(*connection); !run) throw std::runtime_error(run.error().to_string());
  std::ofstream(seeded) << nlohmann::json{{"session", car.id}, {"laps", car.laps}}.dump();
  return {root, car};
}

// The drivers made from the pilots, as "Make drivers" makes them signed in to `scope`.
void make_drivers(const corvale_core::library::LibraryConnection& library, const corvale_core::Scope& scope) {
  const auto made = library.with([&](corvale_core::db::Connection& c) {
    namespace journal = corvale_core::library::journal;
    return journal::backfill_drivers_from_pilots(c, scope, journal::clock_evidence(*corvale_core::runtime::system_clock()));
  });
  if (!made) throw std::runtime_error("the drivers were not made from the pilots");
}

enum class LibraryState { seeded = 0, drivers_made = 1, pass_failed = 2, pass_running = 3 };

// The library as `state` leaves the seeded one: its folder beside the seeded one's, made once.
Library library_in(LibraryState state) {
  Library seeded = team_library();
  if (state == LibraryState::seeded) return seeded;
  const fs::path root = seeded.root.string() + (state == LibraryState::drivers_made ? "-drivers-made" : "-pass-failed");
  const fs::path library = root / kIdentifier / "library.sqlite";
  if (fs::exists(root / "seeded.json")) return {root, seeded.car};
  (void)corvale_core::log::configure({.default_level = corvale_core::log::Level::off, .to_stdout = false});
  fs::remove_all(root);
  fs::create_directories(library.parent_path());
  testkit::copy_library_file(seeded.root / kIdentifier / "library.sqlite", library);
  auto connection = corvale_core::library::open_library(library);
  if (!connection) throw std::runtime_error(connection.error().to_string());
  corvale_core::library::LibraryConnection shared(std::move(*connection));
  if (state == LibraryState::drivers_made) {
    make_drivers(shared, {std::string(kBaseUrl), "u1"});
  } else {
    // Every session's upload failed for one reason, as a pass leaves them and keeps the pass.
    corvale_desktop::answers::SyncPassResult pass;
    (void)shared.with([&](corvale_core::db::Connection& c) {
      testkit::run_sql(c, "UPDATE sessions SET sync_state = 'failed'");
      auto ids = c.prepare("SELECT id FROM sessions ORDER BY rowid");
      while (ids && ids->step().value_or(false)) {
        pass.results.push_back({std::string(ids->row().text(0).value_or("")), corvale_core::SyncState::failed, std::nullopt,
                                "could not read the session's file: No such file or directory"});
      }
    });
    corvale_desktop::cloud::CloudState cloud;
    const corvale_desktop::cloud::CloudSignIn sign_in{std::string(kBaseUrl), "team@example.com", "Team", "u1", "token",
                                                      std::nullopt};
    corvale_desktop::cloud::set_signed_in_state(cloud, sign_in, false);
    corvale_desktop::sync::record_sync_pass_end(shared, cloud, sign_in, pass, "2026-12-18T07:00:00.5Z");
  }
  std::ofstream(root / "seeded.json") << "{}";
  return {root, seeded.car};
}

// State 1's library as if the account it was last signed in to had been the one at `base_url` all
// along: a copy of the seeded one with its drivers under that address, and the drivers made from
// the pilots there. Made anew at each run beside the seeded one.
fs::path drivers_made_under(const Library& seeded, const std::string& base_url) {
  const fs::path root = seeded.root.string() + "-pass";
  const fs::path library = root / kIdentifier / "library.sqlite";
  fs::remove_all(root);
  fs::create_directories(library.parent_path());
  testkit::copy_library_file(seeded.root / kIdentifier / "library.sqlite", library);
  auto connection = corvale_core::library::open_library(library);
  if (!connection) throw std::runtime_error(connection.error().to_string());
  const std::string from = "'" + std::string(kBaseUrl) + "'";
  const std::string to = "'" + base_url + "'";
  testkit::run_sql(*connection, "UPDATE drivers SET base_url = " + to + " WHERE base_url = " + from);
  testkit::run_sql(*connection, "UPDATE settings SET value = replace(value, " + from + ", " + to + ") WHERE key IN ('sync_scope', 'sync_last_scope')");
  make_drivers(corvale_core::library::LibraryConnection(std::move(*connection)), {base_url, "u1"});
  return root;
}

// The account's cloud: it signs in, takes pushed edits and serves its change feed 500 records a
// page, and holds kCloudDrivers drivers made on another computer; every answer comes 20 ms late.
struct TeamCloud {
  testkit::FakeCloud cloud;
  testkit::JournalCloud journal{cloud, 500};

  TeamCloud() {
    testkit::answer_health_and_sign_in(cloud);
    for (int d = 0; d < kCloudDrivers; ++d) {
      journal.add_driver(numbered("c1d00000-0000-4000-8000-", d), "Team", std::to_string(d));
    }
    cloud.delay_every_route(20ms);
  }
};

// The wall instant (epoch ms) at which the cloud had the first request of a route, looked at every
// 20 ms from the start until then.
class FirstRequest {
 public:
  FirstRequest(const testkit::FakeCloud& cloud, std::string_view method, std::string_view path)
      : look_([this, &cloud, method, path](std::stop_token stop) {
          while (!stop.stop_requested()) {
            if (cloud.count_of(method, path) > 0) {
              at_ = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
              return;
            }
            std::this_thread::sleep_for(20ms);
          }
        }) {}

  // 0 while the cloud has had none.
  double at() {
    look_.request_stop();
    look_.join();
    return at_;
  }

 private:
  double at_ = 0;
  std::jthread look_;
};

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

// The least of each process's own memory over `samples`.
MemorySample least_of(std::span<const MemorySample> samples) {
  MemorySample least{0, 1e12, 1e12, 1e12, 1e12};
  for (const MemorySample& sample : samples) {
    least.program_anon = std::min(least.program_anon, sample.program_anon);
    least.web_anon = std::min(least.web_anon, sample.web_anon);
  }
  return least;
}

// The sample read last at or before `at`.
MemorySample sample_at(const std::vector<MemorySample>& samples, double at) {
  MemorySample found;
  for (const MemorySample& sample : samples) {
    if (sample.at > at) break;
    found = sample;
  }
  return found;
}

// The counters of one tour of `rounds` rounds (see the top of this file).
void report_tour(benchmark::State& state, const testkit::ProbeRun& run, int rounds) {
  const nlohmann::json& result = run.result;
  // Each opening: its screen, the click to its settled frame, and what each process's own memory
  // grew by from the opening before it settled to this one settled.
  const std::vector<MemorySample>& samples = run.samples;
  const MemorySample before = sample_at(samples, result.at("began").get<double>());
  std::map<std::string, std::vector<double>> times;
  std::map<std::string, std::pair<double, double>> grown;
  std::map<std::string, std::vector<MemorySample>> settled_by_screen;
  MemorySample last = before;
  const std::size_t per_round = std::max<std::size_t>(1, result.at("openings").size() / rounds);
  std::vector<MemorySample> in_turn;
  for (const auto& opening : result.at("openings")) {
    const std::string screen = opening.at("screen");
    const MemorySample settled = sample_at(samples, opening.at("settled_at").get<double>());
    times[screen].push_back(opening.at("ms").get<double>());
    grown[screen].first += settled.program_anon - last.program_anon;
    grown[screen].second += settled.web_anon - last.web_anon;
    settled_by_screen[screen].push_back(settled);
    in_turn.push_back(settled);
    if (in_turn.size() == per_round) {
      state.counters["first_round_program_mb"] = settled.program_anon - before.program_anon;
      state.counters["first_round_web_mb"] = settled.web_anon - before.web_anon;
    }
    last = settled;
  }
  // What the rounds after the first keep takes three rounds at least.
  if (rounds >= 3) {
    const std::span<const MemorySample> openings = in_turn;
    const MemorySample second_round = least_of(openings.subspan(per_round, per_round));
    const MemorySample last_round = least_of(openings.subspan((rounds - 1) * per_round));
    state.counters["program_per_round_mb"] = (last_round.program_anon - second_round.program_anon) / (rounds - 2);
    state.counters["web_per_round_mb"] = (last_round.web_anon - second_round.web_anon) / (rounds - 2);
  }
  state.counters["program_mb"] = before.program_anon;
  state.counters["web_mb"] = before.web_anon;
  state.counters["program_grown_mb"] = last.program_anon - before.program_anon;
  state.counters["web_grown_mb"] = last.web_anon - before.web_anon;
  for (const auto& [screen, ms] : times) {
    state.counters[screen + "_min_ms"] = *std::ranges::min_element(ms);
    state.counters[screen + "_median_ms"] = median(ms);
    state.counters[screen + "_max_ms"] = *std::ranges::max_element(ms);
    state.counters[screen + "_program_mb"] = grown[screen].first;
    state.counters[screen + "_web_mb"] = grown[screen].second;
    const std::span<const MemorySample> settled = settled_by_screen.at(screen);
    if (settled.size() < 2) continue;
    const std::size_t ends = std::min<std::size_t>(3, settled.size() / 2);
    const MemorySample early = least_of(settled.subspan(1, ends));
    const MemorySample late = least_of(settled.last(ends));
    state.counters[screen + "_program_kept_mb"] = late.program_anon - early.program_anon;
    state.counters[screen + "_web_kept_mb"] = late.web_anon - early.web_anon;
  }
}

std::string tour_page(const Library& library, int rounds) {
  return "/checks/app-check.html?check=tour&rounds=" + std::to_string(rounds) + "&session=" + library.car.id +
         "&laps=" + library.car.laps;
}

// The openings of a tour's first round: up to the first screen opened again.
nlohmann::json first_round(const nlohmann::json& openings) {
  nlohmann::json round = nlohmann::json::array();
  std::set<std::string> seen;
  for (const auto& opening : openings) {
    if (!seen.insert(opening.at("screen").get<std::string>()).second) break;
    round.push_back(opening);
  }
  return round;
}

// Rounds while a pass pushes the drivers made from the pilots and pulls the cloud's, until it ends.
void tour_during_pass(benchmark::State& state, const fs::path& program, const Library& seeded) {
  TeamCloud team;
  Library library{{}, seeded.car};
  try {
    library.root = drivers_made_under(seeded, team.cloud.base_url());
  } catch (const std::exception& failed) {
    return state.SkipWithError(("the library could not be made: " + std::string(failed.what())).c_str());
  }
  FirstRequest first_push(team.cloud, "POST", "/api/v1/sync/push");
  FirstRequest first_feed_page(team.cloud, "GET", "/api/v1/sync/changes");
  auto run = testkit::run_probe_page(program, library.root,
                                     tour_page(library, 1) + "&pass=1&whole_pass=1&base=" + team.cloud.base_url() +
                                         "&email=ana%40example.com&password=pw",
                                     1700s, "1600x4000x24");
  const double pushed_at = first_push.at();
  const double pulled_at = first_feed_page.at();
  if (!run) return state.SkipWithError(run.error().c_str());
  const nlohmann::json& result = run->result;
  if (pushed_at == 0 || pushed_at > result.at("began").get<double>()) {
    return state.SkipWithError("the tour began before the pass had pushed anything");
  }
  const nlohmann::json& ended = result.at("pass_ended_at");
  const double ended_at = ended.is_null() ? std::numeric_limits<double>::infinity() : ended.get<double>();
  // The first round's counters, as a single round measures them.
  testkit::ProbeRun first{result, run->samples};
  first.result["openings"] = first_round(result.at("openings"));
  report_tour(state, first, 1);
  for (const auto& opening : first.result.at("openings")) {
    state.counters[opening.at("screen").get<std::string>() + "_during_pass"] =
        opening.at("settled_at").get<double>() < ended_at;
  }
  // Each screen's slowest opening in each half of the pass (settled before the first feed page was
  // asked for; begun after it and settled before the pass ended), and its first opening begun in
  // the pull: its milliseconds, and 1 when the pass still ran as it settled.
  for (const auto& opening : result.at("openings")) {
    const std::string screen = opening.at("screen");
    const double opened = opening.at("opened_at").get<double>();
    const double settled = opening.at("settled_at").get<double>();
    const double ms = opening.at("ms").get<double>();
    const bool in_pull = pulled_at > 0 && opened >= pulled_at;
    if (settled < ended_at && (pulled_at == 0 || settled < pulled_at)) {
      state.counters[screen + "_push_max_ms"] = std::max<double>(state.counters[screen + "_push_max_ms"], ms);
    }
    if (in_pull && settled < ended_at) {
      state.counters[screen + "_pull_max_ms"] = std::max<double>(state.counters[screen + "_pull_max_ms"], ms);
    }
    if (in_pull && !state.counters.contains(screen + "_during_pull")) {
      state.counters[screen + "_pull_ms"] = ms;
      state.counters[screen + "_during_pull"] = settled < ended_at;
    }
  }
  state.counters["pass_s"] = ended.is_null() ? 0 : (ended_at - pushed_at) / 1000;
  state.counters["pull_s"] = ended.is_null() || pulled_at == 0 ? 0 : (ended_at - pulled_at) / 1000;
  state.counters["pushes"] = static_cast<double>(team.cloud.count_of("POST", "/api/v1/sync/push"));
  state.counters["feed_pages"] = static_cast<double>(team.cloud.count_of("GET", "/api/v1/sync/changes"));
}

void BM_EveryScreen(benchmark::State& state) {
  const fs::path program = program_path();
  if (!fs::exists(program)) return state.SkipWithError(("no program at " + program.string()).c_str());
  const auto wanted = static_cast<LibraryState>(state.range(0));
  Library library;
  try {
    library = library_in(wanted == LibraryState::pass_running ? LibraryState::seeded : wanted);
  } catch (const std::exception& failed) {
    return state.SkipWithError(("the library could not be made: " + std::string(failed.what())).c_str());
  }
  for (auto _ : state) {
    if (wanted == LibraryState::pass_running) {
      tour_during_pass(state, program, library);
      continue;
    }
    auto run = testkit::run_probe_page(program, library.root, tour_page(library, kRounds), 1700s, "1600x4000x24");
    if (!run) return state.SkipWithError(run.error().c_str());
    report_tour(state, *run, kRounds);
  }
}

// Each screen's first opening, clicked as the Library's first rows show after a start.
void BM_FirstOpening(benchmark::State& state) {
  const fs::path program = program_path();
  if (!fs::exists(program)) return state.SkipWithError(("no program at " + program.string()).c_str());
  Library library;
  try {
    library = library_in(static_cast<LibraryState>(state.range(0)));
  } catch (const std::exception& failed) {
    return state.SkipWithError(("the library could not be made: " + std::string(failed.what())).c_str());
  }
  static constexpr std::string_view kScreens[] = {"dashboard", "trash", "people", "track_days", "devices",
                                                  "tracks", "recordings", "weather", "cloud_sessions", "cloud",
                                                  "settings", "assistant", "session", "compare"};
  // CORVALE_FIRST_SCREENS (names with commas) measures those screens alone.
  const char* only = std::getenv("CORVALE_FIRST_SCREENS");
  const auto wanted = [listed = "," + std::string(only ? only : "") + ","](std::string_view screen) {
    return listed == ",," || listed.contains("," + std::string(screen) + ",");
  };
  for (auto _ : state) {
    for (const std::string_view screen : kScreens) {
      if (!wanted(screen)) continue;
      std::vector<double> times;
      std::vector<MemorySample> settled;
      for (int start = 0; start < kFirstStarts; ++start) {
        auto run = testkit::run_probe_page(program, library.root, tour_page(library, 1) + "&first=" + std::string(screen),
                                           300s, "1600x4000x24");
        if (!run) return state.SkipWithError((std::string(screen) + ": " + run.error()).c_str());
        const auto& opening = run->result.at("openings").at(0);
        times.push_back(opening.at("ms").get<double>());
        settled.push_back(sample_at(run->samples, opening.at("settled_at").get<double>()));
      }
      const std::string name(screen);
      state.counters[name + "_min_ms"] = *std::ranges::min_element(times);
      state.counters[name + "_median_ms"] = median(times);
      const MemorySample least = least_of(settled);
      state.counters[name + "_program_mb"] = least.program_anon;
      state.counters[name + "_web_mb"] = least.web_anon;
    }
  }
}

BENCHMARK(BM_EveryScreen)->ArgName("state")->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
BENCHMARK(BM_FirstOpening)->ArgName("state")->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

}  // namespace
