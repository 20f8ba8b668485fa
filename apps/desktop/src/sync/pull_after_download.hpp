#pragma once

// After a cloud download has put sessions into the library: the account's change feed and then
// its weather feed pulled at once, under the sync pass's lock, with the sign-in the download
// started with. A sign-in gone by the time the lock is free ends it silently; a refused sign-in is
// marked expired and ends it without a log line; otherwise one line says what was pulled.

#include "base/runtime/clock.hpp"
#include "cloud/server_compat.hpp"
#include "cloud/state.hpp"
#include "library/connection.hpp"
#include "sync/stages.hpp"

namespace corvale_desktop::sync {

// Runs on the caller's thread; the download job starts it as a task of its own.
void pull_after_download(const corvale_core::library::LibraryConnection& library, cloud::CloudState& state,
                         const cloud::CloudSignIn& sign_in, const corvale_core::runtime::Clock& clock,
                         const SyncPassStages& stages = sync_pass_stages(),
                         cloud::ServerCompatState& compat = cloud::server_compat_state());

}  // namespace corvale_desktop::sync
