#pragma once

// The write path of one local change of a session group or a lap role: the value is checked,
// applied to the library, dated, given its edit id and written as one immutable journal row with
// the cloud state it was made against (its base), the group's local stamp and a history row of
// the value it replaced. The caller holds the savepoint; a refusal at any step leaves the rollback
// to it, so nothing of a refused edit stays.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/json/value.hpp"
#include "clock.hpp"
#include "library/journal/journal.hpp"
#include "scope.hpp"

namespace corvale_core::library::journal {

// The base of an edit made against the cloud's record of a session or lap, in the scope it is
// read in: {record_revision, scope, stamp} from the stamp of the cloud's image of the group (when
// there is an image) and the record's revision; none when the cloud gave neither.
std::optional<json::JsonValue> session_edit_base(const Scope& scope, const std::optional<json::JsonValue>& image_stamp,
                                                 const std::optional<std::int64_t>& revision);

// Records one edit of the session's group ("lap_role:" and a lap id for a lap) with the source
// ("edit" for a person's edit, "restore" for a conflict's restore). Answers the new edit id.
// Refusals: a group that does not sync from this computer, a value the group does not take (invalid
// value), a missing or trashed session or a lap the session does not have (not found), an undelete
// whose file is live as another session (same file live).
std::expected<std::string, SessionEditError> record_session_group_edit(db::Connection& connection,
                                                                       std::string_view session_id,
                                                                       std::string_view group,
                                                                       const json::JsonValue& value,
                                                                       const TimeEvidence& now,
                                                                       JournalSource source);

// The lap-role edit of one lap of the session, in the savepoint "journal_lap_edit".
std::expected<std::string, SessionEditError> record_lap_role_edit(db::Connection& connection,
                                                                  std::string_view session_id, std::string_view lap_id,
                                                                  const json::JsonValue& value,
                                                                  const TimeEvidence& now);

}  // namespace corvale_core::library::journal
