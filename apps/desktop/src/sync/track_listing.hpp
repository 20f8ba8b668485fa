#pragma once

// The first step of the track pass: which tracks the account owns in the cloud, which tracks the
// cloud counts as their neighbours, and which tracks the neighbours kept from the earlier pass were
// merged into. Every track met on the way is read once (cloud_track_read) and everything is handed
// back unstored as one CloudTrackListing; the library is read once, for the neighbours that the
// earlier pass kept for tracks whose neighbours cannot be read now.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "library/connection.hpp"
#include "scope.hpp"
#include "sync/track_read.hpp"

namespace corvale_desktop::sync {

using corvale_core::Scope;
using corvale_core::Uuid;

// The counters of one track pass, in the order they are logged.
struct TrackPassCounts {
  std::uint64_t fetched = 0;       // entries of the account's list, repeats included
  std::uint64_t with_line = 0;     // own tracks read with a start/finish line
  std::uint64_t with_shift = 0;    // own tracks read with a GPS shift
  std::uint64_t skipped = 0;       // own tracks whose read was skipped
  std::uint64_t with_corners = 0;  // corner stores that changed a row
  std::uint64_t with_sectors = 0;  // sector stores that changed the track's own row
  std::uint64_t with_shared = 0;   // library tracks with a shared sector definition
  std::uint64_t neighbours = 0;    // neighbours, carried neighbours and merge targets read

  friend bool operator==(const TrackPassCounts&, const TrackPassCounts&) = default;
};

// The neighbours of one parent track.
struct NeighbourList {
  std::vector<Uuid> neighbour_ids;
  Uuid parent;

  friend bool operator==(const NeighbourList&, const NeighbourList&) = default;
};

struct CloudTrackListing {
  std::vector<CloudTrackRecord> track_records;                    // one per read, in read order
  std::vector<std::pair<Uuid, TrackFootprintFacts>> footprints;   // same reads, same order
  std::vector<std::pair<Uuid, CloudTrackNaming>> namings;         // same reads, same order
  std::vector<Uuid> read_ids;         // own tracks read, in listing order
  std::string pass_id;                // a new version-4 UUID per listing
  std::vector<Uuid> listed_ids;       // distinct own ids, in listing order
  std::vector<NeighbourList> neighbour_lists;
  std::vector<Uuid> carried_parents;  // own tracks whose neighbours could not be read
  std::vector<NeighbourList> carried_lists;  // merge targets of carried neighbours, one per parent
  Scope scope;
  TrackPassCounts counts;
};

// A merge chain of at most this many lookups is followed from a carried neighbour.
inline constexpr int kMaxMergeLookups = 32;

// Lists the account's tracks. The outcome text: "stopped", "unauthorized", the text of the failed
// list request, "the library lock was poisoned" or a library error's text.
std::expected<CloudTrackListing, std::string> pull_cloud_tracks(const Scope& scope,
                                                                const corvale_core::library::LibraryConnection& library,
                                                                const TrackPassRequests& requests,
                                                                const KeepGoing& keep_going);

}  // namespace corvale_desktop::sync
