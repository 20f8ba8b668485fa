/*
 * Reads a stored journal row into a `JournalEdit` and turns such an edit into the JSON object that
 * is pushed for it. The reader takes unreadable JSON as null or absent, so the later steps test
 * for presence and never parse stored text again. One scope test decides whether the stored base
 * counts, and both the stamp and the revision of the push form depend on it. The head (everything
 * but time and value) is built first, then completed either as a JSON object or directly as text.
 * The check of a start/finish line at the end stands apart from the journal edits.
 */
#include "library/journal/edit_rows.hpp"

#include <cmath>

#include "base/json/json.hpp"
#include "base/json/writer.hpp"
#include "lap_validity.hpp"
#include "library/journal/journal.hpp"
#include "library/values.hpp"

namespace corvale_core::library::journal {

namespace {

// A JSON text that reads as one value; none for NULL or an unreadable text.
std::optional<json::JsonValue> optional_json(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto value = json::parse_json_value(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

template <typename T>
std::optional<T> optional_record(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto record = json::parse<T>(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

json::JsonValue evidence_value(const TimeEvidence& evidence) {
  // Integers and texts only: writing cannot fail.
  return json::to_value(evidence).value();
}

}  // namespace

std::optional<std::string_view> JournalEdit::lap_role_key() const {
  return lap_id_of_group(group_name);
}

// The column types and the names bound below follow the order of `kJournalEditColumns`, so a
// column added or moved there must be added or moved in both places here. Several neighbours share
// a type, and swapping two of those would still compile and read without an error.
std::expected<JournalEdit, db::Error> map_journal_edit_row(const db::Row& row) {
  auto c = row.columns<std::int64_t, std::string, std::optional<std::string>, std::optional<std::string>,
                       std::string, std::string, std::string, std::optional<std::string>,
                       std::optional<std::string>, std::optional<std::string>, std::string, std::string,
                       std::string, std::optional<std::string>, std::optional<std::string>,
                       std::optional<std::string>, std::optional<std::string>, std::string,
                       std::optional<std::string>, std::optional<std::string>>();
  if (!c) return std::unexpected(std::move(c.error()));
  auto& [seq, edit_id, session_id, cloud_id, group_name, value, evidence, sent_evidence, base, delete_base, source,
         created_at, state, base_url, account, last_error, sent_base_stamp, record_type, lap, record_id] = *c;
  JournalEdit edit;
  edit.seq = seq;
  edit.edit_id = std::move(edit_id);
  // A NULL session id and an empty one look the same from here on.
  edit.session_id = session_id.value_or(std::string());
  edit.session_cloud_id = std::move(cloud_id);
  edit.group_name = std::move(group_name);
  edit.value = json_text_or_null(value);
  edit.evidence = optional_record<TimeEvidence>(evidence).value_or(TimeEvidence{});
  edit.sent_evidence = optional_record<TimeEvidence>(sent_evidence);
  edit.base = optional_json(base);
  edit.delete_base = optional_json(delete_base);
  edit.source = std::move(source);
  edit.created_at = std::move(created_at);
  edit.state = std::move(state);
  // With only one of the two columns set the edit has no scope, and `edit_base_in_scope` then
  // leaves its base out.
  if (base_url && account) edit.scope = Scope{std::move(*base_url), std::move(*account)};
  edit.last_error = std::move(last_error);
  edit.sent_base_stamp = optional_json(sent_base_stamp);
  edit.record_type = std::move(record_type);
  edit.lap = optional_record<FeedLap>(lap);
  edit.record_id = std::move(record_id);
  return edit;
}

// The pointer leads into the edit and holds only while the edit lives and its base is not
// replaced. A result other than null is known to be a JSON object, which is why `base_stamp_of`
// and `serialize_edit_head` use `as_object()` on it without a test.
const json::JsonValue* edit_base_in_scope(const JournalEdit& edit) {
  if (!edit.base || !edit.scope) return nullptr;
  const json::JsonObject* base = edit.base->as_object();
  if (base == nullptr) return nullptr;
  const json::JsonValue* scope_member = base->find("scope");
  if (scope_member == nullptr) return nullptr;
  auto scope = json::from_value<Scope>(*scope_member);
  if (!scope || *scope != *edit.scope) return nullptr;
  return &*edit.base;
}

namespace {

// The stamp that goes with the edit, its in-scope base given.
json::JsonValue base_stamp_of(const JournalEdit& edit, const json::JsonValue* base) {
  // A stored sent stamp wins even when the base belongs to another scope, so a stamp can travel
  // without any in-scope base.
  if (edit.sent_base_stamp) return *edit.sent_base_stamp;
  if (base == nullptr) return nullptr;
  const json::JsonValue* stamp = base->as_object()->find("stamp");
  return stamp != nullptr ? *stamp : json::JsonValue();
}

}  // namespace

json::JsonValue edit_base_stamp(const JournalEdit& edit) { return base_stamp_of(edit, edit_base_in_scope(edit)); }

json::JsonObject serialize_edit_head(const JournalEdit& edit, std::string_view session_cloud_id) {
  const auto lap_id = edit.lap_role_key();
  // The lap id may be empty and still make a lap edit, because only its presence is tested. A
  // group "lap_role:ab12" with the record type "lap" gives the record id "ab12" and the plain
  // group "lap_role".
  const bool lap_edit = lap_id && edit.record_type == "lap";
  // The lap form goes first: a lap edit that also carries a record id is still written as a lap.
  const bool people_edit = !lap_edit && edit.record_id.has_value();

  json::JsonObject out;
  out.insert_or_assign("edit_id", edit.edit_id);
  if (lap_edit) {
    out.insert_or_assign("record_type", "lap");
    out.insert_or_assign("record_id", std::string(*lap_id));
    out.insert_or_assign("session_id", std::string(session_cloud_id));
    out.insert_or_assign("group", "lap_role");
    out.insert_or_assign("lap", edit.lap ? json::to_value(*edit.lap).value() : json::JsonValue());
  } else if (people_edit) {
    out.insert_or_assign("record_type", edit.record_type);
    out.insert_or_assign("record_id", *edit.record_id);
    out.insert_or_assign("group", edit.group_name);
  } else {
    out.insert_or_assign("record_type", "session");
    out.insert_or_assign("record_id", std::string(session_cloud_id));
    out.insert_or_assign("group", edit.group_name);
  }

  const json::JsonValue* base = edit_base_in_scope(edit);
  json::JsonValue stamp = base_stamp_of(edit, base);
  // Either part alone is enough for a "base" member. A sent stamp without an in-scope base goes
  // out with a null "record_revision", and an in-scope base without a stamp goes out with a null
  // "stamp".
  if (base != nullptr || !stamp.is_null()) {
    json::JsonValue revision;
    if (base != nullptr) {
      if (const json::JsonValue* r = base->as_object()->find("record_revision")) revision = *r;
    }
    out.insert_or_assign("base", json::JsonObject({{"record_revision", std::move(revision)},
                                                   {"stamp", std::move(stamp)}}));
  }
  if (edit.delete_base) out.insert_or_assign("delete_base", *edit.delete_base);
  return out;
}

std::optional<json::JsonObject> pending_edit_head(const JournalEdit& edit) {
  // Must stay the same rule as in `serialize_edit_head`. The empty session id passed below is
  // harmless only because the people form never writes it.
  const bool people_edit = edit.record_id.has_value() && !(edit.lap_role_key() && edit.record_type == "lap");
  if (people_edit) return serialize_edit_head(edit, "");
  if (edit.session_cloud_id) return serialize_edit_head(edit, *edit.session_cloud_id);
  return std::nullopt;
}

std::optional<json::JsonObject> serialize_pending_edit(const JournalEdit& edit) {
  auto out = pending_edit_head(edit);
  if (!out) return std::nullopt;
  out->insert_or_assign("value", edit.value);
  // Evidence already recorded as sent takes precedence, so a repeated push carries that time and
  // not the edit's own evidence.
  out->insert_or_assign("time", evidence_value(edit.sent_evidence.value_or(edit.evidence)));
  return out;
}

// For the head {"edit_id":"e1"}, the time text {"wall_ms":5} and the value true, the result is
// {"edit_id":"e1","time":{"wall_ms":5},"value":true}.
std::string push_form_text(const json::JsonObject& head, std::string_view time_text, const json::JsonValue& value) {
  // "time" and "value" sort after every member of the head (which holds "edit_id" at least), so
  // that they close the object as its compact text writes them.
  std::string text;
  {
    json::Writer writer(text);
    writer.begin_object();
    // A new head member whose name sorts after "time" would break the match with the form written
    // at once.
    for (const auto& [key, member] : head) {
      writer.key(key);
      writer.value(member);
    }
    writer.plain_key("time");
  }
  // Copied in as it stands, without parsing, so the caller must pass valid compact JSON.
  text += time_text;
  // The second writer knows nothing of the object left open above, so the comma, the key and the
  // closing brace are written by hand.
  text += R"(,"value":)";
  {
    json::Writer writer(text);
    writer.value(value);
  }
  text += '}';
  return text;
}

double great_circle_km(double lat1, double lon1, double lat2, double lon2) {
  return lap_validity::haversine_m({lat1, lon1}, {lat2, lon2}) / 1000.0;
}

std::optional<std::string> check_start_finish_line(const StartFinishLine& line,
                                                   const std::optional<std::pair<double, double>>& track_point) {
  constexpr double kFarthestFromTrackKm = 2.0;
  // The finite test is needed because NaN compares false with every bound and would otherwise pass
  // as in range.
  if (!std::isfinite(line.lat) || !std::isfinite(line.lon) || std::fabs(line.lat) > 90.0 ||
      std::fabs(line.lon) > 180.0) {
    return "lat/lon out of range";
  }
  // 0 is allowed and 360 is not, so each direction has just one accepted number.
  if (!std::isfinite(line.heading_deg) || line.heading_deg < 0.0 || line.heading_deg >= 360.0) {
    return "heading_deg must be in [0, 360)";
  }
  if (!std::isfinite(line.width_m) || line.width_m < 1.0 || line.width_m > 200.0) {
    return "width_m must be between 1 and 200";
  }
  // Runs last, so the line's position is already known to be in range. A distance of exactly 2 km
  // is accepted, and without a track point the test is skipped.
  if (track_point &&
      great_circle_km(track_point->first, track_point->second, line.lat, line.lon) > kFarthestFromTrackKm) {
    return "the line must lie within 2 km of the track";
  }
  return std::nullopt;
}

}  // namespace corvale_core::library::journal
