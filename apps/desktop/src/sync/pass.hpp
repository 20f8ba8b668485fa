#pragma once

// One sync pass: brings the library and the signed-in account into step in a fixed order of
// stages (journal push, change-feed pull, weather feed pull, uploads of the sessions that wait for
// upload, a second push when an upload gave a session its cloud id, line-proposal delivery) and
// counts what each did in one SyncPassResult. A refused sign-in, a changed sign-in or a missing
// answer ends the pass after the stage that met it; any other failure is logged by its stage and
// the pass goes on (a change feed that could not be read is also noted as `pull_failed`).
//
// One pass runs at a time in the whole process (the periodic task's, sync_now's and the pull
// after a download all take sync_pass_lock()). The library lock is taken only for short steps,
// never across a request.
//
//   SyncPassInputs inputs{library, client, still_same_sign_in, state, sign_in, compat, clock};
//   const SyncPassResult result = run_sync_pass(inputs);
//   record_sync_pass_end(library, state, sign_in, result, utc_now_text());

#include <mutex>
#include <string_view>

#include "sync/pass_result.hpp"
#include "sync/stages.hpp"

namespace corvale_desktop::sync {

inline constexpr std::string_view kSyncLogTarget = "corvale_desktop::sync";

// The process-wide lock of sync passes, created on first use; held for a whole pass.
std::mutex& sync_pass_lock();

// Runs the pass under sync_pass_lock(). It never fails as a whole. When the library lock is found
// poisoned at the upload stage, the pass ends there with the counts it had gathered.
SyncPassResult run_sync_pass(const SyncPassInputs& inputs, const SyncPassStages& stages = sync_pass_stages());

}  // namespace corvale_desktop::sync
