#include "library/journal/backfill.hpp"

#include <map>
#include <set>

#include "base/text.hpp"
#include "driver_short_name.hpp"
#include "library/journal/people_edits.hpp"
#include "library/journal/server_images.hpp"
#include "library/journal/session_values.hpp"

namespace corvale_core::library::journal {

namespace {

using OptText = std::optional<std::string>;

struct CandidateSession {
  std::string id;
  OptText cloud_id;
  std::string pilot;
  OptText driver_id;
};

std::expected<std::vector<CandidateSession>, SessionEditError> read_candidate_sessions(db::Connection& connection,
                                                                                       const Scope& scope) {
  auto statement = connection.prepare(
      "SELECT s.id, s.cloud_id, s.pilot, s.driver_id FROM sessions s WHERE s.deleted_at IS NULL AND s.pilot IS NOT "
      "NULL AND trim(s.pilot) <> '' AND (EXISTS (SELECT 1 FROM sync_records r WHERE r.base_url = ?1 AND "
      "r.account_user_id = ?2 AND r.record_type = 'session' AND r.record_id = s.cloud_id) OR NOT EXISTS (SELECT 1 "
      "FROM sync_records r WHERE r.record_type = 'session' AND r.record_id = s.cloud_id)) ORDER BY s.session_date, "
      "s.created_at, s.id");
  if (!statement) return library_failure(std::move(statement.error()));
  auto rows = statement->query({scope.base_url, scope.account_user_id},
                               [](const db::Row& row) -> std::expected<CandidateSession, db::Error> {
                                 auto c = row.columns<std::string, OptText, std::string, OptText>();
                                 if (!c) return std::unexpected(std::move(c.error()));
                                 auto& [id, cloud_id, pilot, driver_id] = *c;
                                 return CandidateSession{std::move(id), std::move(cloud_id), std::move(pilot),
                                                         std::move(driver_id)};
                               });
  if (!rows) return library_failure(std::move(rows.error()));
  return std::move(*rows);
}

// The driver of each name key: listed before unlisted, unarchived before archived, then the
// smallest id.
std::expected<std::map<std::string, std::string, std::less<>>, SessionEditError> read_driver_names(
    db::Connection& connection, const Scope& scope) {
  auto statement = connection.prepare(
      "SELECT id, name FROM drivers WHERE base_url = ?1 AND account_user_id = ?2 AND refused IS NULL ORDER BY listed "
      "DESC, archived, id");
  if (!statement) return library_failure(std::move(statement.error()));
  auto rows = statement->query({scope.base_url, scope.account_user_id},
                               [](const db::Row& row) { return row.columns<std::string, std::string>(); });
  if (!rows) return library_failure(std::move(rows.error()));
  std::map<std::string, std::string, std::less<>> names;
  for (auto& [id, name] : *rows) {
    names.try_emplace(driver_short_name::name_key(driver_short_name::collapse_name_whitespace(name, {}, {})),
                      std::move(id));
  }
  return names;
}

// Whether the session is left as it is: an edit of its "driver" group waits, or the cloud's image
// of that group carries a stamp.
std::expected<bool, SessionEditError> driver_link_held(db::Connection& connection, const Scope& scope,
                                                       const CandidateSession& session) {
  auto pending = has_pending_session_edit(connection, session.id, "driver");
  if (!pending) return std::unexpected(SessionEditError::library(std::move(pending.error())));
  if (*pending) return true;
  if (!session.cloud_id) return false;
  auto image = read_server_image(connection, scope, "session", *session.cloud_id, "driver");
  if (!image) return std::unexpected(SessionEditError::library(std::move(image.error())));
  return *image && !(*image)->stamp.is_null();
}

std::expected<BackfillOutcome, SessionEditError> backfill_body(db::Connection& connection, const Scope& scope,
                                                               const TimeEvidence& now) {
  auto sessions = read_candidate_sessions(connection, scope);
  if (!sessions) return std::unexpected(std::move(sessions.error()));
  auto names = read_driver_names(connection, scope);
  if (!names) return std::unexpected(std::move(names.error()));
  auto taken = read_taken_driver_names(connection, scope);
  if (!taken) return library_failure(std::move(taken.error()));

  std::set<std::string, std::less<>> drivers;
  BackfillOutcome outcome;
  for (const CandidateSession& session : *sessions) {
    auto [first, rest] = driver_short_name::split_first_name(session.pilot);
    const std::string key = driver_short_name::name_key(driver_short_name::collapse_name_whitespace(
        first, std::nullopt, rest ? std::optional<std::string_view>(*rest) : std::nullopt));
    if (key.empty()) continue;

    auto found = names->find(key);
    if (found == names->end()) {
      json::JsonObject name({{"first_name", first}, {"last_name", rest ? json::JsonValue(*rest) : json::JsonValue()}});
      const json::JsonValue values(json::JsonObject({{"name", std::move(name)}}));
      auto created = create_people_record(connection, "driver", values, scope, now, &*taken);
      if (!created) return std::unexpected(std::move(created.error()));
      found = names->emplace(key, std::move(created->first)).first;
    }
    const std::string& driver_id = found->second;
    drivers.insert(driver_id);
    if (session.driver_id) continue;

    auto held = driver_link_held(connection, scope, session);
    if (!held) return std::unexpected(std::move(held.error()));
    if (*held) continue;
    auto edit_id = edit_session_group(connection, session.id, "driver", json::JsonValue(driver_id), now);
    if (!edit_id) return std::unexpected(std::move(edit_id.error()));
    const std::string ids[] = {std::move(*edit_id)};
    if (auto bound = bind_journal_edit_scope(connection, ids, scope); !bound) {
      return std::unexpected(SessionEditError::library(std::move(bound.error())));
    }
    ++outcome.sessions_linked;
  }
  outcome.drivers = drivers.size();
  return outcome;
}

}  // namespace

std::expected<BackfillOutcome, SessionEditError> backfill_drivers_from_pilots(db::Connection& connection,
                                                                              const Scope& scope,
                                                                              const TimeEvidence& now) {
  return run_in_savepoint(connection, "journal_backfill", [&] { return backfill_body(connection, scope, now); });
}

}  // namespace corvale_core::library::journal
