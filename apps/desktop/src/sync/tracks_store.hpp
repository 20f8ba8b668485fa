#pragma once

// Storing what the track pass fetched, in one transaction under the library lock and then the
// cloud-state lock: each cloud track's cached row, the links of local tracks to cloud tracks and
// the GPS shift they copy, the footprint and naming facts, and the listing; after the commit the
// setting `tracks_synced_at`. Nothing is deleted but links.
//
// A GPS shift saved on this computer while the pass ran is kept: a track counts as changed during
// the pass when its count in the live shift-save map is above its count in the snapshot the pass
// took at its start, and the values the pass fetched before that save never overwrite it.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "cloud/state.hpp"
#include "geo.hpp"
#include "sync/track_listing.hpp"

namespace corvale_desktop::sync {

// Per library track id, the number of GPS shifts saved on this computer for the current account.
using ShiftSaves = std::map<std::string, std::int64_t>;

// A copy of the live map, taken under the cloud-state lock.
ShiftSaves snapshot_track_shift_saves(cloud::CloudState& state);

// The stored shift of a track: none when either part is NULL or not finite, or there is no row.
std::expected<std::optional<corvale_core::GpsShift>, std::string> read_track_gps_shift(corvale_core::db::Connection& c,
                                                                                       std::string_view track_id);

// Stores the pass; the error text of the first failure, and then nothing of the pass remains
// (unless only the `tracks_synced_at` stamp after the commit failed).
std::expected<void, std::string> store_cloud_track_pass(corvale_core::db::Connection& c,
                                                        const CloudTrackListing& listing, const ShiftSaves& live,
                                                        const ShiftSaves& snapshot);

// The store under the sign-in guard, with the live map read under the held cloud-state lock.
cloud::SignInGuarded<std::expected<void, std::string>> apply_track_pass_signed_in(cloud::CloudState& state,
                                                                           const cloud::CloudSignIn& sign_in,
                                                                           corvale_core::db::Connection& c,
                                                                           const CloudTrackListing& listing,
                                                                           const ShiftSaves& snapshot);

}  // namespace corvale_desktop::sync
