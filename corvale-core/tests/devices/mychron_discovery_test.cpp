/*
 * Checks the search for loggers over UDP: a run of probes against a fake logger on the loopback
 * address, then the checks on single answers, the choice of targets and the device list. The run
 * tests go through aimed_at(), which keeps their traffic on this machine; the others call the
 * helpers directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mychron_discovery.hpp"
#include "testkit/fake_logger.hpp"

namespace corvale_core {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Replaces the broadcast targets with the fake's own address. Port 0 lets the system pick a free
// local port, so runs side by side do not collide.
DiscoveryOptions aimed_at(const testkit::FakeLogger& logger, std::chrono::milliseconds timeout) {
  DiscoveryOptions options;
  options.targets = {logger.udp_endpoint()};
  options.timeout = timeout;
  options.probe_interval = 100ms;
  options.bind_address = asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0);
  return options;
}

TEST(MyChronDiscovery, FindsTheLoggerOnceAndSkipsBadAnswers) {
  testkit::FakeLoggerOptions options;
  Bytes wrong_prefix = testkit::fake_discovery_answer("x");
  wrong_prefix[0] = 235;
  // Six bytes are too short, and the next answer has a wrong length prefix; neither ends the run.
  // The third is accepted with its blanks trimmed, and the fourth comes from an address already
  // listed, so its name is ignored.
  options.discovery_answers = {Bytes(6, 0), wrong_prefix, testkit::fake_discovery_answer("  Kart 7  "),
                               testkit::fake_discovery_answer("Other name")};
  testkit::FakeLogger logger(options);
  // In 350 ms with a probe every 100 ms there is time for about four cycles, at 0, 100, 200 and
  // 300; the check below asks for three, to allow for delays.
  const auto devices = discover_mychron_devices(aimed_at(logger, 350ms));
  ASSERT_TRUE(devices.has_value()) << to_string(devices.error());
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0].ipv4, asio::ip::address_v4::loopback());
  EXPECT_EQ((*devices)[0].network_name, "Kart 7");
  EXPECT_GE(logger.probes(), 3u);  // a probe cycle every interval while the run lasts
}

TEST(MyChronDiscovery, ZeroTimeOutSendsNothing) {
  testkit::FakeLogger logger({});
  const auto devices = discover_mychron_devices(aimed_at(logger, 0ms));
  ASSERT_TRUE(devices.has_value());
  EXPECT_TRUE(devices->empty());
  EXPECT_EQ(logger.probes(), 0u);
}

TEST(MyChronDiscovery, AnswerChecks) {
  const auto from = [](const char* text) { return asio::ip::make_address(text); };
  const auto check = [](const Bytes& datagram, const asio::ip::address& sender) -> std::string {
    const auto answer = parse_mychron_discovery_answer(datagram, sender);
    if (!answer) return to_string(answer.error());
    return answer->ipv4.to_string() + " " + answer->network_name.value_or("(none)");
  };
  Bytes prefix = testkit::fake_discovery_answer("x");
  prefix[0] = 235;
  Bytes full_name = testkit::fake_discovery_answer(std::string(64, 'k'));
  const std::string not_device = "MyChron discovery answer came from an address that is not a device address";
  struct Case {
    Bytes datagram;
    const char* sender;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {Bytes(6, 0), "10.0.0.1", "invalid MyChron discovery response length: expected 236 bytes, got 6"},
      {prefix, "10.0.0.1", "invalid MyChron discovery length prefix: expected 236 bytes, got 235"},
      {testkit::fake_discovery_answer("a"), "239.1.2.3", not_device},
      {testkit::fake_discovery_answer("a"), "0.0.0.0", not_device},
      {testkit::fake_discovery_answer("a"), "255.255.255.255", not_device},
      {testkit::fake_discovery_answer("a"), "fe80::1", not_device},
      {testkit::fake_discovery_answer("a"), "::ffff:10.0.0.1", "10.0.0.1 a"},
      {testkit::fake_discovery_answer("Kart"), "10.0.0.255", "10.0.0.255 Kart"},
      {full_name, "10.0.0.1", "10.0.0.1 " + std::string(64, 'k')},
      {testkit::fake_discovery_answer("   "), "10.0.0.1", "10.0.0.1 (none)"},
      {testkit::fake_discovery_answer("a\x7f"), "10.0.0.1", "10.0.0.1 (none)"},
      {testkit::fake_discovery_answer("\xc3"), "10.0.0.1", "10.0.0.1 (none)"},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.datagram, from(c.sender)), c.expected) << c.sender;
}

TEST(MyChronDiscovery, TargetsAndDeviceList) {
  const auto options = mychron_discovery_targets(asio::ip::make_address_v4("192.168.4.7"), 8000ms);
  ASSERT_EQ(options.targets.size(), 2u);
  EXPECT_EQ(options.targets[0], asio::ip::udp::endpoint(asio::ip::address_v4::broadcast(), 36002));
  // The second target is the local address with its last byte set to 255; without a local address
  // there is just the general broadcast.
  EXPECT_EQ(options.targets[1], asio::ip::udp::endpoint(asio::ip::make_address_v4("192.168.4.255"), 36002));
  EXPECT_EQ(mychron_discovery_targets(std::nullopt, 8000ms).targets.size(), 1u);

  std::vector<DiscoveryAnswer> devices;
  EXPECT_TRUE(add_discovered_device(devices, {asio::ip::make_address_v4("192.168.4.1"), "first"}));
  EXPECT_FALSE(add_discovered_device(devices, {asio::ip::make_address_v4("192.168.4.1"), "second"}));
  // These 39 new addresses and the first make 40, but the list stops growing at 32.
  for (unsigned i = 2; i <= 40; ++i) add_discovered_device(devices, {asio::ip::address_v4(i), std::nullopt});
  EXPECT_EQ(devices.size(), 32u);
  EXPECT_EQ(devices[0].network_name, "first");
}

}  // namespace
}  // namespace corvale_core
