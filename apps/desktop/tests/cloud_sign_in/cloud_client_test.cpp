/*
 * Checks the cloud client's building blocks against a fake cloud on the loopback address: the
 * requests it builds, what it reads from answer headers and how it words failures. The base
 * address and token are fixed when the client is built, and each request then names a family that
 * decides which headers it carries. Header readers are given hand-made values, so their edge cases
 * need no server. The server clock is shared by the whole process: noting an answer stores a
 * reading that a later call without arguments returns.
 */
#include <gtest/gtest.h>

#include <limits>

#include <optional>
#include <string>
#include <vector>

#include "base/runtime/clock.hpp"
#include "cloud/client.hpp"
#include "testkit/fake_cloud.hpp"

namespace corvale_desktop {
namespace {

using namespace std::chrono_literals;
using testkit::FakeCloud;
using testkit::FakeReply;

// Trimming removes outer whitespace and then every trailing slash, so an address of slashes alone
// becomes empty. The client is built from an untrimmed address, and its requests must still reach
// `/api/v1/...`.
TEST(CloudClient, BaseAddressTrimmedAndHeadersByFamily) {
  EXPECT_EQ(cloud::trim_base_url("  https://c.example/api/v1/// \t"), "https://c.example/api/v1");
  EXPECT_EQ(cloud::trim_base_url("https://c.example/api/v1/"), "https://c.example/api/v1");
  EXPECT_EQ(cloud::trim_base_url("///"), "");

  FakeCloud cloud;
  cloud.on("POST", "/api/v1/auth/login", FakeReply::json(200, "{}"));
  cloud.on("GET", "/api/v1/setup-fields", FakeReply::json(200, "[]"));
  cloud.on("GET", "/api/v1/dashboard", FakeReply::json(200, "{}"));
  const auto client = cloud::build_cloud_client(" " + cloud.base_url() + "//", "tok-1", "u1", {1s, 2s});
  // The client holds a token, yet this family must not send it. The body is what brings the
  // `Content-Type`; the two requests without one have none.
  ASSERT_TRUE(client.http.send(cloud::cloud_request(client, "POST", "/auth/login", cloud::RequestFamily::unauthenticated, "{}")));
  ASSERT_TRUE(client.http.send(cloud::cloud_request(client, "GET", "/setup-fields", cloud::RequestFamily::catalogue)));
  ASSERT_TRUE(client.http.send(cloud::cloud_request(client, "GET", "/dashboard", cloud::RequestFamily::account)));
  const auto seen = cloud.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(seen[0].header("X-Corvale-App-Version"), std::nullopt);
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer tok-1");
  // Of the three families only the catalogue carries the app version.
  EXPECT_EQ(seen[1].header("X-Corvale-App-Version"), "2.18.0");
  EXPECT_EQ(seen[1].header("Content-Type"), std::nullopt);
  EXPECT_EQ(seen[2].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(seen[2].header("X-Corvale-App-Version"), std::nullopt);
}

TEST(CloudClient, ServerClockFromTheDateOfAnAnswer) {
  corvale_core::runtime::ManualClock clock(1'700'000'000'000, 3'600'000, "boot-a");
  cloud::note_server_clock({{"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}}, clock);
  auto read = cloud::read_server_clock();
  ASSERT_TRUE(read);
  // A `Date` header has whole seconds, so the true time lies anywhere within that second. Adding
  // 500 ms takes its middle and keeps the rounding error to half a second at most.
  EXPECT_EQ(read->server_ms, 784111777000 + 500);
  EXPECT_EQ(read->wall_ms, 1'700'000'000'000);
  EXPECT_EQ(read->monotonic_ms, 3'600'000);
  EXPECT_EQ(read->boot_id, "boot-a");
  // Moves the local clock so that a wrongly accepted header would store a different `wall_ms` and
  // show up in the final comparison.
  clock.advance_ms(10);
  // No date, a date in another zone, a date with a byte outside printable ASCII: unchanged.
  cloud::note_server_clock({}, clock);
  cloud::note_server_clock({{"Date", "Sun, 06 Nov 1994 08:49:37 gmt"}}, clock);
  cloud::note_server_clock({{"Date", "Sun, 06 Nov 1994 08:49:37\x01 GMT"}}, clock);
  EXPECT_EQ(cloud::read_server_clock(), read);
}

TEST(CloudClient, RetryAfterInWholeSecondsOfABusyAnswerOnly) {
  struct Case {
    std::uint16_t status;
    std::optional<std::string> header;
    std::optional<std::int64_t> seconds;
  };
  // Only 503 and 429 count as busy. Spaces and a plus sign are accepted, a minus sign or a date is
  // not. The number is read as unsigned 64-bit: 2^63 still fits and is lowered to the largest
  // signed value, while 2^64 does not fit and gives none.
  const std::vector<Case> cases{
      {503, "120", 120},
      {429, " +7200\t", 7200},
      {503, "-5", std::nullopt},
      {503, "Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {503, "", std::nullopt},
      {503, std::nullopt, std::nullopt},
      {500, "120", std::nullopt},
      {503, "18446744073709551616", std::nullopt},  // 2^64: an overflow gives none
      {503, "9223372036854775808", std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) {
    http::Head head{c.status, {}};
    if (c.header) head.headers.emplace_back("Retry-After", *c.header);
    const auto read = cloud::read_retry_after(head);
    EXPECT_EQ(read ? std::optional(read->count()) : std::nullopt, c.seconds) << c.status << " " << c.header.value_or("-");
  }
}

// A timeout can mean two things: the unfinished connection counts as offline, the stalled answer
// does not, although both have the same text. Callers must therefore ask `is_offline_cloud_error`
// and not compare texts.
TEST(CloudClient, FailureTextsAndTheOfflineTest) {
  FakeCloud cloud;
  testkit::SilentListener silent;
  cloud.on("GET", "/api/v1/stall", FakeReply::json(200, "{}").stall_before_head());
  const http::Client client(http::ClientConfig{300ms, 600ms, http::Redirects::follow});
  const auto refused = client.send(
      {"GET", "http://127.0.0.1:" + std::to_string(testkit::closed_loopback_port()) + "/x", {}, {}, {}});
  const auto connect_timeout =
      client.send({"GET", "https://127.0.0.1:" + std::to_string(silent.port()) + "/x", {}, {}, {}});
  const auto stalled = client.send({"GET", cloud.base_url() + "/stall", {}, {}, {}});
  // Plain http is refused for this host, while the loopback address above is allowed and gets as
  // far as a refused connection.
  const auto refused_address = client.send({"GET", "http://cloud.example/x", {}, {}, {}});
  // All four must have failed before their `error()` is read below.
  ASSERT_FALSE(refused || connect_timeout || stalled || refused_address);
  EXPECT_TRUE(cloud::is_offline_cloud_error(refused.error()));
  EXPECT_TRUE(cloud::is_offline_cloud_error(connect_timeout.error()));
  EXPECT_FALSE(cloud::is_offline_cloud_error(stalled.error()));
  EXPECT_FALSE(cloud::is_offline_cloud_error(refused_address.error()));
  EXPECT_EQ(cloud::cloud_request_error_text(stalled.error()), "the request to the cloud timed out");
  EXPECT_EQ(cloud::cloud_request_error_text(connect_timeout.error()), "the request to the cloud timed out");
  EXPECT_EQ(cloud::cloud_request_error_text(refused.error()), "the connection was refused");
  EXPECT_EQ(cloud::cloud_request_error_text(refused_address.error()), "the address must begin with https://");
  cloud.release_stalls();
}

}  // namespace
}  // namespace corvale_desktop
