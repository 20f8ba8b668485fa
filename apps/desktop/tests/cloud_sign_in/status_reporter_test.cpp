#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "app/status_reporter.hpp"
#include "base/log.hpp"
#include "commands/sync.hpp"
#include "library/connection.hpp"
#include "library/schema.hpp"
#include "platform/credentials.hpp"
#include "platform/folders.hpp"
#include "shell/headless/headless_shell.hpp"
#include "testkit/fake_cloud.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_desktop {
namespace {

using corvale_core::runtime::ManualClock;
using events::VideoDriveStatus;
using testkit::FakeCloud;
using testkit::FakeReply;
using Emitted = std::vector<std::pair<std::string, std::string>>;

const VideoDriveStatus kOnCard{"/media/card/videos", "CARD", false, true};

// A reporter on a manual clock: the drive check answers `drive`, events are recorded, and pings
// stay open until the test answers them (through the fake cloud) or lets them fail.
class StatusReporterCycle : public ::testing::Test {
 protected:
  StatusReporterCycle() {
    cloud_health(FakeReply::status(503));
    StatusReporterParts parts;
    parts.check_video_drive = [this] { return drive; };
    parts.emit = [this](std::string_view event, std::string payload) { emitted.emplace_back(event, payload); };
    parts.cloud = state;
    parts.reach = &reach;
    parts.start_ping = [this](const cloud::CloudSignIn& sign_in, std::uint64_t ping) {
      ++pings;
      open_pings.emplace_back(sign_in, ping);
    };
    reporter.emplace(std::move(parts));
  }

  void cloud_health(FakeReply reply) { cloud.on("GET", "/api/v1/health", std::move(reply)); }
  void sign_in(std::string base_url) {
    cloud::set_signed_in_state(*state, cloud::CloudSignIn{std::move(base_url), "ana@example.com", "Ana", "u1", "token", {}}, false);
  }
  // The events of the next cycle, `ms` from now.
  Emitted cycle_after(std::int64_t ms) {
    clock->advance_ms(ms);
    emitted.clear();
    reporter->cycle();
    return emitted;
  }
  // The oldest open ping ends, `ms` from now: sent to the fake cloud, or failed without an answer.
  void end_ping_after(std::int64_t ms, bool answered) {
    ASSERT_FALSE(open_pings.empty());
    clock->advance_ms(ms);
    auto [sign_in, ping] = open_pings.front();
    open_pings.erase(open_pings.begin());
    if (answered) {
      ping_cloud_health(sign_in, reach, ping);
    } else {
      reach.note_ping_ended(ping);
    }
  }

