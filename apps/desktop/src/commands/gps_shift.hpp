#pragma once

// The commands that set or clear a track's GPS shift in the cloud (save_track_gps_shift) and tell
// whether the signed-in account may (track_gps_capability). Their bodies are track_gps_shift's.

#include "commands/dispatcher.hpp"

namespace corvale_desktop::commands {

void add_track_gps_shift_commands(CommandTable& table);

}  // namespace corvale_desktop::commands
