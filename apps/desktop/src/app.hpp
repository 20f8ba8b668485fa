#pragma once

namespace corvale_desktop {

// Turns the process into the desktop application; returns the process's exit code.
int run();

}  // namespace corvale_desktop
