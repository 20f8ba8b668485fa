#pragma once

// The shell's library maintenance: the trash purge that the cloud sync task runs at its first run and
// then every 60th (whether or not an account is signed in), the start-up check that re-derives
// stored session start times when the rule that derives them has moved on, and the start-up clearing
// of what imports cut short left behind. All report only in the log.

#include <filesystem>
#include <functional>
#include <optional>

#include "base/runtime/clock.hpp"
#include "library/connection.hpp"

namespace corvale_desktop {

// Drops the refused readings of the current account's track-day log; run in the purge's lock hold.
using PurgeRefusedReadings = std::function<std::expected<void, std::string>(corvale_core::db::Connection&)>;

// One trash purge at the clock's now: stores the trash clock and purges the sessions whose 30 days
// are over in one short hold of the library lock, then removes their files one per hold. A poisoned
// lock skips it silently. Each session held back by its unsent line proposal is reported once per
// run of the program.
void purge_trash_at_sync(const corvale_core::library::LibraryConnection& library,
                         const corvale_core::runtime::Clock& clock,
                         const PurgeRefusedReadings& purge_refused_readings = {});

// One anchor check over the library folder (nothing when the stored rule version is current).
void check_session_anchors_at_start(const corvale_core::library::LibraryConnection& library,
                                    const std::optional<std::filesystem::path>& library_dir);

// Clears what imports cut short left in the sessions folder (see `clear_import_leftovers`) and logs
// how many files went. Run at start-up before any import can begin.
void clear_import_leftovers_at_start(const corvale_core::library::LibraryConnection& library,
                                     const std::filesystem::path& sessions_dir);

// The start-up task: the anchor check (skipped with a warning when the library folder is not
// known), then the clock rule over the library.
void check_library_at_start(const corvale_core::library::LibraryConnection& library,
                            const std::optional<std::filesystem::path>& library_dir);

}  // namespace corvale_desktop
