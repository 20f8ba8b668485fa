/*
 * Works through the tracks one at a time: it asks the cloud first and takes the library lock only
 * to write, so no request runs under the lock. Each answer becomes a SectorsAnswer, one or two of
 * these are folded into a SectorWrite, and that is stored for the track and its linked local
 * tracks. An error text from any step ends the loop, and tracks stored before it keep their new
 * values.
 */
#include "sync/sectors.hpp"

#include <algorithm>
#include <chrono>

#include "base/db/guards.hpp"
#include "base/log.hpp"
#include "cloud/read.hpp"
#include "library/track_library.hpp"

namespace corvale_desktop::sync {

namespace {

namespace db = corvale_core::db;
namespace json = corvale_core::json;
namespace lib = corvale_core::library;
using corvale_core::Uuid;

constexpr std::chrono::seconds kSectorsTimeout{30};

// Null and unreadable answers must stay apart: null leads to clearing the stored definition, while
// an answer that is no object or does not convert leaves it untouched.
SectorsAnswer parse_sector_definition_answer(const Uuid& track_id, const json::JsonValue& answer) {
  if (answer.is_null()) return {SectorsAnswer::NoDefinition{}};
  if (!answer.as_object()) {
    corvale_core::log::warn(kSyncSectorsTarget, "the sectors answer is not a definition; keeping the stored one",
                            {{"track_id", corvale_core::to_string(track_id)}});
    return {SectorsAnswer::KeepStored{}};
  }
  auto definition = json::from_value<SectorDefinitionResponse>(answer);
  if (!definition) {
    corvale_core::log::warn(kSyncSectorsTarget, "the sectors answer cannot be read; keeping the stored definition",
                            {{"track_id", corvale_core::to_string(track_id)}, {"error", definition.error().message}});
    return {SectorsAnswer::KeepStored{}};
  }
  return {std::move(*definition)};
}

std::expected<void, std::string> write_columns(db::Connection& c, const std::string& track_id,
                                               const std::optional<SectorDefinitionResponse>& definition,
                                               const SharedSectorsChange& shared, bool* own_changed) {
  auto written = lib::write_track_sectors(c, track_id, definition);
  if (!written) return std::unexpected(written.error().to_string());
  if (own_changed) *own_changed = *written;
  // Leave returns before the shared column is touched. Clear goes on with `value` empty, which is
  // what empties the column, and a definition is copied into `value` to be written.
  if (std::holds_alternative<SharedSectorsChange::Leave>(shared.kind)) return {};
  std::optional<SectorDefinitionResponse> value;
  if (const auto* set = std::get_if<SectorDefinitionResponse>(&shared.kind)) value = *set;
  auto shared_written = lib::write_track_shared_sectors(c, track_id, value);
  if (!shared_written) return std::unexpected(shared_written.error().to_string());
  return {};
}

// The track's own id is left out because the caller has already written that row. The ids are
// gathered into a vector first, so the query is finished before the writes to those rows start.
std::expected<std::vector<std::string>, std::string> linked_local_tracks(db::Connection& c,
                                                                         const corvale_core::Scope& scope,
                                                                         const std::string& cloud_id) {
  auto statement = c.prepare_cached(
      "SELECT local_track_id FROM track_cloud_links WHERE base_url = ?1 AND account_user_id = ?2 AND "
      "cloud_track_id = ?3 AND local_track_id <> ?3");
  if (!statement) return std::unexpected(statement.error().to_string());
  auto ids = (*statement)->query({scope.base_url, scope.account_user_id, cloud_id},
                                 [](const db::Row& row) { return row.text(0); });
  if (!ids) return std::unexpected(ids.error().to_string());
  return std::move(*ids);
}

// What to write for a track, or the text that ends the pass; none when nothing is written.
struct SectorWrite {
  std::optional<SectorDefinitionResponse> definition;
  SharedSectorsChange shared;
};

// Folds the answers into one write. An empty optional means that the track is skipped, which
// differs from a SectorWrite whose definition is empty: that one clears the column.
std::expected<std::optional<SectorWrite>, std::string> sectors_to_write(const TrackPassRequests& requests,
                                                                         const Uuid& id, const KeepGoing& keep_going) {
  SectorsAnswer own = pull_track_default_sectors(requests, id, "sectors", keep_going);
  if (auto* halt = std::get_if<SectorsAnswer::Halt>(&own.kind)) return std::unexpected(halt->text);
  if (std::holds_alternative<SectorsAnswer::KeepStored>(own.kind)) return std::nullopt;
  // Without a definition both columns are cleared, and the second request is not made.
  if (std::holds_alternative<SectorsAnswer::NoDefinition>(own.kind))
    return SectorWrite{std::nullopt, {SharedSectorsChange::Clear{}}};
  auto& definition = std::get<SectorDefinitionResponse>(own.kind);
  // A definition without a user id is not a user's own, so it serves as the shared one too and
  // saves the second request.
  if (!definition.user_id) return SectorWrite{definition, {definition}};

  SectorsAnswer fallback = pull_track_default_sectors(requests, id, "sectors/default", keep_going);
  if (auto* halt = std::get_if<SectorsAnswer::Halt>(&fallback.kind)) return std::unexpected(halt->text);
  // Starting from Leave means that a failed second request still stores the user's definition and
  // keeps the shared one as it was. Only a null answer or a readable definition changes that.
  SectorWrite write{std::move(definition), {SharedSectorsChange::Leave{}}};
  if (std::holds_alternative<SectorsAnswer::NoDefinition>(fallback.kind)) write.shared = {SharedSectorsChange::Clear{}};
  if (auto* shared = std::get_if<SectorDefinitionResponse>(&fallback.kind)) write.shared = {std::move(*shared)};
  return write;
}

}  // namespace

// Keeps the order of `read_ids` and appends the session tracks in id order. With B, A read and
// sessions on A and C, the result is B, A, C. A session track whose id is not a UUID is dropped,
// as the requests are made by UUID.
std::expected<std::vector<Uuid>, std::string> list_track_ids_with_sessions(const lib::LibraryConnection& library,
                                                                           const std::vector<Uuid>& read_ids) {
  auto session_ids = lib::with_library_lock(library, [](db::Connection& c) -> db::Result<std::vector<std::string>> {
    auto statement = c.prepare(
        "SELECT DISTINCT t.id FROM sessions s JOIN tracks t ON t.id = s.track_id "
        "WHERE s.deleted_at IS NULL ORDER BY t.id");
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto ids = statement->query({}, [](const db::Row& row) { return row.text(0); });
    if (!ids) return std::unexpected(std::move(ids.error()));
    return std::move(*ids);
  });
  // The outer result fails when the library lock cannot be had, the inner one when the query
  // fails.
  if (!session_ids) return std::unexpected(session_ids.error());
  if (!*session_ids) return std::unexpected(session_ids->error().to_string());
  std::vector<Uuid> out;
  auto add = [&](const Uuid& id) {
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  };
  for (const Uuid& id : read_ids) add(id);
  for (const std::string& text : **session_ids) {
    if (auto id = corvale_core::parse_uuid(text)) add(*id);
  }
  return out;
}

SectorsAnswer pull_track_default_sectors(const TrackPassRequests& requests, const Uuid& track_id,
                                         std::string_view route, const KeepGoing& keep_going) {
  const std::string id = corvale_core::to_string(track_id);
  auto answer = cloud::get_cloud_json_gated<json::JsonValue>(
      requests.compat, requests.client.http,
      track_pass_request(requests.client, "/tracks/" + id + "/" + std::string(route), kSectorsTimeout));
  // Checked before the answer is looked at, so a stop during the request wins over whatever came
  // back, including a refused sign-in or a good definition.
  if (!keep_going()) return {SectorsAnswer::Halt{"stopped"}};
  if (!answer) {
    // A refused sign-in would fail for every further track as well, so it halts the pass. Other
    // read errors concern this track alone and keep its stored definition.
    if (std::holds_alternative<cloud::CloudReadError::Unauthorized>(answer.error().kind))
      return {SectorsAnswer::Halt{"unauthorized"}};
    corvale_core::log::debug(kSyncSectorsTarget, "could not read this track's sectors; keeping the stored definition",
                             {{"track_id", id}, {"route", route}, {"error", cloud::describe_cloud_read_error(answer.error())}});
    return {SectorsAnswer::KeepStored{}};
  }
  return parse_sector_definition_answer(track_id, *answer);
}

std::expected<bool, std::string> store_cloud_track_sectors(db::Connection& c, const Uuid& cloud_track_id,
                                                           const std::optional<SectorDefinitionResponse>& definition,
                                                           const SharedSectorsChange& shared,
                                                           const corvale_core::Scope& scope) {
  // The savepoint spans the track and its linked local tracks, so a failure on the last linked one
  // also undoes the writes before it.
  auto savepoint = db::Savepoint::begin(c, "track_sectors");
  if (!savepoint) return std::unexpected(savepoint.error().to_string());
  const std::string id = corvale_core::to_string(cloud_track_id);
  bool own_changed = false;
  // Run in place so that every early exit ends in one result, with a single rollback below.
  auto written = [&]() -> std::expected<void, std::string> {
    if (auto done = write_columns(c, id, definition, shared, &own_changed); !done) return done;
    auto linked = linked_local_tracks(c, scope, id);
    if (!linked) return std::unexpected(linked.error());
    for (const std::string& local : *linked) {
      // The null pointer keeps linked tracks out of `own_changed`; a change on them alone returns
      // false.
      if (auto done = write_columns(c, local, definition, shared, nullptr); !done) return done;
    }
    return {};
  }();
  if (!written) {
    // A failed rollback is only logged, because the caller needs the write error that led to it.
    if (auto undone = savepoint->rollback(); !undone) {
      corvale_core::log::warn(kSyncSectorsTarget, "could not roll back the sector writes",
                              {{"error", undone.error().message()}});
    }
    return std::unexpected(written.error());
  }
  if (auto done = savepoint->release(); !done) return std::unexpected(done.error().to_string());
  return own_changed;
}

std::expected<void, std::string> sync_track_sectors(const lib::LibraryConnection& library,
                                                    const TrackPassRequests& requests, cloud::CloudState& state,
                                                    const cloud::CloudSignIn& sign_in, const std::vector<Uuid>& read_ids,
                                                    const KeepGoing& keep_going, std::uint64_t& with_sectors) {
  auto ids = list_track_ids_with_sessions(library, read_ids);
  if (!ids) return std::unexpected(ids.error());
  const corvale_core::Scope scope{requests.client.base_url, sign_in.user_id};
  for (const Uuid& id : *ids) {
    // Asked again before each track, so a stop is noticed even after a track that made no write.
    if (!keep_going()) return std::unexpected("stopped");
    auto write = sectors_to_write(requests, id, keep_going);
    if (!write) return std::unexpected(write.error());
    if (!*write) continue;
    // Three results are nested here: the outer one is the library lock, the next is empty when the
    // sign-in is no longer current, and the innermost is the store's own. The guard is inside the
    // lock, so the sign-in is tested after any wait for the library.
    auto stored = lib::with_library_lock(library, [&](db::Connection& c) {
      return cloud::run_signed_in(state, sign_in, [&] {
        return store_cloud_track_sectors(c, id, (*write)->definition, (*write)->shared, scope);
      });
    });
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::unexpected("stopped");
    if (!**stored) return std::unexpected((*stored)->error());
    // Counts the tracks whose own row changed. Storing the same definition again adds nothing,
    // while clearing one that was there counts.
    if (***stored) ++with_sectors;
  }
  return {};
}

// Lock and query errors are both flattened to text here, as in the track listing above.
std::expected<std::uint64_t, std::string> count_tracks_with_shared_sectors(const lib::LibraryConnection& library) {
  auto count = lib::with_library_lock(library, [](db::Connection& c) { return lib::count_shared_sector_tracks(c); });
  if (!count) return std::unexpected(count.error());
  if (!*count) return std::unexpected(count->error().to_string());
  return **count;
}

}  // namespace corvale_desktop::sync
