/*
 * Applies the cloud's permanent erasure of a driver or weight reading. `run_people_tombstone`
 * filters the record type and turns the deletion time into milliseconds, and `people_tombstone`
 * then looks the cloud's id up among the local records. Without a local record just the cloud
 * bookkeeping is deleted; with one, the purge decides from the deletion time what happens to it.
 */
#include "library/journal/people_tombstone.hpp"

#include <limits>
#include <utility>

#include "base/log.hpp"
#include "base/time_text.hpp"
#include "library/journal/journal.hpp"
#include "library/people_aliases.hpp"

namespace corvale_core::library::journal {

namespace {

constexpr std::string_view kTombstoneLogTarget = "corvale_core::library::journal::people_tombstone";

// A tombstone of a record this computer does not hold: only the cloud's copy goes.
std::expected<void, LibraryError> forget_cloud_copy(db::Connection& connection, const Scope& scope,
                                                    std::string_view record_type,
                                                    std::string_view record_id) {
  // Both statements take the same four parameters, so one loop runs them; a failure of the first
  // returns before the second.
  for (std::string_view sql :
       {"DELETE FROM sync_server_images WHERE base_url = ?1 AND account_user_id = ?2 AND "
        "record_type = ?3 AND record_id = ?4",
        "DELETE FROM sync_records WHERE base_url = ?1 AND account_user_id = ?2 AND "
        "record_type = ?3 AND record_id = ?4"}) {
    if (auto done =
            db::run_cached(connection, sql, {scope.base_url, scope.account_user_id, record_type, record_id});
        !done) {
      return done;
    }
  }
  return {};
}

}  // namespace

std::expected<people_purge::PurgeOutcome, LibraryError> people_tombstone(db::Connection& connection,
                                                                         const Scope& scope,
                                                                         std::string_view record_type,
                                                                         std::string_view record_id,
                                                                         std::int64_t deleted_ms) {
  return run_in_savepoint(
      connection, "people_tombstone", [&]() -> std::expected<people_purge::PurgeOutcome, LibraryError> {
        auto held = resolve_people_alias(connection, scope, record_type, record_id);
        if (!held) return std::unexpected(std::move(held.error()));
        // A default outcome reports that no local record was purged, although rows of the cloud's
        // copy may have been deleted.
        if (!*held) {
          if (auto forgotten = forget_cloud_copy(connection, scope, record_type, record_id); !forgotten) {
            return std::unexpected(std::move(forgotten.error()));
          }
          return people_purge::PurgeOutcome{};
        }
        // The purge gets the id of the record found, which can differ from the tombstone's id when
        // an alias led to it.
        return purge_cloud_erased_person(connection, scope, record_type, (*held)->id,
                                         PurgeTrigger::tombstone(deleted_ms), std::nullopt);
      });
}

std::expected<people_purge::PurgeOutcome, LibraryError> run_people_tombstone(
    db::Connection& connection, const Scope& scope, const FeedRecordTombstone& tombstone) {
  if (tombstone.record_type != "driver" && tombstone.record_type != "driver_weight")
    return people_purge::PurgeOutcome{};
  auto deleted_ms = parse_rfc3339_to_unix_ms(tombstone.deleted_at);
  if (!deleted_ms) {
    // An unreadable time is logged and replaced instead of returned as an error, so a single bad
    // tombstone does not make the caller's whole page fail.
    log::warn(kTombstoneLogTarget, "a tombstone without a readable delete time",
              {{"record_type", tombstone.record_type}});
    deleted_ms = std::numeric_limits<std::int64_t>::max();
  }
  return people_tombstone(connection, scope, tombstone.record_type, tombstone.record_id, *deleted_ms);
}

}  // namespace corvale_core::library::journal
