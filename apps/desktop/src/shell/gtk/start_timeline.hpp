#pragma once

// The window's start-up timeline: each step of the way from the process start to the page's first
// requests is logged once, with the milliseconds since the program began to run (program_started).
// Called on the window's thread.

#include <string_view>

namespace corvale_desktop::shell::gtk {

// Logs the step the first time it is reached; later calls with the same step are ignored.
void mark_start_step(std::string_view step);

}  // namespace corvale_desktop::shell::gtk
