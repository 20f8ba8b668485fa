#include "library/clock_rule.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "base/db/guards.hpp"
#include "base/hash.hpp"
#include "base/json/json.hpp"
#include "base/log.hpp"
#include "library/migrations.hpp"
#include "library/queries.hpp"
#include "library/settings.hpp"
#include "xrk_parser.hpp"

namespace corvale_core::library {

namespace {

constexpr std::string_view kCurrentVersionText = "2";

constexpr std::string_view kSelectColumns =
    "SELECT id, device_id, time_base_provenance, gps_start_utc, metadata, file_hash, track_id FROM sessions";

// The recording-date key of the day indexes, as an expression of the query.
std::string day_key() { return "(" + std::string(kSessionDayKeySql) + ")"; }

// The day index and the id column of the `device_days` and `track_days` scopes.
std::string day_index_of(ClockRuleScope scope) {
  return scope == ClockRuleScope::device_days ? " INDEXED BY idx_sessions_device_day WHERE device_id = ?1"
                                              : " INDEXED BY idx_sessions_track_day WHERE track_id = ?1";
}

// The index and condition of each scope. Left to itself the planner walks the partial file-hash
// index (it covers "deleted_at IS NULL") and reads every live session for the sessions with a
// track, so the listings by track and by day name their index.
std::string source_of(ClockRuleScope scope) {
  switch (scope) {
    case ClockRuleScope::all:
      return " WHERE deleted_at IS NULL";
    case ClockRuleScope::device:
      return " WHERE deleted_at IS NULL AND device_id = ?1";
    case ClockRuleScope::session:
      return " WHERE deleted_at IS NULL AND id = ?1";
    case ClockRuleScope::with_track:
      return " INDEXED BY idx_sessions_track_id WHERE deleted_at IS NULL AND track_id IS NOT NULL";
    case ClockRuleScope::track:
      return " INDEXED BY idx_sessions_track_id WHERE deleted_at IS NULL AND track_id = ?1";
    case ClockRuleScope::device_days:
    case ClockRuleScope::track_days:
      return day_index_of(scope) + " AND " + day_key() +
             " IN (SELECT value FROM json_each(?2)) AND deleted_at IS NULL ORDER BY rowid";
  }
  return " WHERE 1 = 0";
}

// The logger's clock at the start from the metadata's "date" and "time" strings; none when the
// metadata is not a JSON object or either member is not a string.
std::optional<DeviceClock> device_clock_of_metadata(std::string_view metadata) {
  const auto parsed = json::parse_json_value(metadata);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto member = [&](std::string_view key) -> std::optional<std::string_view> {
    const json::JsonValue* value = parsed->as_object()->find(key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return *value->as_string();
  };
  return device_clock_from_metadata(member("date"), member("time"));
}

std::vector<ClockSession> sessions_of(std::span<const ClockRuleRow> rows) {
  std::vector<ClockSession> sessions;
  sessions.reserve(rows.size());
  for (const ClockRuleRow& row : rows) sessions.push_back(row.session);
  return sessions;
}

}  // namespace

Uuid clock_session_key(std::string_view session_id) {
  if (auto uuid = parse_uuid(session_id)) return *uuid;
  const Sha256Digest digest = sha256(session_id);
  Uuid::Bytes bytes{};
  std::copy_n(digest.begin(), bytes.size(), bytes.begin());
  return Uuid(bytes);
}

std::expected<ClockRuleRow, db::Error> read_clock_rule_row(const db::Row& row) {
  using Text = std::optional<std::string>;
  auto columns = row.columns<std::string, Text, Text, Text, Text, Text, Text>();
  if (!columns) return std::unexpected(std::move(columns.error()));
  auto& [id, device_id, provenance, gps_start, metadata, file_hash, track_id] = *columns;

  ClockRuleRow out;
  out.session.id = clock_session_key(id);
  out.session.time_base_provenance = std::move(provenance);
  if (gps_start) {
    if (auto start = parse_rfc3339(*gps_start)) out.session.gps_start = *start;
  }
  if (metadata) out.session.device_clock = device_clock_of_metadata(*metadata);
  out.session.file_hash = std::move(file_hash);
  if (track_id) {
    if (auto track = parse_uuid(*track_id)) out.session.track_id = *track;
  }
  out.id = std::move(id);
  out.device_id = std::move(device_id);
  return out;
}

std::string clock_rule_listing_sql(ClockRuleScope scope) {
  std::string sql(kSelectColumns);
  sql += source_of(scope);
  return sql;
}

std::expected<std::vector<ClockRuleRow>, LibraryError> list_clock_rule_sessions(
    db::Connection& connection, ClockRuleScope scope, std::optional<std::string_view> value,
    std::optional<std::string_view> dates) {
  auto statement = connection.prepare_cached(clock_rule_listing_sql(scope));
  if (!statement) return std::unexpected(std::move(statement.error()));
  std::vector<db::Param> params;
  if (value) params.emplace_back(*value);
  if (dates) params.emplace_back(*dates);
  auto rows = (*statement)->query(db::Params(params), read_clock_rule_row);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return std::move(*rows);
}

std::string clock_rule_dates_sql(ClockRuleScope scope) {
  return "SELECT DISTINCT " + day_key() + " FROM sessions" + day_index_of(scope);
}

std::expected<std::string, LibraryError> clock_rule_dates_between(db::Connection& connection, ClockRuleScope scope,
                                                                  std::string_view value,
                                                                  std::chrono::local_days first,
                                                                  std::chrono::local_days last) {
  auto statement = connection.prepare_cached(clock_rule_dates_sql(scope));
  if (!statement) return std::unexpected(std::move(statement.error()));
  // A "date" that is not a text gives the rule no clock, so it is never among the dates asked for.
  const auto read_text = [](const db::Row& row) -> std::expected<std::optional<std::string>, db::Error> {
    auto kind = row.storage_class(0);
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != db::StorageClass::text) return std::optional<std::string>();
    return row.opt_text(0);
  };
  auto texts = (*statement)->query({value}, read_text);
  if (!texts) return std::unexpected(std::move(texts.error()));
  json::JsonArray within;
  for (const auto& text : *texts) {
    if (!text) continue;
    const auto day = parse_xrk_date_text(*text);
    if (!day || std::chrono::local_days(*day) < first || std::chrono::local_days(*day) > last) continue;
    within.push_back(*text);
  }
  return json::write_value(json::JsonValue(std::move(within)));
}

std::expected<bool, LibraryError> write_clock_rule_result(db::Connection& connection,
                                                          std::string_view session_id,
                                                          const AnchorJudgement& judgement,
                                                          const DateTime& now) {
  const std::string evidence = json::write_value(anchor_evidence_json(judgement, now));
  const std::optional<std::string_view> source =
      judgement.offset_source ? std::optional<std::string_view>(*judgement.offset_source) : std::nullopt;
  auto changed = connection.execute_cached(
      "UPDATE sessions SET time_sync_fidelity = ?2, sync_offset_ms = ?3, sync_offset_source = ?4, "
      "sync_offset_confidence = ?5, sync_offset_evidence = ?6 "
      "WHERE id = ?1 AND deleted_at IS NULL AND sync_offset_source IS NOT 'manual'",
      {session_id, to_text(judgement.fidelity), judgement.sync_offset_ms, source, judgement.precision_s,
       std::string_view(evidence)});
  if (!changed) return std::unexpected(std::move(changed.error()));
  return *changed > 0;
}

namespace {

// Writes the judgement of each session at `indexes` of `group`; the number of rows written.
std::expected<std::uint64_t, LibraryError> write_judgements(db::Connection& connection,
                                                            std::span<const ClockRuleRow> group,
                                                            std::span<const std::size_t> indexes,
                                                            std::span<const AnchorJudgement> judgements,
                                                            const DateTime& now) {
  std::uint64_t written = 0;
  for (std::size_t k = 0; k < indexes.size(); ++k) {
    auto wrote = write_clock_rule_result(connection, group[indexes[k]].id, judgements[k], now);
    if (!wrote) return std::unexpected(std::move(wrote.error()));
    if (*wrote) ++written;
  }
  return written;
}

}  // namespace

std::expected<std::uint64_t, LibraryError> run_clock_rule_for_group(db::Connection& connection,
                                                                    std::span<const ClockRuleRow> group,
                                                                    std::span<const ClockSession> references,
                                                                    const DateTime& now) {
  std::vector<std::size_t> every(group.size());
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
  return write_judgements(connection, group, every, judge_session_anchors(sessions_of(group), references), now);
}

namespace {

// The groups the whole-library run judges: each logger's sessions, the loggers in the byte order
// of their device ids, then each session without a device id alone.
std::vector<std::vector<ClockRuleRow>> clock_rule_groups(std::vector<ClockRuleRow> rows) {
  std::map<std::string, std::vector<ClockRuleRow>> by_device;
  std::vector<std::vector<ClockRuleRow>> groups;
  std::vector<std::vector<ClockRuleRow>> alone;
  for (ClockRuleRow& row : rows) {
    if (row.device_id) {
      by_device[*row.device_id].push_back(std::move(row));
    } else {
      alone.push_back({std::move(row)});
    }
  }
  for (auto& [device, group] : by_device) groups.push_back(std::move(group));
  std::ranges::move(alone, std::back_inserter(groups));
  return groups;
}

}  // namespace

std::expected<std::uint64_t, LibraryError> run_clock_rule_over_library(db::Connection& connection,
                                                                       const DateTime& now) {
  auto rows = list_clock_rule_sessions(connection, ClockRuleScope::all);
  if (!rows) return std::unexpected(std::move(rows.error()));
  const std::vector<ClockSession> references = sessions_of(*rows);
  std::uint64_t written = 0;
  for (const std::vector<ClockRuleRow>& group : clock_rule_groups(std::move(*rows))) {
    auto count = run_clock_rule_for_group(connection, group, references, now);
    if (!count) return std::unexpected(std::move(count.error()));
    written += *count;
  }
  return written;
}

std::expected<std::uint64_t, LibraryError> apply_clock_rule_to_sessions(
    db::Connection& connection, std::optional<std::string_view> device_id, std::string_view session_id,
    const DateTime& now) {
  auto group = device_id ? list_clock_rule_sessions(connection, ClockRuleScope::device, *device_id)
                         : list_clock_rule_sessions(connection, ClockRuleScope::session, session_id);
  if (!group) return std::unexpected(std::move(group.error()));
  auto references = list_clock_rule_sessions(connection, ClockRuleScope::with_track);
  if (!references) return std::unexpected(std::move(references.error()));
  return run_clock_rule_for_group(connection, *group, sessions_of(*references), now);
}

namespace {

// The live sessions at the tracks of the sessions at `judged`, on the recording dates from their
// first to their last there: every reference their judgements read (the other recordings at the
// same track on the same day), and few others.
std::expected<std::vector<ClockSession>, LibraryError> references_for(db::Connection& connection,
                                                                      std::span<const ClockRuleRow> group,
                                                                      std::span<const std::size_t> judged) {
  std::map<std::string, std::pair<std::chrono::local_days, std::chrono::local_days>> dates_by_track;
  for (const std::size_t i : judged) {
    const ClockSession& session = group[i].session;
    if (!session.track_id || !session.device_clock) continue;
    const auto day = device_clock_date(*session.device_clock);
    auto [dates, added] = dates_by_track.try_emplace(to_string(*session.track_id), day, day);
    dates->second.first = std::min(dates->second.first, day);
    dates->second.second = std::max(dates->second.second, day);
  }
  std::vector<ClockSession> references;
  for (const auto& [track, dates] : dates_by_track) {
    auto texts = clock_rule_dates_between(connection, ClockRuleScope::track_days, track, dates.first, dates.second);
    if (!texts) return std::unexpected(std::move(texts.error()));
    auto rows = list_clock_rule_sessions(connection, ClockRuleScope::track_days, track, *texts);
    if (!rows) return std::unexpected(std::move(rows.error()));
    for (const ClockRuleRow& row : *rows) references.push_back(row.session);
  }
  return references;
}

// The logger's sessions whose judgement `added` can change, with every session those judgements
// read: the days within twice a neighbour day's reach of its date. Only `added` itself when it has
// no lateness to lend.
std::expected<std::vector<ClockRuleRow>, LibraryError> group_around(db::Connection& connection,
                                                                   std::string_view device_id,
                                                                   const ClockRuleRow& added) {
  if (!session_lateness_ms(added.session)) return std::vector<ClockRuleRow>{added};
  const auto day = device_clock_date(*added.session.device_clock);
  const std::chrono::days reach(2 * neighbour_day_reach());
  auto texts = clock_rule_dates_between(connection, ClockRuleScope::device_days, device_id, day - reach, day + reach);
  if (!texts) return std::unexpected(std::move(texts.error()));
  return list_clock_rule_sessions(connection, ClockRuleScope::device_days, device_id, *texts);
}

}  // namespace

std::expected<std::uint64_t, LibraryError> apply_clock_rule_after_import(
    db::Connection& connection, std::optional<std::string_view> device_id, std::string_view session_id,
    const DateTime& now) {
  auto found = list_clock_rule_sessions(connection, ClockRuleScope::session, session_id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->empty() || (device_id && found->front().device_id != *device_id)) {
    return apply_clock_rule_to_sessions(connection, device_id, session_id, now);
  }
  const ClockRuleRow& added = found->front();
  auto group = device_id ? group_around(connection, *device_id, added)
                         : std::expected<std::vector<ClockRuleRow>, LibraryError>(std::vector<ClockRuleRow>{added});
  if (!group) return std::unexpected(std::move(group.error()));
  // A date the index could not read (metadata that SQLite does not take for JSON) leaves the new
  // session out of its own days: judge the logger whole.
  if (std::none_of(group->begin(), group->end(), [&](const ClockRuleRow& row) { return row.id == added.id; })) {
    return apply_clock_rule_to_sessions(connection, device_id, session_id, now);
  }

  std::vector<std::size_t> judged;
  for (std::size_t i = 0; i < group->size(); ++i) {
    if (judgement_can_change_with((*group)[i].session, added.session)) judged.push_back(i);
  }
  auto references = references_for(connection, *group, judged);
  if (!references) return std::unexpected(std::move(references.error()));
  const auto judgements = judge_session_anchors_at(sessions_of(*group), *references, judged);
  return write_judgements(connection, *group, judged, judgements, now);
}

namespace {

// Whether the stored version of the whole-library run is this build's, or a later one.
std::expected<bool, LibraryError> clock_rule_is_current(db::Connection& connection) {
  auto stored = query_setting_value(connection, kClockRuleVersionKey);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return false;
  const auto version = parse_version_text<std::int64_t>(**stored);
  return version && *version > 1;
}

}  // namespace

std::expected<std::optional<std::uint64_t>, LibraryError> run_clock_rule(db::Connection& connection,
                                                                         const DateTime& now) {
  auto transaction = db::Savepoint::begin(connection, "clock_rule");
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  auto current = clock_rule_is_current(connection);
  if (!current) return std::unexpected(std::move(current.error()));
  if (*current) {
    if (auto undone = transaction->rollback(); !undone) return std::unexpected(std::move(undone.error()));
    return std::optional<std::uint64_t>();
  }
  auto written = run_clock_rule_over_library(connection, now);
  if (!written) return std::unexpected(std::move(written.error()));
  if (auto set = set_setting(connection, kClockRuleVersionKey, kCurrentVersionText); !set) {
    return std::unexpected(std::move(set.error()));
  }
  if (auto kept = transaction->release(); !kept) return std::unexpected(std::move(kept.error()));
  return std::optional<std::uint64_t>(*written);
}

namespace {

// The sessions one step of the run in steps writes under the library lock: a few milliseconds of
// writing, so that the reads the first screen makes wait little.
constexpr std::size_t kStepSessions = 250;

// Where the library's writes stand: the rows this connection has changed so far and the commits of
// other connections. Any write moves it.
using WriteMark = std::tuple<std::int64_t, std::int64_t>;

std::expected<WriteMark, LibraryError> write_mark(db::Connection& connection) {
  auto mark = query_one(connection, "SELECT total_changes(), data_version FROM pragma_data_version", {},
                        [](const db::Row& row) { return row.columns<std::int64_t, std::int64_t>(); });
  if (!mark) return std::unexpected(std::move(mark.error()));
  if (!*mark) return std::unexpected(LibraryError::schema("the library's write count could not be read"));
  return **mark;
}

// What the run in steps judges: every live session as one listing read them, and the write mark
// right after it.
struct RunListing {
  std::vector<ClockRuleRow> rows;
  WriteMark mark;
};

std::expected<RunListing, LibraryError> list_for_run(db::Connection& connection) {
  auto rows = list_clock_rule_sessions(connection, ClockRuleScope::all);
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto mark = write_mark(connection);
  if (!mark) return std::unexpected(std::move(mark.error()));
  return RunListing{std::move(*rows), *mark};
}

// One group judged, ready to be written.
struct JudgedGroup {
  std::string key;  // the logger's device id, or the id of a session without one
  std::vector<ClockRuleRow> rows;
  std::vector<AnchorJudgement> judgements;
};

// The groups of the listing not yet written (their keys in `written`), each judged against every
// listed session. Works without the library.
std::vector<JudgedGroup> judge_groups(const RunListing& listing, const std::set<std::string>& written) {
  const std::vector<ClockSession> references = sessions_of(listing.rows);
  std::vector<JudgedGroup> judged;
  for (std::vector<ClockRuleRow>& group : clock_rule_groups(listing.rows)) {
    const ClockRuleRow& first = group.front();
    std::string key = first.device_id ? "device " + *first.device_id : "session " + first.id;
    if (written.contains(key)) continue;
    std::vector<AnchorJudgement> judgements = judge_session_anchors(sessions_of(group), references);
    judged.push_back({std::move(key), std::move(group), std::move(judgements)});
  }
  return judged;
}

// Writes the groups in one transaction when nothing was written since `listing` was made (else
// none: they are judged again); moves the listing's mark past its own writes.
std::expected<std::optional<std::uint64_t>, LibraryError> write_step(db::Connection& connection,
                                                                     RunListing& listing,
                                                                     std::span<const JudgedGroup> groups,
                                                                     const DateTime& now) {
  auto mark = write_mark(connection);
  if (!mark) return std::unexpected(std::move(mark.error()));
  if (*mark != listing.mark) return std::optional<std::uint64_t>();
  auto transaction = db::Savepoint::begin(connection, "clock_rule_step");
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  std::uint64_t written = 0;
  for (const JudgedGroup& group : groups) {
    std::vector<std::size_t> every(group.rows.size());
    for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
    auto count = write_judgements(connection, group.rows, every, group.judgements, now);
    if (!count) return std::unexpected(std::move(count.error()));
    written += *count;
  }
  if (auto kept = transaction->release(); !kept) return std::unexpected(std::move(kept.error()));
  auto after = write_mark(connection);
  if (!after) return std::unexpected(std::move(after.error()));
  listing.mark = *after;
  return std::optional<std::uint64_t>(written);
}

// The end of the groups of the step that begins at `first`: at least one group, then as many as
// stay within kStepSessions.
std::size_t step_end(std::span<const JudgedGroup> judged, std::size_t first) {
  std::size_t end = first;
  std::size_t sessions = 0;
  while (end < judged.size() && (end == first || sessions + judged[end].rows.size() <= kStepSessions)) {
    sessions += judged[end].rows.size();
    ++end;
  }
  return end;
}

}  // namespace

std::expected<std::optional<ClockRuleSteps>, LibraryError> run_clock_rule_in_steps(
    const LibraryConnection& library, const DateTime& now, const std::function<bool()>& go_on) {
  using Listed = std::expected<std::optional<RunListing>, LibraryError>;
  auto first = library.with([](db::Connection& connection) -> Listed {
    auto current = clock_rule_is_current(connection);
    if (!current) return std::unexpected(std::move(current.error()));
    if (*current) return std::nullopt;
    return list_for_run(connection);
  });
  if (!first) return std::unexpected(std::move(first.error()));
  if (!*first) return std::nullopt;
  RunListing listing = std::move(**first);
  std::set<std::string> written_groups;
  std::vector<JudgedGroup> judged = judge_groups(listing, written_groups);
  ClockRuleSteps run;
  for (std::size_t next = 0; next < judged.size();) {
    if (go_on && !go_on()) return run;
    const std::size_t end = step_end(judged, next);
    const std::span<const JudgedGroup> step(judged.data() + next, end - next);
    auto written =
        library.with([&](db::Connection& connection) { return write_step(connection, listing, step, now); });
    if (!written) return std::unexpected(std::move(written.error()));
    if (!*written) {
      // Something was written since the listing: what is left is judged again as the library is now.
      auto relisted = library.with(list_for_run);
      if (!relisted) return std::unexpected(std::move(relisted.error()));
      listing = std::move(*relisted);
      judged = judge_groups(listing, written_groups);
      next = 0;
      continue;
    }
    run.written += **written;
    ++run.steps;
    for (const JudgedGroup& group : step) written_groups.insert(group.key);
    next = end;
  }
  // The run's end is recorded only now that every group is written.
  auto recorded = library.with([](db::Connection& connection) {
    return set_setting(connection, kClockRuleVersionKey, kCurrentVersionText);
  });
  if (!recorded) return std::unexpected(std::move(recorded.error()));
  run.finished = true;
  return run;
}

namespace {

// A live session whose start time is not known to the second, with the sentence that says why.
struct UncertainStart {
  std::string id;
  std::string reason;
};

std::expected<UncertainStart, db::Error> read_uncertain_start(const db::Row& row) {
  using Text = std::optional<std::string>;
  auto columns =
      row.columns<std::string, Text, Text, std::optional<std::int64_t>, Text, std::optional<double>, Text>();
  if (!columns) return std::unexpected(std::move(columns.error()));
  auto& [id, provenance, fidelity, offset, source, confidence, evidence] = *columns;
  SessionTimeAnchor anchor{offset, confidence, std::move(provenance), std::move(fidelity), std::move(source),
                           {}};
  if (evidence) {
    if (auto parsed = json::parse_json_value(*evidence)) anchor.sync_offset_evidence = std::move(*parsed);
  }
  return UncertainStart{std::move(id), describe_session_time_anchor(anchor)};
}

std::expected<std::vector<UncertainStart>, LibraryError> list_uncertain_starts(db::Connection& connection) {
  auto statement = connection.prepare_cached(
      "SELECT id, time_base_provenance, time_sync_fidelity, sync_offset_ms, sync_offset_source, "
      "sync_offset_confidence, sync_offset_evidence FROM sessions WHERE deleted_at IS NULL "
      "AND NOT (COALESCE(time_sync_fidelity, '') = 'gps' "
      "OR (time_sync_fidelity = 'suspect' AND sync_offset_ms IS NOT NULL)) ORDER BY id");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto rows = (*statement)->query({}, read_uncertain_start);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return std::move(*rows);
}

// One line for all the sessions whose start time is not known to the second, so that a library of
// many such sessions does not fill the log at every start: their count, the first one's id and
// reason, and the next few as "id (reason)".
constexpr std::size_t kUncertainStartsNamed = 5;

void log_uncertain_starts(const std::vector<UncertainStart>& uncertain) {
  if (uncertain.empty()) return;
  std::string more;
  for (std::size_t i = 1; i < std::min(uncertain.size(), kUncertainStartsNamed); ++i) {
    if (!more.empty()) more += "; ";
    more += uncertain[i].id + " (" + uncertain[i].reason + ")";
  }
  log::info(kStartLogTarget, "start time of sessions not known to the second",
            {{"count", uncertain.size()}, {"session_id", uncertain[0].id}, {"clock_reason", uncertain[0].reason},
             {"more", more}});
}

}  // namespace

void run_clock_rule_at_start(const LibraryConnection& library) {
  if (library.is_poisoned()) {
    log::warn(kStartLogTarget, "the library lock is poisoned, the clock rule did not run at start");
    return;
  }
  auto run = run_clock_rule_in_steps(library);
  if (!run) {
    log::warn(kStartLogTarget, "could not run the clock rule at start", {{"error", run.error().to_string()}});
    return;
  }
  if (*run) {
    log::info(kStartLogTarget, "clock rule run over the library at start",
              {{"written", (*run)->written}, {"steps", static_cast<std::uint64_t>((*run)->steps)}});
  }
  auto uncertain = library.with(list_uncertain_starts);
  if (!uncertain) {
    log::warn(kStartLogTarget, "could not list the sessions without a known start time",
              {{"error", uncertain.error().to_string()}});
    return;
  }
  log_uncertain_starts(*uncertain);
}

}  // namespace corvale_core::library
