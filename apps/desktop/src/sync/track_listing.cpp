#include "sync/track_listing.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "base/log.hpp"
#include "cloud/read.hpp"
#include "library/tracks.hpp"

namespace corvale_desktop::sync {

namespace {

namespace json = corvale_core::json;
using corvale_core::log::debug;
using corvale_core::log::warn;

// One track as a list names it: the id text as given, its UUID when it reads as one.
struct ListedTrack {
  std::string id_text;
  std::optional<Uuid> id;
  std::string name;
};

cloud::CloudReadError not_understood(std::string message) {
  return {cloud::CloudReadError::Unreadable{"the cloud's response was not understood: " + std::move(message)}};
}

// A list of {id, name} objects. An id text that is no UUID keeps its entry (the entry is skipped
// later, without a request); an entry without a text id and a text name makes the list unreadable.
std::expected<std::vector<ListedTrack>, cloud::CloudReadError> read_listed_tracks(const json::JsonValue& value) {
  const auto* items = value.as_array();
  if (!items) return std::unexpected(not_understood("the track list is not a list"));
  std::vector<ListedTrack> out;
  out.reserve(items->size());
  for (const json::JsonValue& item : *items) {
    const auto* object = item.as_object();
    const json::JsonValue* id = object ? object->find("id") : nullptr;
    const json::JsonValue* name = object ? object->find("name") : nullptr;
    const std::string* id_text = id ? id->as_string() : nullptr;
    const std::string* name_text = name ? name->as_string() : nullptr;
    if (!id_text || !name_text) return std::unexpected(not_understood("a track of the list has no text id and name"));
    auto uuid = corvale_core::parse_uuid(*id_text);
    out.push_back({*id_text, uuid ? std::optional(*uuid) : std::nullopt, *name_text});
  }
  return out;
}

std::expected<std::vector<ListedTrack>, cloud::CloudReadError> read_track_list(const TrackPassRequests& requests,
                                                                        std::string_view path) {
  auto answer = cloud::get_cloud_json_gated<json::JsonValue>(requests.compat, requests.client.http,
                                                      track_pass_request(requests.client, path));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_listed_tracks(*answer);
}

std::expected<std::vector<ListedTrack>, cloud::CloudReadError> read_neighbours(const TrackPassRequests& requests,
                                                                        const Uuid& parent) {
  auto answer = cloud::get_cloud_json_gated<json::JsonValue>(
      requests.compat, requests.client.http,
      track_pass_request(requests.client, "/tracks/" + corvale_core::to_string(parent) + "/neighbours"));
  if (!answer) return std::unexpected(std::move(answer.error()));
  const auto* object = answer->as_object();
  const json::JsonValue* tracks = object ? object->find("tracks") : nullptr;
  if (!tracks) return std::unexpected(not_understood("missing field `tracks`"));
  return read_listed_tracks(*tracks);
}

bool is_unauthorized(const cloud::CloudReadError& error) {
  return std::holds_alternative<cloud::CloudReadError::Unauthorized>(error.kind);
}

// The working state of one listing call.
class Listing {
 public:
  Listing(const TrackPassRequests& requests, const KeepGoing& keep_going) : requests_(requests), keep_going_(keep_going) {}

  CloudTrackListing result;

  // Marks an id text as met; false when it was met before.
  bool first_sight(const std::string& id_text) { return seen_.insert(id_text).second; }
  bool seen(const std::string& id_text) const { return seen_.contains(id_text); }

  // Reads one track and keeps its records: none when it was read, else the outcome.
  std::optional<TrackReadOutcome> read(std::string_view id_text, std::string_view name) {
    TrackReadOutcome outcome = search_cloud_track_identity(requests_, keep_going_, id_text, name);
    auto* read = std::get_if<CloudTrackRead>(&outcome);
    if (!read) return outcome;
    const Uuid id = read->record.id;
    alias_states_[corvale_core::to_string(id)] = read->footprint.alias_of;
    result.track_records.push_back(std::move(read->record));
    result.footprints.emplace_back(id, std::move(read->footprint));
    result.namings.emplace_back(id, std::move(read->naming));
    return std::nullopt;
  }

  // The alias state of a read track: outer none when the track was not read.
  std::optional<std::optional<Uuid>> alias_state(const Uuid& id) const {
    auto found = alias_states_.find(corvale_core::to_string(id));
    if (found == alias_states_.end()) return std::nullopt;
    return found->second;
  }

