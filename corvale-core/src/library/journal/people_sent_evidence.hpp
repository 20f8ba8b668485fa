#pragma once

// The first-send evidence of people edits. A people record may be known under several ids (its
// local id, its cloud id, older ids that merges left as aliases); the evidence of an edit is kept
// on the local stamp of the record's canonical id, so an edit made under an old id still finds the
// stamps and the earlier sent edits of the same record.
//
// Every operation runs on the caller's connection under the library lock.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "clock.hpp"
#include "library/journal/edit_rows.hpp"

namespace corvale_core::library::journal {

using db::LibraryError;

// The local stamp of a people edit's record: the edit's scope and type, the id resolved through
// cloud ids and aliases (the edit's own id when nothing matches).
struct PeopleEditKey {
  std::string base_url;
  std::string account_user_id;
  std::string record_type;
  std::string record_id;

  friend bool operator==(const PeopleEditKey&, const PeopleEditKey&) = default;
};

// None for an edit without a record id (a session or lap edit) or without a bound scope.
std::expected<std::optional<PeopleEditKey>, LibraryError> people_edit_key(db::Connection& connection,
                                                                          const JournalEdit& edit);

// The newest earlier sent edit of the same record, under any of its ids, of the edit's group or of
// "create"; none when there is none.
std::expected<std::optional<JournalEdit>, LibraryError> find_previous_sent_people_edit(db::Connection& connection,
                                                                                      const JournalEdit& edit);

// Writes the evidence text onto the record's local stamp of the edit's group; a missing stamp row
// is not created.
std::expected<void, LibraryError> stamp_people_sent_evidence(db::Connection& connection, const JournalEdit& edit,
                                                             std::string_view evidence_text);

// The later of the sent evidences on the record's stamps of the edit's group and of "create"
// (equal times keep the group's); an evidence that does not read is passed over.
std::expected<std::optional<TimeEvidence>, LibraryError> newest_people_sent_evidence(db::Connection& connection,
                                                                                    const JournalEdit& edit);

}  // namespace corvale_core::library::journal
