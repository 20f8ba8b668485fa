#pragma once

// The commands of a recording's stills and files: `video_pictures` and `save_picture` (start/finish
// pictures), `frame_urls` and `save_frame` (the frame cache), and `remove_video`. Their bodies live
// in video/pictures, video/frames and video/removal.

#include "commands/dispatcher.hpp"

namespace corvale_desktop::commands {

void add_video_picture_commands(CommandTable& table);

}  // namespace corvale_desktop::commands
