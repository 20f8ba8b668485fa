#pragma once

// The track pass: keeps the library's tracks in step with the signed-in account. It lists the
// account's tracks with their neighbours (track_listing), stores them (track_pass_store), decides
// again the track of sessions that have none, fetches the corners of every own track it read and
// the sector definitions of those tracks and of every track a live session uses
// (track_sectors_sync), and counts the tracks with a shared sector definition.
//
// The library is read and written in short steps under its lock; requests are made one at a time
// with no lock held; every store runs only while the pass's sign-in is still the current one.
//
//   auto client = build_cloud_client(sign_in.base_url, sign_in.access_token, sign_in.user_id, kPassTimeouts);
//   log_track_pass(library, state, sign_in, run_track_pass(library, client, state, sign_in));

#include <expected>
#include <string>

#include "cloud/client.hpp"
#include "cloud/server_compat.hpp"
#include "cloud/state.hpp"
#include "library/connection.hpp"
#include "sync/track_listing.hpp"

namespace corvale_desktop::sync {

inline constexpr std::string_view kSyncCornersTarget = "corvale_desktop::sync_corners";

// The counters, or the text that ended the pass: "stopped", "unauthorized",
// "the library lock was poisoned", or the text of the step that failed.
using TrackPassOutcome = std::expected<TrackPassCounts, std::string>;

TrackPassOutcome run_track_pass(const corvale_core::library::LibraryConnection& library, const cloud::CloudClient& client,
                                cloud::CloudState& state, const cloud::CloudSignIn& sign_in,
                                cloud::ServerCompatState& compat = cloud::server_compat_state());

// Logs the outcome while the sign-in is still current; "unauthorized" marks the sign-in expired
// instead, and logs nothing.
void log_track_pass(const corvale_core::library::LibraryConnection& library, cloud::CloudState& state,
                    const cloud::CloudSignIn& sign_in, const TrackPassOutcome& outcome);

// Decides again the track of the sessions that have none, over the tracks now cached. Never ends
// the pass: a failure is logged and the next pass tries again.
void log_sessions_given_cached_track(const corvale_core::library::LibraryConnection& library,
                                     const KeepGoing& keep_going);

}  // namespace corvale_desktop::sync
