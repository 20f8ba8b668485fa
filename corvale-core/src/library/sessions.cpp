#include "library/sessions.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "library/columns.hpp"
#include "library/queries.hpp"
#include "library/read.hpp"
#include "scope.hpp"

namespace corvale_core::library {

namespace {

// The columns of an entry, of the live sessions.
#define CORVALE_SESSION_ENTRY_SELECT                                                                            \
  "SELECT s.id, s.name, s.session_date, s.created_at, s.track_name, t.name, s.track_id, s.pilot, s.device_id, "  \
  "s.driver_id, s.sync_state, s.cloud_id, s.file_type, s.weather, s.kart_profile_id, s.session_type, "           \
  "s.import_status, s.import_error, s.archived_at IS NOT NULL, s.metadata, s.class, t.short_name, t.city, s.label " \
  "FROM sessions s LEFT JOIN tracks t ON t.id = s.track_id WHERE s.deleted_at IS NULL "
// Newest first (by date, then by creation time); equal ones in the order they were stored. The "+"
// keeps the date index out: one pass over the table and a sort beats a seek per row.
constexpr std::string_view kSessionsSql =
    CORVALE_SESSION_ENTRY_SELECT "ORDER BY +s.session_date DESC, s.created_at DESC, s.rowid";
// The same row of one session.
constexpr std::string_view kSessionEntrySql = CORVALE_SESSION_ENTRY_SELECT "AND s.id = ?1";
#undef CORVALE_SESSION_ENTRY_SELECT

// Only the columns that filter and order a listing, in no order; the metadata only when ?1 is true.
constexpr std::string_view kSessionKeysSql =
    "SELECT s.id, s.session_date, s.created_at, s.track_name, t.name, s.track_id, s.pilot, s.device_id, s.driver_id, "
    "s.cloud_id, s.weather, s.kart_profile_id, s.session_type, s.archived_at IS NOT NULL, "
    "CASE WHEN ?1 THEN s.metadata END, s.class, t.short_name "
    "FROM sessions s LEFT JOIN tracks t ON t.id = s.track_id WHERE s.deleted_at IS NULL";

// The lap count and the lowest time of a lap flagged best, per session.
constexpr std::string_view kLapCountsSql =
    "SELECT session_id, COUNT(*), MIN(CASE WHEN is_best_lap = 1 THEN lap_time_ms END) FROM laps GROUP BY session_id";

// The order that names a session's best lap as its page does (find_best_lap): the first racing lap
// flagged best, else the racing lap with the smallest positive time that the recording does not cut
// short, the lower lap number on equal times. Whether the lap is otherwise valid does not enter: the
// page says that of the lap beside its time.
#define CORVALE_BEST_LAP_WHERE \
  "lap_type = 'racing' AND (is_best_lap <> 0 OR (lap_time_ms > 0 AND invalid_reason IS NOT 'partial_lap'))"
#define CORVALE_BEST_LAP_ORDER \
  "is_best_lap <> 0 DESC, CASE WHEN is_best_lap <> 0 THEN lap_number END, lap_time_ms ASC, lap_number ASC"

// The best racing lap per session.
constexpr std::string_view kBestRacingLapsSql =
    "SELECT session_id, id, lap_time_ms FROM (SELECT session_id, id, lap_time_ms, ROW_NUMBER() OVER (PARTITION BY "
    "session_id ORDER BY " CORVALE_BEST_LAP_ORDER ") AS place FROM laps WHERE " CORVALE_BEST_LAP_WHERE ") WHERE place = 1";

// The same two figures of one session.
constexpr std::string_view kSessionLapCountSql =
    "SELECT COUNT(*), MIN(CASE WHEN is_best_lap = 1 THEN lap_time_ms END) FROM laps WHERE session_id = ?1";
constexpr std::string_view kSessionBestRacingLapSql =
    "SELECT id, lap_time_ms FROM laps WHERE session_id = ?1 AND " CORVALE_BEST_LAP_WHERE " ORDER BY " CORVALE_BEST_LAP_ORDER
    " LIMIT 1";
#undef CORVALE_BEST_LAP_WHERE
#undef CORVALE_BEST_LAP_ORDER

// The account of a settings value, when both of its members are texts.
constexpr std::string_view kScopeSettingSql =
    "SELECT CASE WHEN json_type(value, '$.base_url') = 'text' THEN json_extract(value, '$.base_url') END, "
    "CASE WHEN json_type(value, '$.account_user_id') = 'text' THEN json_extract(value, '$.account_user_id') END "
    "FROM settings WHERE key = ?1";

constexpr std::string_view kSessionCountSql = "SELECT COUNT(*) FROM sessions WHERE deleted_at IS NULL";

std::expected<void, db::Error> read_entry(const db::Row& row, SessionListEntry& e) {
  return read_fields(row, e.id, e.name, e.session_date, e.created_at, e.track_name, e.track_library_name, e.track_id,
                     e.pilot, e.device_id, e.driver_id, e.sync_state, e.cloud_id, e.file_type, e.weather,
                     e.kart_profile_id, e.session_type, e.import_status, e.import_error, e.archived, e.metadata,
                     e.kart_class, e.track_short_name, e.track_city, e.label);
}

std::expected<void, db::Error> read_entry_keys(const db::Row& row, SessionListEntry& e) {
  return read_fields(row, e.id, e.session_date, e.created_at, e.track_name, e.track_library_name, e.track_id, e.pilot,
                     e.device_id, e.driver_id, e.cloud_id, e.weather, e.kart_profile_id, e.session_type, e.archived,
                     e.metadata, e.kart_class, e.track_short_name);
}

// Every row of a query over the live sessions, read by `read`. The entries are wide: the list is
// sized by a count first and each row is read in place, never moved.
template <typename Read>
std::expected<std::vector<SessionListEntry>, LibraryError> read_entries(db::Connection& connection,
                                                                        std::string_view sql,
                                                                        std::initializer_list<db::Param> params,
                                                                        Read read) {
  auto count = query_one(connection, kSessionCountSql, {}, [](const db::Row& row) { return row.int64(0); });
  if (!count) return std::unexpected(std::move(count.error()));
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind(params); !bound) return std::unexpected(std::move(bound.error()));
  std::vector<SessionListEntry> entries;
  entries.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count->value_or(0), 0)));
  for (;;) {
    auto stepped = statement->step();
    if (!stepped) return std::unexpected(std::move(stepped.error()));
    if (!*stepped) return entries;
    if (auto done = read(statement->row(), entries.emplace_back()); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Lap figures

struct LapFigures {
  std::int64_t count = 0;
  std::optional<std::int64_t> best_flagged_ms;
  std::optional<BestRacingLap> best_racing;
};

// The lap figures of every session that has laps, by session id.
std::expected<std::unordered_map<std::string, LapFigures>, LibraryError> read_lap_figures(db::Connection& connection,
                                                                                       std::size_t sessions) {
  std::unordered_map<std::string, LapFigures> figures;
  figures.reserve(sessions);
  auto counts = query_all(connection, kLapCountsSql, {}, [](const db::Row& row) {
    return row.columns<std::string, std::int64_t, std::optional<std::int64_t>>();
  });
  if (!counts) return std::unexpected(std::move(counts.error()));
  for (auto& [session_id, count, flagged] : *counts) figures[std::move(session_id)] = {count, flagged, {}};
  auto best = query_all(connection, kBestRacingLapsSql, {}, [](const db::Row& row) {
    return row.columns<std::string, std::string, std::int64_t>();
  });
  if (!best) return std::unexpected(std::move(best.error()));
  for (auto& [session_id, lap_id, time_ms] : *best) {
    figures[std::move(session_id)].best_racing = BestRacingLap{std::move(lap_id), time_ms};
  }
  return figures;
}

// The lap figures of one session.
std::expected<LapFigures, LibraryError> read_session_lap_figures(db::Connection& connection,
                                                                std::string_view session_id) {
  auto counts = query_one(connection, kSessionLapCountSql, {session_id}, [](const db::Row& row) {
    return row.columns<std::int64_t, std::optional<std::int64_t>>();
  });
  if (!counts) return std::unexpected(std::move(counts.error()));
  LapFigures figures;
  if (*counts) std::tie(figures.count, figures.best_flagged_ms) = std::move(**counts);
  auto best = read_best_racing_lap(connection, session_id);
  if (!best) return std::unexpected(std::move(best.error()));
  figures.best_racing = std::move(*best);
  return figures;
}

void set_lap_figures(SessionListEntry& e, LapFigures figures) {
  e.lap_count = figures.count;
  e.best_lap_ms = figures.best_flagged_ms;
  e.best_racing_lap = std::move(figures.best_racing);
}

// ---------------------------------------------------------------------------------------------
// Person choice

struct PersonRow {
  std::string base_url;
  std::string account_user_id;
  std::optional<std::string> name;
  std::optional<std::string> short_name;
  std::int64_t deleted = 0;
};

using ScopeKey = std::pair<std::string, std::string>;

// The ids that `of` gives the entries, each once.
template <typename Of>
std::set<std::string_view> named_ids(std::span<const SessionListEntry> entries, Of of) {
  std::set<std::string_view> ids;
  for (const SessionListEntry& e : entries) {
    if (const std::optional<std::string>& id = of(e)) ids.insert(*id);
  }
  return ids;
}

// A read names the people of at most this many ids one id at a time; beyond it (a whole library of
// sessions, each of its own driver) one pass over the table is the quicker read.
constexpr std::size_t kIdsReadOneAtATime = 1'000;

// Gives `keep` each row that `read` makes of the rows of `ids`: each id's read with `by_id` (which
// takes it as ?1), or, for more ids than are read one at a time, every row as `whole` reads them.
template <typename Read, typename Keep>
std::expected<void, LibraryError> read_rows_of_ids(db::Connection& connection, std::string_view whole,
                                                   std::string_view by_id, const std::set<std::string_view>& ids,
                                                   Read read, Keep keep) {
  const bool all = ids.size() > kIdsReadOneAtATime;
  auto statement = connection.prepare_cached(all ? whole : by_id);
  if (!statement) return std::unexpected(LibraryError(std::move(statement.error())));
  const auto keep_rows = [&](auto rows) -> std::expected<void, LibraryError> {
    if (!rows) return std::unexpected(LibraryError(std::move(rows.error())));
    for (auto& row : *rows) keep(std::move(row));
    return {};
  };
  if (all) return keep_rows((*statement)->query({}, read));
  for (const std::string_view id : ids) {
    if (auto kept = keep_rows((*statement)->query({id}, read)); !kept) return kept;
  }
  return {};
}

// The rows of each person id, by base_url, then account_user_id.
class PersonRows {
 public:
  // The rows of `ids`: each read by its id with `by_id` for a page of sessions, which names a few of
  // a team's many drivers; else every row, as `whole` reads them.
  static std::expected<PersonRows, LibraryError> read(db::Connection& connection, std::string_view whole,
                                                      std::string_view by_id, const std::set<std::string_view>& ids) {
    PersonRows people;
    const auto read_row = [](const db::Row& row) -> std::expected<std::pair<std::string, PersonRow>, db::Error> {
      std::pair<std::string, PersonRow> out;
      auto read = read_fields(row, out.first, out.second.base_url, out.second.account_user_id, out.second.name,
                              out.second.short_name, out.second.deleted);
      if (!read) return std::unexpected(std::move(read.error()));
      return out;
    };
    auto read = read_rows_of_ids(connection, whole, by_id, ids, read_row, [&](std::pair<std::string, PersonRow> row) {
      people.by_id_[std::move(row.first)].push_back(std::move(row.second));
    });
    if (!read) return std::unexpected(std::move(read.error()));
    for (auto& [_, group] : people.by_id_) {
      std::ranges::sort(group, {}, [](const PersonRow& r) { return std::tie(r.base_url, r.account_user_id); });
    }
    return people;
  }

  // The chosen row of the id: in one of the session's accounts, else the current, else the last
  // account, else the first row.
  const PersonRow* choose(const std::optional<std::string>& id, const std::vector<ScopeKey>* session_scopes,
                          const std::optional<ScopeKey>& current, const std::optional<ScopeKey>& last) const {
    if (!id) return nullptr;
    const auto found = by_id_.find(*id);
    if (found == by_id_.end()) return nullptr;
    const std::vector<PersonRow>& group = found->second;
    const auto in = [&](const ScopeKey& scope) -> const PersonRow* {
      for (const PersonRow& row : group) {
        if (row.base_url == scope.first && row.account_user_id == scope.second) return &row;
      }
      return nullptr;
    };
    if (session_scopes) {
      for (const PersonRow& row : group) {
        if (std::ranges::find(*session_scopes, ScopeKey{row.base_url, row.account_user_id}) != session_scopes->end()) {
          return &row;
        }
      }
    }
    if (current) {
      if (const PersonRow* row = in(*current)) return row;
    }
    if (last) {
      if (const PersonRow* row = in(*last)) return row;
    }
    return &group.front();
  }

 private:
  std::unordered_map<std::string, std::vector<PersonRow>> by_id_;
};

std::expected<std::optional<ScopeKey>, LibraryError> read_scope_key(db::Connection& connection, std::string_view key) {
  auto row = query_one(connection, kScopeSettingSql, {key}, [](const db::Row& r) {
    return r.columns<std::optional<std::string>, std::optional<std::string>>();
  });
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::nullopt;
  auto& [base_url, account] = **row;
  if (!base_url || !account) return std::nullopt;
  return ScopeKey{std::move(*base_url), std::move(*account)};
}

// The accounts that hold the synced record of each of the cloud sessions `cloud_ids`.
std::expected<std::unordered_map<std::string, std::vector<ScopeKey>>, LibraryError> read_session_record_scopes(
    db::Connection& connection, const std::set<std::string_view>& cloud_ids) {
  std::unordered_map<std::string, std::vector<ScopeKey>> scopes;
  auto read = read_rows_of_ids(
      connection, "SELECT record_id, base_url, account_user_id FROM sync_records WHERE record_type = 'session'",
      "SELECT record_id, base_url, account_user_id FROM sync_records WHERE record_type = 'session' AND record_id = ?1",
      cloud_ids, [](const db::Row& r) { return r.columns<std::string, std::string, std::string>(); },
      [&](std::tuple<std::string, std::string, std::string> row) {
        auto& [record, base_url, account] = row;
        scopes[std::move(record)].emplace_back(std::move(base_url), std::move(account));
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return scopes;
}

// What the entries need to name their people.
struct PeopleOfSessions {
  PersonRows drivers;
  PersonRows kart_profiles;
  std::unordered_map<std::string, std::vector<ScopeKey>> record_scopes;
  std::optional<ScopeKey> current;
  std::optional<ScopeKey> last;

  void name(SessionListEntry& e) const {
    const std::vector<ScopeKey>* scopes = nullptr;
    if (e.cloud_id) {
      if (auto found = record_scopes.find(*e.cloud_id); found != record_scopes.end()) scopes = &found->second;
    }
    if (const PersonRow* driver = drivers.choose(e.driver_id, scopes, current, last)) {
      e.driver_name = driver->name;
      e.driver_short_name = driver->short_name;
    }
    if (const PersonRow* kart = kart_profiles.choose(e.kart_profile_id, scopes, current, last)) {
      if (kart->deleted == 0) e.kart_profile_name = kart->name;
      if (kart->deleted == 1) e.kart_profile_id.reset();
    }
  }
};

// The people the entries name, and the accounts of their sessions' records.
std::expected<PeopleOfSessions, LibraryError> read_people_of_sessions(db::Connection& connection,
                                                                      std::span<const SessionListEntry> entries) {
  auto drivers = PersonRows::read(connection, "SELECT id, base_url, account_user_id, name, short_name, 0 FROM drivers",
                                  "SELECT id, base_url, account_user_id, name, short_name, 0 FROM drivers WHERE id = ?1",
                                  named_ids(entries, [](const SessionListEntry& e) -> auto& { return e.driver_id; }));
  if (!drivers) return std::unexpected(std::move(drivers.error()));
  auto karts = PersonRows::read(connection, "SELECT id, base_url, account_user_id, name, NULL, deleted FROM kart_profiles",
                                "SELECT id, base_url, account_user_id, name, NULL, deleted FROM kart_profiles WHERE id = ?1",
                                named_ids(entries, [](const SessionListEntry& e) -> auto& { return e.kart_profile_id; }));
  if (!karts) return std::unexpected(std::move(karts.error()));
  auto scopes = read_session_record_scopes(
      connection, named_ids(entries, [](const SessionListEntry& e) -> auto& { return e.cloud_id; }));
  if (!scopes) return std::unexpected(std::move(scopes.error()));
  auto current = read_scope_key(connection, "sync_scope");
  if (!current) return std::unexpected(std::move(current.error()));
  auto last = read_scope_key(connection, "sync_last_scope");
  if (!last) return std::unexpected(std::move(last.error()));
  return PeopleOfSessions{std::move(*drivers), std::move(*karts), std::move(*scopes), std::move(*current),
                          std::move(*last)};
}

}  // namespace

std::expected<std::vector<SessionListEntry>, LibraryError> query_session_keys(db::Connection& connection,
                                                                              bool with_metadata) {
  auto entries = read_entries(connection, kSessionKeysSql, {with_metadata}, read_entry_keys);
  if (!entries) return std::unexpected(std::move(entries.error()));
  if (auto named = name_entry_people(connection, *entries); !named) return std::unexpected(std::move(named.error()));
  return std::move(*entries);
}

std::expected<std::vector<SessionListEntry>, LibraryError> query_session_entries_of(
    db::Connection& connection, std::span<const std::string_view> ids) {
  auto statement = connection.prepare(kSessionEntrySql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  std::vector<SessionListEntry> entries;
  entries.reserve(ids.size());
  for (const std::string_view id : ids) {
    if (auto bound = statement->bind({id}); !bound) return std::unexpected(std::move(bound.error()));
    auto stepped = statement->step();
    if (!stepped) return std::unexpected(std::move(stepped.error()));
    if (!*stepped) continue;
    if (auto read = read_entry(statement->row(), entries.emplace_back()); !read) {
      return std::unexpected(std::move(read.error()));
    }
  }
  if (auto named = name_entry_people(connection, entries); !named) return std::unexpected(std::move(named.error()));
  return entries;
}

std::expected<std::optional<BestRacingLap>, LibraryError> read_best_racing_lap(db::Connection& connection,
                                                                              std::string_view session_id) {
  auto best = query_one(connection, kSessionBestRacingLapSql, {session_id}, [](const db::Row& row) {
    return row.columns<std::string, std::int64_t>();
  });
  if (!best) return std::unexpected(std::move(best.error()));
  if (!*best) return std::nullopt;
  return BestRacingLap{std::move(std::get<0>(**best)), std::get<1>(**best)};
}

std::expected<void, LibraryError> name_entry_people(db::Connection& connection, std::span<SessionListEntry> entries) {
  auto people = read_people_of_sessions(connection, entries);
  if (!people) return std::unexpected(std::move(people.error()));
  for (SessionListEntry& e : entries) people->name(e);
  return {};
}

std::expected<void, LibraryError> add_entry_lap_figures(db::Connection& connection, SessionListEntry& entry) {
  auto figures = read_session_lap_figures(connection, entry.id);
  if (!figures) return std::unexpected(std::move(figures.error()));
  set_lap_figures(entry, std::move(*figures));
  return {};
}

std::expected<std::vector<SessionListEntry>, LibraryError> query_session_list(db::Connection& connection) {
  auto entries = read_entries(connection, kSessionsSql, {}, read_entry);
  if (!entries) return std::unexpected(std::move(entries.error()));
  if (auto named = name_entry_people(connection, *entries); !named) return std::unexpected(std::move(named.error()));
  auto figures = read_lap_figures(connection, entries->size());
  if (!figures) return std::unexpected(std::move(figures.error()));
  for (SessionListEntry& e : *entries) {
    if (auto found = figures->find(e.id); found != figures->end()) set_lap_figures(e, std::move(found->second));
  }
  return std::move(*entries);
}

}  // namespace corvale_core::library
