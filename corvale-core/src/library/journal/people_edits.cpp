/*
 * Turns local edits, creates, deletes and revivals of people records into changed library rows,
 * plus sync_journal rows that hold each change for the cloud. An edit resolves the record's id,
 * passes its checks and writes the row; journal_edit_row then stores the evidence, the journal row
 * and the local stamp under one edit id, and a changed value leaves its old one in sync_history.
 * Creates and revivals build on the same steps inside a savepoint. Rows belong to one account,
 * named by the scope's base_url and account_user_id. Removing a driver's row first deals with the
 * weight readings that hang on it.
 */
#include "library/journal/people_edits.hpp"

#include <algorithm>
#include <tuple>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "driver_short_name.hpp"
#include "library/journal/evidence.hpp"
#include "library/journal/people_links.hpp"
#include "library/journal/people_lookups.hpp"
#include "library/journal/people_rows.hpp"
#include "library/journal/people_values.hpp"
#include "library/journal/server_images.hpp"
#include "library/people.hpp"
#include "library/people_aliases.hpp"
#include "library/record_helpers.hpp"

namespace corvale_core::library::journal {

namespace {

constexpr std::string_view kRecordsLogTarget = "corvale_core::library::journal::records";

using EditResult = std::expected<std::string, SessionEditError>;

// Moves the LibraryError out of a failed result of whatever value type, so call it only on a
// result that holds an error, and don't read that error afterwards. Results that already hold a
// SessionEditError are passed on with std::unexpected instead.
template <typename T>
std::unexpected<SessionEditError> fail(std::expected<T, LibraryError>& result) {
  return library_failure(std::move(result.error()));
}

// The base of an edit of a record the cloud holds: {record_revision, scope, stamp}, or none when
// the record has no cloud id, or neither an image of the group nor a known revision.
std::expected<std::optional<std::string>, LibraryError> people_edit_base(db::Connection& connection,
                                                                         const Scope& scope,
                                                                         std::string_view record_type,
                                                                         std::string_view id, std::string_view group) {
  auto cloud_id = read_people_record_cloud_id(connection, scope, record_type, id);
  if (!cloud_id) return std::unexpected(std::move(cloud_id.error()));
  // Both lookups below are keyed by the cloud id, so without one there is nothing to ask for.
  if (!*cloud_id) return std::nullopt;
  auto image = read_server_image(connection, scope, record_type, **cloud_id, group);
  if (!image) return std::unexpected(std::move(image.error()));
  auto revision = read_record_revision(connection, scope, record_type, **cloud_id);
  if (!revision) return std::unexpected(std::move(revision.error()));
  // One of the two is enough for a base. With a revision but no image the stamp is written as
  // null; with an image but no revision, record_revision is null.
  if (!*image && !*revision) return std::nullopt;
  json::JsonObject base;
  base.insert_or_assign("record_revision", *revision ? json::JsonValue(**revision) : json::JsonValue());
  base.insert_or_assign("scope", serialize_scope(scope));
  base.insert_or_assign("stamp", *image ? (*image)->stamp : json::JsonValue());
  return json::write_value(json::JsonValue(std::move(base)));
}

// Gives the id that the rest of an edit must use in place of the one passed in, so that the row,
// the journal and the stamp name the same record. An id that resolves to nothing becomes
// not_found, which callers can tell apart from a failed query.
std::expected<std::string, SessionEditError> resolve_or_not_found(db::Connection& connection, const Scope& scope,
                                                                  std::string_view record_type, std::string_view id) {
  auto resolved = canonical_people_id(connection, scope, record_type, id);
  if (!resolved) return library_failure(std::move(resolved.error()));
  if (!*resolved) return std::unexpected(SessionEditError::not_found());
  return std::move(**resolved);
}

// Refuses (invalid) a record whose create the cloud refused.
std::expected<void, SessionEditError> check_not_refused(db::Connection& connection, const Scope& scope,
                                                        std::string_view record_type, std::string_view id) {
  auto refused = read_people_record_refused(connection, scope, record_type, id);
  if (!refused) return library_failure(std::move(refused.error()));
  // The refusal is stored as its reason text, and its presence alone marks the record as refused;
  // the reason is then worded for the record type.
  if (*refused) return std::unexpected(SessionEditError::invalid(people_refusal_message(record_type, **refused)));
  return {};
}

// Follow-up to a recorded edit that matters for one case: a driver whose "deleted" group was set
// to false, that is, a revived driver. Its old short name may have gone to another driver in the
// meantime, so it is settled here.
std::expected<void, SessionEditError> after_people_group_edit(db::Connection& connection, const Scope& scope,
                                                              std::string_view record_type, std::string_view record_id,
                                                              std::string_view group, const json::JsonValue& value,
                                                              const TimeEvidence& now) {
  if (record_type != "driver" || group != "deleted" || value.as_bool() != false) return {};
  // The id arrives as the caller first gave it, not in its resolved form, so it has to be resolved
  // again before it can match a row.
  auto resolved = canonical_people_id(connection, scope, record_type, record_id);
  if (!resolved) return library_failure(std::move(resolved.error()));
  // The edit itself is already recorded at this point, so a record that no longer resolves just
  // leaves nothing to settle.
  if (!*resolved) return {};
  return settle_revived_short_name(connection, scope, **resolved, now);
}

// The edit id and the journal row of an edit with its advanced evidence, and its local stamp; no
// checks, no row write.
std::expected<std::string, LibraryError> journal_edit_row(db::Connection& connection, const Scope& scope,
                                                          std::string_view record_type, std::string_view id,
                                                          std::string_view group, const json::JsonValue& value,
                                                          const TimeEvidence& evidence,
                                                          const std::optional<std::string>& base,
                                                          JournalSource source) {
  // The time comes from the advanced evidence, not from the caller's "now". The journal row and
  // the stamp share it, and callers that write the row derive the same text from the same
  // evidence.
  const std::string edit_time = edit_time_text(evidence);
  // Comes first because it yields the edit id and the evidence text that the two writes below
  // need.
  auto marks = store_last_edit_marks(connection, evidence);
  if (!marks) return std::unexpected(std::move(marks.error()));
  const PeopleJournalRow row{marks->edit_id, record_type, id, group, value, marks->evidence_text, base, source,
                             edit_time};
  if (auto inserted = insert_people_journal_edit(connection, scope, row); !inserted) {
    return std::unexpected(std::move(inserted.error()));
  }
  if (auto stamped = upsert_people_local_stamp(connection, scope, record_type, id, group, marks->edit_id, edit_time);
      !stamped) {
    return std::unexpected(std::move(stamped.error()));
  }
  // The id is moved out only here, after the stamp has been written with it.
  return std::move(marks->edit_id);
}

// The edit's body and what a revived driver needs after it.
EditResult record_and_settle(db::Connection& connection, const Scope& scope, std::string_view record_type,
                             std::string_view record_id, std::string_view group, const json::JsonValue& value,
                             const TimeEvidence& now, JournalSource source) {
  auto edit_id = record_people_group_edit(connection, scope, record_type, record_id, group, value, now, source);
  if (!edit_id) return edit_id;
  // Runs only after the edit succeeded. A failure here is reported as the failure of the whole
  // edit although its rows are written by then, so the caller's savepoint or transaction has to
  // cover both calls.
  if (auto after = after_people_group_edit(connection, scope, record_type, record_id, group, value, now); !after) {
    return std::unexpected(std::move(after.error()));
  }
  return edit_id;
}

}  // namespace

// Puts the row write, the journal row, the stamp, the history row and the settling of a short name
// under one savepoint, so that an error in a later step can undo the earlier ones with it.
EditResult edit_people_record(db::Connection& connection, const Scope& scope, std::string_view record_type,
                              std::string_view record_id, std::string_view group, const json::JsonValue& value,
                              const TimeEvidence& now) {
  return run_in_savepoint(connection, "journal_record_edit", [&] {
    return record_and_settle(connection, scope, record_type, record_id, group, value, now, JournalSource::edit);
  });
}

// Takes the same path as edit_people_record but marks the journal row with the source "restore".
// It opens no savepoint of its own, so a caller that needs all or nothing must already be inside
// one.
EditResult restore_people_group_edit(db::Connection& connection, const Scope& scope, std::string_view record_type,
                                     std::string_view record_id, std::string_view group, const json::JsonValue& value,
                                     const TimeEvidence& now) {
  return record_and_settle(connection, scope, record_type, record_id, group, value, now, JournalSource::restore);
}

// The common path of edits, restores, deletes and revivals. An "invalid" error means the record,
// group or value can't take the edit, while "refused" comes from a clash with another driver. It
// opens no savepoint and does not settle a revived driver's short name; record_and_settle and
// revive_driver add that step.
EditResult record_people_group_edit(db::Connection& connection, const Scope& scope, std::string_view record_type,
                                    std::string_view record_id, std::string_view group, const json::JsonValue& value,
                                    const TimeEvidence& now, JournalSource source) {
  auto id = resolve_or_not_found(connection, scope, record_type, record_id);
  if (!id) return id;
  // Stops a group name the record type doesn't have before it can reach the row write or the
  // journal.
  if (!is_people_record_group(record_type, group)) {
    return std::unexpected(SessionEditError::invalid(group_does_not_sync_sentence(group)));
  }
  if (auto allowed = check_not_refused(connection, scope, record_type, *id); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  // This refusal is about an edit of the entry and is lifted by the next edit, unlike the refused
  // create checked just above, which blocks the edit.
  if (record_type == "track_log_entry") {
    if (auto cleared = clear_track_log_edit_refusal(connection, scope, *id); !cleared) return fail(cleared);
  }
  // Measures the value as given, ahead of the validation that brings it into its normal form.
  if (auto size = check_kart_tires_value_size(record_type, group, value); !size) {
    return std::unexpected(SessionEditError::invalid(std::move(size.error())));
  }
  auto checked = validate_people_group_value(record_type, group, value);
  if (!checked) return std::unexpected(SessionEditError::invalid(std::move(checked.error())));
  // Refers into "checked", which therefore must stay alive and unmoved to the end of the function.
  // From here on the row, the journal and the comparisons use this normal form, not the caller's
  // value.
  const json::JsonValue& normal = *checked;

  // The driver's own id is passed so that its own row doesn't count as a clash: changing "ann lee"
  // to "Ann Lee" passes, though both give the same key.
  if (record_type == "driver" && group == "name") {
    if (auto free = check_driver_name_free(connection, scope, *id, normal); !free) {
      return std::unexpected(std::move(free.error()));
    }
  }
  // A null short name clears the group and can't clash with another driver, so only a text is
  // checked.
  if (record_type == "driver" && group == "short_name" && normal.is_string()) {
    if (auto free = check_driver_short_name_free(connection, scope, *id, *normal.as_string()); !free) {
      return std::unexpected(std::move(free.error()));
    }
  }
  // Has to be read before the row write below, or the history would keep the new value instead of
  // the replaced one.
  auto old = read_people_group_value(connection, scope, record_type, *id, group);
  if (!old) return fail(old);
  // A group without a stored value counts as null, both in the comparison and in the history.
  const json::JsonValue old_value = old->value_or(json::JsonValue());

  // Advanced only once the checks have passed, and used for both the row and the journal, so the
  // two carry the same edit time.
  auto evidence = next_edit_evidence(connection, now);
  if (!evidence) return fail(evidence);
  const std::string edit_time = edit_time_text(*evidence);
  if (auto written = write_people_group_value(connection, scope, record_type, *id, group, normal, edit_time);
      !written) {
    return fail(written);
  }
  // An edit that sets the same value again still writes the row, the journal and the stamp. Only
  // the clearing of the short name and the history row depend on this flag.
  const bool changed = !people_values_equal(record_type, group, normal, old_value);
  // A short name with the source 'auto' is derived from the driver's name, so it no longer fits
  // once the name changes. The WHERE clause leaves one with another source, such as 'manual', as
  // it is. The clearing is a plain row update and gets no journal row of its own.
  if (record_type == "driver" && group == "name" && changed) {
    auto cleared = connection.execute_cached(
        "UPDATE drivers SET short_name = NULL WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3 AND "
        "short_name_source = 'auto'",
        {scope.base_url, scope.account_user_id, *id});
    if (!cleared) return library_failure(LibraryError(std::move(cleared.error())));
  }
  auto base = people_edit_base(connection, scope, record_type, *id, group);
  if (!base) return fail(base);
  auto edit_id = journal_edit_row(connection, scope, record_type, *id, group, normal, *evidence, *base, source);
  if (!edit_id) return fail(edit_id);
  // The history keeps what was replaced: when a group goes from A to B, the journal row holds B
  // and the history row holds A, joined by the same edit id.
  if (changed) {
    const PeopleHistoryRow history{record_type, *id, group, old_value, nullptr, HistoryReason::local_edit,
                                   *edit_id, std::nullopt};
    if (auto kept = insert_people_history(connection, scope, history); !kept) return fail(kept);
  }
  return std::move(*edit_id);
}

// Makes sure a driver that comes back doesn't share a short name with a live one. A manual short
// name that is taken is cleared through a journaled edit; an automatic one is derived afresh and
// written to the row alone. A driver that is missing, has no short name or has a free one is left
// untouched, and that counts as success.
std::expected<void, SessionEditError> settle_revived_short_name(db::Connection& connection, const Scope& scope,
                                                                std::string_view driver_id, const TimeEvidence& now) {
  auto pending = has_pending_people_group_edit(connection, scope, "driver", driver_id, "short_name");
  if (!pending) return fail(pending);
  // An edit of the short name that still waits in the journal already says what it should become,
  // so it isn't overridden.
  if (*pending) return {};
  using Row = std::tuple<std::optional<std::string>, std::string, std::string, std::optional<std::string>>;
  auto row = connection.query_row(
      "SELECT short_name, short_name_source, first_name, last_name FROM drivers WHERE base_url = ?1 AND "
      "account_user_id = ?2 AND id = ?3",
      {scope.base_url, scope.account_user_id, driver_id},
      [](const db::Row& r) { return r.columns<std::optional<std::string>, std::string, std::string,
                                             std::optional<std::string>>(); });
  if (!row) {
    // A driver without a row is no failure here; there is just no short name to settle.
    if (row.error().is_no_rows()) return {};
    return library_failure(LibraryError(std::move(row.error())));
  }
  const Row& driver = *row;
  const auto& stored = std::get<0>(driver);
  if (!stored || trim_white_space(*stored).empty()) return {};
  // Both sides of the comparison go through short_name_key, so stored spellings that differ only
  // in ways the key ignores still count as the same name.
  const std::string key = short_name_key(*stored);

  // For a manual name the check's outcome picks one of three ways: free keeps it, refused means
  // another driver has it, and another kind of error is a real failure that must be passed on.
  if (std::get<1>(driver) == "manual") {
    auto free = check_driver_short_name_free(connection, scope, driver_id, key);
    if (free) return {};
    if (!free.error().is_refused()) return std::unexpected(std::move(free.error()));
    // Goes through the full edit path, so the cleared value gets a journal row, a stamp and a
    // history row like an edit made by hand.
    auto cleared = record_people_group_edit(connection, scope, "driver", driver_id, "short_name", nullptr, now,
                                            JournalSource::edit);
    if (!cleared) return std::unexpected(std::move(cleared.error()));
    return {};
  }
  // Only drivers that are neither archived nor refused hold a short name against others, and the
  // driver itself is left out by id; otherwise its own stored name would always look taken.
  auto others = connection.prepare_cached(
      "SELECT short_name FROM drivers WHERE base_url = ?1 AND account_user_id = ?2 AND id <> ?3 AND archived = 0 "
      "AND refused IS NULL AND short_name IS NOT NULL");
  if (!others) return library_failure(LibraryError(std::move(others.error())));
  auto names = (*others)->query({scope.base_url, scope.account_user_id, driver_id},
                                [](const db::Row& r) { return r.text(0); });
  if (!names) return library_failure(LibraryError(std::move(names.error())));
  driver_short_name::TakenShortNames taken;
  for (const std::string& name : *names) taken.insert(short_name_key(name));
  // A free name is kept, so a revival changes an automatic short name only on a real clash.
  if (!taken.contains(key)) return {};
  const auto& last = std::get<3>(driver);
  // The taken keys go in along with the first and last name, so the derivation can take the other
  // drivers' short names into account. A missing last name is passed as absent, not as an empty
  // text.
  const std::string fresh = driver_short_name::derive_driver_short_name(
      std::get<2>(driver), last ? std::optional<std::string_view>(*last) : std::nullopt, taken);
  // The source stays 'auto', so a later change of the driver's name clears this short name again.
  auto written = connection.execute_cached(
      "UPDATE drivers SET short_name = ?4, short_name_source = 'auto' WHERE base_url = ?1 AND account_user_id = ?2 "
      "AND id = ?3",
      {scope.base_url, scope.account_user_id, driver_id, fresh});
  if (!written) return library_failure(LibraryError(std::move(written.error())));
  return {};
}

namespace {

// The account's drivers that a driver's name is checked against, by id and name.
std::expected<std::vector<std::tuple<std::string, std::string>>, LibraryError> read_unrefused_driver_names(
    db::Connection& connection, const Scope& scope) {
  // Archived drivers are included, so a deleted driver's name still counts as taken for a new one;
  // revive_driver is the way to get it back. Drivers the cloud refused don't block a name.
  auto statement = connection.prepare_cached(
      "SELECT id, name FROM drivers WHERE base_url = ?1 AND account_user_id = ?2 AND refused IS NULL");
  if (!statement) return std::unexpected(LibraryError(std::move(statement.error())));
  auto rows = (*statement)->query({scope.base_url, scope.account_user_id},
                                  [](const db::Row& row) { return row.columns<std::string, std::string>(); });
  if (!rows) return std::unexpected(LibraryError(std::move(rows.error())));
  return std::move(*rows);
}

// The stored side of a name comparison: " Ann LEE " becomes "ann lee". It has to end in the same
// trimming and lower case as driver_name_key, or equal names would stop matching.
std::string taken_name_key(std::string_view name) { return to_lower(trim_white_space(name)); }

}  // namespace

// Compares the key of the wanted name with each unrefused driver of the account. Pass own_id when
// an existing driver is edited, so that its own row is skipped, and none for a create. A clash
// gives "refused", a failed query a library failure.
std::expected<void, SessionEditError> check_driver_name_free(db::Connection& connection, const Scope& scope,
                                                             const std::optional<std::string_view>& own_id,
                                                             const json::JsonValue& name) {
  const std::string key = driver_name_key(name);
  auto rows = read_unrefused_driver_names(connection, scope);
  if (!rows) return library_failure(std::move(rows.error()));
  for (const auto& [id, other] : *rows) {
    if (own_id && id == *own_id) continue;
    if (taken_name_key(other) == key) {
      return std::unexpected(SessionEditError::refused(std::string(kDriverNameTaken)));
    }
  }
  return {};
}

// Reads the keys in one query for callers that test several names. They are built just as in
// check_driver_name_free, so both give the same answer, but there is no own id to leave out: a
// driver's own current name is among them.
std::expected<TakenDriverNames, LibraryError> read_taken_driver_names(db::Connection& connection,
                                                                      const Scope& scope) {
  auto rows = read_unrefused_driver_names(connection, scope);
  if (!rows) return std::unexpected(std::move(rows.error()));
  TakenDriverNames taken;
  for (const auto& [id, name] : *rows) taken.keys.insert(taken_name_key(name));
  return taken;
}

// Builds the key from the parts of a "name" value: whitespace is collapsed over first, middle and
// last name, then the result is trimmed and put in lower case. A value that isn't an object is
// treated as one without members, so it gives the key of a blank name rather than an error.
std::string driver_name_key(const json::JsonValue& name) {
  // Must be declared outside the conditional below, since the reference may be bound to it for the
  // rest of the function.
  const json::JsonObject empty;
  const json::JsonObject& object = name.as_object() != nullptr ? *name.as_object() : empty;
  const auto first = text_member_of_json_object(object, "first_name").value_or(std::string());
  const auto middle = text_member_of_json_object(object, "middle_names");
  const auto last = text_member_of_json_object(object, "last_name");
  return to_lower(trim_white_space(driver_short_name::collapse_name_whitespace(first, middle, last)));
}

// Two reasons are full sentences already and are returned unchanged; they are matched exactly,
// before trimming. Others get a lead-in: for "driver_weight" and " too heavy " the result is "The
// cloud refused this weight reading: too heavy". A record type without a line of its own is worded
// as a driver.
std::string people_refusal_message(std::string_view record_type, std::string_view reason) {
  if (reason == "Driver not found" || reason == "Kart profile not found") return std::string(reason);
  std::string_view subject = "this driver";
  if (record_type == "track_log_entry") subject = "this reading";
  if (record_type == "driver_weight") subject = "this weight reading";
  if (record_type == "kart_profile") subject = "this kart profile";
  return "The cloud refused " + std::string(subject) + ": " + std::string(trim_white_space(reason));
}

// Adds one row per edit and leaves earlier rows of the same group in place. The value is stored as
// JSON text, so a cleared group is the text null and not an SQL NULL, while an edit without a base
// binds an absent value.
std::expected<void, LibraryError> insert_people_journal_edit(db::Connection& connection, const Scope& scope,
                                                             const PeopleJournalRow& row) {
  auto inserted = connection.execute_cached(
      "INSERT INTO sync_journal (edit_id, record_type, record_id, group_name, value, evidence, base, source, "
      "created_at, base_url, account_user_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
      {row.edit_id, row.record_type, row.record_id, row.group, json::write_value(row.value), row.evidence_text,
       row.base, to_text(row.source), row.edit_time, scope.base_url, scope.account_user_id});
  if (!inserted) return std::unexpected(LibraryError(std::move(inserted.error())));
  return {};
}

// Keeps one row per account, record and group. After edits e1 and e2 of the same group the journal
// has gained two rows, but the stamp names e2. Times aren't compared: the last call wins. The ON
// CONFLICT clause needs a unique index over exactly these five columns, or SQLite rejects the
// statement.
std::expected<void, LibraryError> upsert_people_local_stamp(db::Connection& connection, const Scope& scope,
                                                            std::string_view record_type, std::string_view record_id,
                                                            std::string_view group, std::string_view edit_id,
                                                            std::string_view edit_time) {
  auto stamped = connection.execute_cached(
      "INSERT INTO sync_local_stamps (base_url, account_user_id, record_type, record_key, group_name, edit_id, "
      "edit_time) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (base_url, account_user_id, record_type, "
      "record_key, group_name) DO UPDATE SET edit_id = excluded.edit_id, edit_time = excluded.edit_time",
      {scope.base_url, scope.account_user_id, record_type, record_id, group, edit_id, edit_time});
  if (!stamped) return std::unexpected(LibraryError(std::move(stamped.error())));
  return {};
}

std::expected<void, LibraryError> insert_people_history(db::Connection& connection, const Scope& scope,
                                                        const PeopleHistoryRow& row) {
  std::optional<std::string> stamp;
  // A null stamp is stored as SQL NULL, while a null value below is stored as the JSON text null,
  // so the two read back differently.
  if (!row.stamp.is_null()) stamp = json::write_value(row.stamp);
  auto inserted = connection.execute_cached(
      "INSERT INTO sync_history (base_url, account_user_id, session_id, record_type, record_id, group_name, value, "
      "stamp, reason, edit_id, note) VALUES (?1, ?2, '', ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
      {scope.base_url, scope.account_user_id, row.record_type, row.record_id, row.group, json::write_value(row.value),
       stamp, to_text(row.reason), row.edit_id, row.note});
  if (!inserted) return std::unexpected(LibraryError(std::move(inserted.error())));
  return {};
}

// Lays the still pending edits of a weight reading over its row again, in the order the list gives
// them, so that a later edit of a group overrides an earlier one. It writes the row only: no edit
// time is passed and no journal, stamp or history row is added, since these edits are already in
// the journal.
std::expected<void, LibraryError> replay_weight_reading_edits(db::Connection& connection, const Scope& scope,
                                                              std::string_view reading_id) {
  auto edits = list_pending_people_edits(connection, scope, "driver_weight", reading_id);
  if (!edits) return std::unexpected(std::move(edits.error()));
  for (const PendingPeopleEdit& edit : *edits) {
    // A create holds several groups in one value, so it is taken apart here. Only the weight is
    // copied to the row; the driver and the day in the create are not written again.
    if (edit.group_name == kCreateGroup) {
      if (const json::JsonObject* values = edit.value.as_object()) {
        if (const json::JsonValue* weight = values->find("weight_kg")) {
          // A weight that can't be normalised is skipped without an error, and the row keeps the
          // weight it has.
          if (auto normal = normalize_weight_kg(*weight)) {
            auto written = write_people_group_value(connection, scope, "driver_weight", reading_id, "weight_kg",
                                                    *normal, std::nullopt);
            if (!written) return written;
          }
        }
      }
      // A create makes the reading live, whether or not its weight could be used. A pending
      // "deleted" edit later in the list can still set it back to true.
      auto written =
          write_people_group_value(connection, scope, "driver_weight", reading_id, "deleted", false, std::nullopt);
      if (!written) return written;
      continue;
    }
    auto normal = validate_people_group_value("driver_weight", edit.group_name, edit.value);
    // A value that fails validation is passed over, so that one bad edit doesn't keep the later
    // ones from being applied.
    if (!normal) continue;
    auto written = write_people_group_value(connection, scope, "driver_weight", reading_id, edit.group_name, *normal,
                                            std::nullopt);
    if (!written) return written;
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Create, delete, revive

std::expected<json::JsonObject, std::string> validate_create_values(std::string_view record_type,
                                                                    const json::JsonValue& values) {
  // Returns an object with a normalised value for each group of the record type, or the sentence
  // that tells why the values can't be used. Nothing is read from or written to the library, so it
  // can run before a record exists.
  const json::JsonObject* object = values.as_object();
  if (object == nullptr) return std::unexpected(group_value_refusal(kCreateGroup));
  const bool weight = record_type == "driver_weight";
  for (const auto& [name, value] : *object) {
    // The driver and the day of a weight reading are accepted as names although they aren't
    // groups. They aren't copied to the result either: check_weight_reading_create validates them
    // and the caller adds them to the create.
    const bool known = is_people_record_group(record_type, name) ||
                       (weight && (name == "driver_id" || name == "recorded_on"));
    // An unknown name fails the whole create instead of being dropped, so the caller learns that
    // part of its input would be lost.
    if (!known) return std::unexpected(group_value_refusal(name));
  }
  json::JsonObject out;
  for (std::string_view group : people_record_groups(record_type)) {
    // A group that wasn't given is validated as null, so the group's own rule decides whether it
    // may be left out.
    const json::JsonValue* member = object->find(group);
    json::JsonValue value = member != nullptr ? *member : json::JsonValue();
    // A new record is live: without a value its "deleted" group is false.
    if (group == "deleted" && value.is_null()) value = false;
    if (auto size = check_kart_tires_value_size(record_type, group, value); !size) {
      return std::unexpected(std::move(size.error()));
    }
    auto normal = validate_people_group_value(record_type, group, value);
    if (!normal) return std::unexpected(std::move(normal.error()));
    out.insert_or_assign(std::string(group), std::move(*normal));
  }
  return out;
}

// Gives a driver's create an empty list where nationalities are absent or null; other record types
// and lists already given pass through unchanged. create_people_record_body calls it after the row
// is written, so there it shapes only the journaled value.
json::JsonObject default_create_nationalities(std::string_view record_type, json::JsonObject values) {
  if (record_type != "driver") return values;
  const json::JsonValue* nationalities = values.find("nationalities");
  if (nationalities == nullptr || nationalities->is_null()) values.insert_or_assign("nationalities", json::JsonArray{});
  return values;
}

// Checks the two facts of a weight reading that aren't groups, and returns the resolved driver id
// with the parsed day. The driver must exist and must not have been refused by the cloud, and a
// driver can have only one reading per day.
std::expected<std::pair<std::string, std::string>, SessionEditError> check_weight_reading_create(
    db::Connection& connection, const Scope& scope, const json::JsonValue& values) {
  const json::JsonObject empty;
  const json::JsonObject& object = values.as_object() != nullptr ? *values.as_object() : empty;
  const json::JsonValue* driver = object.find("driver_id");
  if (driver == nullptr || !driver->is_string()) {
    return std::unexpected(SessionEditError::invalid(group_value_refusal("driver_id")));
  }
  auto driver_id = resolve_or_not_found(connection, scope, "driver", *driver->as_string());
  if (!driver_id) return std::unexpected(std::move(driver_id.error()));
  if (auto allowed = check_not_refused(connection, scope, "driver", *driver_id); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  const json::JsonValue* day_member = object.find("recorded_on");
  // A missing day is parsed as null. The parser can succeed without giving a day, hence the
  // separate test for a text two lines further on.
  auto day = parse_people_date_value("recorded_on", day_member != nullptr ? *day_member : json::JsonValue());
  if (!day) return std::unexpected(SessionEditError::invalid(std::move(day.error())));
  if (!day->is_string()) return std::unexpected(SessionEditError::invalid(group_value_refusal("recorded_on")));
  // Searches with the resolved driver id, so a reading stored under it is found even when the
  // caller passed an alias.
  auto existing = find_weight_reading_on_date(connection, scope, *driver_id, *day->as_string());
  if (!existing) return library_failure(std::move(existing.error()));
  // The input is well formed and only clashes with an existing reading, so this is "refused" and
  // not "invalid".
  if (*existing) return std::unexpected(SessionEditError::refused(std::string(kWeightReadingDateTaken)));
  return std::pair{std::move(*driver_id), *day->as_string()};
}

namespace {

std::expected<std::pair<std::string, std::string>, SessionEditError> create_people_record_body(
    db::Connection& connection, std::string_view record_type, const json::JsonValue& values, const Scope& scope,
    const TimeEvidence& now) {
  // Track log entries are a known record type, but they can't be created this way, so they are
  // turned down together with unknown types.
  if (!is_people_record_type(record_type) || record_type == "track_log_entry") {
    return std::unexpected(SessionEditError::invalid("The record type " + std::string(record_type) +
                                                     " does not sync from this computer yet."));
  }
  // The checks, including the one for a taken name or day, come before the new id and the insert,
  // so a create that is turned down has written no row.
  auto normal = validate_create_values(record_type, values);
  if (!normal) return std::unexpected(SessionEditError::invalid(std::move(normal.error())));
  std::optional<std::pair<std::string, std::string>> reading;
  if (record_type == "driver_weight") {
    auto checked = check_weight_reading_create(connection, scope, values);
    if (!checked) return std::unexpected(std::move(checked.error()));
    reading = std::move(*checked);
  }
  if (record_type == "driver") {
    const json::JsonValue* name = normal->find("name");
    const json::JsonValue named = name ? *name : json::JsonValue();
    // There is no own id yet, so the name is compared with each unrefused driver, archived ones
    // included.
    if (auto free = check_driver_name_free(connection, scope, std::nullopt, named); !free) {
      return std::unexpected(std::move(free.error()));
    }
  }
  auto evidence = next_edit_evidence(connection, now);
  if (!evidence) return fail(evidence);
  const std::string edit_time = edit_time_text(*evidence);
  const std::string id = to_string(new_uuid_v4());

  // The zero only gives the variable a value to start with; each of the three branches below
  // replaces it.
  std::expected<std::int64_t, db::Error> inserted = 0;
  // The row goes in first, with no cloud id and an empty name, and the loop below then fills in
  // the groups. created_at is the edit time of the journal row, while downloaded_at comes from
  // SQLite's own clock.
  if (record_type == "driver") {
    inserted = connection.execute_cached(
        "INSERT INTO drivers (id, cloud_id, base_url, account_user_id, name, first_name, listed, created_at, "
        "downloaded_at) VALUES (?1, NULL, ?2, ?3, '', '', 1, ?4, strftime('%Y-%m-%dT%H:%M:%fZ','now'))",
        {id, scope.base_url, scope.account_user_id, edit_time});
  } else if (record_type == "kart_profile") {
    inserted = connection.execute_cached(
        "INSERT INTO kart_profiles (id, cloud_id, base_url, account_user_id, name, listed, created_at, "
        "downloaded_at) VALUES (?1, NULL, ?2, ?3, '', 1, ?4, strftime('%Y-%m-%dT%H:%M:%fZ','now'))",
        {id, scope.base_url, scope.account_user_id, edit_time});
  } else {
    // Relies on "reading" being set, which happens only for driver_weight. A further record type
    // needs a branch of its own ahead of this one, or it would read an empty optional.
    inserted = connection.execute_cached(
        "INSERT INTO driver_weight_readings (id, cloud_id, base_url, account_user_id, driver_id, recorded_on, "
        "created_at) VALUES (?1, NULL, ?2, ?3, ?4, ?5, ?6)",
        {id, scope.base_url, scope.account_user_id, reading->first, reading->second, edit_time});
  }
  if (!inserted) return library_failure(LibraryError(std::move(inserted.error())));

  for (std::string_view group : people_record_groups(record_type)) {
    // These groups aren't written to the new row here, but "normal" still holds them, so they are
    // part of the journaled create.
    if (group == "deleted" || (record_type == "driver" && group == "short_name")) continue;
    const json::JsonValue* value = normal->find(group);
    auto written = write_people_group_value(connection, scope, record_type, id, group,
                                            value ? *value : json::JsonValue(), edit_time);
    if (!written) return fail(written);
  }
  // Empties "normal", so the loop that fills the row has to come before this line.
  json::JsonObject create = default_create_nationalities(record_type, std::move(*normal));
  // Validation left out the driver and the day because they aren't groups; the create must name
  // them, in their resolved and parsed form.
  if (reading) {
    create.insert_or_assign("driver_id", reading->first);
    create.insert_or_assign("recorded_on", reading->second);
  }
  // A create is one journal row that holds the groups together, not one row per group. It has no
  // base, because the cloud doesn't hold the record yet.
  auto edit_id = journal_edit_row(connection, scope, record_type, id, kCreateGroup, json::JsonValue(std::move(create)),
                                  *evidence, std::nullopt, JournalSource::edit);
  if (!edit_id) return fail(edit_id);
  return std::pair{id, std::move(*edit_id)};
}

}  // namespace

// Returns the new record's id and then the create's edit id. The insert, the group writes and the
// journal row share one savepoint, so that a failed group write can be undone together with the
// half-filled row.
std::expected<std::pair<std::string, std::string>, SessionEditError> create_people_record(
    db::Connection& connection, std::string_view record_type, const json::JsonValue& values, const Scope& scope,
    const TimeEvidence& now) {
  return run_in_savepoint(connection, "journal_record_create",
                          [&] { return create_people_record_body(connection, record_type, values, scope, now); });
}

// Ends in one of three ways. A record whose create was refused loses its local row at once, one
// that is already deleted is left alone, and another gets a "deleted" edit while its row stays.
// Only the last has an edit id to return.
std::expected<PeopleDeleteOutcome, SessionEditError> delete_people_record(db::Connection& connection,
                                                                          const Scope& scope,
                                                                          std::string_view record_type,
                                                                          std::string_view record_id,
                                                                          const TimeEvidence& now) {
  using Outcome = std::expected<PeopleDeleteOutcome, SessionEditError>;
  return run_in_savepoint(connection, "journal_record_delete", [&]() -> Outcome {
    auto id = resolve_or_not_found(connection, scope, record_type, record_id);
    if (!id) return std::unexpected(std::move(id.error()));
    // Must come before the edit below, since record_people_group_edit turns down a refused record
    // and it could then never be removed.
    auto refused = read_people_record_refused(connection, scope, record_type, *id);
    if (!refused) return fail(refused);
    if (*refused) {
      if (auto removed = remove_local_people_row(connection, scope, record_type, *id); !removed) return fail(removed);
      return PeopleDeleteOutcome{PeopleDeleteOutcome::Kind::removed_because_refused, std::nullopt};
    }
    auto deleted = read_driver_deleted_group(connection, scope, record_type, *id);
    if (!deleted) return fail(deleted);
    // Deleting twice adds no second journal row.
    if (*deleted) return PeopleDeleteOutcome{PeopleDeleteOutcome::Kind::already_deleted, std::nullopt};
    auto edit_id =
        record_people_group_edit(connection, scope, record_type, *id, "deleted", true, now, JournalSource::edit);
    if (!edit_id) return std::unexpected(std::move(edit_id.error()));
    return PeopleDeleteOutcome{PeopleDeleteOutcome::Kind::deleted, std::move(*edit_id)};
  });
}

// Brings back a deleted driver with the same name, and applies the given values to it, instead of
// creating a second one. Returns the driver's id, or none when no driver has the name. A live
// driver with the name makes it "refused".
std::expected<std::optional<std::string>, SessionEditError> revive_driver(db::Connection& connection,
                                                                          const json::JsonValue& values,
                                                                          const Scope& scope,
                                                                          const TimeEvidence& now) {
  using Outcome = std::expected<std::optional<std::string>, SessionEditError>;
  return run_in_savepoint(connection, "journal_revive_driver", [&]() -> Outcome {
    auto normal = validate_create_values("driver", values);
    if (!normal) return std::unexpected(SessionEditError::invalid(std::move(normal.error())));
    // The normalised values serve to reject bad input before anything is written and to build the
    // name key; the edits below start from the caller's own values.
    const json::JsonValue* name = normal->find("name");
    const std::string key = driver_name_key(name ? *name : json::JsonValue());
    // The order by id makes the choice repeatable when several deleted drivers share the name: the
    // lowest id is revived.
    auto statement = connection.prepare_cached(
        "SELECT id, name, archived FROM drivers WHERE base_url = ?1 AND account_user_id = ?2 AND refused IS NULL "
        "ORDER BY id");
    if (!statement) return library_failure(LibraryError(std::move(statement.error())));
    auto rows = (*statement)->query({scope.base_url, scope.account_user_id},
                                    [](const db::Row& row) { return row.columns<std::string, std::string, bool>(); });
    if (!rows) return library_failure(LibraryError(std::move(rows.error())));
    std::optional<std::string> first;
    for (const auto& [id, other, archived] : *rows) {
      if (to_lower(trim_white_space(other)) != key) continue;
      if (!archived) return std::unexpected(SessionEditError::refused(std::string(kDriverNameTaken)));
      // The search goes on after the first archived match, because a live driver further down
      // still has to refuse the revival. With an archived "Ann Lee" under id a and a live "ann
      // lee" under id b, a is noted first and b then refuses.
      if (!first) first = id;
    }
    if (!first) return std::nullopt;
    // Revived first; the edits of the other groups then apply to a live driver.
    auto revived =
        record_people_group_edit(connection, scope, "driver", *first, "deleted", false, now, JournalSource::edit);
    if (!revived) return std::unexpected(std::move(revived.error()));
    for (std::string_view group : people_record_groups("driver")) {
      // "deleted" was set just above, and the short name is left to settle_revived_short_name, so
      // a short name among the given values isn't applied.
      if (group == "short_name" || group == "deleted") continue;
      // The pointer can't be null here, because validate_create_values has already refused values
      // that aren't an object.
      const json::JsonValue* member = values.as_object()->find(group);
      const json::JsonValue value = member != nullptr ? *member : json::JsonValue();
      // An empty value means that nothing was given for the group, so it doesn't wipe what the
      // deleted driver still has stored.
      if (people_value_is_empty("driver", group, value)) continue;
      auto stored = read_people_group_value(connection, scope, "driver", *first, group);
      if (!stored) return fail(stored);
      // Groups that already match are skipped, so the journal gets an edit only for a real
      // difference.
      if (people_values_equal("driver", group, value, stored->value_or(json::JsonValue()))) continue;
      auto edited =
          record_people_group_edit(connection, scope, "driver", *first, group, value, now, JournalSource::edit);
      if (!edited) return std::unexpected(std::move(edited.error()));
    }
    // Comes last because a name edit in the loop may have cleared an automatic short name, in
    // which case nothing is left to settle.
    if (auto settled = settle_revived_short_name(connection, scope, *first, now); !settled) {
      return std::unexpected(std::move(settled.error()));
    }
    return first;
  });
}

// Journals a value without writing the record's row, checking the value or adding history, and
// gives the edit no base. The caller must therefore pass the resolved id and a value in its final
// form.
std::expected<std::string, LibraryError> journal_people_value(db::Connection& connection, const Scope& scope,
                                                              std::string_view record_type,
                                                              std::string_view record_id, std::string_view group,
                                                              const json::JsonValue& value, const TimeEvidence& now) {
  auto evidence = next_edit_evidence(connection, now);
  if (!evidence) return std::unexpected(std::move(evidence.error()));
  return journal_edit_row(connection, scope, record_type, record_id, group, value, *evidence, std::nullopt,
                          JournalSource::edit);
}

// Builds a fresh create from what the library has stored for a record, so that it can be uploaded
// again. The row itself isn't changed. A driver's short name gets a second journal row after the
// create, but the id returned is the create's.
std::expected<std::string, LibraryError> journal_record_again_as_create(db::Connection& connection,
                                                                        const Scope& scope,
                                                                        std::string_view record_type,
                                                                        std::string_view record_id,
                                                                        const TimeEvidence& now) {
  auto groups = read_people_record_groups_map(connection, scope, record_type, record_id);
  if (!groups) return std::unexpected(std::move(groups.error()));
  // There must be a stored row to build the create from, so its absence is an error and not an
  // empty create.
  if (!*groups) {
    return std::unexpected(
        LibraryError::schema("the " + std::string(record_type) + " row to upload again is not in the library"));
  }
  json::JsonObject values;
  for (std::string_view group : people_record_groups(record_type)) {
    const json::JsonValue* value = (*groups)->find(group);
    values.insert_or_assign(std::string(group), value ? *value : json::JsonValue());
  }
  // Validation works on a copy. If it fails, "values" still holds the stored groups as they were
  // read, and the create is journaled with them after a warning instead of being given up.
  auto normal = validate_create_values(record_type, json::JsonValue(values));
  if (normal) {
    values = std::move(*normal);
  } else {
    log::warn(kRecordsLogTarget, "a shown value of a create is not in the cloud's form",
              {{"refusal", normal.error()}});
  }
  values = default_create_nationalities(record_type, std::move(values));
  // The driver and the day aren't groups, so they are missing from the map and are read from the
  // row. Here a query without a row is an error, since a reading can't be created without them.
  if (record_type == "driver_weight") {
    auto facts = connection.query_row(
        "SELECT driver_id, recorded_on FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 AND "
        "id = ?3",
        {scope.base_url, scope.account_user_id, record_id},
        [](const db::Row& row) { return row.columns<std::string, std::string>(); });
    if (!facts) return std::unexpected(LibraryError(std::move(facts.error())));
    values.insert_or_assign("driver_id", std::get<0>(*facts));
    values.insert_or_assign("recorded_on", std::get<1>(*facts));
  }
  // Taken from the stored groups, since "values" is moved away by the next call. For other record
  // types it is null, which skips the second edit.
  const json::JsonValue short_name = record_type == "driver" && (*groups)->find("short_name")
                                         ? *(*groups)->find("short_name")
                                         : json::JsonValue();
  auto edit_id = journal_people_value(connection, scope, record_type, record_id, kCreateGroup,
                                      json::JsonValue(std::move(values)), now);
  if (!edit_id) return edit_id;
  if (!short_name.is_null()) {
    // Journaled after the create, so its evidence is the later of the two.
    auto second = journal_people_value(connection, scope, record_type, record_id, "short_name", short_name, now);
    if (!second) return std::unexpected(std::move(second.error()));
  }
  return edit_id;
}

// Moves the pending edits of a weight reading out of the journal and into the history, with the
// reason "refused" and the sentence as a note. They no longer wait for the cloud, but the values
// that were entered are kept. A pending create is treated like the other edits.
std::expected<void, LibraryError> refuse_pending_weight_edits(db::Connection& connection, const Scope& scope,
                                                              std::string_view reading_id, std::string_view sentence) {
  auto edits = list_pending_people_edits(connection, scope, "driver_weight", reading_id);
  if (!edits) return std::unexpected(std::move(edits.error()));
  for (const PendingPeopleEdit& edit : *edits) {
    if (auto gone = db::run_cached(connection, "DELETE FROM sync_journal WHERE edit_id = ?1", {edit.edit_id}); !gone) {
      return gone;
    }
    const PeopleHistoryRow row{.record_type = "driver_weight",
                               .record_id = reading_id,
                               .group = edit.group_name,
                               .value = edit.value,
                               .stamp = json::JsonValue(),
                               .reason = HistoryReason::refused,
                               .edit_id = edit.edit_id,
                               .note = std::string(sentence)};
    if (auto kept = insert_people_history(connection, scope, row); !kept) return kept;
  }
  return {};
}

namespace {

// A driver's weight readings go before it; their pending edits are refused with the driver's
// refusal sentence.
std::expected<void, LibraryError> remove_driver_readings(db::Connection& connection, const Scope& scope,
                                                         std::string_view driver_id) {
  auto refused = read_people_record_refused(connection, scope, "driver", driver_id);
  if (!refused) return std::unexpected(std::move(refused.error()));
  // Without a stored refusal the fallback "Driver not found" is used, one of the two reasons that
  // people_refusal_message returns unchanged.
  const std::string sentence = people_refusal_message("driver", refused->value_or("Driver not found"));
  auto readings = connection.prepare_cached(
      "SELECT id FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 AND driver_id = ?3");
  if (!readings) return std::unexpected(LibraryError(std::move(readings.error())));
  // The ids are collected before the loop, which deletes rows from the very table this query
  // reads.
  auto ids = (*readings)->query({scope.base_url, scope.account_user_id, driver_id},
                                [](const db::Row& row) { return row.text(0); });
  if (!ids) return std::unexpected(LibraryError(std::move(ids.error())));
  for (const std::string& reading : *ids) {
    // The pending edits have to be refused here, because remove_local_people_row doesn't touch the
    // journal and they would outlive their reading.
    if (auto done = refuse_pending_weight_edits(connection, scope, reading, sentence); !done) return done;
    if (auto removed = remove_local_people_row(connection, scope, "driver_weight", reading); !removed) return removed;
  }
  return {};
}

}  // namespace

// Deletes a record's row together with its stamps, its aliases and the references to it. For a
// driver it first runs remove_driver_readings, which calls back here for each reading; a reading
// isn't a driver, so this goes no deeper. It opens no savepoint, so an error partway leaves the
// earlier deletes to the caller's transaction.
std::expected<void, LibraryError> remove_local_people_row(db::Connection& connection, const Scope& scope,
                                                          std::string_view record_type, std::string_view record_id) {
  const auto table = people_record_table(record_type);
  // An unknown record type or a track log entry has no row to remove here, and that counts as
  // success.
  if (!table || *table == PeopleTable::track_log_entries) return {};
  if (*table == PeopleTable::drivers) {
    if (auto removed = remove_driver_readings(connection, scope, record_id); !removed) return removed;
  }
  const db::Param params[] = {scope.base_url, scope.account_user_id, record_type, record_id};
  // Both statements take the same four parameters. An alias row goes whether the record is its
  // target or the alias itself, so that no alias leads to or from a removed record.
  for (std::string_view sql : {
           "DELETE FROM sync_local_stamps WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
           "record_key = ?4",
           "DELETE FROM people_aliases WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
           "(id = ?4 OR alias_id = ?4)",
       }) {
    if (auto done = db::run_cached(connection, sql, params); !done) return done;
  }
  // With no new target the references are left pointing at nothing. This happens before the row is
  // deleted, so that they never name a row that is gone.
  if (auto repointed = repoint_people_references(connection, scope, record_type, record_id, std::nullopt);
      !repointed) {
    return repointed;
  }
  // A separate list because this statement has only three parameters: the table already fixes the
  // record type. SQL can't bind a table name, so fill_sql puts in the name that belongs to the
  // enum value.
  const db::Param row_params[] = {scope.base_url, scope.account_user_id, record_id};
  if (auto done = db::run_cached(
          connection,
          fill_sql("DELETE FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3", {to_text(*table)}),
          row_params);
      !done) {
    return done;
  }
  if (*table == PeopleTable::driver_weight_readings) {
    log::info(kRecordsLogTarget, "a weight reading that never reached the cloud was removed on this computer");
  } else {
    log::info(kRecordsLogTarget, "a row whose create the cloud refused was removed on this computer",
              {{"record_type", record_type}});
  }
  return {};
}

}  // namespace corvale_core::library::journal
