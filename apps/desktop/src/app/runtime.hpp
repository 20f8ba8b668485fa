#pragma once

#include "base/runtime/pools.hpp"

#include <chrono>

namespace corvale_desktop {

// The program's one runtime (task pool and blocking pool), created on first use; it lives until
// the process ends.
corvale_core::runtime::Runtime& app_runtime();

// When this program began to run: read while its static objects are built, before `main`. Unlike
// the process's creation time it leaves out whatever the process ran before it executed the program
// (a script that builds the program and then replaces itself with it).
std::chrono::steady_clock::time_point program_started();

}  // namespace corvale_desktop
