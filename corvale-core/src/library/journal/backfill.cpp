#include "library/journal/backfill.hpp"

#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "driver_short_name.hpp"
#include "library/journal/evidence.hpp"
#include "library/journal/people_edits.hpp"
#include "library/journal/people_rows.hpp"
#include "library/journal/session_edits.hpp"
#include "library/journal/session_groups.hpp"
#include "library/people.hpp"
#include "library/people_aliases.hpp"
#include "library/values.hpp"

namespace corvale_core::library::journal {

namespace {

using OptText = std::optional<std::string>;
template <typename T>
using Result = std::expected<T, SessionEditError>;

constexpr std::string_view kBackfillLogTarget = "corvale_core::library::journal::records";

// How often the matching of pilots reports where it stands.
constexpr std::size_t kPilotsPerReport = 2'000;

struct CandidateSession {
  std::string id;
  OptText cloud_id;
  std::string pilot;
  OptText driver_id;
  std::string track_name;  // with the day, how a sentence names the session
  std::string session_date;
};

Result<std::vector<CandidateSession>> read_candidate_sessions(db::Connection& connection, const Scope& scope) {
  auto statement = connection.prepare(
      "SELECT s.id, s.cloud_id, s.pilot, s.driver_id, s.track_name, s.session_date FROM sessions s WHERE s.deleted_at IS NULL AND s.pilot IS NOT "
      "NULL AND trim(s.pilot) <> '' AND (EXISTS (SELECT 1 FROM sync_records r WHERE r.base_url = ?1 AND "
      "r.account_user_id = ?2 AND r.record_type = 'session' AND r.record_id = s.cloud_id) OR NOT EXISTS (SELECT 1 "
      "FROM sync_records r WHERE r.record_type = 'session' AND r.record_id = s.cloud_id)) ORDER BY s.session_date, "
      "s.created_at, s.id");
  if (!statement) return library_failure(std::move(statement.error()));
  auto rows = statement->query({scope.base_url, scope.account_user_id},
                               [](const db::Row& row) -> std::expected<CandidateSession, db::Error> {
                                 auto c = row.columns<std::string, OptText, std::string, OptText, std::string,
                                                      std::string>();
                                 if (!c) return std::unexpected(std::move(c.error()));
                                 auto& [id, cloud_id, pilot, driver_id, track, day] = *c;
                                 return CandidateSession{std::move(id), std::move(cloud_id), std::move(pilot),
                                                         std::move(driver_id), std::move(track), std::move(day)};
                               });
  if (!rows) return library_failure(std::move(rows.error()));
  return std::move(*rows);
}

// The driver of each name key: listed before unlisted, unarchived before archived, then the
// smallest id.
Result<std::map<std::string, std::string, std::less<>>> read_driver_names(db::Connection& connection,
                                                                         const Scope& scope) {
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

// The sessions whose "driver" group has an edit waiting in the journal.
Result<std::unordered_set<std::string>> read_sessions_with_driver_edits(db::Connection& connection) {
  auto statement = connection.prepare(
      "SELECT DISTINCT session_id FROM sync_journal WHERE group_name = 'driver' AND session_id IS NOT NULL");
  if (!statement) return library_failure(std::move(statement.error()));
  auto rows = statement->query({}, [](const db::Row& row) { return row.text(0); });
  if (!rows) return library_failure(std::move(rows.error()));
  return std::unordered_set<std::string>(std::make_move_iterator(rows->begin()), std::make_move_iterator(rows->end()));
}

// What the cloud gave of the sessions of one scope: the stamp of each session's image of the
// "driver" group (by cloud id, for the sessions that have one) and each session record's revision.
struct CloudSessions {
  std::unordered_map<std::string, json::JsonValue> driver_stamps;
  std::unordered_map<std::string, std::int64_t> revisions;
};

Result<CloudSessions> read_cloud_sessions(db::Connection& connection, const Scope& scope) {
  CloudSessions cloud;
  auto images = connection.prepare(
      "SELECT record_id, stamp FROM sync_server_images WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = "
      "'session' AND group_name = 'driver'");
  if (!images) return library_failure(std::move(images.error()));
  auto stamps = images->query({scope.base_url, scope.account_user_id},
                              [](const db::Row& row) { return row.columns<std::string, OptText>(); });
  if (!stamps) return library_failure(std::move(stamps.error()));
  for (auto& [id, stamp] : *stamps) {
    cloud.driver_stamps.emplace(std::move(id), stamp ? json_text_or_null(*stamp) : json::JsonValue());
  }
  auto records = connection.prepare(
      "SELECT record_id, record_revision FROM sync_records WHERE base_url = ?1 AND account_user_id = ?2 AND "
      "record_type = 'session'");
  if (!records) return library_failure(std::move(records.error()));
  auto revisions = records->query({scope.base_url, scope.account_user_id},
                                  [](const db::Row& row) { return row.columns<std::string, std::int64_t>(); });
  if (!revisions) return library_failure(std::move(revisions.error()));
  for (auto& [id, revision] : *revisions) cloud.revisions.emplace(std::move(id), revision);
  return cloud;
}

// The rows the run writes, in the order the edits were made, each kind written by one statement at
// the end: new drivers, journal edits (the drivers' creates and the sessions' links), local stamps,
// the sessions' new drivers and the history rows of the values the links replaced.
struct BackfillRows {
  json::JsonArray drivers;
  json::JsonArray journal;
  json::JsonArray stamps;
  json::JsonArray links;
  json::JsonArray history;
};

json::JsonValue scope_part(const std::optional<Scope>& scope, std::string Scope::*part) {
  return scope ? json::JsonValue((*scope).*part) : json::JsonValue();
}

// Why the session's pilot made no driver, naming the session; logged as it is made.
std::string left_out_sentence(const CandidateSession& session, const SessionEditError& refusal) {
  const std::string why = to_string(refusal);
  log::warn(kBackfillLogTarget, "a pilot was left out of the drivers made from the pilots",
            {{"session", session.id}, {"error", why}});
  return "The pilot of the session at " + session.track_name + " on " + session.session_date + " made no driver: " + why;
}

// The run: the account's drivers by name, the scopes the sessions' edits are made in, and what the
// cloud gave of the sessions, read once, then every session in order.
class Backfill {
 public:
  Backfill(db::Connection& connection, const Scope& scope, const TimeEvidence& now,
           const BackfillProgressSink& progress)
      : connection_(connection), scope_(scope), now_(now), progress_(progress) {}

  Result<BackfillOutcome> run();

 private:
  Result<void> read_state();
  Result<const std::string*> driver_of(std::string_view key, std::string_view first, const OptText& rest);
  Result<bool> link_held(const CandidateSession& session);
  Result<std::optional<Scope>> edit_scope(const CandidateSession& session);
  Result<const CloudSessions*> cloud_sessions(const Scope& scope);
  Result<void> link(const CandidateSession& session, const std::string& driver_id);
  Result<void> write();
  void report(std::string_view phase, std::size_t done, std::size_t total) const {
    if (progress_) progress_(BackfillProgress{phase, done, total});
  }

  db::Connection& connection_;
  const Scope& scope_;
  const TimeEvidence& now_;
  const BackfillProgressSink& progress_;

  std::map<std::string, std::string, std::less<>> names_;
  TakenDriverNames taken_;
  std::unordered_set<std::string> with_driver_edits_;
  std::optional<Scope> signed_in_;
  std::optional<Scope> last_;
  std::map<std::pair<std::string, std::string>, CloudSessions> cloud_;
  std::optional<EditMarksRun> marks_;
  BackfillRows rows_;
  std::size_t sessions_read_ = 0;
};

Result<void> Backfill::read_state() {
  auto names = read_driver_names(connection_, scope_);
  if (!names) return std::unexpected(std::move(names.error()));
  names_ = std::move(*names);
  auto taken = read_taken_driver_names(connection_, scope_);
  if (!taken) return library_failure(std::move(taken.error()));
  taken_ = std::move(*taken);
  auto edits = read_sessions_with_driver_edits(connection_);
  if (!edits) return std::unexpected(std::move(edits.error()));
  with_driver_edits_ = std::move(*edits);
  auto signed_in = read_scope_setting(connection_, "sync_scope");
  if (!signed_in) return library_failure(std::move(signed_in.error()));
  signed_in_ = std::move(*signed_in);
  auto last = read_scope_setting(connection_, "sync_last_scope");
  if (!last) return library_failure(std::move(last.error()));
  last_ = std::move(*last);
  auto marks = EditMarksRun::read(connection_);
  if (!marks) return library_failure(std::move(marks.error()));
  marks_ = std::move(*marks);
  return {};
}

Result<const CloudSessions*> Backfill::cloud_sessions(const Scope& scope) {
  const auto key = std::pair{scope.base_url, scope.account_user_id};
  auto found = cloud_.find(key);
  if (found == cloud_.end()) {
    auto read = read_cloud_sessions(connection_, scope);
    if (!read) return std::unexpected(std::move(read.error()));
    found = cloud_.emplace(key, std::move(*read)).first;
  }
  return &found->second;
}

// The driver of the name, made as a create of the account's when no driver has it yet: a new row,
// its "create" edit and its local stamp.
Result<const std::string*> Backfill::driver_of(std::string_view key, std::string_view first, const OptText& rest) {
  if (auto found = names_.find(key); found != names_.end()) return &found->second;
  json::JsonObject name(
      {{"first_name", std::string(first)}, {"last_name", rest ? json::JsonValue(*rest) : json::JsonValue()}});
  auto normal = validate_create_values("driver", json::JsonValue(json::JsonObject({{"name", std::move(name)}})));
  if (!normal) return std::unexpected(SessionEditError::invalid(std::move(normal.error())));
  const json::JsonValue* named = normal->find("name");
  const json::JsonValue name_value = named ? *named : json::JsonValue();
  if (!taken_.keys.insert(driver_name_key(name_value)).second) {
    return std::unexpected(SessionEditError::refused(std::string(kDriverNameTaken)));
  }
  const EditMarksRun::Made made = marks_->next(now_);
  const std::string edit_time = edit_time_text(made.evidence);
  const std::string id = to_string(new_uuid_v4());
  const DriverNameColumns columns = driver_name_columns(name_value);
  rows_.drivers.emplace_back(json::JsonArray{id, columns.first, text_or_null(columns.middle),
                                             text_or_null(columns.last), columns.display, edit_time, scope_.base_url,
                                             scope_.account_user_id});
  const json::JsonValue create(default_create_nationalities("driver", std::move(*normal)));
  rows_.journal.emplace_back(json::JsonArray{made.marks.edit_id, nullptr, "driver", id, std::string(kCreateGroup),
                                             json::write_value(create), made.marks.evidence_text, nullptr,
                                             std::string(to_text(JournalSource::edit)), edit_time, scope_.base_url,
                                             scope_.account_user_id});
  rows_.stamps.emplace_back(json::JsonArray{scope_.base_url, scope_.account_user_id, "driver", id,
                                            std::string(kCreateGroup), made.marks.edit_id, edit_time});
  return &names_.emplace(std::string(key), id).first->second;
}

// Whether the session is left as it is: an edit of its "driver" group waits, or the cloud's image
// of that group carries a stamp.
Result<bool> Backfill::link_held(const CandidateSession& session) {
  if (with_driver_edits_.contains(session.id)) return true;
  if (!session.cloud_id) return false;
  auto cloud = cloud_sessions(scope_);
  if (!cloud) return std::unexpected(std::move(cloud.error()));
  auto image = (*cloud)->driver_stamps.find(*session.cloud_id);
  return image != (*cloud)->driver_stamps.end() && !image->second.is_null();
}

// The scope a session edit checks its person in and reads its base in: the signed-in account, else
// the scope of the session's cloud records, else the last account. Signed out with the run's
// account as the last one, that is the run's account for every session it links (each one belongs
// to it or to no account).
Result<std::optional<Scope>> Backfill::edit_scope(const CandidateSession& session) {
  if (signed_in_) return signed_in_;
  if (last_ == scope_ || !session.cloud_id) return last_;
  auto of_session = session_sync_scope(connection_, *session.cloud_id);
  if (!of_session) return library_failure(std::move(of_session.error()));
  return *of_session ? std::move(*of_session) : last_;
}

// The session's "driver" edit as a local edit of it makes it: the driver checked in the edit's
// scope, the session's new driver, the journal edit with its base (bound to the run's account when
// no account is signed in), its local stamp and the history row of the empty value it replaced.
Result<void> Backfill::link(const CandidateSession& session, const std::string& driver_id) {
  auto scope = edit_scope(session);
  if (!scope) return std::unexpected(std::move(scope.error()));
  // A driver of the run's account, read or made unrefused, is known there as it is; in another
  // scope it is looked for as a session edit looks for it.
  std::string linked = driver_id;
  if (*scope != scope_) {
    const json::JsonValue value(driver_id);
    if (auto checked = check_session_group_value(connection_, *scope, "driver", value); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    auto canonical = resolve_driver_or_kart_alias(connection_, *scope, "driver", driver_id);
    if (!canonical) return library_failure(std::move(canonical.error()));
    if (*canonical) linked = std::move(**canonical);
  }
  std::optional<json::JsonValue> base;
  if (*scope && session.cloud_id) {
    auto cloud = cloud_sessions(**scope);
    if (!cloud) return std::unexpected(std::move(cloud.error()));
    const auto image = (*cloud)->driver_stamps.find(*session.cloud_id);
    const auto revision = (*cloud)->revisions.find(*session.cloud_id);
    base = session_edit_base(
        **scope, image != (*cloud)->driver_stamps.end() ? std::optional(image->second) : std::nullopt,
        revision != (*cloud)->revisions.end() ? std::optional(revision->second) : std::nullopt);
  }
  const EditMarksRun::Made made = marks_->next(now_);
  const std::string edit_time = edit_time_text(made.evidence);
  const std::optional<Scope> bound = signed_in_ ? signed_in_ : std::optional<Scope>(scope_);
  rows_.links.emplace_back(json::JsonArray{session.id, linked});
  rows_.journal.emplace_back(json::JsonArray{
      made.marks.edit_id, session.id, "session", nullptr, "driver", json::write_value(json::JsonValue(driver_id)),
      made.marks.evidence_text, base ? json::JsonValue(json::write_value(*base)) : json::JsonValue(),
      std::string(to_text(JournalSource::edit)), edit_time, bound->base_url, bound->account_user_id});
  rows_.stamps.emplace_back(json::JsonArray{"", "", "session", session.id, "driver", made.marks.edit_id, edit_time});
  rows_.history.emplace_back(json::JsonArray{scope_part(signed_in_, &Scope::base_url),
                                             scope_part(signed_in_, &Scope::account_user_id), session.id,
                                             std::string(to_text(HistoryReason::local_edit)), made.marks.edit_id});
  return {};
}

// Runs one statement over the rows, given to it as one JSON array of arrays.
Result<void> write_rows(db::Connection& connection, std::string_view sql, const json::JsonArray& rows) {
  if (rows.empty()) return {};
  auto written = connection.execute(sql, {json::write_value(json::JsonValue(rows))});
  if (!written) return library_failure(LibraryError(std::move(written.error())));
  return {};
}

Result<void> Backfill::write() {
  struct Step {
    std::string_view phase;
    const json::JsonArray& rows;
    std::string_view sql;
  };
  const Step steps[] = {
      {"writing_drivers", rows_.drivers,
       "INSERT INTO drivers (id, cloud_id, base_url, account_user_id, name, first_name, middle_names, last_name, "
       "listed, created_at, downloaded_at) SELECT value ->> 0, NULL, value ->> 6, value ->> 7, value ->> 4, "
       "value ->> 1, value ->> 2, value ->> 3, 1, value ->> 5, strftime('%Y-%m-%dT%H:%M:%fZ','now') FROM "
       "json_each(?1) ORDER BY key"},
      {"writing_journal", rows_.journal,
       "INSERT INTO sync_journal (edit_id, session_id, record_type, record_id, group_name, value, evidence, base, "
       "source, created_at, base_url, account_user_id) SELECT value ->> 0, value ->> 1, value ->> 2, value ->> 3, "
       "value ->> 4, value ->> 5, value ->> 6, value ->> 7, value ->> 8, value ->> 9, value ->> 10, value ->> 11 "
       "FROM json_each(?1) ORDER BY key"},
      {"writing_journal", rows_.stamps,
       "INSERT INTO sync_local_stamps (base_url, account_user_id, record_type, record_key, group_name, edit_id, "
       "edit_time) SELECT value ->> 0, value ->> 1, value ->> 2, value ->> 3, value ->> 4, value ->> 5, value ->> 6 "
       "FROM json_each(?1) WHERE true ORDER BY key ON CONFLICT (base_url, account_user_id, record_type, record_key, "
       "group_name) DO UPDATE SET edit_id = excluded.edit_id, edit_time = excluded.edit_time"},
      {"linking_sessions", rows_.links,
       "UPDATE sessions SET driver_id = link.value ->> 1 FROM json_each(?1) AS link WHERE sessions.id = "
       "link.value ->> 0"},
      {"linking_sessions", rows_.history,
       "INSERT INTO sync_history (base_url, account_user_id, session_id, group_name, value, stamp, reason, edit_id, "
       "note) SELECT value ->> 0, value ->> 1, value ->> 2, 'driver', 'null', NULL, value ->> 3, value ->> 4, NULL "
       "FROM json_each(?1) ORDER BY key"},
  };
  for (const Step& step : steps) {
    report(step.phase, sessions_read_, sessions_read_);
    if (auto written = write_rows(connection_, step.sql, step.rows); !written) return written;
  }
  if (auto stored = marks_->store(connection_); !stored) return library_failure(std::move(stored.error()));
  return {};
}

Result<BackfillOutcome> Backfill::run() {
  report("reading_sessions", 0, 0);
  auto sessions = read_candidate_sessions(connection_, scope_);
  if (!sessions) return std::unexpected(std::move(sessions.error()));
  if (auto read = read_state(); !read) return std::unexpected(std::move(read.error()));

  std::set<std::string, std::less<>> drivers;
  BackfillOutcome outcome;
  const std::size_t total = sessions_read_ = sessions->size();
  for (std::size_t i = 0; i < total; ++i) {
    if (i % kPilotsPerReport == 0) report("matching_pilots", i, total);
    const CandidateSession& session = (*sessions)[i];
    auto [first, rest] = driver_short_name::split_first_name(session.pilot);
    const std::string key = driver_short_name::name_key(driver_short_name::collapse_name_whitespace(
        first, std::nullopt, rest ? std::optional<std::string_view>(*rest) : std::nullopt));
    if (key.empty()) continue;

    auto driver_id = driver_of(key, first, rest ? OptText(std::string(*rest)) : std::nullopt);
    if (!driver_id && (driver_id.error().is_invalid() || driver_id.error().is_refused())) {
      outcome.left_out.push_back(left_out_sentence(session, driver_id.error()));
      continue;
    }
    if (!driver_id) return std::unexpected(std::move(driver_id.error()));
    drivers.insert(**driver_id);
    if (session.driver_id) continue;

    auto held = link_held(session);
    if (!held) return std::unexpected(std::move(held.error()));
    if (*held) continue;
    if (auto linked = link(session, **driver_id); !linked) return std::unexpected(std::move(linked.error()));
    ++outcome.sessions_linked;
  }
  report("matching_pilots", total, total);
  if (auto written = write(); !written) return std::unexpected(std::move(written.error()));
  outcome.drivers = drivers.size();
  return outcome;
}

}  // namespace

std::expected<BackfillOutcome, SessionEditError> backfill_drivers_from_pilots(
    db::Connection& connection, const Scope& scope, const TimeEvidence& now, const BackfillProgressSink& progress) {
  return run_in_savepoint(connection, "journal_backfill",
                          [&] { return Backfill(connection, scope, now, progress).run(); });
}

}  // namespace corvale_core::library::journal
