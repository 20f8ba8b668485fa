#pragma once

// People the cloud erased for good: a driver or weight reading named by a people tombstone of the
// change feed, or by the refusal of a pushed edit with a purge code. A record that nobody on this
// computer brought back after the erasure is removed with everything the journal keeps about it. A
// record this computer still wants (live here, and a journal edit revived it) stays under a new id,
// forgets its cloud identity and uploads again as a new record; its sessions, track-log entries
// and weight readings follow it to the new id.
//
// Every operation runs on the caller's connection under the library lock, inside the caller's
// savepoint ("people_tombstone" for tombstones, "journal_ack" for push answers). None opens a
// transaction, and every database failure is returned at once so that the caller's savepoint
// rolls the whole purge back.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/value.hpp"
#include "clock.hpp"
#include "scope.hpp"

namespace corvale_core::library {

using db::LibraryError;

inline constexpr std::string_view kPeoplePurgeLogTarget = "corvale_core::library::people_purge";

// What caused a purge: the refusal of a pushed edit (no deletion time known), or a tombstone with
// its deletion time in Unix milliseconds.
struct PurgeTrigger {
  enum class Kind { pushed, tombstone };
  Kind kind = Kind::pushed;
  std::int64_t deleted_ms = 0;  // tombstones only

  static PurgeTrigger pushed() { return {Kind::pushed, 0}; }
  static PurgeTrigger tombstone(std::int64_t deleted_ms) { return {Kind::tombstone, deleted_ms}; }
};

// Rows removed (the record 1, each weight reading removed with it or along the way 1 more), and
// records that upload again as new (the record 1, plus each of its readings that does too).
struct PeoplePurgeOutcome {
  std::int64_t removed = 0;
  std::int64_t reuploaded = 0;

  friend bool operator==(const PeoplePurgeOutcome&, const PeoplePurgeOutcome&) = default;
};

// A record kept under a new id: that id and what happened along the way.
struct UploadAgainOutcome {
  std::string new_id;
  PeoplePurgeOutcome counts;
};

// The decision and its execution for a record by its canonical local id: removed when not live or
// not revived, otherwise uploaded again as new (re-linking the given session, if any).
std::expected<PeoplePurgeOutcome, LibraryError> purge_cloud_erased_person(db::Connection& connection, const Scope& scope,
                                                                    std::string_view record_type,
                                                                    std::string_view record_id, PurgeTrigger trigger,
                                                                    std::optional<std::string_view> session_id);

// A pushed session edit of the group "driver" came back purged: the driver it names (through the
// aliases) is purged, re-linking that session if the driver is kept. Nothing happens for an id no
// local driver answers to.
std::expected<void, LibraryError> purge_driver_of_refused_session_link(db::Connection& connection,
                                                                       const Scope& scope,
                                                                       std::string_view driver_id,
                                                                       std::string_view session_id);

// A pushed people edit came back refused for good with the code "purged_driver" (a driver or
// weight reading) or "purged_weight" (a weight reading); `facts` are the record's facts as the
// cloud sent them. Any other combination changes nothing.
std::expected<void, LibraryError> purge_after_refused_people_edit(db::Connection& connection, const Scope& scope,
                                                                  std::string_view record_type,
                                                                  std::string_view record_id,
                                                                  const std::optional<json::JsonValue>& facts,
                                                                  std::string_view code);

// Keeps the record under a new random id without its cloud id and refusal, journalled again as a
// create. A driver's sessions, track-log entries, device assignments and weight readings follow
// it; its live readings upload again too, the others are removed.
std::expected<UploadAgainOutcome, LibraryError> upload_person_again_as_new(
    db::Connection& connection, const Scope& scope, std::string_view record_type, std::string_view record_id,
    const TimeEvidence& now, std::optional<std::string_view> session_id);

// A driver not archived and not refused; a weight reading not deleted, not refused, with a weight,
// whose driver is live.
std::expected<bool, LibraryError> person_record_is_live(db::Connection& connection, const Scope& scope,
                                                        std::string_view record_type, std::string_view record_id);

std::expected<std::optional<std::string>, LibraryError> read_weight_reading_driver_id(db::Connection& connection,
                                                                                      const Scope& scope,
                                                                                      std::string_view reading_id);

// Everything the journal keeps under each id of a people record: edits, server images, record
// revisions, local stamps, history, conflicts and aliases (either side).
std::expected<void, LibraryError> delete_people_sync_rows(db::Connection& connection, const Scope& scope,
                                                          std::string_view record_type,
                                                          std::span<const std::string> ids);

}  // namespace corvale_core::library
