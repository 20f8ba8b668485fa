/*
 * Applies what the cloud says about track-log entries to the local tables. The row of a pulled
 * entry is built from the stored server image of its facts, so that image must be in the database
 * first. A tombstone is recorded, resolved through the aliases to a local id, checked for local
 * changes that would be lost, and then its entry is erased. Tombstones and the purge of refused
 * entries share one erasing routine, whose savepoint removes an entry whole or leaves it whole.
 */
#include "library/track_log_pull.hpp"

#include <array>
#include <utility>
#include <vector>

#include "base/db/guards.hpp"
#include "base/json/json.hpp"
#include "base/time_text.hpp"
#include "library/journal/log_records.hpp"
#include "library/journal/server_images.hpp"
#include "library/people_aliases.hpp"
#include "library/track_log.hpp"

namespace corvale_core::library {

namespace {

// A missing member, a null and a value of another type all come out as nullopt, so callers cannot
// tell them apart. The completeness test takes that as a failure, the insert as an empty column.
std::optional<std::string> text_member(const json::JsonObject& object, std::string_view name) {
  const json::JsonValue* value = object.find(name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return *value->as_string();
}

// A JSON integer (not a real) in the signed 64-bit range.
std::optional<std::int64_t> integer_member(const json::JsonObject& object, std::string_view name) {
  const json::JsonValue* value = object.find(name);
  if (value == nullptr || value->kind() == json::JsonValue::Kind::real) return std::nullopt;
  return value->as_i64();
}

// The match is exact, so "Typed" is not "typed", and a missing member is no match. The array
// length is deduced, which lets lists of different sizes use the same test.
template <std::size_t N>
bool text_in(const json::JsonObject& object, std::string_view name, const std::array<std::string_view, N>& texts) {
  const auto text = text_member(object, name);
  return text && std::ranges::find(texts, *text) != texts.end();
}

// Has no savepoint of its own: it stops at the first failure with the earlier deletes already
// done. It relies on erase_track_log_entry to undo them, so call that one instead.
std::expected<void, LibraryError> erase_statements(db::Connection& connection, const Scope& scope,
                                                   std::string_view id) {
  auto ids = list_people_alias_ids(connection, scope, kTrackLogRecordType, id);
  if (!ids) return std::unexpected(std::move(ids.error()));
  // One loop can run all six because they bind the same four parameters in the same order; a
  // statement added here must do so too. In sync_local_stamps the id column is called record_key.
  constexpr std::array<std::string_view, 6> kJournalDeletes{
      "DELETE FROM sync_journal WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND record_id = ?4",
      "DELETE FROM sync_server_images WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
      "record_id = ?4",
      "DELETE FROM sync_records WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND record_id = ?4",
      "DELETE FROM sync_local_stamps WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
      "record_key = ?4",
      "DELETE FROM sync_history WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND record_id = ?4",
      "DELETE FROM sync_conflicts WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
      "record_id = ?4",
  };
  for (const std::string& each : *ids) {
    for (std::string_view sql : kJournalDeletes) {
      if (auto erased = db::done(connection.execute_cached(
              sql, {scope.base_url, scope.account_user_id, kTrackLogRecordType, each}));
          !erased) {
        return erased;
      }
    }
    // This table is matched without a record type, so it takes three parameters and cannot join
    // the list above.
    if (auto erased =
            db::done(connection.execute_cached("DELETE FROM track_log_route_outcomes WHERE base_url = ?1 AND "
                                               "account_user_id = ?2 AND record_id = ?3",
                                               {scope.base_url, scope.account_user_id, each}));
        !erased) {
      return erased;
    }
  }
  // The entry's own row goes last, and under the given id alone, while the loop above worked
  // through the listed alias ids.
  return db::done(connection.execute_cached(
      "DELETE FROM track_log_entries WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
      {scope.base_url, scope.account_user_id, id}));
}

}  // namespace

// Tests just the members that a row cannot do without. The others, such as read_by, picture_time
// or read_values, may be missing, and the insert then stores an empty column or a default. Facts
// with a valid day, an offset of 120, way_in "photo", the three entered_ texts and the role
// "driver" pass; the same facts with an offset of 120.5 do not.
bool are_track_log_facts_complete(const json::JsonValue& facts) {
  const json::JsonObject* object = facts.as_object();
  if (object == nullptr) return false;
  const auto day = text_member(*object, "day");
  if (!day || !is_valid_track_log_day(*day)) return false;
  if (!integer_member(*object, "utc_offset_minutes")) return false;
  if (!text_in(*object, "way_in", std::array<std::string_view, 5>{"mark", "speech", "import", "typed", "photo"})) {
    return false;
  }
  // Presence and type are tested here, not content: an empty text passes.
  for (std::string_view name : {"entered_at", "entered_device_id", "entered_by_name"}) {
    if (!text_member(*object, name)) return false;
  }
  return text_in(*object, "entered_by_role", std::array<std::string_view, 3>{"other", "driver", "mechanic"});
}

std::expected<void, LibraryError> insert_pulled_track_log_entry(db::Connection& connection, const Scope& scope,
                                                                std::string_view id) {
  auto image = journal::read_server_image(connection, scope, kTrackLogRecordType, id, "facts");
  if (!image) return std::unexpected(std::move(image.error()));
  if (!*image) return {};
  // Facts that are not an object are read as an empty one, so the required columns are bound as
  // NULL and the table's rules decide. A named static object lets the reference below bind to
  // either side without copying the facts.
  static const json::JsonObject kEmpty;
  const json::JsonObject& facts = (*image)->value.is_object() ? *(*image)->value.as_object() : kEmpty;
  const json::JsonValue* read_values = facts.find("read_values");
  // The id is bound to both id and cloud_id, which is why 17 columns need 16 parameters. A missing
  // clock_source is stored as "phone" and missing read_values as an empty list; other missing
  // members become NULL.
  return db::done(connection.execute(
      "INSERT INTO track_log_entries (base_url, account_user_id, id, cloud_id, day, utc_offset_minutes, "
      "way_in, "
      "read_by, entered_at, entered_device_id, picture_time, device_clock, clock_source, device_memory, "
      "entered_by_name, entered_by_role, read_values) VALUES (?1, ?2, ?3, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
      "?11, ?12, "
      "?13, ?14, ?15, ?16)",
      {scope.base_url, scope.account_user_id, id, text_member(facts, "day"),
       integer_member(facts, "utc_offset_minutes"), text_member(facts, "way_in"),
       text_member(facts, "read_by"), text_member(facts, "entered_at"),
       text_member(facts, "entered_device_id"), text_member(facts, "picture_time"),
       text_member(facts, "device_clock"), text_member(facts, "clock_source").value_or("phone"),
       integer_member(facts, "device_memory"), text_member(facts, "entered_by_name"),
       text_member(facts, "entered_by_role"),
       read_values == nullptr ? std::string("[]") : json::write_value(*read_values)}));
}

// Looks first at the edits still in the journal and then at the refusal mark in the entry's state.
// One edit that counts is enough to settle the answer.
std::expected<bool, LibraryError> has_late_track_log_changes(db::Connection& connection, const Scope& scope,
                                                             std::string_view id,
                                                             const std::optional<TrackLogEntryState>& state) {
  auto edits = journal::list_track_log_journal_edits(connection, scope, id);
  if (!edits) return std::unexpected(std::move(edits.error()));
  for (const TrackLogEdit& edit : *edits) {
    // A pending delete asks for what the erase does anyway, so it loses nothing. The value has to
    // be true: an edit that sets "deleted" to false is a change of its own and counts as late,
    // while the create edit does not.
    const bool pending_delete = edit.group_name == "deleted" && edit.value == json::JsonValue(true);
    if (edit.group_name != "create" && !pending_delete) return true;
  }
  // A refused edit counts as a lost change unless its code is one of these two. A refusal without
  // a code counts as well, so doubt leads to a late change being kept.
  if (state && state->edit_refused) {
    const auto& code = state->edit_refused_code;
    return !code || (*code != "edit_lost" && *code != "value_removed");
  }
  return false;
}

// Only the erase has its own savepoint. For the tombstone, the erase and the late change to stand
// or fall together, the caller must hold a transaction around this call.
std::expected<TrackLogTombstoneResult, LibraryError> apply_track_log_tombstone(db::Connection& connection,
                                                                               const Scope& scope,
                                                                               const FeedRecordTombstone& tombstone) {
  if (tombstone.record_type != kTrackLogRecordType) return TrackLogTombstoneResult{};
  // Stored before the local entry is looked up, so the tombstone is kept even when nothing here
  // matches it. When it comes again, the first deleted_at and purged_at stay, and the steps below
  // still run.
  if (auto stored =
          db::done(connection.execute("INSERT INTO track_log_tombstones (base_url, account_user_id, "
                                      "record_type, record_id, deleted_at, purged_at) "
                                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (base_url, "
                                      "account_user_id, record_type, record_id) DO NOTHING",
                                      {scope.base_url, scope.account_user_id, kTrackLogRecordType,
                                       tombstone.record_id, tombstone.deleted_at, tombstone.purged_at}));
      !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  // The tombstone may name the entry by another id than the local row has. An id that resolves to
  // nothing ends here with `erased` false, which is no error.
  auto resolved = resolve_people_alias(connection, scope, kTrackLogRecordType, tombstone.record_id);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  if (!*resolved) return TrackLogTombstoneResult{};
  const std::string& id = (*resolved)->id;

  // The day, the state and the late test must be read before the erase, because it deletes the
  // rows they come from.
  auto day = read_track_log_entry_day(connection, scope, id);
  if (!day) return std::unexpected(std::move(day.error()));
  auto state = read_track_log_entry_state(connection, scope, id);
  if (!state) return std::unexpected(std::move(state.error()));
  auto late = has_late_track_log_changes(connection, scope, id, *state);
  if (!late) return std::unexpected(std::move(late.error()));
  if (auto erased = erase_track_log_entry(connection, scope, id); !erased) return std::unexpected(erased.error());

  TrackLogTombstoneResult result{true, std::nullopt};
  if (*late) {
    if (auto kept =
            db::done(connection.execute("INSERT INTO track_log_late_changes (base_url, account_user_id, day, "
                                        "record_id) VALUES (?1, ?2, ?3, ?4) "
                                        "ON CONFLICT (base_url, account_user_id, day, record_id) DO NOTHING",
                                        {scope.base_url, scope.account_user_id, *day, id}));
        !kept) {
      return std::unexpected(std::move(kept.error()));
    }
    result.late_change_day = std::move(*day);
  }
  return result;
}

std::expected<void, LibraryError> erase_track_log_entry(db::Connection& connection, const Scope& scope,
                                                        std::string_view id) {
  // A savepoint nests inside a transaction that the caller has open and also works when there is
  // none, so both the tombstone path and the purge can use it.
  auto savepoint = db::Savepoint::begin(connection, "track_log_erase");
  if (!savepoint) return std::unexpected(LibraryError(std::move(savepoint.error())));
  if (auto erased = erase_statements(connection, scope, id); !erased) return erased;  // the guard rolls back
  if (auto released = savepoint->release(); !released) return std::unexpected(LibraryError(std::move(released.error())));
  return {};
}

std::expected<std::int64_t, LibraryError> purge_refused_track_log_entries(db::Connection& connection,
                                                                          const Scope& scope,
                                                                          std::int64_t purge_ms) {
  // One minute of tolerance for clocks that disagree: a trash time slightly after the purge moment
  // or slightly before the creation time is still believed.
  constexpr std::int64_t kSlackMs = 60'000;
  constexpr std::int64_t kTrashMs = 2'592'000'000;
  // Formatted before any row is read, so a moment that cannot be written as text fails with
  // nothing changed.
  const auto moment = format_unix_ms_utc(purge_ms);
  if (!moment) return std::unexpected(LibraryError::schema("the purge moment cannot be written as a time"));

  using Row = std::tuple<std::string, std::string, std::string>;
  auto rows = connection.prepare(
      "SELECT id, local_deleted_at, created_at FROM track_log_entries WHERE base_url = ?1 AND account_user_id = ?2 "
      "AND refused IS NOT NULL AND local_deleted_at IS NOT NULL");
  if (!rows) return std::unexpected(LibraryError(std::move(rows.error())));
  // The rows are collected in full before the loop starts, so the updates and erases below do not
  // change the table under a running query.
  auto entries = rows->query({scope.base_url, scope.account_user_id},
                             [](const db::Row& row) { return row.columns<std::string, std::string, std::string>(); });
  if (!entries) return std::unexpected(LibraryError(std::move(entries.error())));

  std::int64_t erased = 0;
  for (const Row& entry : *entries) {
    const auto& [id, local_deleted_at, created_at] = entry;
    const auto trashed = parse_rfc3339_to_unix_ms(local_deleted_at);
    const auto created = parse_rfc3339_to_unix_ms(created_at);
    // A trash time is wrong when it cannot be read, lies more than the slack after the purge
    // moment, or lies more than the slack before creation. An unreadable creation time just drops
    // the last test. With a purge at 10,000,000,000, a trash time of 10,000,060,000 is accepted
    // and 10,000,060,001 is reset.
    const bool wrong = !trashed || *trashed > purge_ms + kSlackMs || (created && *trashed < *created - kSlackMs);
    if (wrong) {
      // The entry's 30 days start over, so a wrong clock cannot make it vanish early. It is not
      // counted as erased.
      if (auto reset = journal::set_track_log_local_deleted_at(connection, scope, id, *moment); !reset) {
        return std::unexpected(std::move(reset.error()));
      }
    } else if (*trashed + kTrashMs <= purge_ms) {
      if (auto gone = erase_track_log_entry(connection, scope, id); !gone) return std::unexpected(std::move(gone.error()));
      ++erased;
    }
  }
  return erased;
}

}  // namespace corvale_core::library
