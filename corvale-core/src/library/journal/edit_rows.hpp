#pragma once

// One journal edit as the push and the cloud's answers read it (`JournalEdit`), the one select list
// and row reader that fill it, and the edit's push form: the JSON object that the journal push sends
// for it, with the rule that decides whether the edit's base travels with it. Also the check of a
// proposed start/finish line against its track.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/db/statement.hpp"
#include "base/json/value.hpp"
#include "change_feed.hpp"
#include "geo.hpp"
#include "clock.hpp"
#include "scope.hpp"

namespace corvale_core::library::journal {

// The select list of a journal edit with its session's cloud id; callers add
// " FROM sync_journal j LEFT JOIN sessions s ON s.id = j.session_id WHERE ...".
inline constexpr std::string_view kJournalEditColumns =
    "j.seq, j.edit_id, j.session_id, s.cloud_id, j.group_name, j.value, j.evidence, j.sent_evidence, j.base, "
    "j.delete_base, j.source, j.created_at, j.state, j.base_url, j.account_user_id, j.last_error, "
    "j.sent_base_stamp, j.record_type, j.lap, j.record_id";

struct JournalEdit {
  std::int64_t seq = 0;
  std::string edit_id;
  std::string session_id;  // empty for a people edit
  std::optional<std::string> session_cloud_id;
  std::string group_name;
  json::JsonValue value;  // null when the stored text does not read
  TimeEvidence evidence;  // wall_ms 0 and nothing else when the stored text does not read
  std::optional<TimeEvidence> sent_evidence;
  std::optional<json::JsonValue> base;
  std::optional<json::JsonValue> delete_base;
  std::string source;
  std::string created_at;
  std::string state;
  std::optional<Scope> scope;  // only when both columns are set
  std::optional<std::string> last_error;
  std::optional<json::JsonValue> sent_base_stamp;
  std::string record_type;
  std::optional<FeedLap> lap;
  std::optional<std::string> record_id;

  // The lap id of a lap role group ("lap_role:" and the id, possibly empty); none otherwise.
  std::optional<std::string_view> lap_role_key() const;

  friend bool operator==(const JournalEdit&, const JournalEdit&) = default;
};

// Reads one row of `kJournalEditColumns`. Unreadable JSON never fails the read; a column of the
// wrong SQL type does.
std::expected<JournalEdit, db::Error> map_journal_edit_row(const db::Row& row);

// The edit's base when it is bound to the edit's own scope (byte for byte), else none; the base
// the edit holds, not a copy.
const json::JsonValue* edit_base_in_scope(const JournalEdit& edit);

// The stamp that goes with the edit: its sent base stamp when stored, else the in-scope base's
// "stamp", else null.
json::JsonValue edit_base_stamp(const JournalEdit& edit);

// The push form of the edit without its "time" and "value" members, with the session's cloud id
// for a session or lap edit.
json::JsonObject serialize_edit_head(const JournalEdit& edit, std::string_view session_cloud_id);

// The push form of a people edit, or of a session or lap edit whose session has a cloud id; none
// for an edit that cannot be sent yet.
std::optional<json::JsonObject> serialize_pending_edit(const JournalEdit& edit);
// The same without "time" and "value".
std::optional<json::JsonObject> pending_edit_head(const JournalEdit& edit);

// The compact text of the push form whose head is given: the head's members, then the time
// evidence as the given compact text (the one stored for the edit) and the value. The same bytes
// as the whole form written at once.
std::string push_form_text(const json::JsonObject& head, std::string_view time_text, const json::JsonValue& value);

// The great-circle distance in kilometres between two positions in degrees (a sphere of 6371 km).
double great_circle_km(double lat1, double lon1, double lat2, double lon2);

// Refuses a proposed start/finish line whose position, heading or width is out of range, or that
// lies more than 2 km from the track's point (when one is given); the first refusal wins.
std::optional<std::string> check_start_finish_line(const StartFinishLine& line,
                                                   const std::optional<std::pair<double, double>>& track_point);

}  // namespace corvale_core::library::journal
