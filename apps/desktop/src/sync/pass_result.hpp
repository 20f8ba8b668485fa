#pragma once

// What follows every sync pass, whoever ran it: the pass result's log lines (the summary and one
// per reason uploads failed for), then either the expiry of a sign-in the cloud refused or the time of the last
// complete pass (`last_sync_at`), and the item that reports one session's upload.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "answers/sync.hpp"
#include "cloud/state.hpp"
#include "library/connection.hpp"
#include "library/sync.hpp"

namespace corvale_desktop::sync {

inline constexpr std::string_view kPassEndLogTarget = "corvale_desktop::commands::sync";

using answers::SessionSyncItem;
using answers::SyncPassResult;

// How many sessions of each outcome of a pass are named where the pass is kept.
inline constexpr std::size_t kPassSessionsNamed = 3;

// The sessions' outcomes grouped by state and reason, in the order each group was first met, each
// with its count and its first `kPassSessionsNamed` session ids (names left empty).
std::vector<answers::PassOutcome> group_pass_outcomes(const std::vector<SessionSyncItem>& results);

// The item of a stored upload outcome: its id, state, cloud id and error as they are.
SessionSyncItem make_session_sync_item(const corvale_core::library::SessionSyncUpdate& update);

// Writes `last_sync_at` with `time_text` while `sign_in` is still the usable sign-in; the caller
// holds the library lock. Nothing is written otherwise.
std::expected<void, std::string> store_last_sync_at(corvale_core::db::Connection& connection, cloud::CloudState& state,
                                                    const cloud::CloudSignIn& sign_in, std::string_view time_text);

// Logs the pass ("upload pass finished" and "uploads failed" per reason), then under the library
// lock keeps the pass with `now_text` as its end (`sync_last_pass`, its outcomes grouped), and marks the sign-in
// expired after an unauthorized pass, or stores `now_text` as `last_sync_at` after a pass that was
// neither offline nor stopped. A poisoned lock writes nothing.
void record_sync_pass_end(const corvale_core::library::LibraryConnection& library, cloud::CloudState& state,
                          const cloud::CloudSignIn& sign_in, const SyncPassResult& result, std::string_view now_text);

// The last pass `record_sync_pass_end` kept, as its JSON (a LastSyncPass, grouped also when an older
// release kept every session's outcome); none before the first, or when what is kept does not read.
std::expected<std::optional<corvale_core::json::JsonValue>, std::string> read_last_sync_pass(
    corvale_core::db::Connection& connection);

// The sessions whose upload failed, the newest first, at most `limit` of them after the first
// `offset`.
std::expected<std::vector<answers::FailedUpload>, std::string> read_failed_uploads(corvale_core::db::Connection& connection,
                                                                                 std::int64_t limit, std::uint64_t offset = 0);

// The present instant as `last_sync_at` holds it: RFC 3339 in UTC with "Z".
std::string utc_now_text();

}  // namespace corvale_desktop::sync
