#pragma once

#include "base/runtime/pools.hpp"

namespace corvale_desktop {

// The program's one runtime (task pool and blocking pool), created on first use; it lives until
// the process ends.
corvale_core::runtime::Runtime& app_runtime();

}  // namespace corvale_desktop
