#pragma once

// The video import commands: plan_video_import, import_video, replace_video and cancel_video_import.
// The import itself is in video/import.hpp.

#include "commands/dispatcher.hpp"

namespace corvale_desktop::commands {

// Registers plan_video_import, import_video, replace_video and cancel_video_import.
void add_video_import_commands(CommandTable& table);

}  // namespace corvale_desktop::commands
