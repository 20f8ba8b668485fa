#pragma once

// The window's start-up timeline: each step of the way from the process start to the page's first
// requests is logged once, with the milliseconds since the program began to run (program_started).
// Called on the window's thread.

#include <chrono>
#include <string_view>

namespace corvale_desktop::shell::gtk {

// When this program began to run: read while its static objects are built, before `main`. Unlike
// the process's creation time it leaves out whatever the process ran before it executed the program
// (a script that builds the program and then replaces itself with it).
std::chrono::steady_clock::time_point program_started();

// Logs the step the first time it is reached; later calls with the same step are ignored.
void mark_start_step(std::string_view step);

}  // namespace corvale_desktop::shell::gtk
