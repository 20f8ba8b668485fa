#pragma once

// The answers of the logger commands and the payload of "device-download-progress". Written with
// json::to_json, members in the order below; every member is written, an absent value as null.
// device_assignment answers an optional DeviceAssignmentAnswer: null when nothing is assigned.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.hpp"

namespace corvale_desktop::commands {

namespace json = corvale_core::json;

// A logger that answered the discovery.
struct DiscoveredDevice {
  std::string ip;                           // dotted IPv4, the sender of its answer
  std::optional<std::string> network_name;  // none when its answer names none

  friend bool operator==(const DiscoveredDevice&, const DiscoveredDevice&) = default;
};

constexpr auto json_record(json::For<DiscoveredDevice>) {
  using R = DiscoveredDevice;
  return json::record<R>("DiscoveredDevice", json::field("ip", &R::ip), json::field("network_name", &R::network_name));
}

// One file of a logger's inventory.
struct DeviceFileEntry {
  std::string path;  // as the inventory names it
  std::string filename;
  std::uint64_t size_bytes = 0;
  std::string date;  // as the inventory gives it
  std::string time;  // as the inventory gives it
  std::optional<std::uint32_t> lap_count;
  std::optional<std::uint32_t> best_lap_ms;
  std::optional<std::string> track_name;
  bool already_in_library = false;  // a live session came from a file of this name

  friend bool operator==(const DeviceFileEntry&, const DeviceFileEntry&) = default;
};

constexpr auto json_record(json::For<DeviceFileEntry>) {
  using R = DeviceFileEntry;
  using json::field;
  return json::record<R>("DeviceFileEntry", field("path", &R::path), field("filename", &R::filename),
                         field("size_bytes", &R::size_bytes), field("date", &R::date), field("time", &R::time),
                         field("lap_count", &R::lap_count), field("best_lap_ms", &R::best_lap_ms),
                         field("track_name", &R::track_name), field("already_in_library", &R::already_in_library));
}

enum class DeviceDownloadPhase : std::uint8_t { downloading, importing };

// "downloading" or "importing".
std::string_view to_text(DeviceDownloadPhase phase);

// The payload of "device-download-progress".
struct DeviceDownloadProgress {
  std::string path;
  DeviceDownloadPhase phase = DeviceDownloadPhase::downloading;
  std::uint64_t received = 0;
  std::uint64_t expected = 0;

  friend bool operator==(const DeviceDownloadProgress&, const DeviceDownloadProgress&) = default;
};

constexpr auto json_record(json::For<DeviceDownloadProgress>) {
  using R = DeviceDownloadProgress;
  using json::field;
  return json::record<R>("DeviceDownloadProgress", field("path", &R::path), field("phase", &R::phase),
                         field("received", &R::received), field("expected", &R::expected));
}

// The driver and kart profile assigned to a logger or camera serial on a date.
struct DeviceAssignmentAnswer {
  std::string driver_name;
  std::optional<std::string> kart_profile_id;

  friend bool operator==(const DeviceAssignmentAnswer&, const DeviceAssignmentAnswer&) = default;
};

constexpr auto json_record(json::For<DeviceAssignmentAnswer>) {
  using R = DeviceAssignmentAnswer;
  return json::record<R>("DeviceAssignmentAnswer", json::field("driver_name", &R::driver_name),
                         json::field("kart_profile_id", &R::kart_profile_id));
}

}  // namespace corvale_desktop::commands
