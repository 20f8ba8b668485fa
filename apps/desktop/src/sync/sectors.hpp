#pragma once

// The sector step of the track pass: for each track the pass read and each track a live session
// uses, the account's sector definition ("/tracks/{id}/sectors") and, for a user's own definition,
// the track's default one ("/tracks/{id}/sectors/default"), written to the track and to every
// local track linked to it in one savepoint under the sign-in guard. A track whose answers fail
// or do not read keeps what is stored.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cloud/state.hpp"
#include "geo.hpp"
#include "library/connection.hpp"
#include "sync/track_read.hpp"

namespace corvale_desktop::sync {

inline constexpr std::string_view kSyncSectorsTarget = "corvale_desktop::sync_sectors";

using corvale_core::SectorDefinitionResponse;

// The outcome of one sectors request.
struct SectorsAnswer {
  struct NoDefinition {};  // the cloud answered null
  struct KeepStored {};    // the request failed or its answer did not read
  struct Halt {            // "unauthorized" or "stopped": the track pass ends
    std::string text;
  };
  std::variant<SectorDefinitionResponse, NoDefinition, KeepStored, Halt> kind;
};

// What a store does with `shared_sectors`: leave it, clear it, or set it.
struct SharedSectorsChange {
  struct Leave {};
  struct Clear {};
  std::variant<Leave, Clear, SectorDefinitionResponse> kind;
};

// The given ids without repeats, then the UUID track ids of live sessions not given.
std::expected<std::vector<corvale_core::Uuid>, std::string> list_track_ids_with_sessions(
    const corvale_core::library::LibraryConnection& library, const std::vector<corvale_core::Uuid>& read_ids);

SectorsAnswer pull_track_default_sectors(const TrackPassRequests& requests, const corvale_core::Uuid& track_id,
                                         std::string_view route, const KeepGoing& keep_going);

// Writes both columns on the track and on its linked local tracks, all or none; whether the
// track's own row changed.
std::expected<bool, std::string> store_cloud_track_sectors(corvale_core::db::Connection& c,
                                                           const corvale_core::Uuid& cloud_track_id,
                                                           const std::optional<SectorDefinitionResponse>& definition,
                                                           const SharedSectorsChange& shared,
                                                           const corvale_core::Scope& scope);

// The step; adds to `with_sectors` and gives the text that ends the pass on failure.
std::expected<void, std::string> sync_track_sectors(const corvale_core::library::LibraryConnection& library,
                                                    const TrackPassRequests& requests, cloud::CloudState& state,
                                                    const cloud::CloudSignIn& sign_in,
                                                    const std::vector<corvale_core::Uuid>& read_ids,
                                                    const KeepGoing& keep_going, std::uint64_t& with_sectors);

// The number of library tracks with a shared sector definition.
std::expected<std::uint64_t, std::string> count_tracks_with_shared_sectors(
    const corvale_core::library::LibraryConnection& library);

}  // namespace corvale_desktop::sync
