// The periodic cloud task, tick by tick on a manual clock against the fake cloud: what a tick runs
// and in which order, the 60-tick round, the back-off of the tyre-make and language passes, a stop
// request, and the running task on the 60-second grid.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "bench.hpp"
#include "cloud/server_check.hpp"
#include "context/runtime.hpp"
#include "library/schema.hpp"
#include "preferences/formats.hpp"
#include "sync/timer.hpp"
#include "testkit/fake_cloud.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_desktop::sync {
namespace {

namespace db = corvale_core::db;
namespace library = corvale_core::library;
using corvale_core::runtime::ManualClock;
using testkit::FakeReply;


// The grid remembers when the next tick is due, so the rows of the table build on one another.
// After the tick at 0 the next is due at 60'000; asked at 150'000 that point has passed, so the
// tick fires at once, 120'000 is dropped and 180'000 comes next. Asked at 300'000, exactly when it
// is due, it fires then; one millisecond later the answer is 360'000.
TEST(TickGrid, ALateTickRunsAtOnceAndTheOverrunGridPointsAreDropped) {
  TickGrid grid(0, 60'000);
  // (asked at, fires at): a first tick of 150 s, then short ones, then one that ends exactly on a
  // grid point.
  const std::vector<std::pair<std::int64_t, std::int64_t>> table{
      {0, 0}, {150'000, 150'000}, {151'000, 180'000}, {185'000, 240'000}, {300'000, 300'000}, {300'001, 360'000}};
  for (const auto& [asked, fires] : table) EXPECT_EQ(grid.next_tick(asked), fires) << asked;
  // Grid points lie at 5'000 plus whole minutes, so after the late tick at 200'000 the next one is
  // 5'000 + 4 * 60'000 = 245'000, not 240'000.
  TickGrid offset(5'000, 60'000);
  EXPECT_EQ(offset.next_tick(5'000), 5'000);
  EXPECT_EQ(offset.next_tick(200'000), 200'000);
  EXPECT_EQ(offset.next_tick(200'001), 245'000) << "the grid counts from the start";
}

// A library and a signed-in account on the fake cloud; every step a tick takes is noted in order.
class PeriodicTick : public ::testing::Test {
 protected:
  void SetUp() override {
    observe_fitting_release(cloud_, compat_);
    for (const char* route : {"/tracks/mine", "/setup-fields", "/tire-makes", "/sync/changes"}) {
      for (const char* method : {"GET", "POST"}) {
        cloud_.respond(method, std::string("/api/v1") + route, [this, route, method](const testkit::ReceivedRequest&) {
          note(std::string(method) + " " + route);
          if (std::string_view(route) != "/tire-makes") return FakeReply::status(404);
          // The flag is looked at when the request arrives, so a test can turn the cloud busy or
          // idle between ticks without setting new routes.
          if (tire_makes_busy_) return FakeReply::json(503, "{}").retry_after("120");
          return std::string_view(method) == "POST" ? FakeReply::json(201, "{}")
                                                    : FakeReply::json(200, R"({"makes":["Vega"]})");
        });
      }
    }
    cloud::set_signed_in_state(*state_, sign_in_, false);
    stages_.people_pass = [this](const library::LibraryConnection&, const cloud::CloudClient&, cloud::CloudState&,
                                 const cloud::CloudSignIn&) { note("people"); };
    stages_.language_pass = [this](const library::LibraryConnection&, const cloud::CloudClient&, cloud::CloudState&,
                                   const cloud::CloudSignIn&, bool read_needed, bool send_allowed) {
      note(std::string("language ") + (read_needed ? "read" : "-") + (send_allowed ? " send" : " -"));
      // The new language goes into preferences_, which read_preferences hands to the tick; that is
      // how the tick learns that it has to activate a language and send the event.
      if (language_changes_to_) preferences_.language = language_changes_to_;
      // The outcome is what the back-off works on; the callback stands for the pass's logging,
      // which the tick runs after it has switched the language.
      return LanguagePassRun{language_outcome_, [this] { note("language logged"); }};
    };
    stages_.read_preferences = [this] { return preferences_; };
    stages_.activate_language = [this](std::string_view code) { note("active " + std::string(code)); };
    stages_.pull_weather_feed = [this](const SyncPassInputs&) {
      note("weather");
      return WeatherPullCounts{};
    };
    stages_.deliver_line_proposals = [this](const SyncPassInputs&) {
      note("proposals");
      return LineProposalCounts{};
    };
  }

  // stages_ goes in by pointer, so a test may replace a stage after the PeriodicSync is built. The
  // stop flag is copied, but the copies share one request: stop_ raised by a test ends the tick,
  // and the task's stop() shows on stop_.
  PeriodicSyncParts parts() {
    PeriodicSyncParts p{library_, state_, clock_, &compat_};
    p.emit = [this](std::string_view event, std::string payload) { note("event " + std::string(event) + " " + payload); };
    p.stages = &stages_;
    p.stop = stop_;
    return p;
  }

  void note(std::string step) { steps_.note(std::move(step)); }
  std::string take_steps() { return steps_.take(); }
  // Whether the trash purge ran since the last look.
  bool purged() {
    // A purge leaves its trace in the settings row trash_purge_clock. The row is deleted after
    // each look, otherwise one purge would be reported again after every later tick.
    return library_.with([](db::Connection& c) {
             const bool ran = testkit::query_int(c, "SELECT count(*) FROM settings WHERE key = 'trash_purge_clock'") > 0;
             testkit::run_sql(c, "DELETE FROM settings WHERE key = 'trash_purge_clock'");
             return ran;
           })
        .value();
  }
  void choose_tire_make() {
    (void)library_.with([&](db::Connection& c) {
      testkit::insert_row(c, "tire_makes", {{"base_url", cloud_.base_url()}, {"account_user_id", "u1"}, {"name", "Komet"},
                                            {"listed", true}, {"pending_chosen_at", "2026-03-01T10:00:00Z"}});
    });
  }

  testkit::TempDir dir_;
  // The order of the members matters: library_ opens a file below dir_ and sign_in_ takes the
  // address of cloud_, so dir_ and cloud_ must be declared before them.
  library::LibraryConnection library_{testkit::library_at_version(dir_ / "library.sqlite", library::kSchemaVersion)};
  testkit::FakeCloud cloud_;
  cloud::ServerCompatState compat_;
  std::shared_ptr<cloud::CloudState> state_ = std::make_shared<cloud::CloudState>();
  const cloud::CloudSignIn sign_in_{cloud_.base_url(), "ana@example.com", "Ana", "u1", "tok", std::nullopt};
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(kStart, 1'000, "boot");
  corvale_core::runtime::StopFlag stop_;
  SyncPassStages stages_;
  cloud::AccountPreferences preferences_;
  std::optional<std::string> language_changes_to_;
  PassOutcome language_outcome_{std::nullopt, 0, std::nullopt, true};
  bool tire_makes_busy_ = false;
  NotedSteps steps_;
};

TEST_F(PeriodicTick, TheFirstTickRunsEveryJobInOrderAndTheNextOnlyTheirShare) {
  PeriodicSync sync(parts());
  // This stays set for all ticks, but only the first changes anything: later the language is
  // already es, so neither the activation nor the event repeats.
  language_changes_to_ = "es";
  sync.tick();
  EXPECT_TRUE(purged());
  EXPECT_EQ(take_steps(),
            "GET /tracks/mine | people | GET /setup-fields | language read send | active es | "
            "event language-changed \"es\" | language logged | GET /tire-makes | GET /sync/changes | weather | "
            "proposals | event sync-pass-ended null");
  sync.tick();  // tick 1: no catalogues, no purge, no tyre makes without a waiting choice
  EXPECT_FALSE(purged());
  EXPECT_EQ(take_steps(),
            "language - send | language logged | GET /sync/changes | weather | proposals | event sync-pass-ended null");
  choose_tire_make();
  sync.tick();  // tick 2: a waiting choice brings the tyre-make pass
  EXPECT_EQ(take_steps(),
            "language - send | language logged | POST /tire-makes | GET /tire-makes | GET /sync/changes | weather | "
            "proposals | event sync-pass-ended null");
  EXPECT_EQ(sync.tick_count(), 3u);
}

TEST_F(PeriodicTick, SignedOutTicksOnlyPurgeOnTheRound) {
  cloud::clear_sign_in_state(*state_);
  PeriodicSync sync(parts());
  std::string purges;
  // 121 ticks are numbered 0 to 120 and so touch the round three times. The clock stands still
  // meanwhile: the count of ticks decides about the purge, not the time.
  for (int n = 0; n < 121; ++n) {
    sync.tick();
    if (purged()) purges += std::to_string(n) + " ";
  }
  EXPECT_EQ(purges, "0 60 120 ");
  EXPECT_EQ(take_steps(), "");
  EXPECT_TRUE(cloud_.requests_to("GET", "/api/v1/sync/changes").empty());
  EXPECT_EQ(sync.tick_count(), 121u);
}

TEST_F(PeriodicTick, ABusyCloudHoldsTheTyreMakePassAndTheLanguageSends) {
  tire_makes_busy_ = true;  // 503 with Retry-After 120 on the list read: one failed answer
  language_outcome_ = PassOutcome{std::nullopt, 1, std::chrono::seconds(7200), true};
  PeriodicSync sync(parts());
  sync.tick();
  EXPECT_EQ(sync.tire_makes_schedule().failures, 1u);
  EXPECT_EQ(sync.tire_makes_schedule().deadline, kStart + 120'000);
  EXPECT_EQ(sync.language_schedule().deadline, kStart + 3'600'000) << "a Retry-After past an hour holds an hour";
  take_steps();

  // Without the hold this choice would bring the tyre-make pass on the next tick, so its absence
  // there proves the hold.
  choose_tire_make();
  clock_->advance_ms(60'000);
  sync.tick();
  EXPECT_EQ(take_steps().find("tire-makes"), std::string::npos) << "held for 120 s";
  // The stage reports one failed answer on this tick too; if it were counted, this would be 2.
  EXPECT_EQ(sync.language_schedule().failures, 1u) << "a held send leaves the language schedule alone";

  // It is now 121 s after the first tick: past the tyre-make hold of 120 s, but well within the
  // language hold of 3600 s.
  clock_->advance_ms(61'000);
  tire_makes_busy_ = false;
  language_outcome_ = PassOutcome{std::nullopt, 0, std::nullopt, true};
  sync.tick();
  const std::string steps = take_steps();
  EXPECT_NE(steps.find("POST /tire-makes"), std::string::npos) << steps;
  EXPECT_NE(steps.find("language - -"), std::string::npos) << "still held: " << steps;
  EXPECT_EQ(sync.tire_makes_schedule().deadline, std::nullopt);

  // The wall clock set back by two hours: a deadline that far ahead holds nothing.
  clock_->set_wall_ms(kStart - 7'200'000);
  // The language deadline is kStart + 3'600'000 and the clock now reads kStart - 7'200'000, so the
  // deadline lies three hours ahead, longer than the one hour a hold can last.
  sync.tick();
  EXPECT_NE(take_steps().find("language - send"), std::string::npos);
  EXPECT_EQ(sync.language_schedule().deadline, std::nullopt);

  // Another account: both schedules start afresh and the language pass reads again.
  cloud::set_signed_in_state(*state_, cloud::CloudSignIn{cloud_.base_url(), "bea@example.com", "Bea", "u2", "tok2", std::nullopt},
                      false);
  // An error without a failed answer or a Retry-After adds no back-off, so the schedule below has
  // zero failures and no deadline, only the new scope.
  language_outcome_ = PassOutcome{"boom", 0, std::nullopt, false};
  sync.tick();
  EXPECT_NE(take_steps().find("language read send"), std::string::npos);
  EXPECT_EQ(sync.tire_makes_schedule().scope, (corvale_core::Scope{cloud_.base_url(), "u2"}));
  EXPECT_EQ(sync.language_schedule(), (PassSchedule{std::nullopt, 0, corvale_core::Scope{cloud_.base_url(), "u2"}}));
}

TEST_F(PeriodicTick, AStopRequestEndsTheTickAtItsNextStep) {
  PeriodicSync sync(parts());
  stages_.people_pass = [this](const library::LibraryConnection&, const cloud::CloudClient&, cloud::CloudState&,
                               const cloud::CloudSignIn&) {
    note("people");
    stop_.request_stop();
  };
  sync.tick();
  EXPECT_EQ(take_steps(), "GET /tracks/mine | people");
  // The flag stays raised, so this tick takes no step, but it is still counted.
  sync.tick();
  EXPECT_EQ(take_steps(), "");
  EXPECT_EQ(sync.tick_count(), 2u);

  // Asked inside the sync pass: the uploads see it and the pass ends as stopped.
  corvale_core::runtime::StopFlag inside;
  PeriodicSyncParts stopping = parts();
  // A flag of its own is needed here, since stop_ has been raised. The people stage still raises
  // stop_, which the second PeriodicSync does not look at.
  stopping.stop = inside;
  PeriodicSync second(std::move(stopping));
  stages_.pull_weather_feed = [&](const SyncPassInputs&) {
    note("weather");
    inside.request_stop();
    return WeatherPullCounts{};
  };
  // With p1 waiting, an upload that went ahead would show as a step; the expected sequence has
  // none, nor the proposals, while the closing event still goes out.
  stages_.upload_session_file = [this](const cloud::CloudClient&, const library::PendingUploadRow& session, bool) {
    note("upload " + session.id);
    return cloud::sessions::UploadOutcome{cloud::sessions::UploadOutcome::NoAnswer{"-"}};
  };
  (void)library_.with([](db::Connection& c) { testkit::seed_session(c, "p1"); });
  corvale_core::log::Capture log;
  second.tick();
  EXPECT_EQ(take_steps(),
            "GET /tracks/mine | people | GET /setup-fields | language read send | language logged | GET /tire-makes | "
            "GET /sync/changes | weather | event sync-pass-ended null");
  const auto ended = log.with_message("upload pass finished");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].field("stopped"), "true");
}

TEST_F(PeriodicTick, TheRunningTaskTicksAtOnceRunsALateTickAtOnceAndStops) {
  // The first tick lasts 150 s on the task's clock: the tick due at 60 s runs at once after it;
  // the next would be due at 180 s, which this clock never reaches.
  stages_.people_pass = [this](const library::LibraryConnection&, const cloud::CloudClient&, cloud::CloudState&,
                               const cloud::CloudSignIn&) { clock_->advance_ms(150'000); };
  // The people pass runs only on the round, so the second tick does not advance the clock again:
  // it stays at 150 s while the task waits for 180 s.
  PeriodicSyncTask task(app_runtime().task_executor(), parts());
  EXPECT_TRUE(task.wait_for_ticks(2, std::chrono::seconds(30)));
  task.stop();
  const std::string steps = take_steps();
  std::size_t ends = 0;
  for (std::size_t at = steps.find("sync-pass-ended"); at != std::string::npos; at = steps.find("sync-pass-ended", at + 1)) {
    ++ends;
  }
  // Exactly two: had the grid point at 120 s been made up for, a third end could appear.
  EXPECT_EQ(ends, 2u) << steps;
  EXPECT_TRUE(stop_.stop_requested());
}

}  // namespace
}  // namespace corvale_desktop::sync
