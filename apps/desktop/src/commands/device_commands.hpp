#pragma once

// The logger device commands: finding loggers on the network, listing a logger's session files
// (marking those already in the library), the driver assigned to a device from a day on, and the
// registration of every device command (the download ones are in commands/device_download.hpp). Errors are the texts of the step that failed. Every network wait happens without
// the library lock; the lock is taken only for the library step.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/ip/tcp.hpp>

#include "base/json/json.hpp"
#include "base/uuid.hpp"
#include "commands/devices.hpp"
#include "commands/dispatcher.hpp"
#include "context/states.hpp"
#include "library/connection.hpp"
#include "mychron_client.hpp"
#include "mychron_discovery.hpp"

namespace corvale_desktop::commands {

using corvale_core::library::LibraryConnection;

// A dotted-decimal IPv4 address of at most 15 characters; otherwise "not an IPv4 address: " + text.
Result<asio::ip::address_v4> read_device_ip(std::string_view text);

// The loggers that answer a run with these options, as the page lists them.
Result<std::vector<DiscoveredDevice>> discover_devices_with(const corvale_core::DiscoveryOptions& options);
// The command body: probes the broadcast targets for `timeout_ms`.
Result<std::vector<DiscoveredDevice>> run_discover_devices(std::uint64_t timeout_ms);

// The listing's overall bound: 4 × the reply time-out, at most 60 s.
std::uint64_t device_listing_budget_ms(std::uint64_t timeout_ms);
// One flag per name: whether a session outside the trash was imported from a file of that name.
Result<std::vector<bool>> find_device_files_in_library(corvale_core::db::Connection& connection,
                                                       const std::vector<std::string>& names);
// The logger's files at `address`, each marked when the library holds it.
Result<std::vector<DeviceFileEntry>> list_device_sessions_at(const LibraryConnection& library,
                                                             const asio::ip::tcp::endpoint& address,
                                                             std::uint64_t timeout_ms);
Result<std::vector<DeviceFileEntry>> run_list_device_sessions(const std::shared_ptr<LibraryConnection>& library,
                                                              const std::string& ip, std::uint64_t timeout_ms);

// Who was assigned to the MyChron `serial` on `on_date` (today on this computer's calendar when none).
Result<std::optional<DeviceAssignmentAnswer>> run_device_assignment(const std::shared_ptr<LibraryConnection>& library,
                                                                    const std::string& serial,
                                                                    const std::optional<std::string>& on_date);
// Assigns the device to a driver from `valid_from` (today on this computer's calendar when none),
// closing its open assignment on that day.
Result<void> run_set_device_assignment(const std::shared_ptr<LibraryConnection>& library, const std::string& kind,
                                       const std::string& serial, const std::string& driver_name,
                                       const std::optional<std::string>& kart_profile_id,
                                       const std::optional<std::string>& valid_from);

// Registers discover_devices, list_device_sessions, download_and_import, cancel_download,
// device_assignment and set_device_assignment.
void add_device_commands(CommandTable& table);

}  // namespace corvale_desktop::commands
