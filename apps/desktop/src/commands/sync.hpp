#pragma once

// The sync commands, whose answer is in answers/sync.hpp, and the three commands of the conflict
// cards. `sync_conflicts` lists the open conflicts as cards, newest first, with the values the
// driver-details rules withhold replaced by {"hidden": true}; `dismiss_conflict` closes a conflict the
// cloud refused; `restore_conflict` records the replaced value again (or undoes a deletion made
// elsewhere) as a new journal edit and answers its id. Each runs as one step under the library lock
// ("library lock" when it is poisoned).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "answers/sync.hpp"
#include "base/json/json.hpp"
#include "commands/dispatcher.hpp"
#include "library/conflicts.hpp"
#include "library/connection.hpp"

namespace corvale_desktop::commands {

inline constexpr std::string_view kChangeNoLongerHere = "This change is no longer on this computer.";
inline constexpr std::string_view kFileAlreadyInSessions = "This file is already in your sessions as another session.";

Result<std::vector<corvale_core::library::SyncConflict>> collect_sync_conflicts(
    std::shared_ptr<corvale_core::library::LibraryConnection> lib);
Result<void> dismiss_sync_conflict(std::shared_ptr<corvale_core::library::LibraryConnection> lib, std::string id);
Result<std::string> restore_sync_conflict(std::shared_ptr<corvale_core::library::LibraryConnection> lib,
                                          std::string id);

// `sync_conflicts`, `dismiss_conflict` and `restore_conflict`.
void add_sync_conflict_commands(CommandTable& table);

// cloud_status, cloud_sign_in, set_initial_password and cloud_sign_out: the account status, signing
// in, the first password and signing out.
void add_sign_in_commands(CommandTable& table);

}  // namespace corvale_desktop::commands
