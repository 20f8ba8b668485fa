/*
 * Runs one whole track pass for a sign-in and logs how it ended. run_track_pass copies the
 * shift-save counts, pulls the listing, stores it in one guarded step, and then runs the steps
 * that build on stored tracks: deciding sessions again, corners, sectors and the shared count.
 * keep_going ties the pass to its sign-in, so a changed sign-in ends it as "stopped". Errors
 * travel as plain text, and log_track_pass compares that text with "unauthorized", so the wording
 * is part of the contract between the steps.
 */
#include "sync/tracks.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "cloud/read.hpp"
#include "library/import/track_decision.hpp"
#include "library/missing_tracks.hpp"
#include "library/tracks.hpp"
#include "sync/sectors.hpp"
#include "sync/tracks_store.hpp"

namespace corvale_desktop::sync {

namespace {

namespace db = corvale_core::db;
namespace json = corvale_core::json;
namespace lib = corvale_core::library;
using corvale_core::Uuid;

// Passed per request by sync_track_corners, in place of the client's own time-out.
constexpr std::chrono::seconds kCornersTimeout{30};

// Decides a stored session's track over the cached tracks, as the import would.
const lib::RedecideSessionTrack kRedecide = [](db::Connection& c, std::string_view session_id)
    -> std::expected<std::optional<lib::RedecidedTrack>, lib::LibraryError> {
  auto decided = lib::import::redecide_session_track(c, session_id);
  if (!decided) return std::unexpected(std::move(decided.error()));
  // No matching track is a successful answer, kept apart from a library error: the caller gets an
  // empty optional, not an unexpected.
  if (!decided->track) return std::nullopt;
  return lib::RedecidedTrack{corvale_core::to_string(decided->track->id), decided->track->name, decided->distance_m};
};

void log_redecision_retry(const std::string& error) {
  corvale_core::log::warn(kSyncTracksTarget,
                          "the sessions without a track could not be decided again; the next track pass tries again",
                          {{"error", error}});
}

// A library step's error text: the lock's or the step's own.
template <class T>
std::optional<std::string> step_error(const std::expected<std::expected<T, lib::LibraryError>, std::string>& step) {
  // The outer expected is the lock's, the inner one the library step's. An empty result means both
  // hold values, which is what allows callers to dereference the step twice afterwards.
  if (!step) return step.error();
  if (!*step) return step->error().to_string();
  return std::nullopt;
}

// The corners of each own track read. Ends the pass with its text.
std::expected<void, std::string> sync_track_corners(const lib::LibraryConnection& library,
                                                    const TrackPassRequests& requests, cloud::CloudState& state,
                                                    const cloud::CloudSignIn& sign_in, const std::vector<Uuid>& read_ids,
                                                    const KeepGoing& keep_going, std::uint64_t& with_corners) {
  for (const Uuid& id : read_ids) {
    // A stop between tracks keeps the corners already stored, since each track is stored in its
    // own step.
    if (!keep_going()) return std::unexpected("stopped");
    const std::string id_text = corvale_core::to_string(id);
    auto answer = cloud::get_cloud_json_gated<json::JsonValue>(
        requests.compat, requests.client.http,
        track_pass_request(requests.client, "/tracks/" + id_text + "/corners", kCornersTimeout));
    // Checked before the answer is looked at, because the sign-in may have changed during the
    // request. Otherwise a refusal meant for the earlier sign-in would end the pass as
    // "unauthorized" instead of "stopped".
    if (!keep_going()) return std::unexpected("stopped");
    if (!answer) {
      if (std::holds_alternative<cloud::CloudReadError::Unauthorized>(answer.error().kind)) return std::unexpected("unauthorized");
      corvale_core::log::debug(kSyncCornersTarget, "could not read this track's corners; keeping the stored ones",
                               {{"track_id", id_text}, {"error", cloud::describe_cloud_read_error(answer.error())}});
      continue;
    }
    if (!answer->as_array()) {
      corvale_core::log::debug(kSyncCornersTarget, "the corners answer is not a list; keeping the stored ones",
                               {{"track_id", id_text}});
      continue;
    }
    // The request is over before the lock is taken, so a slow answer does not block the library.
    // Inside the lock, run_signed_in guards the store against a sign-in that changed since the
    // check above.
    auto stored = lib::with_library_lock(library, [&](db::Connection& c) {
      return cloud::run_signed_in(state, sign_in, [&] { return lib::store_track_corners(c, id_text, *answer); });
    });
    // The result is unwrapped layer by layer: the lock's error, then an empty guard meaning the
    // sign-in is no longer current, then the store's error, and last a bool that is true when a
    // row changed. Of three tracks stored with true, false and true, with_corners grows by 2.
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::unexpected("stopped");
    if (!**stored) return std::unexpected((*stored)->error().to_string());
    if (***stored) ++with_corners;
  }
  return {};
}

}  // namespace

// Works in three kinds of locked steps: read the candidates, decide each pending session, then
// store the outcomes together. The lock is released between sessions, so other library work can
// get in during a long list.
void log_sessions_given_cached_track(const lib::LibraryConnection& library, const KeepGoing& keep_going) {
  auto work = lib::with_library_lock(library, [](db::Connection& c) { return lib::read_missing_tracks_candidates(c); });
  if (auto error = step_error(work)) return log_redecision_retry(*error);
  if (!**work) return;
  // A reference into work, which therefore has to stay alive and unchanged until the state is
  // stored.
  const lib::MissingTracksWork& candidates = ***work;

  std::vector<std::pair<std::string, lib::TrackRetryOutcome>> outcomes;
  for (const std::string& session_id : candidates.pending) {
    // Returning here or at the later check leaves store_missing_tracks_state uncalled, so the
    // outcomes gathered so far are not recorded by it.
    if (!keep_going()) return;
    auto outcome = lib::with_library_lock(
        library, [&](db::Connection& c) { return lib::run_missing_tracks_pass(c, session_id, kRedecide); });
    if (auto error = step_error(outcome)) return log_redecision_retry(*error);
    outcomes.emplace_back(session_id, **outcome);
  }
  if (!keep_going()) return;
  auto stored = lib::with_library_lock(
      library, [&](db::Connection& c) { return lib::store_missing_tracks_state(c, candidates, outcomes); });
  if (auto error = step_error(stored)) return log_redecision_retry(*error);

  std::uint64_t linked = 0;
  // Only got_track counts; with five sessions decided and two of them given a track, the line
  // reports 2, and with none it is not logged.
  for (const auto& [id, outcome] : outcomes) linked += outcome == lib::TrackRetryOutcome::got_track ? 1 : 0;
  if (linked > 0)
    corvale_core::log::info(kSyncTracksTarget, "sessions without a track got a cached track", {{"linked", linked}});
}

TrackPassOutcome run_track_pass(const lib::LibraryConnection& library, const cloud::CloudClient& client, cloud::CloudState& state,
                                const cloud::CloudSignIn& sign_in, cloud::ServerCompatState& compat) {
  // Has to come before the listing is pulled. Saves made while the requests run then raise the
  // live counts above this copy; a copy taken later would already include them, and the store
  // would overwrite those shifts with the cloud's values.
  const ShiftSaves snapshot = snapshot_track_shift_saves(state);
  const corvale_core::Scope scope{cloud::trim_base_url(sign_in.base_url), sign_in.user_id};
  // Captures by reference, which holds because every step that uses it finishes before this
  // function returns.
  const KeepGoing keep_going = [&] { return cloud::is_same_sign_in(state, sign_in); };
  const TrackPassRequests requests{compat, client};

  auto listing = pull_cloud_tracks(scope, library, requests, keep_going);
  if (!listing) return std::unexpected(listing.error());

  // The listing was pulled without this lock; it is taken only now, for the single store. The
  // sign-in guard runs inside it, so the order is library lock first, then sign-in state.
  auto stored = lib::with_library_lock(library, [&](db::Connection& c) {
    return apply_track_pass_signed_in(state, sign_in, c, *listing, snapshot);
  });
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected("stopped");
  if (!**stored) return std::unexpected((*stored)->error());

  // The listing fills its own counters; the later steps add corners, sectors and shared tracks to
  // this copy.
  TrackPassCounts counts = listing->counts;
  // Runs after the store so that newly cached tracks can be chosen for sessions. It returns
  // nothing, so a failure in it does not keep corners and sectors from being fetched.
  log_sessions_given_cached_track(library, keep_going);
  if (auto done = sync_track_corners(library, requests, state, sign_in, listing->read_ids, keep_going,
                                     counts.with_corners);
      !done)
    return std::unexpected(done.error());
  if (auto done = sync_track_sectors(library, requests, state, sign_in, listing->read_ids, keep_going,
                                     counts.with_sectors);
      !done)
    return std::unexpected(done.error());
  auto shared = count_tracks_with_shared_sectors(library);
  if (!shared) return std::unexpected(shared.error());
  counts.with_shared = *shared;
  return counts;
}

void log_track_pass(const lib::LibraryConnection& library, cloud::CloudState& state, const cloud::CloudSignIn& sign_in,
                    const TrackPassOutcome& outcome) {
  // Tested before the sign-in check, and the sign-in is handed along so that mark_sign_in_expired
  // knows which one was refused.
  if (!outcome && outcome.error() == "unauthorized") {
    (void)lib::with_library_lock(library, [&](db::Connection& c) { return cloud::mark_sign_in_expired(c, state, sign_in); });
    return;
  }
  // An outcome that belongs to an earlier sign-in is dropped without a line, which covers the
  // usual "stopped" after an account change.
  if (!cloud::is_same_sign_in(state, sign_in)) return;
  if (!outcome) {
    corvale_core::log::warn(kSyncTracksTarget, "could not read the cloud's tracks",
                            {{"base_url", sign_in.base_url}, {"error", outcome.error()}});
    return;
  }
  const TrackPassCounts& n = *outcome;
  corvale_core::log::info(kSyncTracksTarget, "read the cloud's tracks",
                          {{"base_url", sign_in.base_url},
                           {"fetched", n.fetched},
                           {"with_line", n.with_line},
                           {"with_shift", n.with_shift},
                           {"skipped", n.skipped},
                           {"with_corners", n.with_corners},
                           {"with_sectors", n.with_sectors},
                           {"with_shared", n.with_shared},
                           {"neighbours", n.neighbours}});
}

}  // namespace corvale_desktop::sync
