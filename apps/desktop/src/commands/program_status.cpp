/*
 * Registers three status commands, each answering with what holds at the moment of the call. Two
 * take shared state through the table, while the server answer needs no argument, so its function
 * is registered directly.
 */
#include "commands/program_status.hpp"

#include "cloud/server_compat.hpp"
#include "cloud/state.hpp"
#include "context/status.hpp"
#include "context/status.hpp"

namespace corvale_desktop::commands {

void add_status_commands(CommandTable& table) {
  table.add(
      "app_version", Runs::task, [](const std::shared_ptr<BuildIdentity>& variant) { return current_build_info(*variant); },
      state<BuildIdentity>("variant"));
  table.add(
      "cloud_reach_status", Runs::task,
      [](const std::shared_ptr<cloud::CloudState>& cloud) {
        return events::CloudReach{cloud_reach_state(*cloud, cloud_reach_clock())};
      },
      state<cloud::CloudState>("cloud"));
  table.add("server_compat", Runs::task, cloud::snapshot_server_compat);
}

}  // namespace corvale_desktop::commands
