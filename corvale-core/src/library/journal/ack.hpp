#pragma once

// The cloud's answer to one pushed edit, applied to the library all or nothing in the savepoint
// "journal_ack": the cloud's image of the group is stored, the edit leaves the journal (or waits
// to be sent again), the history and the conflicts say what happened, a session the cloud filed
// under another cloud id takes that id, and the cloud's value is shown when nothing of this
// computer speaks against it. Showing the value runs in a savepoint nested in the acknowledgement,
// so a value the library refuses is neither half-written nor takes the rest of the answer with it.
//
// The caller holds the library lock; nothing here reaches the network.

#include <expected>
#include <optional>
#include <string>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/value.hpp"
#include "change_feed.hpp"
#include "library/journal/edit_rows.hpp"
#include "scope.hpp"

namespace corvale_core::library::journal {

using db::LibraryError;

// The group as the cloud held it just before the edit took effect, read from its versions.
struct ReplacedValue {
  json::JsonValue value;
  json::JsonValue stamp;

  friend bool operator==(const ReplacedValue&, const ReplacedValue&) = default;
};

struct EditAck {
  EditResult result;
  Scope scope;
  std::string device_id;
  std::optional<ReplacedValue> replaced;
  // False when no open conflict waits for a restore edit (see restores_waiting): the edit then
  // settles none, and none is looked for.
  bool restores_waiting = true;
};

// Whether any open conflict waits for the acknowledgement of a restore edit. No acknowledgement
// starts such a wait (only a restore chosen on this computer does), so one read serves a whole
// answer's acknowledgements under one hold of the library lock.
std::expected<bool, LibraryError> restores_waiting(db::Connection& connection);

struct AckAnswer {
  bool acknowledged = false;       // the edit left the journal through this answer
  bool conflict_recorded = false;  // a conflict row was written

  friend bool operator==(const AckAnswer&, const AckAnswer&) = default;
};

// Applies one answer. An edit no longer in the journal (or whose session is gone) answers
// {false, false} and writes nothing; "retry_later" keeps the edit waiting. Edits of people records
// are handed whole to `apply_people_push_results`. `sent` is the edit as the push sent it, when the
// caller holds it: a session or lap edit is then taken from it, with only what can have changed
// since read again (whether it is still in the journal, and its session's cloud id).
std::expected<AckAnswer, LibraryError> ack_journal_edit(db::Connection& connection, const EditAck& ack,
                                                        const std::optional<RecordAnswer>& record,
                                                        const JournalEdit* sent = nullptr);

// As ack_journal_edit, without a savepoint of its own: a failure leaves what the answer wrote so
// far for the caller to roll back with the rest of its transaction. A savepoint per answer copies
// every page the answer changes for its rollback.
std::expected<AckAnswer, LibraryError> ack_journal_edit_unguarded(db::Connection& connection, const EditAck& ack,
                                                                  const std::optional<RecordAnswer>& record,
                                                                  const JournalEdit* sent);

// When the cloud applied a session edit to another cloud record: the old cloud id becomes an
// alias of it, and the session takes the answered id (with the stored values shown), or, for a
// deletion whose answered id another session already holds, goes to the trash.
std::expected<void, LibraryError> adopt_acked_session(db::Connection& connection, const Scope& scope,
                                                      const JournalEdit& edit, std::string_view answered_id);

// Whether the cloud's final refusal of a session edit only holds back a driver weight that the
// session's driver may not show: the group "setup_driver_weight" cleared (null, a blank text, or an
// object of nulls and blank texts) while that driver is under 14 or 14 to 17 today.
std::expected<bool, LibraryError> session_weight_refusal_is_age_hold(db::Connection& connection, const Scope& scope,
                                                                     std::string_view session_id,
                                                                     std::string_view group,
                                                                     const json::JsonValue& value);

// The outcome words of an answer.
inline bool is_applied_outcome(std::string_view outcome) { return outcome == "applied" || outcome == "adopted"; }

}  // namespace corvale_core::library::journal