  FakeCloud cloud;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(0, 1'000'000, "boot");
  CloudReachClock reach{clock};
  std::shared_ptr<cloud::CloudState> state = std::make_shared<cloud::CloudState>();
  std::expected<VideoDriveStatus, std::string> drive = kOnCard;
  Emitted emitted;
  int pings = 0;
  std::vector<std::pair<cloud::CloudSignIn, std::uint64_t>> open_pings;
  std::optional<StatusReporter> reporter;
};

const Emitted kOnline{{"cloud-status", R"({"state":"online"})"}};
const Emitted kOffline{{"cloud-status", R"({"state":"offline"})"}};

TEST_F(StatusReporterCycle, PingsAFreshStartAndCountsItsAnswerOnceItCame) {
  sign_in(cloud.base_url() + "//");
  // Never answered: the ping started now cannot hold a state, so the first cycle reads offline.
  EXPECT_EQ(cycle_after(0), (Emitted{{"video-drive-status", events::write_video_drive_status(kOnCard)}, kOffline[0]}));
  ASSERT_EQ(pings, 1);
  end_ping_after(500, true);
  // The ping: the address without its trailing "/", no credentials, no version; a 503 counts as an answer.
  const auto health = cloud.requests_to("GET", "/api/v1/health");
  ASSERT_EQ(health.size(), 1u);
  EXPECT_EQ(health[0].target, "/api/v1/health");
  EXPECT_EQ(health[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(health[0].header(cloud::kAppVersionHeader), std::nullopt);
  EXPECT_EQ(cycle_after(2'500), kOnline);
}

// A quiet cloud that answers its pings never reads offline: the ping goes out before the last
// answer is 30 s old and holds the state while it runs, even past the 30 s. Still one ping per 30 s.
TEST_F(StatusReporterCycle, AnAnsweringCloudStaysOnlineBetweenPingsAndAFailedPingEndsIt) {
  sign_in(cloud.base_url());
  reach.note_answered();  // a sync pass, just now
  EXPECT_EQ(cycle_after(0), (Emitted{{"video-drive-status", events::write_video_drive_status(kOnCard)}, kOnline[0]}));
  for (int i = 0; i < 7; ++i) EXPECT_EQ(cycle_after(3'000), Emitted{});  // to 21 s
  EXPECT_EQ(pings, 0);
  EXPECT_EQ(cycle_after(3'000), Emitted{});  // 24 s: the ping goes out
  EXPECT_EQ(pings, 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cycle_after(3'000), Emitted{});  // to 33 s: held by the running ping
  end_ping_after(500, true);                                               // answered 9.5 s after its start
  for (int i = 0; i < 8; ++i) EXPECT_EQ(cycle_after(3'000), Emitted{});  // to 57.5 s
  EXPECT_EQ(pings, 2) << "the next ping 24 s after the answer and 30 s after the last ping";

  // A ping that fails lets the state go once the last answer is 30 s old.
  end_ping_after(1'000, false);
  EXPECT_EQ(cycle_after(2'000), Emitted{});  // 60.5 s: the answer is 27 s old
  EXPECT_EQ(cycle_after(3'000), kOffline);   // 63.5 s
  // A ping started after the last answer grew old holds nothing; its answer brings the state back.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(cycle_after(3'000), Emitted{});  // to 87.5 s
  EXPECT_EQ(pings, 3);
  end_ping_after(1'000, true);
  EXPECT_EQ(cycle_after(2'000), kOnline);
  EXPECT_EQ(cloud.requests_to("GET", "/api/v1/health").size(), 2u);
}

// Thirty minutes of an idle program on a manual clock: a cycle every 3 s, a periodic sync pass
// every minute whose requests are answered over 2 s, and health pings the cloud answers after a
// while of their own. While the cloud answers, the state never reads offline. Once it is stopped
// (a ping then ends at once, refused) it reads offline within 35 s of the last answer; a cloud that
// stops answering but holds its connections reads offline one cycle after the 30 s mark or after
// the end (its time-out) of the last ping started before that mark.
TEST_F(StatusReporterCycle, AnAnsweringCloudNeverReadsOfflineOverThirtyMinutesOfPeriodicPasses) {
  struct Run {
    std::string name;
    std::int64_t ping_answer_ms;  // how long a ping takes to be answered
    std::int64_t pass_offset_ms;  // where in the minute the pass starts
    std::int64_t dead_ping_ms;    // how long a ping runs once the cloud no longer answers
    std::int64_t cycle_ms;        // a cycle 3 s after the one before, and the drive check's time
  };
  const std::vector<Run> runs{{"quick pings, passes between cycles", 150, 7'300, 0, 3'000},
                              {"slow pings, passes on the cycles", 2'900, 9'000, 8'000, 3'000},
                              {"pings answered at once", 50, 1'500, 0, 3'000},
                              {"quick pings, cycles that take 100 ms", 150, 7'300, 8'000, 3'100},
                              {"slow pings, cycles that take 250 ms", 2'000, 40'000, 0, 3'250}};
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    auto run_clock = std::make_shared<ManualClock>(0, 1'000'000, "boot");
    CloudReachClock run_reach(run_clock);
    std::vector<std::pair<std::int64_t, std::uint64_t>> running;  // start and number of each ping out
    std::vector<std::pair<std::int64_t, std::string>> states;     // when each cloud state was sent
    StatusReporter run_reporter(StatusReporterParts{
        [] { return std::expected<VideoDriveStatus, std::string>(kOnCard); },
        [&](std::string_view event, std::string payload) {
          if (event == "cloud-status") states.emplace_back(run_clock->monotonic_ms() - 1'000'000, payload);
        },
        state, &run_reach,
        [&](const cloud::CloudSignIn&, std::uint64_t ping) {
          running.emplace_back(run_clock->monotonic_ms() - 1'000'000, ping);
        }});
    sign_in(cloud.base_url());
    run_reach.note_answered();  // the sign-in's own answer
    constexpr std::int64_t kStep = 50;
    constexpr std::int64_t kStopped = 30 * 60'000;  // the cloud stops answering
    std::int64_t last_answer = 0;
    std::int64_t next_cycle = 0;
    for (std::int64_t t = 0; t <= kStopped + 120'000; t += kStep) {
      const bool answering = t < kStopped;
      const std::int64_t in_minute = t % 60'000;
      if (answering && in_minute >= run.pass_offset_ms && in_minute <= run.pass_offset_ms + 2'000 &&
          (in_minute - run.pass_offset_ms) % 500 == 0) {
        run_reach.note_answered();
        last_answer = t;
      }
      for (auto it = running.begin(); it != running.end();) {
        const std::int64_t age = t - it->first;
        if (answering && age >= run.ping_answer_ms) {
          run_reach.note_answered();
          last_answer = t;
        } else if (answering || age < run.dead_ping_ms) {
          ++it;
          continue;
        }
        run_reach.note_ping_ended(it->second);
        it = running.erase(it);
      }
      if (t >= next_cycle) {
        run_reporter.cycle();
        next_cycle += run.cycle_ms;
      }
      run_clock->advance_ms(kStep);
    }
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), std::make_pair(std::int64_t{0}, std::string(R"({"state":"online"})")));
    ASSERT_EQ(states.size(), 2u) << "at " << states[1].first << " ms: " << states[1].second;
    EXPECT_EQ(states[1].second, R"({"state":"offline"})");
    EXPECT_GE(states[1].first, last_answer + 30'000);
    // A ping goes out at most one cycle after the last answer is 24 s old.
    const std::int64_t held = std::max<std::int64_t>(30'000, 24'000 + run.cycle_ms + run.dead_ping_ms);
    EXPECT_LE(states[1].first, last_answer + (run.dead_ping_ms == 0 ? 35'000 : held + run.cycle_ms));
  }
}

// A ping the cloud answers within the millisecond it started is answered: the next one goes out
// 24 s after that answer, and the state never reads offline over ten idle minutes.
TEST_F(StatusReporterCycle, APingAnsweredWithinTheMillisecondItStartedKeepsTheCloudOnline) {
  sign_in(cloud.base_url());
  reach.note_answered();
  EXPECT_EQ(cycle_after(0), (Emitted{{"video-drive-status", events::write_video_drive_status(kOnCard)}, kOnline[0]}));
  for (int cycle = 1; cycle <= 200; ++cycle) {
    EXPECT_EQ(cycle_after(3'000), Emitted{}) << "at " << cycle * 3 << " s";
    while (!open_pings.empty()) end_ping_after(0, true);
  }
  EXPECT_EQ(pings, 25);
}

// Unanswered pings: one per 30 s, not one per cycle.
TEST_F(StatusReporterCycle, PingsASilentCloudOncePerThirtySeconds) {
  sign_in(cloud.base_url());
  EXPECT_EQ(cycle_after(0), (Emitted{{"video-drive-status", events::write_video_drive_status(kOnCard)}, kOffline[0]}));
  for (int cycle = 1; cycle <= 40; ++cycle) {
    if (!open_pings.empty()) end_ping_after(0, false);
    EXPECT_EQ(cycle_after(3'000), Emitted{});
    EXPECT_EQ(pings, cycle / 10 + 1) << cycle;
  }
}

TEST(StatusReporterState, FollowsTheSignInAndTheLastAnswer) {
  struct Case {
    std::string_view name;
    cloud::AuthState auth;
    std::optional<std::int64_t> answered_ms_ago;
    std::string_view state;
    bool pinged;
  };
  for (const Case& c : {Case{"a sync pass answered 10 s ago", cloud::AuthState::signed_in, 10'000, "online", false},
                        Case{"the cloud never answered", cloud::AuthState::signed_in, std::nullopt, "offline", true},
                        Case{"the last answer is 23 s old", cloud::AuthState::signed_in, 23'000, "online", false},
                        Case{"the last answer is 24 s old: a ping that still runs", cloud::AuthState::signed_in, 24'000,
                             "online", true},
                        Case{"the last answer is 30 s old", cloud::AuthState::signed_in, 30'000, "offline", true},
                        Case{"the sign-in expired", cloud::AuthState::expired, std::nullopt, "signed_out", false},
                        Case{"signed out", cloud::AuthState::signed_out, 1'000, "signed_out", false}}) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<ManualClock>(0, 1'000'000, "boot");
    CloudReachClock reach(clock);
    auto state = std::make_shared<cloud::CloudState>();
    Emitted emitted;
    int pings = 0;
    StatusReporter reporter(StatusReporterParts{
        [] { return std::expected<VideoDriveStatus, std::string>(kOnCard); },
        [&](std::string_view event, std::string payload) { emitted.emplace_back(event, payload); }, state, &reach,
        [&](const cloud::CloudSignIn&, std::uint64_t) { ++pings; }});
    cloud::set_signed_in_state(*state, cloud::CloudSignIn{"https://cloud.example/api/v1", "ana@example.com", "Ana", "u1", "t", {}},
                        false);
    if (c.auth == cloud::AuthState::expired) {
      ASSERT_TRUE(cloud::expire_sign_in_in_memory(*state, *cloud::current_sign_in(*state)));
    }
    if (c.auth == cloud::AuthState::signed_out) cloud::clear_sign_in_state(*state);
    if (c.answered_ms_ago) {
      reach.note_answered();
      clock->advance_ms(*c.answered_ms_ago);
    }
    reporter.cycle();
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[1], std::make_pair(std::string("cloud-status"), R"({"state":")" + std::string(c.state) + "\"}"));
    EXPECT_EQ(pings, c.pinged ? 1 : 0);
  }
}

TEST_F(StatusReporterCycle, TellsEachDriveChangeOnceAndSkipsAFailedCheck) {
  corvale_core::log::Capture log;
  VideoDriveStatus removed = kOnCard;
  removed.video_reachable = false;
  const auto drive_events = [](const Emitted& events) {
    std::vector<std::string> payloads;
    for (const auto& [event, payload] : events) {
      if (event == "video-drive-status") payloads.push_back(payload);
    }
    return payloads;
  };
  std::vector<std::string> seen;
  for (const auto& step : std::vector<std::expected<VideoDriveStatus, std::string>>{
           kOnCard, kOnCard, removed, std::unexpected("cancelled"), removed, kOnCard, kOnCard}) {
    drive = step;
    for (const auto& payload : drive_events(cycle_after(3'000))) seen.push_back(payload);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{events::write_video_drive_status(kOnCard),
                                            events::write_video_drive_status(removed),
                                            events::write_video_drive_status(kOnCard)}));
  const auto warnings = log.with_message("the video drive check did not finish");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, corvale_core::log::Level::warn);
  EXPECT_EQ(warnings[0].field("error"), "cancelled");

  // A first check that fails sends no drive event; the cloud state is sent all the same.
  drive = std::unexpected("gone");
  StatusReporter fresh(StatusReporterParts{[this] { return drive; },
                                           [this](std::string_view e, std::string p) { emitted.emplace_back(e, p); },
                                           state, &reach, [](const cloud::CloudSignIn&, std::uint64_t) {}});
  emitted.clear();
  fresh.cycle();
  EXPECT_EQ(emitted, (Emitted{{"cloud-status", R"({"state":"signed_out"})"}}));
}

// The running task cycles at once and then on its period; after stop() no cycle runs.
TEST(StatusReporterTaskRun, CyclesAtOnceAndNotAfterStop) {
  asio::thread_pool pool(1);
  std::atomic<int> cycles{0};
  auto clock = std::make_shared<ManualClock>(0, 1'000'000, "boot");
  CloudReachClock reach(clock);
  StatusReporterTask task(pool.get_executor(),
                          StatusReporterParts{[&]() -> std::expected<VideoDriveStatus, std::string> {
                                                ++cycles;
                                                return kOnCard;
                                              },
                                              [](std::string_view, std::string) {}, std::make_shared<cloud::CloudState>(),
                                              &reach, [](const cloud::CloudSignIn&, std::uint64_t) {}},
                          std::chrono::milliseconds(5));
  while (cycles < 3) std::this_thread::yield();
  task.stop();
  const int stopped_at = cycles;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(cycles, stopped_at);
  pool.join();
}

// A sign-in and a sign-out through their commands reach the status bar without waiting for the
// reporter's next cycle (an hour here); a refused sign-in asks for no look.
TEST(StatusReporterTaskRun, ASignInAndASignOutThroughTheirCommandsLookAtOnce) {
  testkit::TempDir dir;
  FakeCloud cloud;
  cloud.on("GET", "/api/v1/health", FakeReply::json(200, R"({"release":"9.0.0","min_desktop":"2.0.0"})"));
  cloud.on("POST", "/api/v1/auth/login", FakeReply::json(401, R"({"error":"Wrong e-mail or password."})"));
  cloud.then("POST", "/api/v1/auth/login",
             FakeReply::json(200, R"({"access_token":"tok","user":{"id":"u1","email":"a@b.c","name":"A"}})"));
  shell::headless::HeadlessShell app{"io.r7q.corvale.test",
                                     std::make_shared<platform::XdgFolders>(platform::fixed_environment({}))};
  auto state = std::make_shared<cloud::CloudState>();
  app.manage(std::make_shared<corvale_core::library::LibraryConnection>(
      testkit::library_at_version(dir / "library.sqlite", corvale_core::library::kSchemaVersion)));
  app.manage(state);
  app.manage(std::make_shared<cloud::SignInStore>(std::make_shared<platform::MemoryCredentialStore>(), "io.r7q.corvale.test"));
  auto look = std::make_shared<StatusLookNow>();
  app.manage(look);
  commands::CommandTable table;
  commands::add_sign_in_commands(table);

  std::mutex mutex;
  std::vector<std::string> states;  // the "cloud-status" payloads, in order
  int looks = 0;
  asio::thread_pool pool(1);
  StatusReporterTask task(pool.get_executor(),
                          StatusReporterParts{[] { return std::expected<VideoDriveStatus, std::string>(kOnCard); },
                                              [&](std::string_view event, std::string payload) {
                                                std::lock_guard lock(mutex);
                                                if (event == events::kCloudStatus) states.push_back(payload);
                                              },
                                              state, &cloud_reach_clock(), [](const cloud::CloudSignIn&, std::uint64_t) {}},
                          std::chrono::hours(1));
  look->answer_with([&] {
    {
      std::lock_guard lock(mutex);
      ++looks;
    }
    task.look_now();
  });
  const auto shown = [&](std::size_t count) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(mutex);
        if (states.size() >= count) return states;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(mutex);
    return states;
  };
  const auto call = [&](std::string name, std::string args) {
    std::promise<shell::CommandAnswer> got;
    auto answer = got.get_future();
    EXPECT_TRUE(table.dispatch(app, {std::move(name), std::move(args), [&](shell::CommandAnswer a) { got.set_value(std::move(a)); },
                                     {"main", "corvale://localhost/index.html"}}));
    return answer.get();
  };
  const std::string sign_in = R"({"baseUrl":")" + cloud.base_url() + R"(","email":"a@b.c","password":"pw"})";

  EXPECT_EQ(shown(1), (std::vector<std::string>{R"({"state":"signed_out"})"}));
  EXPECT_FALSE(call("cloud_sign_in", sign_in));
  ASSERT_TRUE(call("cloud_sign_in", sign_in));
  EXPECT_EQ(shown(2), (std::vector<std::string>{R"({"state":"signed_out"})", R"({"state":"online"})"}));
  ASSERT_TRUE(call("cloud_sign_out", "{}"));
  EXPECT_EQ(shown(3), (std::vector<std::string>{R"({"state":"signed_out"})", R"({"state":"online"})",
                                                R"({"state":"signed_out"})"}));
  std::lock_guard lock(mutex);
  EXPECT_EQ(looks, 2);
  task.stop();
  pool.join();
}

}  // namespace
}  // namespace corvale_desktop
