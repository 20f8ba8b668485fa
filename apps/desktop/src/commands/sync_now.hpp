#pragma once

// sync_now: a complete cloud synchronisation at once. Failed uploads go back to pending; then, with
// a usable sign-in, every catalogue pass runs (tracks, people, setup fields, tyre makes, language
// and formats; no back-off, the language pass always reads and may always send), one sync pass
// with its closing step, and the page hears "sync-pass-ended" (on every path) followed by any
// change of the language or formats. The answer is the pass result; without a usable sign-in it is
// the empty result. Errors: "library lock" when the lock is poisoned, or the library error's text
// when the reset fails; no cloud request is sent then.

#include "base/runtime/clock.hpp"
#include "cloud/server_compat.hpp"
#include "cloud/state.hpp"
#include "commands/dispatcher.hpp"
#include "commands/sync.hpp"
#include "library/connection.hpp"
#include "sync/stages.hpp"

namespace corvale_desktop::commands {

Result<SyncPassResult> sync_now_body(const corvale_core::library::LibraryConnection& lib, cloud::CloudState& state,
                                     const sync::EmitEvent& emit, const corvale_core::runtime::Clock& clock,
                                     const sync::SyncPassStages& stages = sync::sync_pass_stages(),
                                     cloud::ServerCompatState& compat = cloud::server_compat_state());

// Registers sync_now.
void add_sync_now_command(CommandTable& table);

}  // namespace corvale_desktop::commands
