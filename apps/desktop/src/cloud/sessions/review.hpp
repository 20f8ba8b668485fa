#pragma once

// The review of sessions whose upload the cloud answered as a possible duplicate of one it holds:
// the list of such sessions beside what the cloud said (the stored answer in `sync_payload`), the
// card of the matched cloud session read from the cloud, and the user's decision. `same_session`
// links the local session to the matched cloud session as its duplicate; `keep_both` uploads it
// again, telling the cloud that it is a session of its own.
//
// A cloud session id from the page goes to the cloud only in canonical form (lower-case
// hyphenated UUID), whatever form the page gave.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "answers/cloud_sessions.hpp"
#include "answers/result.hpp"
#include "cloud/client.hpp"
#include "cloud/server_compat.hpp"
#include "cloud/state.hpp"
#include "library/connection.hpp"
#include "library/sync.hpp"

namespace corvale_desktop::cloud::sessions {

inline constexpr std::string_view kReviewLogTarget = "corvale_desktop::commands::sync";
inline constexpr std::string_view kBadDecision = "The decision must be keep_both or same_session.";
inline constexpr std::string_view kReviewOffline = "This computer cannot reach the cloud. Try again when it is online.";

// What the review reads of the cloud's stored answer; a member of another JSON type, or a
// payload that is not JSON, is absent.
struct ReviewPayload {
  std::optional<std::string> existing_session_id;  // canonical; absent when not a UUID
  std::optional<std::string> existing_session_name;
  std::optional<std::string> existing_session_date;
  std::optional<std::string> existing_track_name;
  std::optional<std::string> existing_device_id;
  std::optional<std::string> existing_device_filename;
  std::optional<std::int64_t> existing_lap_count;
  std::optional<double> confidence;
  std::optional<std::int64_t> lap_count;
};

ReviewPayload read_review_payload(std::string_view payload);

// The outcome of one session upload, as the upload of the sync pass reports it.
struct UploadOutcome {
  struct Recorded {
    corvale_core::library::SessionSyncUpdate update;
  };
  struct Unauthorized {};
  struct NoAnswer {
    std::string error;
  };
  std::variant<Recorded, Unauthorized, NoAnswer> kind;
};

// Uploads one session's file; `confirm_unique` adds the form field confirm_unique=true.
using UploadSessionFile = std::function<UploadOutcome(const CloudClient& client,
                                                      const corvale_core::library::PendingUploadRow& session,
                                                      bool confirm_unique)>;

// The process's upload for `keep_both`, set once at start; unset, the decision gets no answer.
UploadSessionFile& review_upload_hook();

answers::Result<std::vector<answers::ReviewCandidate>> review_candidates_body(
    const corvale_core::library::LibraryConnection& library);

answers::Result<answers::CloudReviewCard> review_cloud_session(
    const corvale_core::library::LibraryConnection& library, CloudState& state, std::string_view existing_session_id,
    ServerCompatState& compat = server_compat_state());

// `upload` is called only for `keep_both`.
answers::Result<answers::SessionSyncItem> resolve_review(const corvale_core::library::LibraryConnection& library,
                                                           CloudState& state, std::string_view session_id,
                                                           std::string_view decision, const UploadSessionFile& upload);

}  // namespace corvale_desktop::cloud::sessions