 private:
  const TrackPassRequests& requests_;
  const KeepGoing& keep_going_;
  std::set<std::string, std::less<>> seen_;
  std::map<std::string, std::optional<Uuid>, std::less<>> alias_states_;
};

// The end of a pass when the outcome is one, else none.
std::optional<std::string> pass_end(const std::optional<TrackReadOutcome>& outcome) {
  if (!outcome) return std::nullopt;
  if (const auto* end = std::get_if<TrackPassEnd>(&*outcome)) return end->text;
  return std::nullopt;
}

// Follows a carried neighbour's merges to the live track it became; none when it is live itself,
// unknown, merged in a cycle or through too long a chain. May read merge targets not met before.
std::expected<std::optional<Uuid>, std::string> walk_merges(Listing& listing, const Uuid& start) {
  const std::string start_text = corvale_core::to_string(start);
  std::set<Uuid> visited{start};
  Uuid current = start;
  for (int lookups = 0; lookups < kMaxMergeLookups; ++lookups) {
    auto state = listing.alias_state(current);
    if (!state) {
      debug(kSyncTracksTarget, "could not read the track that this carried neighbour was merged into",
            {{"track_id", start_text}, {"target", corvale_core::to_string(current)}});
      return std::nullopt;
    }
    if (!*state) {
      if (current == start) return std::nullopt;
      return current;
    }
    const Uuid next = **state;
    if (!visited.insert(next).second) {
      warn(kSyncTracksTarget, "the aliases of a carried neighbour form a cycle", {{"track_id", start_text}});
      return std::nullopt;
    }
    const std::string next_text = corvale_core::to_string(next);
    if (!listing.alias_state(next) && listing.first_sight(next_text)) {
      auto outcome = listing.read(next_text, "");
      if (auto end = pass_end(outcome)) return std::unexpected(*end);
      if (!outcome) ++listing.result.counts.neighbours;
    }
    current = next;
  }
  warn(kSyncTracksTarget, "the chain of aliases of a carried neighbour is too long; it lists no target",
       {{"track_id", start_text}});
  return std::nullopt;
}

}  // namespace

std::expected<CloudTrackListing, std::string> pull_cloud_tracks(const Scope& scope,
                                                                const corvale_core::library::LibraryConnection& library,
                                                                const TrackPassRequests& requests,
                                                                const KeepGoing& keep_going) {
  if (!keep_going()) return std::unexpected("stopped");
  auto own = read_track_list(requests, "/tracks/mine");
  if (!own) {
    if (is_unauthorized(own.error())) return std::unexpected("unauthorized");
    return std::unexpected(cloud::describe_cloud_read_error(own.error()));
  }

  Listing listing(requests, keep_going);
  CloudTrackListing& result = listing.result;
  result.counts.fetched = own->size();
  result.pass_id = corvale_core::to_string(corvale_core::new_uuid_v4());
  result.scope = scope;

  // The own tracks.
  for (const ListedTrack& entry : *own) {
    if (!listing.first_sight(entry.id_text)) continue;
    if (entry.id) result.listed_ids.push_back(*entry.id);
    auto outcome = listing.read(entry.id_text, entry.name);
    if (auto end = pass_end(outcome)) return std::unexpected(*end);
    if (outcome) {
      ++result.counts.skipped;
      continue;
    }
    const CloudTrackRecord& read = result.track_records.back();
    if (read.start_finish) ++result.counts.with_line;
    if (read.gps_shift) ++result.counts.with_shift;
    result.read_ids.push_back(read.id);
  }

  // Their neighbours, for every entry of the list. A parent id that is no UUID never reaches a
  // request path: it has neither neighbours nor carried ones.
  std::vector<ListedTrack> queue;
  for (const ListedTrack& entry : *own) {
    if (!keep_going()) return std::unexpected("stopped");
    if (!entry.id) continue;
    auto neighbours = read_neighbours(requests, *entry.id);
    if (!neighbours) {
      if (is_unauthorized(neighbours.error())) return std::unexpected("unauthorized");
      if (std::holds_alternative<cloud::CloudReadError::NotFound>(neighbours.error().kind)) {
        debug(kSyncTracksTarget, "the cloud has no neighbours for this track", {{"track_id", entry.id_text}});
        continue;
      }
      result.carried_parents.push_back(*entry.id);
      warn(kSyncTracksTarget,
           "could not read the neighbours of this track; the neighbours that the earlier pass listed for it stay listed",
           {{"track_id", entry.id_text}, {"error", cloud::describe_cloud_read_error(neighbours.error())}});
      continue;
    }
    NeighbourList list{{}, *entry.id};
    for (ListedTrack& neighbour : *neighbours) {
      if (neighbour.id) list.neighbour_ids.push_back(*neighbour.id);
      if (listing.first_sight(neighbour.id_text)) queue.push_back(std::move(neighbour));
    }
    result.neighbour_lists.push_back(std::move(list));
  }

  // The neighbours the earlier pass kept for the parents whose neighbours could not be read.
  std::vector<corvale_core::library::NeighbourTrack> carried;
  if (!result.carried_parents.empty()) {
    auto kept = corvale_core::library::with_library_lock(library, [&](corvale_core::db::Connection& c) {
      return corvale_core::library::list_track_neighbours(c, result.carried_parents);
    });
    if (!kept) return std::unexpected(kept.error());
    if (!*kept) return std::unexpected(kept->error().to_string());
    carried = std::move(**kept);
    for (const auto& neighbour : carried) {
      const std::string id_text = corvale_core::to_string(neighbour.id);
      if (listing.first_sight(id_text)) queue.push_back({id_text, neighbour.id, neighbour.name});
    }
  }

  for (const ListedTrack& queued : queue) {
    auto outcome = listing.read(queued.id_text, queued.name);
    if (auto end = pass_end(outcome)) return std::unexpected(*end);
    if (!outcome) ++result.counts.neighbours;
  }

  // The tracks that carried neighbours were merged into, under each of their parents.
  for (const auto& neighbour : carried) {
    auto target = walk_merges(listing, neighbour.id);
    if (!target) return std::unexpected(target.error());
    if (!*target) continue;
    for (const Uuid& parent : neighbour.parents) result.carried_lists.push_back({{**target}, parent});
  }
  return std::move(result);
}

}  // namespace corvale_desktop::sync
