/*
 * Finds loggers on the network, lists a logger's files with a mark on those the library holds, and
 * reads or records which driver a device is assigned to. The run_ functions are the command
 * bodies; the listing and discovery ones prepare an address or options and hand over to a function
 * that takes these ready made. In a listing the device is read first, and library_step then takes
 * the lock for the lookup alone. Failures of the lower layers are turned into text at the step
 * where they occur.
 */
#include "commands/device_commands.hpp"

#include <algorithm>
#include <unordered_set>

#include "base/log.hpp"
#include "base/time_text.hpp"
#include "commands/device_download.hpp"
#include "library/device_assignments.hpp"
#include "seam/answer.hpp"

namespace corvale_desktop::commands {

namespace {

namespace core = corvale_core;
namespace log = corvale_core::log;
using namespace std::chrono_literals;

// The same target is used by device_download.cpp, so the log lines of both appear under one name.
constexpr std::string_view kDeviceCommandsLogTarget = "corvale_desktop::commands::devices";

// Runs a library step under the lock; a poisoned lock is "library lock".
template <typename F>
auto library_step(const LibraryConnection& library, F&& step) -> std::invoke_result_t<F, core::db::Connection&> {
  // Two results are nested here: the outer one tells whether the lock was taken, the inner one is
  // the step's own. A lock failure is replaced by the fixed text, while the step's result is
  // passed through unchanged. The step must therefore return a Result whose error can be built
  // from a string.
  auto result = core::library::with_library_lock(library, std::forward<F>(step));
  if (!result) return std::unexpected(std::string(seam::kLibraryLock));
  return std::move(*result);
}

// The day a command names, or today on this computer's calendar when it names none.
Result<std::chrono::year_month_day> read_day(const std::optional<std::string>& text) {
  if (!text) return core::local_calendar_date(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  auto day = core::parse_day(*text);
  if (!day) return std::unexpected("not a YYYY-MM-DD date: " + *text + " (" + std::string(core::to_string(day.error())) + ")");
  return *day;
}

}  // namespace

Result<asio::ip::address_v4> read_device_ip(std::string_view text) {
  asio::error_code ec;
  // Fifteen characters is the longest dotted form, as in 255.255.255.255. Longer text skips the
  // parser and gets a default address, which the length test below rejects before it is looked at.
  const auto address = text.size() <= 15 ? asio::ip::make_address_v4(std::string(text), ec) : asio::ip::address_v4();
  // Only the four-number dotted form: the system reader also takes shorter forms such as "10.1".
  if (text.size() > 15 || ec || address.to_string() != text) {
    return std::unexpected("not an IPv4 address: " + std::string(text));
  }
  return address;
}

// A run that nobody answers is a success with an empty list; only a failed run gives an error.
Result<std::vector<DiscoveredDevice>> discover_devices_with(const core::DiscoveryOptions& options) {
  auto answers = core::discover_mychron_devices(options);
  if (!answers) {
    const std::string error = core::to_string(answers.error());
    log::warn(kDeviceCommandsLogTarget, "device discovery failed", {{"error", error}});
    return std::unexpected(error);
  }
  log::info(kDeviceCommandsLogTarget, "device discovery finished",
            {{"count", std::to_string(answers->size())}});
  std::vector<DiscoveredDevice> devices;
  for (auto& answer : *answers) {
    log::info(kDeviceCommandsLogTarget, "found a device",
              {{"ip", answer.ipv4.to_string()}, {"network_name", answer.network_name.value_or("")}});
    // The name is moved out of the answer here, so the log line that reads it has to stay above.
    devices.push_back({answer.ipv4.to_string(), std::move(answer.network_name)});
  }
  return devices;
}

Result<std::vector<DiscoveredDevice>> run_discover_devices(std::uint64_t timeout_ms) {
  const auto local = core::find_local_ipv4();
  // A missing local address does not stop the search: it is handed on as it is, and the log shows
  // "unknown" for the host.
  const auto options = core::mychron_discovery_targets(local, core::mychron_timeout_ms(timeout_ms));
  std::string targets;
  for (const auto& target : options.targets) {
    targets += (targets.empty() ? "" : ", ") + target.address().to_string() + ":" + std::to_string(target.port());
  }
  log::info(kDeviceCommandsLogTarget, "broadcasting for MyChron devices",
            {{"host", local ? local->to_string() : "unknown"},
             {"targets", targets},
             {"timeout_ms", std::to_string(timeout_ms)}});
  return discover_devices_with(options);
}

// Comparing with 60,000 / 4 = 15,000 before multiplying keeps a huge time-out from overflowing. A
// time-out of 5,000 gives 20,000, 15,000 gives exactly 60,000, and 15,001 or more gives the cap.
std::uint64_t device_listing_budget_ms(std::uint64_t timeout_ms) {
  constexpr std::uint64_t kMaxBudget = 60'000;
  return timeout_ms > kMaxBudget / 4 ? kMaxBudget : timeout_ms * 4;
}

Result<std::vector<bool>> find_device_files_in_library(core::db::Connection& connection,
                                                       const std::vector<std::string>& names) {
  if (names.empty()) return std::vector<bool>{};
  // All names travel as one JSON array in a single bound parameter, which json_each unfolds into
  // rows. The statement thus stays the same for any number of names, and no name becomes part of
  // the SQL text.
  auto list = json::to_json(names);
  if (!list) return std::unexpected(list.error().message);
  auto statement = connection.prepare(
      "SELECT original_filename FROM sessions WHERE deleted_at IS NULL AND original_filename IN "
      "(SELECT value FROM json_each(?1))");
  if (!statement) return std::unexpected(statement.error().message());
  auto found = statement->query({*list}, [](const core::db::Row& row) { return row.text(0); });
  if (!found) return std::unexpected(found.error().message());
  // Several sessions from the same file name collapse into one entry. The flags follow the order
  // of the names, repeats included, so the caller can pair them by index; a name counts as held
  // only on an exact match.
  const std::unordered_set<std::string> held(found->begin(), found->end());
  std::vector<bool> flags;
  for (const std::string& name : names) flags.push_back(held.contains(name));
  return flags;
}

Result<std::vector<DeviceFileEntry>> list_device_sessions_at(const LibraryConnection& library,
                                                             const asio::ip::tcp::endpoint& address,
                                                             std::uint64_t timeout_ms) {
  const std::string ip = address.address().to_string();
  const std::uint64_t budget_ms = device_listing_budget_ms(timeout_ms);
  log::info(kDeviceCommandsLogTarget, "listing sessions from a device",
            {{"ip", ip}, {"budget_ms", std::to_string(budget_ms)}});
  // Two limits apply together: the time-out handed to the client and this deadline for the whole
  // listing. The deadline is fixed before the fetch starts, so it also serves to judge a failure
  // afterwards.
  const auto deadline = core::mychron_deadline(core::MyChronClock::now(), std::chrono::milliseconds(budget_ms));
  auto files = core::fetch_mychron_inventory(address, core::mychron_timeout_ms(timeout_ms), deadline);
  if (!files) {
    // Once the deadline has passed, a failure is reported as a time-out whatever error the client
    // gave. The seconds are cut to whole ones: a time-out of 700 gives a budget of 2,800 ms, which
    // reads as "2 seconds".
    if (core::MyChronClock::now() >= deadline) {
      const std::string error = "the device did not answer within " + std::to_string(budget_ms / 1000) + " seconds";
      log::warn(kDeviceCommandsLogTarget, "listing sessions timed out", {{"ip", ip}, {"error", error}});
      return std::unexpected(error);
    }
    const std::string error = core::to_string(files.error());
    log::warn(kDeviceCommandsLogTarget, "listing sessions failed", {{"ip", ip}, {"error", error}});
    return std::unexpected(error);
  }
  log::info(kDeviceCommandsLogTarget, "device session list finished",
            {{"ip", ip}, {"count", std::to_string(files->size())}});
  std::vector<std::string> names;
  // The names are copied because the entries below still take them from the files.
  for (const auto& file : *files) names.push_back(file.name);
  auto flags = library_step(library, [&](core::db::Connection& c) { return find_device_files_in_library(c, names); });
  // A failed lookup fails the whole listing, so the page does not get files without a valid mark.
  if (!flags) return std::unexpected(flags.error());
  std::vector<DeviceFileEntry> entries;
  // There is one flag per file in the same order, so one index serves both lists. The strings are
  // moved out of each file, which must not be read again after its turn.
  for (std::size_t i = 0; i < files->size(); ++i) {
    auto& file = (*files)[i];
    entries.push_back({std::move(file.path), std::move(file.name), file.size_bytes, std::move(file.date),
                       std::move(file.time), file.lap_count, file.best_lap_ms, std::move(file.track_name), (*flags)[i]});
  }
  return entries;
}

Result<std::vector<DeviceFileEntry>> run_list_device_sessions(const std::shared_ptr<LibraryConnection>& library,
                                                              const std::string& ip, std::uint64_t timeout_ms) {
  auto address = read_device_ip(ip);
  if (!address) return std::unexpected(address.error());
  return list_device_sessions_at(*library, {*address, core::kMyChronTcpPort}, timeout_ms);
}

Result<std::optional<DeviceAssignmentAnswer>> run_device_assignment(const std::shared_ptr<LibraryConnection>& library,
                                                                    const std::string& serial,
                                                                    const std::optional<std::string>& on_date) {
  log::debug(kDeviceCommandsLogTarget, "reading a device's driver assignment",
             {{"serial", serial}, {"on_date", on_date.value_or("")}});
  return library_step(*library, [&](core::db::Connection& c) -> Result<std::optional<DeviceAssignmentAnswer>> {
    // The day is read inside the locked step, so "today" is the day on which the lock was
    // obtained, even after a wait across midnight.
    auto day = read_day(on_date);
    if (!day) return std::unexpected(day.error());
    auto found = core::library::find_device_assignment(c, "mychron", serial, *day);
    if (!found) return std::unexpected(found.error().to_string());
    // Having no assignment for that day is a normal answer, an empty optional, and not an error.
    if (!*found) return std::optional<DeviceAssignmentAnswer>{};
    std::optional<std::string> kart_profile;
    if ((*found)->kart_profile_id) kart_profile = core::to_string(*(*found)->kart_profile_id);
    return DeviceAssignmentAnswer{std::move((*found)->driver_name), std::move(kart_profile)};
  });
}

Result<void> run_set_device_assignment(const std::shared_ptr<LibraryConnection>& library, const std::string& kind,
                                       const std::string& serial, const std::string& driver_name,
                                       const std::optional<std::string>& kart_profile_id,
                                       const std::optional<std::string>& valid_from) {
  log::debug(kDeviceCommandsLogTarget, "recording a device's driver assignment",
             {{"serial", serial}, {"valid_from", valid_from.value_or("")}, {"driver_name", driver_name}});
  return library_step(*library, [&](core::db::Connection& c) -> Result<void> {
    // An absent profile id stays empty and is passed on that way. A malformed one ends the step
    // before anything is assigned, as does a bad date below.
    std::optional<core::Uuid> kart;
    if (kart_profile_id) {
      auto parsed = core::parse_uuid(*kart_profile_id);
      if (!parsed) return std::unexpected("UUID parsing failed: " + core::to_string(parsed.error()));
      kart = *parsed;
    }
    auto day = read_day(valid_from);
    if (!day) return std::unexpected(day.error());
    if (auto assigned = core::library::assign_device(c, kind, serial, driver_name, kart, *day); !assigned) {
      return std::unexpected(assigned.error().to_string());
    }
    return {};
  });
}

void add_device_commands(CommandTable& table) {
  table.add("discover_devices", Runs::task, run_discover_devices, count("timeoutMs"));
  table.add("list_device_sessions", Runs::task, run_list_device_sessions, state<LibraryConnection>("lib"), text("ip"),
            count("timeoutMs"));
  // The binders follow the parameter order of run_download_and_import. Neighbours such as ip, path
  // and filename, or the two counts, have the same type, so a swap would compile and send values
  // to the wrong parameter.
  table.add("download_and_import", Runs::task, run_download_and_import, app_handle(), state<LibraryConnection>("lib"),
            state<LibraryPaths>("paths"), state<DownloadControl>("control"), text("ip"), text("path"), text("filename"),
            count("sizeBytes"), count("timeoutMs"), optional_text("driverName"));
  table.add("cancel_download", Runs::task, run_cancel_download, state<DownloadControl>("control"));
  table.add("device_assignment", Runs::task, run_device_assignment, state<LibraryConnection>("lib"), text("serial"),
            optional_text("onDate"));
  table.add("set_device_assignment", Runs::task, run_set_device_assignment, state<LibraryConnection>("lib"),
            text("kind"), text("serial"), text("driverName"), optional_text("kartProfileId"),
            optional_text("validFrom"));
}

}  // namespace corvale_desktop::commands
