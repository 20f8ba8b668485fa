#pragma once

// The library side of the journal push: which edits of an account wait to be sent, the first send
// of an edit (its sent time evidence and sent base stamp, decided once and written once, so every
// resend makes the same claim), one batch of edits with their push objects, and the note of a
// failed push on the edits it carried.
//
// Every operation runs on the caller's connection under the library lock; none reaches the
// network. A first send runs in its own savepoint "journal_first_send"; a batch step's first sends
// share the step's transaction instead.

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
#include "library/journal/edit_rows.hpp"
#include "scope.hpp"

namespace corvale_core::library::journal {

using db::LibraryError;

// The pending edits of the account after `after_seq`, at most `limit`, in journal order. A session
// or lap edit waits until its session has a cloud id, and an unbound one is held back while its
// cloud record is known only to another account; a people edit is pending only once bound to the
// account. Unbound edits carry the account in memory; people edits carry their record's cloud id.
std::expected<std::vector<JournalEdit>, LibraryError> read_pending_journal_edits(db::Connection& connection,
                                                                                 const Scope& scope,
                                                                                 std::int64_t after_seq,
                                                                                 std::int64_t limit);

// Sets a people edit's record cloud id (held where a session edit holds its session's cloud id):
// the cloud id of the row its record id resolves to through cloud ids and aliases, or none. A
// session or lap edit, or one without a scope, is left alone.
std::expected<void, LibraryError> fill_edit_record_cloud_id(db::Connection& connection, JournalEdit& edit);

// The time evidence sent with the edit: the stored one once sent; else its evidence with the
// boot's clock measurement, kept after the previous sent edit of its group within one boot.
std::expected<TimeEvidence, LibraryError> compose_sent_time_evidence(db::Connection& connection,
                                                                     const JournalEdit& edit);

// The stamp of the value the edit replaces, as sent: the stored one once sent; else the latest of
// the edit's own base stamp, the cloud's image when this computer set it with an earlier edit, and
// the previous sent edit of the group (dated at least 1 ms after that edit's own base). JSON null
// when there is none.
std::expected<json::JsonValue, LibraryError> compose_sent_base_stamp(db::Connection& connection,
                                                                     const JournalEdit& edit,
                                                                     std::string_view device_id);

// Writes the edit's sent base stamp and sent evidence once, in the savepoint "journal_first_send",
// and fills them into the edit. Repeating it changes nothing.
std::expected<void, LibraryError> first_send_journal_edits(db::Connection& connection, JournalEdit& edit,
                                                           std::string_view device_id);

// The two write-once columns; a second write is skipped.
std::expected<void, LibraryError> stamp_sent_base(db::Connection& connection, std::string_view edit_id,
                                                  const json::JsonValue& stamp);
std::expected<void, LibraryError> stamp_sent_evidence(db::Connection& connection, std::string_view edit_id,
                                                      const TimeEvidence& evidence);

// The most edits and the most bytes of edit objects one push request carries.
inline constexpr std::int64_t kPushBatchLimit = 200;
inline constexpr std::size_t kPushBatchBytes = 204'800;

struct PushEntry {
  JournalEdit edit;
  json::JsonObject push_edit;  // the edit's push form but for "time" and "value" (what an answer reads back)
  std::string push_text;       // the whole push form as compact JSON, as the request carries it
};

struct PushBatch {
  std::vector<PushEntry> entries;  // in journal order
  bool more = false;               // pending edits may remain behind the batch
};

// One batch, all in one transaction (the savepoint "journal_push_batch" when one is already open),
// so that the step's writes reach the disk with one flush: stores this boot's clock measurement (when
// given; a failure only logs) and the scope as the current sync scope, reads the next pending edits,
// first-sends each and builds its push object, stopping before the object that would take the batch
// past kPushBatchBytes (the first is always taken). The last edit read that got no object still
// counts for `more`. A failure leaves nothing of the step.
std::expected<PushBatch, LibraryError> prepare_push_batch(db::Connection& connection, const Scope& scope,
                                                          std::string_view device_id, std::int64_t after_seq,
                                                          std::int64_t limit,
                                                          const std::optional<Measurement>& server_clock);

// The body of one push request: {"device_id", "edits"} as compact JSON.
std::string push_request_body(std::string_view device_id, std::span<const PushEntry> entries);

// Writes the text as the last error of each edit, in order; the first failure stops and is
// returned, the notes before it stay.
std::expected<void, LibraryError> note_journal_error(db::Connection& connection,
                                                     std::span<const std::string> edit_ids, std::string_view text);

}  // namespace corvale_core::library::journal
