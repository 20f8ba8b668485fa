#pragma once

// app_version, server_compat and cloud_reach_status: which build runs, whether the cloud server
// suits it, and whether the cloud is reachable now. None changes anything or fails; the page
// follows "server-compat-changed" and "cloud-status" after its first question.
// (core_version, map_imagery and history_input_config, which run at once, are the shell's.)

#include "commands/dispatcher.hpp"

namespace corvale_desktop::commands {

void add_status_commands(CommandTable& table);

}  // namespace corvale_desktop::commands
