#pragma once

// Finding loggers on the local network: a six-byte UDP probe ("aim-ka") sent to port 36002 of each
// target every probe interval, and the 236-byte answers collected until the run's time-out. The
// targets and the bound address are options, so a run can be aimed at one address only.

#include <asio/ip/address_v4.hpp>
#include <asio/ip/udp.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvale_core {

inline constexpr std::uint16_t kMyChronDiscoveryPort = 36002;
inline constexpr std::size_t kMyChronAnswerBytes = 236;
inline constexpr std::size_t kMyChronMaxDevices = 32;

struct DiscoveryOptions {
  std::vector<asio::ip::udp::endpoint> targets;
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds probe_interval{std::chrono::seconds(2)};
  asio::ip::udp::endpoint bind_address{asio::ip::address_v4::any(), 0};
};

struct DiscoveryAnswer {
  asio::ip::address_v4 ipv4;
  std::optional<std::string> network_name;

  bool operator==(const DiscoveryAnswer&) const = default;
};

struct DiscoveryError {
  enum class Kind { response_length, length_prefix, not_device_address, udp };

  Kind kind;
  std::uint64_t got = 0;  // response_length: the datagram's length; length_prefix: the prefix read
  std::string error;      // udp: the system's text

  bool operator==(const DiscoveryError&) const = default;
};

std::string to_string(const DiscoveryError& error);

// The local IPv4 address of the route to the outside; none on any failure. Sends nothing.
std::optional<asio::ip::address_v4> find_local_ipv4();

// 255.255.255.255:36002, then the local address with its last byte 255 when one is known.
DiscoveryOptions mychron_discovery_targets(std::optional<asio::ip::address_v4> local, std::chrono::milliseconds timeout);

// Checks one datagram against its sender.
std::expected<DiscoveryAnswer, DiscoveryError> parse_mychron_discovery_answer(std::span<const std::uint8_t> datagram,
                                                                              const asio::ip::address& sender);

// Adds an answer unless the list is full or already holds its address; true when added.
bool add_discovered_device(std::vector<DiscoveryAnswer>& devices, DiscoveryAnswer answer);

// Probes and listens for the whole time-out. Only a socket that cannot be set up is an error.
std::expected<std::vector<DiscoveryAnswer>, DiscoveryError> discover_mychron_devices(const DiscoveryOptions& options);

}  // namespace corvale_core
