#pragma once

// The trash purge that the cloud sync task runs at its first run and then every 60th (whether or not
// an account is signed in). It reports only in the log.

#include <expected>
#include <functional>
#include <string>

#include "base/runtime/clock.hpp"
#include "library/connection.hpp"

namespace corvale_desktop {

// Drops the refused readings of the current account's track-day log; run in the purge's lock hold.
using PurgeRefusedReadings = std::function<std::expected<void, std::string>(corvale_core::db::Connection&)>;

// One trash purge at the clock's now: stores the trash clock and purges the sessions whose 30 days
// are over in one short hold of the library lock, then removes their files one per hold, flushes
// each of their folders once and takes them off the purge's note in one last hold. A poisoned
// lock skips it silently. Each session held back by its unsent line proposal is reported once per
// run of the program.
void purge_trash_at_sync(const corvale_core::library::LibraryConnection& library,
                         const corvale_core::runtime::Clock& clock,
                         const PurgeRefusedReadings& purge_refused_readings = {});

}  // namespace corvale_desktop
