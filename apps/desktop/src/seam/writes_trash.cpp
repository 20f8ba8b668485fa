/*
 * Answers the trash routes (delete, restore and list) and the label suggestions. Deleting and
 * restoring are both edits of the session's "deleted" group in the journal, with true and false,
 * so neither touches the session row here. A delete may carry the revision the client last saw,
 * which is compared before the edit; a restore answers with the new revision, or names the live
 * session that already holds the same file.
 */
#include "seam/writes_trash.hpp"

#include <charconv>

#include "base/json/json.hpp"
#include "base/time_text.hpp"
#include "library/journal/revisions.hpp"
#include "library/journal/session_values.hpp"
#include "library/read.hpp"
#include "library/session_labels.hpp"
#include "library/trash.hpp"
#include "seam/writes.hpp"

namespace corvale_desktop::seam {

namespace db = corvale_core::db;
namespace library = corvale_core::library;
namespace journal = corvale_core::library::journal;

namespace {

// Sent as the "error" of the 409 answer, next to a code that a client can test instead of this
// text.
constexpr std::string_view kChangedSinceOpened =
    "This session was changed after you opened it. Reload to see the change, then delete again.";

// An optional sign and decimal digits within 64 bits.
std::optional<std::int64_t> parse_revision(std::string_view text) {
  // std::from_chars takes a minus but no plus, so one plus is removed by hand and a second one
  // refused: "+12" reads as 12, "++12" as none.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.starts_with('+')) return std::nullopt;
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The end must be reached too, or "12a" would pass as 12. A number beyond 64 bits comes back as
  // an error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// The summary of the live session that holds the same file as a trashed one; null when it cannot
// be read.
json::JsonValue read_twin_summary(db::Connection& connection, std::string_view id) {
  using OptText = std::optional<std::string>;
  auto row = connection.query_row(
      "SELECT s.id, s.name, s.track_name, t.city, s.session_date, s.metadata, s.pilot, t.short_name FROM sessions s "
      "LEFT JOIN tracks t ON t.id = s.track_id WHERE s.id = ?1",
      {id}, [](const db::Row& r) {
        // The columns read as plain texts must hold a value; the optional ones may be null.
        return r.columns<std::string, std::string, std::string, OptText, std::string, OptText, OptText, OptText>();
      });
  if (!row) return nullptr;
  auto& [twin_id, name, track_name, city, date, metadata, pilot, short_name] = *row;
  std::optional<json::JsonValue> metadata_value;
  if (metadata) {
    // Metadata that does not parse is treated like absent metadata and does not cost the rest of
    // the summary.
    if (auto parsed = json::parse_json_value(*metadata)) metadata_value = std::move(*parsed);
  }
  return json::JsonObject({{"id", twin_id},
                           {"name", name},
                           {"track_name", track_name},
                           {"track_city", text_or_null(city)},
                           {"track_short_name", text_or_null(short_name)},
                           {"session_date", date},
                           {"session_time", text_or_null(library::read_session_metadata_json(metadata_value).time)},
                           {"start_utc", nullptr},
                           {"utc_offset_minutes", nullptr},
                           {"driver_name", text_or_null(pilot)},
                           {"pilot", text_or_null(pilot)}});
}

// The trash clock now; the system clock's UTC time when it cannot be read.
corvale_core::DateTime trash_now(db::Connection& connection) {
  if (auto now = library::read_trash_now(connection, edit_evidence_now())) return *now;
  return corvale_core::from_system_time(std::chrono::system_clock::now());
}

}  // namespace

SeamAnswer seam_delete_session(db::Connection& connection, std::string_view id,
                               std::optional<std::string_view> base_revision) {
  // Without a base revision the comparison is left out and the delete goes straight to the
  // journal.
  if (base_revision) {
    const auto base = parse_revision(*base_revision);
    if (!base) return answer_error(400, "Invalid query value for base_revision.");
    auto changed = journal::compare_base_revision(connection, id, *base);
    if (!changed) return answer_library_failure(changed.error());
    auto live = connection.exists("SELECT 1 FROM sessions WHERE id = ?1 AND deleted_at IS NULL", {id});
    // Only a live session can conflict. One already in the trash goes on to the edit below,
    // whatever its revision, and the journal decides the answer.
    if (changed->changed && live && *live) {
      return answer_json(409, json::JsonObject({{"code", "changed_since_opened"},
                                                {"error", kChangedSinceOpened},
                                                {"sync_revision", changed->current_revision}}));
    }
  }
  if (auto edited = edit_session_group_answer(connection, id, "deleted", true); !edited) return edited.error();
  return answer_no_content();
}

SeamAnswer seam_restore_session(db::Connection& connection, std::string_view id) {
  // Calls the journal directly, not through edit_session_group_answer, because that would already
  // have turned the error into an answer and the same-file case could no longer be told apart.
  auto restored = journal::edit_session_group(connection, id, "deleted", false, edit_evidence_now());
  if (!restored) {
    if (const auto* twin = std::get_if<journal::SessionEditError::SameFileLive>(&restored.error().error)) {
      // A success, not a refusal: the file is already in the library under another session. Both
      // "id" and "alias_of" name that live session, not the one asked for, which was not restored.
      return answer_json(200, json::JsonObject({{"outcome", "alias"},
                                                {"id", twin->session_id},
                                                {"alias_of", twin->session_id},
                                                {"twin", read_twin_summary(connection, twin->session_id)}}));
    }
    return answer_session_edit_error(restored.error());
  }
  // Read after the edit, so the client gets the revision that includes the restore and can send it
  // as the base of a later delete.
  auto revision = journal::session_record_revision(connection, id);
  if (!revision) return answer_library_failure(revision.error());
  return answer_json(200, json::JsonObject({{"outcome", "restored"}, {"id", id}, {"sync_revision", *revision}}));
}

SeamAnswer seam_list_trash(db::Connection& connection) {
  // One moment is read up front and used for the whole list, so all entries are measured against
  // the same clock.
  auto entries = library::list_trash_sessions(connection, trash_now(connection));
  if (!entries) return answer_library_failure(entries.error());
  json::JsonArray sessions;
  sessions.reserve(entries->size());
  for (const auto& entry : *entries) {
    auto value = json::to_value(entry);
    // One entry that cannot be turned into JSON fails the whole list; it is not dropped silently,
    // which would make the total wrong.
    if (!value) return answer_error(500, kOperationFailed);
    sessions.push_back(std::move(*value));
  }
  // Taken before the array is moved into the answer below, after which its size could no longer be
  // relied on.
  const auto total = static_cast<std::int64_t>(sessions.size());
  return answer_json(200, json::JsonObject({{"purge_enabled", true}, {"sessions", std::move(sessions)}, {"total", total}}));
}

SeamAnswer seam_label_suggestions(db::Connection& connection, std::optional<std::string_view> session_id) {
  std::optional<std::string> id;
  if (session_id) {
    // An id that is sent must read as a UUID, while an absent one is allowed and passed on as
    // none.
    id = canonical_uuid_text(*session_id);
    if (!id) return answer_error(400, "Invalid query value for session_id.");
  }
  auto suggestions = library::suggest_session_labels(connection, id);
  if (!suggestions) return answer_library_failure(suggestions.error());
  // The outer result tells of a failed read, the inner one of a lookup that gave nothing, which is
  // answered as a session not found.
  if (!*suggestions) return answer_error(404, kSessionNotFound);
  return answer_record(200, **suggestions);
}

}  // namespace corvale_desktop::seam
