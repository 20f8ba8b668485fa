#pragma once

// Setting or clearing a track's GPS shift from this computer, for an account that administers the
// cloud track: the write to the cloud's administration interface, the probe that tells whether the
// account may do it, the search for the cloud track behind a library track (its stored link, else
// the cloud sessions of its synced recordings), and the cache write once the cloud has accepted.
//
// Track ids reach a request path only as UUIDs in their hyphenated lower-case form. No lock is held
// across a request; the sign-in is checked before the first request, after every answer, and by
// the guarded store.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/uuid.hpp"
#include "cloud/client.hpp"
#include "cloud/server_compat.hpp"
#include "cloud/state.hpp"
#include "geo.hpp"
#include "library/connection.hpp"
#include "sync/track_gps.hpp"

namespace corvale_desktop::sync {

using corvale_core::GpsShift;
using corvale_core::Uuid;

// The time-outs of the shift commands' client.
inline constexpr cloud::CloudTimeouts kShiftTimeouts{std::chrono::seconds(10), std::chrono::seconds(30)};

// The sentence when the sign-in changed during a command.
inline constexpr std::string_view kSignInChanged = "The cloud sign-in changed. Refresh this track before editing again.";

// The refusal of a shift out of range, or none.
std::optional<std::string> check_gps_shift(double lat, double lon);

// PUT (with a shift) or DELETE (without) of "{base}/admin/tracks/{id}/gps-shift": the answer
// whatever its status, or a failure sentence.
std::expected<http::Answer, std::string> put_track_gps_shift(cloud::ServerCompatState& compat, const cloud::CloudClient& client,
                                                             const Uuid& track_id, const std::optional<GpsShift>& shift);

TrackGpsCapability probe_track_admin_capability(cloud::ServerCompatState& compat,
                                                const corvale_core::library::LibraryConnection& library,
                                                cloud::CloudState& state, const cloud::CloudSignIn& sign_in, const Uuid& track_id);

// The cloud track behind a library track: its link, else the one track its synced recordings name;
// none when nothing names one; or a failure sentence.
std::expected<std::optional<Uuid>, std::string> resolve_cloud_track_identity(
    cloud::ServerCompatState& compat, const cloud::CloudClient& client, const cloud::CloudSignIn& sign_in, cloud::CloudState& state,
    const corvale_core::library::LibraryConnection& library, const Uuid& track_id);

// The cache write under the sign-in guard: the shift on the track, on the cloud track's row and on
// every local track linked to it; the link renewed (`link` true) or removed; the shift-save counts
// raised after the commit. Inner error: the database's text or "the local track disappeared".
cloud::SignInGuarded<std::expected<void, std::string>> store_track_gps_shift(
    cloud::CloudState& state, const cloud::CloudSignIn& sign_in, corvale_core::db::Connection& c, std::string_view track_id,
    const Uuid& cloud_track_id, const std::optional<GpsShift>& shift, bool link);

// The two command bodies.
std::expected<TrackGpsShiftSaved, std::string> save_track_gps_shift(
    const corvale_core::library::LibraryConnection& library, cloud::CloudState& state, const std::string& track_id,
    const std::optional<GpsShift>& shift, cloud::ServerCompatState& compat = cloud::server_compat_state());
std::expected<TrackGpsCapability, std::string> track_gps_capability(
    const corvale_core::library::LibraryConnection& library, cloud::CloudState& state, const std::string& track_id,
    cloud::ServerCompatState& compat = cloud::server_compat_state());

}  // namespace corvale_desktop::sync
