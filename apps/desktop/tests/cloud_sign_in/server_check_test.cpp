/*
 * Exercises the release check between the app and its server over loopback, from reading a health
 * answer to holding back requests. A fetch asks the base address kept in a ServerCompatState, the
 * answer becomes a verdict in that state's record, and the gate and the timed rounds act on that
 * verdict. The base address therefore has to be set before a fetch, and switching it takes a known
 * verdict back to unknown. Installed senders collect the change events in local vectors, so a test
 * can count the changes as well as read the final record.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "cloud/server_check.hpp"
#include "cloud/state.hpp"
#include "testkit/fake_cloud.hpp"

namespace corvale_desktop {
namespace {

using namespace corvale_desktop::cloud;

using namespace std::chrono_literals;
using events::ServerCompatVerdict;
using testkit::FakeCloud;
using testkit::FakeReply;

// Each verdict from a scripted health answer, through the real check against the fake.
TEST(ServerCompat, VerdictsFromHealthAnswers) {
  // The two optionals tell apart a usable answer that names no release, recorded as the text
  // "none", and a record no usable answer has filled, which stays nullopt.
  struct Case {
    FakeReply reply;
    ServerCompatVerdict verdict;
    std::optional<std::string> server_release;
    std::optional<std::string> min_desktop;
  };
  // The verdict compares both ways: 2.17.9 is below the required 2.18.0 and gives too_old, while a
  // min_desktop of 2.18.1 is already above this app and gives app_too_old. When both hold, as with
  // 2.17.9 and 2.19.0, app_too_old wins. The bare status answer counts as ok, but the same answer
  // with one more key is unusable.
  const std::vector<Case> cases{
      {FakeReply::json(200, R"({"release":"2.18.0","min_desktop":"2.18.0"})"), ServerCompatVerdict::ok, "2.18.0", "2.18.0"},
      {FakeReply::json(200, R"({"release":"2.17.9"})"), ServerCompatVerdict::too_old, "2.17.9", "none"},
      {FakeReply::json(200, R"({"release":"2.17.9","min_desktop":"2.19.0"})"), ServerCompatVerdict::app_too_old,
       "2.17.9", "2.19.0"},
      {FakeReply::json(200, R"({"release":"3.0.0","min_desktop":"2.18.1"})"), ServerCompatVerdict::app_too_old,
       "3.0.0", "2.18.1"},
      {FakeReply::json(200, R"({"status":"ok"})"), ServerCompatVerdict::ok, "none", "none"},
      {FakeReply::json(200, R"({"release":null})"), ServerCompatVerdict::ok, "none", "none"},
      // Unusable answers leave the record as it was.
      {FakeReply::json(200, R"({"status":"ok","x":1})"), ServerCompatVerdict::unknown, std::nullopt, std::nullopt},
      {FakeReply::json(200, R"({"release":"none"})"), ServerCompatVerdict::unknown, std::nullopt, std::nullopt},
      {FakeReply::json(200, R"({"release":"2.18.0","min_desktop":"none"})"), ServerCompatVerdict::unknown,
       std::nullopt, std::nullopt},
      {FakeReply::json(201, R"({"release":"2.18.0"})"), ServerCompatVerdict::unknown, std::nullopt, std::nullopt},
      {FakeReply::json(200, "[]"), ServerCompatVerdict::unknown, std::nullopt, std::nullopt},
      {FakeReply::json(200, R"({"release":"2.18.0","pad":")" + std::string(70'000, 'x') + "\"}"),
       ServerCompatVerdict::unknown, std::nullopt, std::nullopt},
      {FakeReply::status(404), ServerCompatVerdict::unknown, std::nullopt, std::nullopt},
      {FakeReply::json(200, R"({"release":"2.18.0"})").cut_in_the_middle(), ServerCompatVerdict::unknown,
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Cut to 60 characters because one case has a body of more than 70,000.
    SCOPED_TRACE(c.reply.body.substr(0, 60));
    // A fresh server and state for each case, so that every record starts at unknown and no event
    // carries over from the case before.
    FakeCloud cloud;
    cloud.on("GET", "/api/v1/health", c.reply);
    cloud::ServerCompatState compat;
    std::vector<events::ServerCompatRecord> sent;
    compat.install_event_sender([&](const events::ServerCompatRecord& record) { sent.push_back(record); });
    // The added slash must not reach the request path: the requests are looked up below under
    // /api/v1/health exactly.
    compat.start_release_check_base(cloud.base_url() + "/");
    EXPECT_TRUE(sent.empty()) << "a first base address changes no revision";
    cloud::fetch_server_health(compat);
    cloud::fetch_server_health(compat);
    const auto record = compat.snapshot();
    EXPECT_EQ(record.state, c.verdict);
    EXPECT_EQ(record.server_release, c.server_release);
    EXPECT_EQ(record.min_desktop, c.min_desktop);
    EXPECT_EQ(record.min_release, "2.18.0");
    EXPECT_EQ(sent.size(), c.verdict == ServerCompatVerdict::unknown ? 0u : 1u) << "the same answer twice: one event";
    const auto health = cloud.requests_to("GET", "/api/v1/health");
    ASSERT_EQ(health.size(), 2u);
    // The check goes out without the sign-in's token and without the app's version.
    EXPECT_EQ(health[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(health[0].header("X-Corvale-App-Version"), std::nullopt);
  }
}

TEST(ServerCompat, ReleasesSyncKindsAndSwitchingServers) {
  EXPECT_TRUE(cloud::parse_release_version("10.0.3"));
  // A release is exactly three plain numbers: these fail on the number of parts, a leading zero, a
  // suffix, a sign, a space, a word and an empty part.
  for (const auto* bad : {"2.18", "2.18.0.1", "02.18.0", "2.18.0-beta", "+2.18.0", " 2.18.0", "none", "1..2"}) {
    EXPECT_EQ(cloud::parse_release_version(bad), std::nullopt) << bad;
  }
  // The largest 64-bit unsigned value still parses; one more is rejected instead of wrapping round
  // to 0.
  EXPECT_EQ(cloud::parse_release_number("18446744073709551615"), 18446744073709551615ull);
  EXPECT_EQ(cloud::parse_release_number("18446744073709551616"), std::nullopt);
  // A kind this app does not know ("team") is skipped and a repeated one is kept once, so four
  // entries become two. A list of the wrong type, or with an entry that is not text, makes the
  // whole answer unusable instead.
  auto kinds = cloud::decode_health_answer(200, R"({"release":"2.18.0","sync_kinds":["driver","team","driver","kart_profile"]})");
  ASSERT_TRUE(kinds && kinds->sync_kinds);
  EXPECT_EQ(*kinds->sync_kinds, (std::vector<cloud::SyncKind>{cloud::SyncKind::driver, cloud::SyncKind::kart_profile}));
  EXPECT_EQ(cloud::decode_health_answer(200, R"({"release":"2.18.0","sync_kinds":"driver"})"), std::nullopt);
  EXPECT_EQ(cloud::decode_health_answer(200, R"({"release":"2.18.0","sync_kinds":[1]})"), std::nullopt);
  // Outer spaces, the default port and the closing slashes go, and scheme and host become lower
  // case, so different spellings of one server compare equal.
  EXPECT_EQ(cloud::normalise_base_address(" HTTPS://Cloud.Example:443/api/v1/// "), "https://cloud.example/api/v1");

  FakeCloud old_server;
  old_server.on("GET", "/api/v1/health", FakeReply::json(200, R"({"release":"2.17.0","sync_kinds":[]})"));
  cloud::ServerCompatState compat;
  std::vector<events::ServerCompatRecord> sent;
  compat.install_event_sender([&](const events::ServerCompatRecord& record) { sent.push_back(record); });
  compat.start_release_check_base(old_server.base_url());
  cloud::fetch_server_health(compat);
  EXPECT_EQ(compat.snapshot().state, ServerCompatVerdict::too_old);
  // An answer is held for this address, even though its list is empty; after the switch below, the
  // new address has none and gives monostate.
  EXPECT_TRUE(std::holds_alternative<std::optional<std::vector<cloud::SyncKind>>>(compat.server_sync_kinds(old_server.base_url())));
  // A check that started before a switch is dropped when its answer arrives.
  const auto late = compat.begin_check();
  compat.switch_release_check_base("https://new.example/api/v1");
  EXPECT_EQ(compat.snapshot().state, ServerCompatVerdict::unknown);
  EXPECT_EQ(compat.snapshot().server_release, std::nullopt);
  // Two changes so far: the too_old verdict, then its reset by the switch.
  EXPECT_EQ(sent.back().revision, 2u);
  // Applied, this body would give too_old, so a verdict still unknown shows that it was dropped.
  compat.apply_health_observation(*late, cloud::HealthResult{200, R"({"release":"2.17.0"})"});
  EXPECT_EQ(compat.snapshot().state, ServerCompatVerdict::unknown);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(compat.server_sync_kinds("https://new.example/api/v1")));
  // The wake-up was raised while nothing waited; the first wait uses it up. Zero time-outs keep
  // the test from blocking.
  EXPECT_TRUE(compat.wait_for_recheck(0ms));
  EXPECT_FALSE(compat.wait_for_recheck(0ms)) << "one kept wake-up";
}

// The check outlives the program's window: once the window's relay is gone, a change sends nothing.
TEST(ServerCompat, NoEventAfterTheWindowsRelayEnds) {
  cloud::ServerCompatState compat;
  std::vector<events::ServerCompatRecord> sent;
  auto relay = std::make_shared<cloud::ReleaseCheckEvents>(
      [&](const events::ServerCompatRecord& record) { sent.push_back(record); });
  compat.install_event_sender(relay->relay());
  compat.start_release_check_base("https://one.example/api/v1");
  compat.switch_release_check_base("https://two.example/api/v1");
  compat.switch_release_check_base("https://one.example/api/v1");
  ASSERT_EQ(sent.size(), 0u) << "no verdict yet: switching an unknown base changes nothing";
  FakeCloud cloud;
  cloud.on("GET", "/api/v1/health", FakeReply::json(200, R"({"release":"2.17.0","sync_kinds":[]})"));
  compat.switch_release_check_base(cloud.base_url());
  cloud::fetch_server_health(compat);
  ASSERT_EQ(sent.size(), 1u);
  // Only the relay ends here; the sender made from it stays installed in the state. The next
  // switch resets a known verdict, a change that would otherwise send a second event.
  relay.reset();
  compat.switch_release_check_base("https://two.example/api/v1");
  EXPECT_EQ(compat.snapshot().state, ServerCompatVerdict::unknown);
  EXPECT_EQ(sent.size(), 1u);
}

TEST(ReleaseGate, ExemptPathsAndTheRefusal) {
  const std::optional<std::string> base = "https://c.example/api/v1";
  struct Case {
    // Joined straight onto the base without a separator, so "x/health" yields /api/v1x/health,
    // which lies outside the base.
    std::string_view rest;
    cloud::RequestPlace place;
  };
  // Exempt paths match by whole segments: /weatherly is not a weather path, /coaching needs
  // something after it, and a closing slash makes the summary ordinary. The query plays no part in
  // the match.
  for (const auto& [rest, place] : std::vector<Case>{
           {"/sync/push", cloud::RequestPlace::ordinary},         {"", cloud::RequestPlace::ordinary},
           {"/health", cloud::RequestPlace::exempt},              {"/auth/login", cloud::RequestPlace::exempt},
           {"/dashboard?x=1", cloud::RequestPlace::exempt},       {"/sessions/7/summary", cloud::RequestPlace::exempt},
           {"/coaching/3", cloud::RequestPlace::exempt},          {"/coaching", cloud::RequestPlace::ordinary},
           {"/sessions/7/summary/?x=1", cloud::RequestPlace::ordinary}, {"/weatherly", cloud::RequestPlace::ordinary},
           {"/users/me/weather-locations/4", cloud::RequestPlace::exempt}, {"x/health", cloud::RequestPlace::elsewhere},
           {"?q=1", cloud::RequestPlace::ordinary}}) {
    EXPECT_EQ(cloud::classify_cloud_request_url(base, *base + std::string(rest)), place) << rest;
  }
  EXPECT_EQ(cloud::classify_cloud_request_url(base, "https://other.example/api/v1/sync/push"), cloud::RequestPlace::elsewhere);
  EXPECT_EQ(cloud::classify_cloud_request_url(std::nullopt, "https://c.example/api/v1/sync/push"), cloud::RequestPlace::elsewhere);

  FakeCloud cloud;
  cloud.on("GET", "/api/v1/health", FakeReply::json(200, R"({"release":"2.17.9"})"));
  cloud.on("POST", "/api/v1/sync/push", FakeReply::json(200, "{}"));
  cloud.on("GET", "/api/v1/sessions/7/summary", FakeReply::json(200, "{}"));
  cloud::ServerCompatState compat;
  compat.start_release_check_base(cloud.base_url());
  // Before any check a gated request waits until one completes, then is refused.
  auto gated = std::async(std::launch::async, [&] {
    return cloud::send_gated_cloud_request(compat, check_client(), {"POST", cloud.base_url() + "/sync/push", {}, "{}", {}});
  });
  // Fetches from this thread, since the gated request is waiting on the other one. The loop also
  // ends if that request returns early, so a gate that failed to wait cannot hang the test.
  while (gated.wait_for(1ms) != std::future_status::ready && compat.snapshot().state == ServerCompatVerdict::unknown) {
    cloud::fetch_server_health(compat);
  }
  auto refused = gated.get();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::holds_alternative<cloud::ReleaseMismatch>(refused.error()));
  // The refusal came before sending: the push route would have answered 200.
  EXPECT_TRUE(cloud.requests_to("POST", "/api/v1/sync/push").empty());
  // With its closing slash this address is gated, as in the table above; the next request, without
  // the slash, goes through under the same too_old verdict.
  EXPECT_TRUE(cloud::await_server_release_check(compat, cloud.base_url() + "/sessions/7/summary/"));
  auto exempt = cloud::send_gated_cloud_request(compat, check_client(), {"GET", cloud.base_url() + "/sessions/7/summary", {}, {}, {}});
  ASSERT_TRUE(exempt);
  EXPECT_EQ(exempt->head.status, 200);
  EXPECT_EQ(cloud::kReleaseMismatch, "the request waits: the server release and the release of this app do not fit together");
}

// The rounds on a manual clock: 600 s while signed out, 30 s while the verdict is unknown,
// 600 s once known; each counted from the round's start.
TEST(ServerReleaseCheckRounds, IntervalsFollowTheVerdict) {
  FakeCloud cloud;
  cloud.on("GET", "/api/v1/health", FakeReply::status(404));
  // The rounds are scheduled on the second reading, 5'000 ms, not on the first, so the expected
  // times below build on it.
  auto clock = std::make_shared<corvale_core::runtime::ManualClock>(1'700'000'000'000, 5'000, "boot");
  auto cloud_state = std::make_shared<cloud::CloudState>();
  cloud::ServerCompatState compat;
  compat.start_release_check_base(std::nullopt);
  cloud::ServerReleaseCheck check(cloud_state, compat, clock);

  // Called by hand, a round runs at once whatever next_round_at_ms says; the later calls come long
  // before the 605'000 set here.
  check.round();
  EXPECT_EQ(check.interval(), 600s);
  EXPECT_EQ(check.next_round_at_ms(), 5'000 + 600'000);
  EXPECT_TRUE(cloud.requests().empty()) << "signed out: nothing is sent";

  // Only the sign-in state gets the address; compat still has no base, so the next round has to
  // carry it over.
  cloud::set_signed_in_state(*cloud_state, cloud::CloudSignIn{cloud.base_url(), "a@x", "A", "u1", "t", std::nullopt}, false);
  clock->advance_ms(1'000);
  check.round();
  EXPECT_EQ(compat.stored_base_address(), cloud.base_url()) << "the check adopts the sign-in's address";
  EXPECT_EQ(check.interval(), 30s);
  EXPECT_EQ(check.next_round_at_ms(), 6'000 + 30'000);

  // Replaces the 404 for the same route, so the next round gets a usable answer and the verdict
  // becomes known.
  cloud.on("GET", "/api/v1/health", FakeReply::json(200, R"({"release":"2.18.0"})"));
  clock->advance_ms(30'000);
  check.round();
  EXPECT_EQ(check.interval(), 600s);
  EXPECT_EQ(check.next_round_at_ms(), 36'000 + 600'000);
  // One request for each of the two signed-in rounds.
  EXPECT_EQ(cloud.requests_to("GET", "/api/v1/health").size(), 2u);
}

}  // namespace
}  // namespace corvale_desktop
