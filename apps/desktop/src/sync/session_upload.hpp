#pragma once

// Session upload: a session waiting in the library goes to the signed-in account as a multipart
// form (its file streamed from where the library keeps it, never read whole), and the cloud's
// answer becomes the session's sync columns: its cloud id, a duplicate the cloud already holds, a
// possible duplicate for the user to review, or a failure with its reason.
//
//   upload_session_file   one session; never touches the library
//   upload_pending_sessions   the sync pass's upload stage: every pending session in turn, each
//                         outcome stored under a short hold of the library lock
//
// Log target corvale_desktop::sync.

#include <vector>

#include "answers/cloud_sessions.hpp"
#include "base/runtime/sync.hpp"
#include "cloud/client.hpp"
#include "cloud/server_compat.hpp"
#include "cloud/sessions/review.hpp"
#include "library/connection.hpp"
#include "library/sync.hpp"
#include "sync/journal_push.hpp"
#include "sync/pass.hpp"

namespace corvale_desktop::sync {

using cloud::sessions::UploadOutcome;

// Sends the session's file with its metadata (and "confirm_unique" = "true" when asked) to
// POST "/sessions/upload" through the release gate. A set `stop` ends the transfer (no answer).
UploadOutcome upload_session_file(cloud::ServerCompatState& compat, const cloud::CloudClient& client,
                                  const corvale_core::library::PendingUploadRow& pending, bool confirm_unique,
                                  const corvale_core::runtime::StopFlag* stop = nullptr);

// What the upload stage hands back to the pass.
struct UploadStageResult {
  std::vector<answers::SessionSyncItem> results;  // one per session handled, in upload order
  bool lock_poisoned = false;  // the library lock was poisoned at the start: the pass answers empty
  bool unauthorized = false;
  bool stopped = false;
  bool offline = false;
};

// Uploads the pending sessions one at a time with `upload`, oldest first, asking `keep_going`
// before each; ends at the first refused sign-in, missing answer or stop.
UploadStageResult upload_pending_sessions(const corvale_core::library::LibraryConnection& library,
                                          const cloud::CloudClient& client, const KeepGoing& keep_going,
                                          const cloud::sessions::UploadSessionFile& upload);

// upload_session_file through `compat`'s release gate: the sync pass's upload and the one the
// duplicate review's keep-both decision uses (review_upload_hook()).
cloud::sessions::UploadSessionFile session_file_upload(cloud::ServerCompatState& compat = cloud::server_compat_state());

}  // namespace corvale_desktop::sync
