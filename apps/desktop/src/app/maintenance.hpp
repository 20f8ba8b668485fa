#pragma once

// The shell's library maintenance at start: the check that re-derives stored session start times
// when the rule that derives them has moved on, and the clearing of what imports cut short left
// behind. Both report only in the log. The trash purge that the sync task runs is context/trash_purge.
// Then, what the first reads of some screens would otherwise wait for.

#include <filesystem>
#include <functional>
#include <optional>

#include "base/runtime/clock.hpp"
#include "library/connection.hpp"

namespace corvale_desktop {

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

// Keeps what the first read of a recording's candidate sessions would otherwise wait for: the
// library's long sessions, which add up every lap (about 100 ms at 50,000 sessions). A failure
// leaves that read to make them itself.
void prepare_first_reads_at_start(const corvale_core::library::LibraryConnection& library);

}  // namespace corvale_desktop
