#include "mychron_discovery.hpp"

#include <asio/io_context.hpp>

#include <algorithm>
#include <thread>

#include "base/log.hpp"
#include "base/text.hpp"
#include "le_bytes.hpp"
#include "mychron_socket.hpp"

namespace corvale_core {

namespace {

constexpr std::array<std::uint8_t, 6> kProbe{'a', 'i', 'm', '-', 'k', 'a'};
constexpr std::size_t kNameAt = 148;
constexpr std::size_t kDeviceNameBytes = 64;
constexpr std::string_view kDiscoveryLogTarget = "corvale_core::mychron_discovery";
constexpr auto kShortestInterval = std::chrono::milliseconds(50);

std::optional<std::string> read_network_name(std::span<const std::uint8_t> datagram) {
  const auto field = datagram.subspan(kNameAt, kDeviceNameBytes);
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  if (end == field.begin()) return std::nullopt;
  if (!std::all_of(field.begin(), end, [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; })) return std::nullopt;
  const std::string_view name = trim_white_space(std::string_view(reinterpret_cast<const char*>(field.data()),
                                                                  static_cast<std::size_t>(end - field.begin())));
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

}  // namespace

std::string to_string(const DiscoveryError& error) {
  const std::string expected = std::to_string(kMyChronAnswerBytes);
  switch (error.kind) {
    case DiscoveryError::Kind::response_length:
      return "invalid MyChron discovery response length: expected " + expected + " bytes, got " + std::to_string(error.got);
    case DiscoveryError::Kind::length_prefix:
      return "invalid MyChron discovery length prefix: expected " + expected + " bytes, got " + std::to_string(error.got);
    case DiscoveryError::Kind::not_device_address:
      return "MyChron discovery answer came from an address that is not a device address";
    case DiscoveryError::Kind::udp: return "MyChron discovery UDP error: " + error.error;
  }
  return {};
}

std::optional<asio::ip::address_v4> find_local_ipv4() {
  try {
    asio::io_context io;
    asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0));
    // Connecting a UDP socket sends nothing; it only picks the outgoing interface.
    socket.connect(asio::ip::udp::endpoint(asio::ip::make_address_v4("8.8.8.8"), 80));
    const auto local = socket.local_endpoint().address();
    if (!local.is_v4()) return std::nullopt;
    return local.to_v4();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

DiscoveryOptions mychron_discovery_targets(std::optional<asio::ip::address_v4> local,
                                           std::chrono::milliseconds timeout) {
  DiscoveryOptions options;
  options.targets.emplace_back(asio::ip::address_v4::broadcast(), kMyChronDiscoveryPort);
  if (local) {
    auto bytes = local->to_bytes();
    bytes[3] = 255;
    options.targets.emplace_back(asio::ip::address_v4(bytes), kMyChronDiscoveryPort);
  }
  options.timeout = timeout;
  return options;
}

std::expected<DiscoveryAnswer, DiscoveryError> parse_mychron_discovery_answer(std::span<const std::uint8_t> datagram,
                                                                              const asio::ip::address& sender) {
  using Kind = DiscoveryError::Kind;
  if (datagram.size() != kMyChronAnswerBytes) return std::unexpected(DiscoveryError{Kind::response_length, datagram.size()});
  const std::uint32_t prefix = read_le<std::uint32_t>(datagram, 0);
  if (prefix != kMyChronAnswerBytes) return std::unexpected(DiscoveryError{Kind::length_prefix, prefix});
  std::optional<asio::ip::address_v4> ipv4;
  if (sender.is_v4()) {
    ipv4 = sender.to_v4();
  } else if (sender.to_v6().is_v4_mapped()) {
    ipv4 = asio::ip::make_address_v4(asio::ip::v4_mapped, sender.to_v6());
  }
  if (!ipv4 || ipv4->is_unspecified() || *ipv4 == asio::ip::address_v4::broadcast() || ipv4->is_multicast()) {
    return std::unexpected(DiscoveryError{Kind::not_device_address});
  }
  return DiscoveryAnswer{*ipv4, read_network_name(datagram)};
}

bool add_discovered_device(std::vector<DiscoveryAnswer>& devices, DiscoveryAnswer answer) {
  if (devices.size() >= kMyChronMaxDevices) return false;
  if (std::any_of(devices.begin(), devices.end(), [&](const DiscoveryAnswer& d) { return d.ipv4 == answer.ipv4; })) {
    return false;
  }
  devices.push_back(std::move(answer));
  return true;
}

std::expected<std::vector<DiscoveryAnswer>, DiscoveryError> discover_mychron_devices(const DiscoveryOptions& options) {
  asio::io_context io(1);
  asio::ip::udp::socket socket(io);
  asio::error_code ec;
  socket.open(options.bind_address.protocol(), ec);
  if (!ec) socket.set_option(asio::socket_base::broadcast(true), ec);
  if (!ec) socket.bind(options.bind_address, ec);
  if (ec) return std::unexpected(DiscoveryError{.kind = DiscoveryError::Kind::udp, .error = ec.message()});

  const auto start = MyChronClock::now();
  const auto deadline = mychron_deadline(start, options.timeout);
  auto next_probe = start;
  const auto interval = std::max<std::chrono::milliseconds>(options.probe_interval, kShortestInterval);
  std::vector<DiscoveryAnswer> devices;
  std::array<std::uint8_t, 1024> buffer;
  for (;;) {
    const auto now = MyChronClock::now();
    if (now >= deadline) break;
    if (now >= next_probe) {
      for (const auto& target : options.targets) {
        asio::error_code sent;
        socket.send_to(asio::buffer(kProbe), target, 0, sent);
        if (sent) {
          log::debug(kDiscoveryLogTarget, "discovery probe not sent",
                     {{"target", target.address().to_string() + ":" + std::to_string(target.port())},
                      {"error", sent.message()}});
        }
      }
      next_probe = mychron_deadline(now, interval);
    }
    bool done = false;
    asio::error_code received;
    std::size_t length = 0;
    asio::ip::udp::endpoint sender;
    socket.async_receive_from(asio::buffer(buffer), sender, [&](const asio::error_code& e, std::size_t n) {
      received = e;
      length = n;
      done = true;
    });
    const auto wake = std::min(deadline, next_probe);
    io.restart();
    while (!done && MyChronClock::now() < wake) io.run_one_until(wake);
    if (!done) {
      socket.cancel(ec);
      io.restart();
      while (!done && io.run_one() > 0) {
      }
    }
    if (received == asio::error::operation_aborted) continue;
    if (received) {
      log::debug(kDiscoveryLogTarget, "discovery receive error skipped", {{"error", received.message()}});
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    auto answer = parse_mychron_discovery_answer(std::span(buffer.data(), length), sender.address());
    if (!answer) {
      log::debug(kDiscoveryLogTarget, "discovery datagram skipped",
                 {{"from", sender.address().to_string()},
                  {"len", std::to_string(length)},
                  {"error", to_string(answer.error())}});
      continue;
    }
    add_discovered_device(devices, std::move(*answer));
  }
  return devices;
}

}  // namespace corvale_core
