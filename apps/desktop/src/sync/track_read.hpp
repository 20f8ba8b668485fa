#pragma once

// The read of one cloud track for the track pass: its info ("/tracks/{id}/info") and, when the
// info has no reference point, the cloud's track search by name, turned into the three records
// the pass stores: the track row, the footprint and alias facts, and the naming facts.
//
// A track id goes into a request path only after it read as a UUID, and then in its hyphenated
// lower-case form; a track whose id is no UUID is skipped before any request. Only a refused
// sign-in ("unauthorized") and a stop ("stopped") end the pass; every other failure skips the
// track with a DEBUG line. Nothing here touches the library or holds a lock.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cloud/client.hpp"
#include "cloud/records/tracks.hpp"
#include "cloud/server_compat.hpp"
#include "library/tracks.hpp"
#include "track_row.hpp"

namespace corvale_desktop::sync {

inline constexpr std::string_view kSyncTracksTarget = "corvale_desktop::sync_tracks";

// A check without arguments: true while the pass may go on.
using KeepGoing = std::function<bool()>;

// What a cloud track's row holds: id, name, reference point, start/finish line, GPS shift, place.
using CloudTrackRecord = corvale_core::TrackRow;
// The footprint and alias facts of a cloud track.
using TrackFootprintFacts = corvale_core::library::FootprintUpdate;

struct CloudTrackNaming {
  std::optional<std::string> short_name;
  std::optional<std::string> name_state;
  std::optional<std::string> osm_next_try_at;
  bool name_admin_set = false;

  friend bool operator==(const CloudTrackNaming&, const CloudTrackNaming&) = default;
};

// The three records of one track read.
struct CloudTrackRead {
  CloudTrackRecord record;
  TrackFootprintFacts footprint;
  CloudTrackNaming naming;
};

// The read gave nothing to store for this track.
struct TrackReadSkipped {};
// The pass ends with this text: "stopped" or "unauthorized".
struct TrackPassEnd {
  std::string text;
};

using TrackReadOutcome = std::variant<CloudTrackRead, TrackReadSkipped, TrackPassEnd>;

// The gate and the client every request of the track pass goes through.
struct TrackPassRequests {
  cloud::ServerCompatState& compat;
  const cloud::CloudClient& client;
};

// Reads one track: `id_text` as the cloud gave it, `listing_name` possibly empty.
TrackReadOutcome search_cloud_track_identity(const TrackPassRequests& requests, const KeepGoing& keep_going,
                                             std::string_view id_text, std::string_view listing_name);

// The short name the cloud shows for a track: none when the overrides name the track, else the
// trimmed short name when it is not blank.
std::optional<std::string> cloud_record_display_name(const cloud::TrackInfoEnvelope& envelope);

// GET "{base}{path}" with the catalogue headers; `timeout` replaces the client's whole-request
// time-out when given.
http::Request track_pass_request(const cloud::CloudClient& client, std::string_view path,
                                 std::optional<std::chrono::milliseconds> timeout = std::nullopt);

}  // namespace corvale_desktop::sync
