#include "library/dashboard.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <map>
#include <set>
#include <span>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "library/comparison.hpp"
#include "library/kept_values.hpp"
#include "library/migrations.hpp"
#include "library/people.hpp"
#include "library/queries.hpp"
#include "library/read.hpp"
#include "library/session_list.hpp"
#include "library/telemetry.hpp"

namespace corvale_core::library {

std::vector<Uuid> ids_that_parse_as_uuid(std::vector<std::string> texts) {
  std::vector<Uuid> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) {
    if (auto uuid = parse_uuid(text)) out.push_back(*uuid);
  }
  return out;
}

namespace {

// One session as the dashboard reads it, with its rowid (the last tie of its orders).
// A session whose date is not the file's own (the import marks it in the metadata with
// "date_unknown") and that has no GPS start: it has no start of its own. Unqualified, for the
// statements on the sessions alone. The metadata is parsed only where its text holds the mark's
// name or a backslash (a name written with escapes has one): most of it holds neither.
#define CORVALE_NO_START_OF_ITS_OWN(s)                                                                 \
  "(" s "gps_start_utc IS NULL AND CASE WHEN (instr(" s "metadata, 'date_unknown') > 0 OR instr(" s \
  "metadata, '\\') > 0) AND json_valid(" s "metadata) THEN json_extract(" s                           \
  "metadata, '$.date_unknown') IS 1 ELSE 0 END)"
constexpr std::string_view kDateNotTheFilesSql = CORVALE_NO_START_OF_ITS_OWN("");

// How the session list shows a session's start, from its metadata: the time of day the file gives
// as JSON (read_outing keeps it where it is a text), and 1 where its day is the import's
// ("date_unknown" true).
#define CORVALE_OUTING_COLUMNS(s)                                                                        \
  "CASE WHEN json_valid(" s "metadata) THEN " s "metadata -> '$.time' END, "                             \
  "CASE WHEN (instr(" s "metadata, 'date_unknown') > 0 OR "                                               \
  "instr(" s "metadata, '\\') > 0) AND json_valid(" s "metadata) THEN json_type(" s                     \
  "metadata, '$.date_unknown') IS 'true' ELSE 0 END"
constexpr std::string_view kOutingSql = CORVALE_OUTING_COLUMNS("");

constexpr std::string_view kDashboardSessionSql =
    "SELECT s.id, s.name, s.session_date, s.created_at, s.gps_start_utc, s.sync_offset_ms,\n"
    "                s.pilot, s.import_status, s.original_filename, s.session_type,\n"
    "                COALESCE(t.name, s.track_name), s.label, s.driver_id, s.cloud_id, s.rowid,\n"
    "                " CORVALE_NO_START_OF_ITS_OWN("s.") ", " CORVALE_OUTING_COLUMNS("s.") "\n"
    "         FROM sessions s LEFT JOIN tracks t ON t.id = s.track_id\n";
#undef CORVALE_NO_START_OF_ITS_OWN
#undef CORVALE_OUTING_COLUMNS

// The live sessions in the order they were stored, newest first.
constexpr std::string_view kNewestFirstSql = " WHERE s.deleted_at IS NULL ORDER BY s.created_at DESC, s.rowid DESC";

// The newest ?1 live sessions, in that order: the sessions stored from the ?1-th newest one's
// storing time on are found through the index of storing times (the trash's own index left out),
// and only those are sorted, not every session.
constexpr std::string_view kNewestFewSql =
    " WHERE +s.deleted_at IS NULL AND s.created_at >= COALESCE((SELECT created_at FROM sessions WHERE +deleted_at IS "
    "NULL ORDER BY created_at DESC LIMIT 1 OFFSET ?1 - 1), '') ORDER BY s.created_at DESC, s.rowid DESC LIMIT ?1";

// A session joins at most one track row (ids are unique), so counting its id needs no DISTINCT.
constexpr std::string_view kTrackTilesSql =
    "SELECT t.id, t.name, t.lat, t.lon, COUNT(s.id), MAX(s.session_date)\n"
    "         FROM tracks t\n"
    "         INNER JOIN sessions s ON s.track_id = t.id\n"
    "           AND s.deleted_at IS NULL AND s.archived_at IS NULL\n"
    "         GROUP BY t.id\n"
    "         ORDER BY MAX(s.session_date) DESC, t.name, t.id\n"
    "         LIMIT ?1";

// The same tiles through the index of sessions by track, trash and archive state and day: each
// track's latest day is one seek (a session always has a day, so a track has one exactly when it
// has sessions shown), and only the tracks chosen have their sessions counted.
constexpr std::string_view kIndexedTrackTilesSql =
    "WITH shown AS MATERIALIZED (\n"
    "           SELECT t.id, t.name, t.lat, t.lon,\n"
    "             (SELECT MAX(s.session_date) FROM sessions s WHERE s.track_id = t.id AND s.deleted_at IS NULL\n"
    "                AND s.archived_at IS NULL) AS latest\n"
    "           FROM tracks t WHERE latest IS NOT NULL\n"
    "           ORDER BY latest DESC, t.name, t.id\n"
    "           LIMIT ?1)\n"
    "         SELECT id, name, lat, lon,\n"
    "           (SELECT COUNT(*) FROM sessions s WHERE s.track_id = shown.id AND s.deleted_at IS NULL\n"
    "              AND s.archived_at IS NULL),\n"
    "           latest\n"
    "         FROM shown ORDER BY latest DESC, name, id";

constexpr std::array<std::string_view, 6> kAccelerationChannels = {"gps_latacc", "gps_lonacc", "latacc",
                                                                    "lonacc",     "lat_g",      "lon_g"};

// One session as the dashboard reads it.
struct DashboardSessionRow {
  std::string id;
  std::string name;
  std::string session_date;
  std::string created_at;
  std::optional<std::string> gps_start_utc;
  std::optional<std::int64_t> sync_offset_ms;
  std::optional<std::string> pilot;  // none when blank
  std::string import_status;
  std::optional<std::string> original_filename;
  std::optional<std::string> session_type;
  std::string track_name;
  std::optional<std::string> label;
  std::optional<std::string> driver_id;
  std::optional<std::string> cloud_id;
  std::int64_t rowid = 0;
  bool date_unknown = false;  // the date is the day of the import, and there is no GPS start
  RosterOuting outing;
};

// The outing columns (kOutingSql) of a row from column `first` on, with the session's day.
std::expected<RosterOuting, db::Error> read_outing(const db::Row& row, int first, std::string_view session_date) {
  RosterOuting outing{.session_date = std::string(session_date.substr(0, 10))};
  ColumnFields take;
  std::optional<std::string> time;
  take(row.opt_text(first), time);
  if (time && time->starts_with('"')) {
    if (auto value = json::parse_json_value(*time); value && value->is_string()) outing.session_time = *value->as_string();
  }
  std::int64_t date_unknown = 0;
  take(row.int64(first + 1), date_unknown);
  if (take.failed()) return std::unexpected(std::move(*take.error()));
  outing.date_unknown = date_unknown != 0;
  return outing;
}

// What both readers of session rows take last: the mark of a date that is the import's at column
// `column`, the outing after it (kOutingSql), and a blank pilot text as none.
std::expected<DashboardSessionRow, db::Error> finish_session_row(const db::Row& row, ColumnFields& take, int column,
                                                                 DashboardSessionRow r) {
  std::int64_t date_unknown = 0;
  take(row.int64(column), date_unknown);
  r.date_unknown = date_unknown != 0;
  if (take.failed()) return std::unexpected(std::move(*take.error()));
  auto outing = read_outing(row, column + 1, r.session_date);
  if (!outing) return std::unexpected(std::move(outing.error()));
  r.outing = std::move(*outing);
  if (r.pilot && trim_white_space(*r.pilot).empty()) r.pilot.reset();
  return r;
}

std::expected<DashboardSessionRow, db::Error> read_dashboard_session_row(const db::Row& row) {
  DashboardSessionRow r;
  ColumnFields take;
  take(row.text(0), r.id);
  take(row.text(1), r.name);
  take(row.text(2), r.session_date);
  take(row.text(3), r.created_at);
  take(row.opt_text(4), r.gps_start_utc);
  take(row.opt_int64(5), r.sync_offset_ms);
  take(row.opt_text(6), r.pilot);
  take(row.text(7), r.import_status);
  take(row.opt_text(8), r.original_filename);
  take(row.opt_text(9), r.session_type);
  take(row.text(10), r.track_name);
  take(row.opt_text(11), r.label);
  take(row.opt_text(12), r.driver_id);
  take(row.opt_text(13), r.cloud_id);
  take(row.int64(14), r.rowid);
  return finish_session_row(row, take, 15, std::move(r));
}

std::expected<TrackTile, db::Error> read_track_tile_row(const db::Row& row) {
  TrackTile tile;
  ColumnFields take;
  take(row.text(0), tile.id);
  take(row.text(1), tile.name);
  take(row.real(2), tile.lat);
  take(row.real(3), tile.lon);
  take(row.int64(4), tile.session_count);
  take(row.opt_text(5), tile.last_visited);
  if (take.failed()) return std::unexpected(std::move(*take.error()));
  return tile;
}

std::optional<DateTime> started_at(const DashboardSessionRow& row) {
  return session_started_at(row.gps_start_utc, row.sync_offset_ms, row.session_date, row.date_unknown);
}

// Whether start `a` comes before start `b`: later instants first, none last; 0 when equal.
std::strong_ordering later_first(const std::optional<DateTime>& a, const std::optional<DateTime>& b) {
  if (a && b) return compare_instants(*b, *a);
  return static_cast<bool>(b) <=> static_cast<bool>(a);
}

// The pilot text's tally key: the text trimmed and lower-cased; none for a blank text.
std::optional<std::string> pilot_key(std::string_view pilot) {
  const std::string_view name = trim_white_space(pilot);
  if (name.empty()) return std::nullopt;
  return to_lower(name);
}

// The session of a start, by its id text; none for a text that is no UUID.
std::optional<Uuid> session_of(std::string_view session_id) {
  auto id = parse_uuid(session_id);
  return id ? std::optional<Uuid>(*id) : std::nullopt;
}

void take_later_start(PilotTally& tally, const std::optional<DateTime>& start, const DashboardSessionRow& row) {
  if (start && (!tally.latest || compare_instants(*start, *tally.latest) > 0)) {
    tally.latest = start;
    tally.latest_session = session_of(row.id);
    tally.latest_outing = row.outing;
  }
}

// Where an entry stands in the roster: later instants first; entries without one last; the key
// (bytes) on a tie. Keys are unique, so the order is total.
struct RosterPlace {
  std::optional<DateTime> latest;
  std::string key;
};

bool comes_before(const RosterPlace& a, const RosterPlace& b) {
  if (const auto order = later_first(a.latest, b.latest); order != 0) return order < 0;
  return a.key < b.key;
}

// An entry's place: its latest start, shown or not, and its key, which is its name's (the name is
// one of the key's texts, trimmed).
RosterPlace place_of(const KeptRosterEntry& entry) {
  return RosterPlace{entry.latest(), pilot_key(entry.name()).value_or(std::string())};
}

// Whether a key's texts are other than its entry's name alone.
bool other_than_the_name(std::span<const std::string> texts) {
  return texts.size() > 1 || (texts.size() == 1 && trim_white_space(texts[0]).size() != texts[0].size());
}

// The roster of the tallies, in order.
KeptRoster order_roster(std::vector<PilotTally> tallies) {
  // The tallies stay in place and only their places move.
  std::vector<std::pair<RosterPlace, PilotTally*>> ordered;
  ordered.reserve(tallies.size());
  for (PilotTally& tally : tallies) ordered.push_back({{tally.latest, tally.key}, &tally});
  std::ranges::sort(ordered, [](const auto& a, const auto& b) { return comes_before(a.first, b.first); });
  Sha256 hasher;
  KeptRoster roster;
  roster.entries.reserve(ordered.size());
  for (auto& placed : ordered) roster.entries.push_back(kept_roster_entry_from_tally(std::move(*placed.second), hasher));
  return roster;
}

// The tallies of the live sessions' pilots, the rows met newest first: a pilot is named as its
// newest session names it.
std::vector<PilotTally> tally_pilots(std::span<const DashboardSessionRow> rows) {
  std::map<std::string, PilotTally, std::less<>> tallies;
  for (const DashboardSessionRow& row : rows) {
    if (!row.pilot) continue;
    const std::string key = *pilot_key(*row.pilot);
    auto [at, added] = tallies.try_emplace(key, PilotTally{.key = key, .name = std::string(trim_white_space(*row.pilot))});
    ++at->second.count;
    take_later_start(at->second, started_at(row), row);
  }
  std::vector<PilotTally> out;
  for (auto& [_, tally] : tallies) out.push_back(std::move(tally));
  return out;
}

// The kept entries as the answers write them.
std::vector<RosterEntry> roster_entries_of(std::span<const KeptRosterEntry> kept) {
  std::vector<RosterEntry> entries;
  entries.reserve(kept.size());
  for (const KeptRosterEntry& entry : kept) entries.push_back(roster_entry_of(entry));
  return entries;
}

// The roster of every live session, met newest first.
std::vector<RosterEntry> build_roster(std::span<const DashboardSessionRow> rows) {
  return roster_entries_of(order_roster(tally_pilots(rows)).entries);
}

std::optional<std::string> flag_text(bool set, std::string_view text) {
  if (!set) return std::nullopt;
  return std::string(text);
}

// One of the latest sessions; `driver` names the session's driver.
std::expected<LatestSession, db::LibraryError> latest_session(db::Connection& connection,
                                                             const DashboardSessionRow& row,
                                                             const std::optional<DateTime>& start,
                                                             const SessionListEntry& driver,
                                                             const DriverNameMap& names) {
  auto peaks = read_session_peaks(connection, row.id);
  if (!peaks) return std::unexpected(std::move(peaks.error()));
  auto best = read_best_racing_lap(connection, row.id);
  if (!best) return std::unexpected(std::move(best.error()));
  LatestSession latest{.session_id = row.id,
                       .name = row.name,
                       .driver_name = first_non_blank_text(driver.driver_name, row.pilot),
                       .driver_short_name = resolve_driver_display_name(names, driver.driver_short_name,
                                                                        driver.driver_name, row.pilot),
                       .peaks = *peaks,
                       .rpm_min_flag = flag_text(peaks->rpm_low_at_speed, "spin/lock-up"),
                       .rpm_max_flag = flag_text(peaks->rpm_spike, "spike"),
                       .egt_max_flag = flag_text(peaks->egt_spike, "spike"),
                       .session_type = row.session_type,
                       .track_name = row.track_name,
                       .label = row.label};
  if (start) {
    if (auto text = format_rfc3339(*start)) latest.started_at = std::move(*text);
  }
  if (*best && (*best)->lap_time_ms >= INT32_MIN && (*best)->lap_time_ms <= INT32_MAX) {
    latest.best_lap_ms = static_cast<std::int32_t>((*best)->lap_time_ms);
  }
  return latest;
}

using StartedRow = std::pair<const DashboardSessionRow*, std::optional<DateTime>>;

// The first `count` rows by their start instants, later starts first, rows without one last; among
// equals the newer created_at, then the larger rowid (the order the sessions were stored in, newest
// first).
std::vector<StartedRow> first_by_start(std::span<const DashboardSessionRow> rows, std::size_t count) {
  std::vector<StartedRow> out;
  out.reserve(rows.size());
  for (const DashboardSessionRow& row : rows) out.emplace_back(&row, started_at(row));
  const auto middle = out.begin() + static_cast<std::ptrdiff_t>(std::min(count, out.size()));
  std::ranges::partial_sort(out, middle, [](const StartedRow& a, const StartedRow& b) {
    if (const auto order = later_first(a.second, b.second); order != 0) return order < 0;
    if (const auto newer = b.first->created_at <=> a.first->created_at; newer != 0) return newer < 0;
    return a.first->rowid > b.first->rowid;
  });
  out.erase(middle, out.end());
  return out;
}

// The latest sessions of the answer from the rows chosen, in order, with their peaks and drivers.
std::expected<void, db::LibraryError> add_latest_sessions(db::Connection& connection, DashboardAnswer& answer,
                                                         std::span<const StartedRow> latest_rows) {
  // The drivers of the latest sessions, named as the session list names them.
  std::vector<SessionListEntry> drivers;
  for (const auto& [row, _] : latest_rows) drivers.push_back({.driver_id = row->driver_id, .cloud_id = row->cloud_id});
  if (auto named = name_entry_people(connection, drivers); !named) return std::unexpected(std::move(named.error()));
  std::vector<DriverNaming> namings;
  for (std::size_t i = 0; i < latest_rows.size(); ++i) {
    namings.push_back({drivers[i].driver_short_name, drivers[i].driver_name, latest_rows[i].first->pilot});
  }
  auto names = load_driver_name_map_for(connection, namings);
  if (!names) return std::unexpected(std::move(names.error()));
  for (std::size_t i = 0; i < latest_rows.size(); ++i) {
    auto latest = latest_session(connection, *latest_rows[i].first, latest_rows[i].second, drivers[i], **names);
    if (!latest) return std::unexpected(std::move(latest.error()));
    answer.latest_sessions.push_back(std::move(*latest));
  }
  return {};
}

// The counts and the track tiles, which both forms read alike.
std::expected<void, db::LibraryError> add_counts(db::Connection& connection, DashboardAnswer& answer,
                                                 std::string_view track_tiles_sql) {
  auto counts = count_unassigned_sessions(connection);
  if (!counts) return std::unexpected(std::move(counts.error()));
  answer.bands.attention.sessions_missing_driver = static_cast<std::int64_t>(counts->without_driver);
  answer.bands.attention.sessions_missing_weather = static_cast<std::int64_t>(counts->without_weather);
  auto tracks = query_all(connection, track_tiles_sql, {kTrackTileCount}, read_track_tile_row);
  if (!tracks) return std::unexpected(std::move(tracks.error()));
  answer.tracks = std::move(*tracks);
  return {};
}

RecentUpload recent_upload(const DashboardSessionRow& row) {
  return {row.id, row.name, row.import_status, row.original_filename, row.created_at};
}

// ---------------------------------------------------------------------------------------------
// The dashboard through indexes

// Never destroyed: the roster is made beside the start, and a making may still run as the process
// exits and its statics go.
const std::string& start_key_sql() {
  static const std::string& sql = *new std::string("(" + std::string(kSessionStartKeySql) + ")");
  return sql;
}

// The rows of the live sessions whose rowids are listed, in no order.
std::expected<std::vector<DashboardSessionRow>, db::LibraryError> read_rows_by_rowid(
    db::Connection& connection, std::span<const std::int64_t> rowids) {
  std::string list;
  if (!json::append_json(list, std::vector<std::int64_t>(rowids.begin(), rowids.end()))) list = "[]";
  return query_all(connection,
                   std::string(kDashboardSessionSql) + " WHERE s.rowid IN (SELECT value FROM json_each(?1))",
                   {std::string_view(list)}, read_dashboard_session_row);
}

std::expected<std::vector<std::int64_t>, db::LibraryError> live_rowids(db::Connection& connection,
                                                                      std::string_view where,
                                                                      std::initializer_list<db::Param> params) {
  return query_all(connection, "SELECT s.rowid FROM sessions s WHERE s.deleted_at IS NULL AND " + std::string(where),
                   params, [](const db::Row& row) { return row.int64(0); });
}

// The live sessions that may be among the first `count` by start: the first `count` by the start
// key (whole milliseconds, so it orders as the instants do, down to the millisecond) of those with
// a start of their own, the others that share the last one's key (they differ below it), and those
// whose key only the program can work out. A session whose date is the day of its import keeps
// that day's key in the index but has no start: it is passed over on the walk, and its newest
// ones join when sessions without a start are among the first. The exact order of first_by_start
// is then taken over these few.
std::expected<std::vector<std::int64_t>, db::LibraryError> latest_candidate_rowids(db::Connection& connection,
                                                                                std::size_t count) {
  const std::string& key = start_key_sql();
  const std::string no_start(kDateNotTheFilesSql);
  auto first = query_all(connection,
                         "SELECT s.rowid, " + key + " FROM sessions s WHERE s.deleted_at IS NULL AND " + key +
                             " IS NOT NULL AND NOT " + no_start + " ORDER BY " + key +
                             " DESC, s.created_at DESC, s.rowid DESC LIMIT ?1",
                         {static_cast<std::int64_t>(count)},
                         [](const db::Row& row) { return row.columns<std::int64_t, std::int64_t>(); });
  if (!first) return std::unexpected(std::move(first.error()));
  std::vector<std::int64_t> rowids;
  for (const auto& [rowid, _] : *first) rowids.push_back(rowid);
  // Sessions without a start follow in the order of the index, so only a real start has ties to add.
  if (first->size() == count && std::get<1>(first->back()) != kNoStartKey) {
    auto ties = live_rowids(connection, key + " = ?1", {std::get<1>(first->back())});
    if (!ties) return std::unexpected(std::move(ties.error()));
    rowids.insert(rowids.end(), ties->begin(), ties->end());
  } else {
    auto undated = live_rowids(connection, no_start + " ORDER BY s.created_at DESC, s.rowid DESC LIMIT ?1",
                               {static_cast<std::int64_t>(count)});
    if (!undated) return std::unexpected(std::move(undated.error()));
    rowids.insert(rowids.end(), undated->begin(), undated->end());
  }
  auto unsure = live_rowids(connection, key + " IS NULL", {});
  if (!unsure) return std::unexpected(std::move(unsure.error()));
  rowids.insert(rowids.end(), unsure->begin(), unsure->end());
  std::ranges::sort(rowids);
  rowids.erase(std::ranges::unique(rowids).begin(), rowids.end());
  return rowids;
}

std::expected<std::vector<DashboardSessionRow>, db::LibraryError> read_latest_candidates(db::Connection& connection,
                                                                                        std::size_t count) {
  auto rowids = latest_candidate_rowids(connection, count);
  if (!rowids) return std::unexpected(std::move(rowids.error()));
  return read_rows_by_rowid(connection, *rowids);
}

// Sessions as the roster takes them: their rowid, id, pilot, start, storing time and outing alone
// (the other members are left empty), so that the kept roster reads no column it does not show.
const std::string& roster_rows_sql() {
  static const std::string sql =
      "SELECT s.rowid, s.pilot, s.session_date, s.created_at, s.gps_start_utc, s.sync_offset_ms, s.id, " +
      std::string(kDateNotTheFilesSql) + ", " + std::string(kOutingSql) + " FROM sessions s";
  return sql;
}

std::expected<DashboardSessionRow, db::Error> read_roster_row(const db::Row& row) {
  DashboardSessionRow r;
  ColumnFields take;
  take(row.int64(0), r.rowid);
  take(row.opt_text(1), r.pilot);
  take(row.text(2), r.session_date);
  take(row.text(3), r.created_at);
  take(row.opt_text(4), r.gps_start_utc);
  take(row.opt_int64(5), r.sync_offset_ms);
  take(row.text(6), r.id);
  return finish_session_row(row, take, 7, std::move(r));
}

// The latest candidates as the roster takes them (read_roster_row).
std::expected<std::vector<DashboardSessionRow>, db::LibraryError> read_roster_candidates(db::Connection& connection,
                                                                                        std::size_t count) {
  auto rowids = latest_candidate_rowids(connection, count);
  if (!rowids) return std::unexpected(std::move(rowids.error()));
  std::string list;
  if (!json::append_json(list, *rowids)) list = "[]";
  return query_all(connection,
                   roster_rows_sql() + " WHERE s.rowid IN (SELECT value FROM json_each(?1))",
                   {std::string_view(list)}, read_roster_row);
}

// Each pilot text's live sessions from one walk of the index of live sessions by pilot text and
// start: its count, and its sessions by the keys that tell a start, rising. The walk costs the same
// with seventy texts and with one text per session, where a seek per text would cost a seek per
// session. The sessions at the latest key are the ones whose starts count (`at_latest`); where all
// of them turn out to have no start of their own (dated by their import), the key before takes over.
using KeyedSession = std::pair<std::int64_t, std::int64_t>;  // (start key, rowid)

struct TextStarts {
  std::string text;
  std::int64_t count = 0;
  std::span<const KeyedSession> keyed;      // rising, in TextsStarts::keyed
  std::span<const KeyedSession> at_latest;  // the sessions at the latest key left in `keyed`

  // Takes the sessions at the latest key left as `at_latest`, and that key out of `keyed`.
  void take_latest() {
    std::size_t first = keyed.size();
    while (first > 0 && keyed[first - 1].first == keyed.back().first) --first;
    at_latest = keyed.subspan(first);
    keyed = keyed.first(first);
  }
};

// The texts, and the sessions with a start key of all of them in one list, which their spans
// point into (one list, not one per text: a library may hold tens of thousands of texts).
struct TextsStarts {
  std::vector<TextStarts> texts;
  std::vector<KeyedSession> keyed;
};

std::expected<TextsStarts, db::LibraryError> read_text_starts(db::Connection& connection) {
  const std::string& key = start_key_sql();
  auto statement = connection.prepare("SELECT pilot, " + key + ", rowid FROM sessions INDEXED BY "
                                      "idx_sessions_live_pilot_start WHERE deleted_at IS NULL AND pilot IS NOT NULL "
                                      "ORDER BY pilot, " + key + ", rowid");
  if (!statement) return std::unexpected(std::move(statement.error()));
  TextsStarts read;
  std::vector<std::size_t> keyed_from;  // each text's first place in read.keyed
  for (;;) {
    auto stepped = statement->step();
    if (!stepped) return std::unexpected(std::move(stepped.error()));
    if (!*stepped) break;
    const db::Row row = statement->row();
    auto columns = row.columns<std::string, std::optional<std::int64_t>, std::int64_t>();
    if (!columns) return std::unexpected(std::move(columns.error()));
    auto& [text, start, rowid] = *columns;
    if (read.texts.empty() || read.texts.back().text != text) {
      read.texts.push_back({.text = std::move(text)});
      keyed_from.push_back(read.keyed.size());
    }
    ++read.texts.back().count;
    // Keys come in rising order, those the program must work out (none) first.
    if (!start || *start == kNoStartKey) continue;
    read.keyed.emplace_back(*start, rowid);
  }
  keyed_from.push_back(read.keyed.size());
  const std::span<const KeyedSession> keyed(read.keyed);
  for (std::size_t i = 0; i < read.texts.size(); ++i) {
    read.texts[i].keyed = keyed.subspan(keyed_from[i], keyed_from[i + 1] - keyed_from[i]);
    read.texts[i].take_latest();
  }
  return read;
}

// When a session was stored: its created_at, then its rowid.
using StoredAt = std::tuple<std::string, std::int64_t>;

// Takes a session's start into the tally as if the sessions were met newest stored first, as the
// whole read meets them: a later instant replaces the latest, and so does the same instant of a
// newer stored session (met first, so its written form, offset included, is the one kept). `from`
// is the session of the latest so far.
void take_start_met_first(PilotTally& tally, std::optional<StoredAt>& from, const std::optional<DateTime>& start,
                          std::string_view created_at, std::int64_t rowid, const std::optional<Uuid>& session,
                          const RosterOuting& outing) {
  if (!start) return;
  const auto order = tally.latest ? compare_instants(*start, *tally.latest) : std::strong_ordering::greater;
  if (order < 0) return;
  if (order == 0 && from &&
      std::tie(created_at, rowid) < std::make_tuple(std::string_view(std::get<0>(*from)), std::get<1>(*from))) {
    return;
  }
  tally.latest = start;
  tally.latest_session = session;
  tally.latest_outing = outing;
  from.emplace(std::string(created_at), rowid);
}

// What the roster keeps of a pilot while its texts are met: its tally, the session its latest
// start is from, and its newest session (a pilot written in several texts is named by the text of
// that one), with the number of its texts.
struct PilotMet {
  PilotTally tally;
  std::optional<StoredAt> latest_from;
  std::optional<StoredAt> newest;
  int texts = 0;
};

// A session at a text's latest key as the roster takes it: its start, when it was stored, and its
// id.
struct LatestStart {
  std::int64_t rowid = 0;
  std::optional<DateTime> start;
  bool date_unknown = false;  // see DashboardSessionRow
  std::string created_at;
  std::optional<Uuid> session;
  RosterOuting outing;
};

// The sessions found, by rising rowid.
struct LatestStarts {
  std::vector<LatestStart> by_rowid;

  const LatestStart* find(std::int64_t rowid) const {
    const auto at = std::ranges::lower_bound(by_rowid, rowid, {}, &LatestStart::rowid);
    return at != by_rowid.end() && at->rowid == rowid ? &*at : nullptr;
  }
  void merge(LatestStarts more) {
    by_rowid.insert(by_rowid.end(), std::make_move_iterator(more.by_rowid.begin()),
                    std::make_move_iterator(more.by_rowid.end()));
    std::ranges::sort(by_rowid, {}, &LatestStart::rowid);
  }
};

// The starts of the sessions at the texts' latest keys. Where they are most of the rows in their
// range of rowids (pilots of a session or two each), one walk of the table over the range costs
// less than a seek each.
std::expected<LatestStarts, db::LibraryError> read_latest_starts(db::Connection& connection,
                                                                 const std::vector<TextStarts>& texts) {
  std::vector<std::int64_t> rowids;
  for (const TextStarts& text : texts) {
    for (const auto& [_, rowid] : text.at_latest) rowids.push_back(rowid);
  }
  LatestStarts found;
  if (rowids.empty()) return found;
  std::ranges::sort(rowids);
  const bool walk = static_cast<std::int64_t>(rowids.size()) * 4 >= rowids.back() - rowids.front();
  std::string list;
  if (!walk && !json::append_json(list, rowids)) list = "[]";
  const std::string columns = "SELECT rowid, gps_start_utc, sync_offset_ms, session_date, created_at, id, " +
                              std::string(kDateNotTheFilesSql) + ", " + std::string(kOutingSql) + " FROM sessions ";
  const std::string sql = columns + (walk ? "WHERE rowid BETWEEN ?1 AND ?2"
                                          : "WHERE rowid IN (SELECT value FROM json_each(?3))");
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (walk) {
    if (auto bound = statement->bind({rowids.front(), rowids.back()}); !bound) {
      return std::unexpected(std::move(bound.error()));
    }
  } else if (auto bound = statement->bind({nullptr, nullptr, std::string_view(list)}); !bound) {
    return std::unexpected(std::move(bound.error()));
  }
  found.by_rowid.reserve(rowids.size());
  auto wanted = rowids.begin();
  for (;;) {
    auto stepped = statement->step();
    if (!stepped) return std::unexpected(std::move(stepped.error()));
    if (!*stepped) break;
    const db::Row row = statement->row();
    auto rowid = row.int64(0);
    if (!rowid) return std::unexpected(std::move(rowid.error()));
    if (walk) {
      while (wanted != rowids.end() && *wanted < *rowid) ++wanted;
      if (wanted == rowids.end() || *wanted != *rowid) continue;
    }
    auto columns = row.columns<std::int64_t, std::optional<std::string>, std::optional<std::int64_t>, std::string,
                               std::string, std::string, std::int64_t>();
    if (!columns) return std::unexpected(std::move(columns.error()));
    auto& [_, gps_start_utc, sync_offset_ms, session_date, created_at, id, date_unknown] = *columns;
    auto outing = read_outing(row, 7, session_date);
    if (!outing) return std::unexpected(std::move(outing.error()));
    found.by_rowid.push_back({.rowid = *rowid,
                              .start = session_started_at(gps_start_utc, sync_offset_ms, session_date, date_unknown != 0),
                              .date_unknown = date_unknown != 0,
                              .created_at = std::move(created_at),
                              .session = session_of(id),
                              .outing = std::move(*outing)});
  }
  if (!walk) std::ranges::sort(found.by_rowid, {}, &LatestStart::rowid);
  return found;
}

// The roster from one walk of the live sessions by pilot text and start (read_text_starts), the
// starts of the sessions at each text's latest key, and the newest session of each text of a pilot
// written in several (a seek each); `also` are live sessions whose starts count as well (they must
// hold every session whose key only the program can work out).
std::expected<KeptRoster, db::LibraryError> read_roster(db::Connection& connection,
                                                      std::span<const DashboardSessionRow> also) {
  auto read = read_text_starts(connection);
  if (!read) return std::unexpected(std::move(read.error()));
  std::vector<TextStarts>& texts = read->texts;
  auto starts = read_latest_starts(connection, texts);
  if (!starts) return std::unexpected(std::move(starts.error()));
  // A text whose sessions at its latest key are all dated by their import takes its key before,
  // round by round (a rare case: an import of a file without a date of its own).
  for (;;) {
    std::vector<TextStarts> earlier;
    for (TextStarts& text : texts) {
      const bool any_start = std::ranges::any_of(text.at_latest, [&](const KeyedSession& session) {
        const LatestStart* start = starts->find(session.second);
        return start != nullptr && !start->date_unknown;
      });
      if (any_start || text.at_latest.empty()) continue;
      text.take_latest();
      if (!text.at_latest.empty()) earlier.push_back({.text = text.text, .at_latest = text.at_latest});
    }
    if (earlier.empty()) break;
    auto more = read_latest_starts(connection, earlier);
    if (!more) return std::unexpected(std::move(more.error()));
    starts->merge(std::move(*more));
  }

  std::unordered_map<std::string, PilotMet> pilots;  // by tally key; order_roster orders them
  pilots.reserve(texts.size());
  std::vector<PilotMet*> pilot_of(texts.size(), nullptr);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const TextStarts& text = texts[i];
    auto key = pilot_key(text.text);
    if (!key) continue;
    auto [at, added] = pilots.try_emplace(std::move(*key));
    PilotMet& met = at->second;
    if (added) met.tally = {.key = at->first, .name = std::string(trim_white_space(text.text))};
    pilot_of[i] = &met;
    ++met.texts;
    met.tally.count += static_cast<std::uint64_t>(text.count);
    for (const auto& [_, rowid] : text.at_latest) {
      if (const LatestStart* start = starts->find(rowid)) {
        take_start_met_first(met.tally, met.latest_from, start->start, start->created_at, rowid, start->session,
                             start->outing);
      }
    }
  }
  auto newest = connection.prepare(
      "SELECT created_at, rowid FROM sessions WHERE pilot = ?1 AND deleted_at IS NULL "
      "ORDER BY created_at DESC, rowid DESC LIMIT 1");
  if (!newest) return std::unexpected(std::move(newest.error()));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    PilotMet* met = pilot_of[i];
    if (met == nullptr || met->texts < 2) continue;
    const std::string& text = texts[i].text;
    auto found = newest->query_row({std::string_view(text)}, [](const db::Row& r) { return r.columns<std::string, std::int64_t>(); });
    if (!found) return std::unexpected(std::move(found.error()));
    StoredAt stored{std::move(std::get<0>(*found)), std::get<1>(*found)};
    if (!met->newest || stored > *met->newest) {
      met->newest = std::move(stored);
      met->tally.name = std::string(trim_white_space(text));
    }
  }
  for (const DashboardSessionRow& row : also) {
    if (!row.pilot) continue;
    if (auto at = pilots.find(*pilot_key(*row.pilot)); at != pilots.end()) {
      take_start_met_first(at->second.tally, at->second.latest_from, started_at(row), row.created_at, row.rowid,
                           session_of(row.id), row.outing);
    }
  }
  std::unordered_map<std::string, std::vector<std::string>> other_texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const PilotMet* met = pilot_of[i];
    if (met == nullptr || !(met->texts > 1 || other_than_the_name(std::span(&texts[i].text, 1)))) continue;
    other_texts[met->tally.key].push_back(std::move(texts[i].text));
  }
  std::vector<PilotTally> tallies;
  tallies.reserve(pilots.size());
  for (auto& [_, met] : pilots) tallies.push_back(std::move(met.tally));
  // What the walks read is let go first, so that the entries take the memory it held.
  pilots = {};
  *read = {};
  *starts = {};
  KeptRoster roster = order_roster(std::move(tallies));
  roster.other_texts = std::move(other_texts);
  return roster;
}

// The live sessions of the pilot texts, newest stored first, as tally_pilots meets them.
std::expected<std::vector<DashboardSessionRow>, db::LibraryError> read_sessions_of_texts(
    db::Connection& connection, const std::set<std::string>& texts) {
  auto statement = connection.prepare_cached(roster_rows_sql() + " WHERE s.deleted_at IS NULL AND s.pilot = ?1");
  if (!statement) return std::unexpected(std::move(statement.error()));
  std::vector<DashboardSessionRow> rows;
  for (const std::string& text : texts) {
    auto read = (*statement)->query({std::string_view(text)}, read_roster_row);
    if (!read) return std::unexpected(std::move(read.error()));
    rows.insert(rows.end(), std::make_move_iterator(read->begin()), std::make_move_iterator(read->end()));
  }
  std::ranges::sort(rows, [](const DashboardSessionRow& a, const DashboardSessionRow& b) {
    return std::tie(b.created_at, b.rowid) < std::tie(a.created_at, a.rowid);
  });
  return rows;
}

// The pilot texts that the changes between the two marks moved, by key; none where they cannot
// all be told.
std::optional<std::map<std::string, std::set<std::string>>> moved_texts(db::Connection& connection,
                                                                        const db::KeptMark& from,
                                                                        const db::KeptMark& to) {
  auto texts = moved_pilot_texts(connection, KeptValue::roster, from, to);
  if (!texts) return std::nullopt;
  std::map<std::string, std::set<std::string>> moved;
  for (const std::string& text : *texts) {
    if (auto key = pilot_key(text)) moved[std::move(*key)].insert(text);
  }
  if (moved.size() > static_cast<std::size_t>(kPilotMovesKept)) return std::nullopt;
  return moved;
}

// The kept roster with the entries of the pilots that the changes between the two marks moved
// worked out again from their sessions and put in their places; none where the pilots moved cannot
// all be told or read, so that the roster is worked out again in full.
std::optional<KeptRoster> roster_brought_up_to_date(db::Connection& connection, const KeptRoster& kept,
                                                    const db::KeptMark& from, const db::KeptMark& to) {
  auto moved = moved_texts(connection, from, to);
  if (!moved) return std::nullopt;
  // Every text of the pilots moved: those the changes name, and those the roster knows.
  std::set<std::string> texts;
  for (const auto& [key, named] : *moved) {
    texts.insert(named.begin(), named.end());
    if (auto known = kept.other_texts.find(key); known != kept.other_texts.end()) {
      texts.insert(known->second.begin(), known->second.end());
    }
  }
  // The kept entries' places, worked out once for both walks below.
  std::vector<RosterPlace> places;
  places.reserve(kept.entries.size());
  for (const KeptRosterEntry& entry : kept.entries) places.push_back(place_of(entry));
  for (std::size_t i = 0; i < kept.entries.size(); ++i) {
    if (moved->contains(places[i].key) && !kept.other_texts.contains(places[i].key)) {
      texts.insert(std::string(kept.entries[i].name()));
    }
  }
  auto rows = read_sessions_of_texts(connection, texts);
  if (!rows) return std::nullopt;
  KeptRoster changed = order_roster(tally_pilots(*rows));

  // The entries of the pilots moved leave their places; those that still have sessions come back
  // at their new ones.
  KeptRoster out;
  out.entries.reserve(kept.entries.size() + changed.entries.size());
  std::vector<RosterPlace> changed_places;
  changed_places.reserve(changed.entries.size());
  for (const KeptRosterEntry& entry : changed.entries) changed_places.push_back(place_of(entry));
  std::size_t next = 0;
  const auto take_changed_before = [&](const RosterPlace* place) {
    while (next < changed.entries.size() && (place == nullptr || comes_before(changed_places[next], *place))) {
      out.entries.push_back(std::move(changed.entries[next]));
      ++next;
    }
  };
  for (std::size_t i = 0; i < kept.entries.size(); ++i) {
    if (moved->contains(places[i].key)) continue;
    take_changed_before(&places[i]);
    out.entries.push_back(kept.entries[i]);
  }
  take_changed_before(nullptr);

  out.other_texts = kept.other_texts;
  std::map<std::string, std::vector<std::string>> now;  // the texts of the pilots moved
  for (const DashboardSessionRow& row : *rows) {
    if (!row.pilot) continue;
    auto& named = now[*pilot_key(*row.pilot)];
    if (std::ranges::find(named, *row.pilot) == named.end()) named.push_back(*row.pilot);
  }
  for (const auto& [key, _] : *moved) {
    auto found = now.find(key);
    if (found != now.end() && other_than_the_name(found->second)) out.other_texts[key] = std::move(found->second);
    else out.other_texts.erase(key);
  }
  return out;
}

// The roster made in full, as the connection keeps it.
std::expected<KeptRoster, db::LibraryError> make_kept_roster(db::Connection& connection) {
  auto candidates = read_roster_candidates(connection, kLatestSessionCount);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  return read_roster(connection, *candidates);
}


// The roster the library file keeps, at the mark it was made at: none where it keeps none of this
// program's form, or it cannot be read.
std::optional<std::pair<db::KeptMark, KeptRoster>> stored_roster(db::Connection& connection) {
  auto stored = query_one(connection, "SELECT changes, added_rowid, roster FROM kept_roster_made WHERE form = ?1",
                          {kStoredRosterForm}, [](const db::Row& row) {
                            return row.columns<std::int64_t, std::int64_t, std::vector<std::uint8_t>>();
                          });
  if (!stored || !*stored) return std::nullopt;
  auto& [changes, added_rowid, bytes] = **stored;
  auto roster = roster_of_stored_bytes(bytes);
  if (!roster) return std::nullopt;
  return std::pair{db::KeptMark{changes, added_rowid}, std::move(*roster)};
}

// Whether the library file stores a roster of this program's form.
bool stores_a_roster(db::Connection& connection) {
  auto found = query_one(connection, "SELECT 1 FROM kept_roster_made WHERE form = ?1", {kStoredRosterForm},
                         [](const db::Row& row) { return row.int64(0); });
  return found && *found;
}

// Keeps the roster the file stores with a connection that keeps none (after a start), at the mark it
// was made at: a read that wants the roster then brings it up to date, or works it out again where
// the changes since cannot all be told, rather than working it out again at every start.
void take_stored_roster(db::Connection& connection) {
  if (connection.in_transaction() || connection.kept_last<KeptRoster>()) return;
  auto stored = stored_roster(connection);
  if (stored) connection.keep_at<KeptRoster>(stored->first, std::make_shared<const KeptRoster>(std::move(stored->second)));
}

// Stores the roster made in full at `mark` in the library file, in place of the one it kept. A
// roster not stored is only worked out again at the next start: a failure is let go.
void store_roster(db::Connection& connection, const db::KeptMark& mark, const KeptRoster& roster) {
  if (connection.in_transaction()) return;
  const std::string bytes = stored_roster_bytes(roster);
  (void)db::run_cached(connection,
                       "INSERT OR REPLACE INTO kept_roster_made (one, form, changes, added_rowid, roster) "
                       "VALUES (1, ?1, ?2, ?3, ?4)",
                       {kStoredRosterForm, mark[0], mark[1],
                        db::Blob{std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())}});
}

}  // namespace

std::optional<DateTime> session_started_at(const std::optional<std::string>& gps_start_utc,
                                           std::optional<std::int64_t> sync_offset_ms, std::string_view session_date,
                                           bool date_unknown) {
  if (gps_start_utc) {
    if (auto start = parse_rfc3339(*gps_start_utc)) return add_milliseconds(*start, sync_offset_ms.value_or(0));
  }
  if (date_unknown) return std::nullopt;
  if (auto day = parse_day(session_date)) return DateTime{.utc = std::chrono::sys_days(*day)};
  return std::nullopt;
}

std::expected<bool, db::LibraryError> acceleration_is_measured(db::Connection& connection,
                                                               std::string_view session_id) {
  auto created = query_one(connection, "SELECT created_at FROM sessions WHERE id = ?1", {session_id},
                           [](const db::Row& row) { return row.opt_text(0); });
  if (!created) return std::unexpected(std::move(created.error()));
  if (!*created || !**created) return false;
  static const DateTime from = *parse_rfc3339(kAccelerationMeasuredFrom);
  auto at = parse_rfc3339(***created);
  if (!at || compare_instants(*at, from) < 0) return false;
  auto keys = read_session_channel_keys(connection, session_id);
  if (!keys) return std::unexpected(std::move(keys.error()));
  return std::ranges::any_of(kAccelerationChannels, [&](std::string_view key) { return keys->contains(key); });
}

std::expected<TelemetryPeaks, db::LibraryError> read_session_peaks(db::Connection& connection,
                                                                   std::string_view session_id) {
  auto laps = query_all(connection, "SELECT id FROM laps WHERE session_id = ?1 AND lap_type = 'racing' ORDER BY lap_number",
                        {session_id}, [](const db::Row& row) { return get_uuid_column(row, 0); });
  if (!laps) return std::unexpected(std::move(laps.error()));
  auto series = telemetry::read_lap_telemetry(connection, *laps, std::span<const std::string_view>(kPeakChannelKeys));
  if (!series) return std::unexpected(std::move(series.error()));
  std::vector<PeaksLap> peaks_laps;
  peaks_laps.reserve(series->size());
  for (const ChannelSeriesMap& lap : *series) peaks_laps.push_back(peaks_lap_of(lap.channels, lap.sample_count));
  TelemetryPeaks peaks = compute_telemetry_peaks(peaks_laps);
  auto measured = acceleration_is_measured(connection, session_id);
  if (!measured) return std::unexpected(std::move(measured.error()));
  if (!*measured) {
    peaks.lateral_g_max.reset();
    peaks.braking_g_min.reset();
  }
  return peaks;
}

std::expected<std::optional<SessionSummary>, db::LibraryError> read_session_summary(db::Connection& connection,
                                                                                   std::string_view session_id) {
  auto status = query_one(connection, "SELECT import_status FROM sessions WHERE id = ?1 AND deleted_at IS NULL",
                          {session_id}, [](const db::Row& row) { return row.opt_text(0); });
  if (!status) return std::unexpected(std::move(status.error()));
  if (!*status || !**status) return std::nullopt;
  auto measured = acceleration_is_measured(connection, session_id);
  if (!measured) return std::unexpected(std::move(measured.error()));
  SessionSummary summary{.session_id = std::string(session_id), .acceleration_measured = *measured};
  if (***status != "ready") return summary;

  auto count = query_one(connection, "SELECT COUNT(*) FROM laps WHERE session_id = ?1 AND lap_type = 'racing'",
                         {session_id}, [](const db::Row& row) { return row.int64(0); });
  if (!count) return std::unexpected(std::move(count.error()));
  summary.racing_lap_count = count->value_or(0);
  auto peaks = read_session_peaks(connection, session_id);
  if (!peaks) return std::unexpected(std::move(peaks.error()));
  summary.peaks = *peaks;
  return summary;
}

std::expected<DashboardAnswer, db::LibraryError> read_dashboard_in_full(db::Connection& connection) {
  auto rows = query_all(connection, std::string(kDashboardSessionSql) + std::string(kNewestFirstSql), {},
                        read_dashboard_session_row);
  if (!rows) return std::unexpected(std::move(rows.error()));
  DashboardAnswer answer;
  if (auto added = add_counts(connection, answer, kTrackTilesSql); !added) return std::unexpected(std::move(added.error()));
  answer.bands.roster = build_roster(*rows);
  const auto latest_rows = first_by_start(*rows, kLatestSessionCount);
  if (auto added = add_latest_sessions(connection, answer, latest_rows); !added) {
    return std::unexpected(std::move(added.error()));
  }
  for (const DashboardSessionRow& row : *rows) {
    if (answer.recently_uploaded.size() == kRecentUploadCount) break;
    answer.recently_uploaded.push_back(recent_upload(row));
  }
  return answer;
}

bool bring_kept_roster_up_to_date(db::Connection& connection) {
  return bring_kept_up_to_date<KeptRoster>(
      connection, KeptValue::roster, [&](const KeptRoster& kept, const db::KeptMark& from, const db::KeptMark& to) {
        return roster_brought_up_to_date(connection, kept, from, to);
      });
}

std::size_t roster_index_after(std::span<const KeptRosterEntry> roster, const std::optional<std::string>& last_active,
                               std::string_view name) {
  const auto place_of = [](const std::optional<DateTime>& start, std::string_view pilot) {
    return RosterPlace{start, pilot_key(pilot).value_or(std::string())};
  };
  std::optional<DateTime> after_start;
  if (last_active) {
    if (auto parsed = parse_rfc3339(*last_active)) after_start = *parsed;
  }
  const RosterPlace after = place_of(after_start, name);
  const auto first = std::ranges::partition_point(roster, [&](const KeptRosterEntry& entry) {
    return !comes_before(after, place_of(entry.last_active(), entry.name()));
  });
  return static_cast<std::size_t>(first - roster.begin());
}

void start_roster_beside(db::Connection& connection) {
  start_making_beside<KeptRoster>(connection, KeptValue::roster, make_kept_roster);
}

std::expected<std::vector<RosterEntry>, db::LibraryError> read_dashboard_roster(db::Connection& connection) {
  auto roster = make_kept_roster(connection);
  if (!roster) return std::unexpected(std::move(roster.error()));
  return roster_entries_of(roster->entries);
}

std::expected<DashboardAnswer, db::LibraryError> read_dashboard(db::Connection& connection) {
  auto read = read_dashboard_with_kept_roster(connection);
  if (!read) return std::unexpected(std::move(read.error()));
  read->answer.bands.roster = roster_entries_of(*read->roster);
  return std::move(read->answer);
}

std::expected<DashboardWithRoster, db::LibraryError> read_dashboard_with_kept_roster(db::Connection& connection,
                                                                                    RosterWanted roster_wanted) {
  // The roster takes every pilot text in: it is kept until a column it reads changes, and where it
  // must be worked out again, that goes on beside the other bands' reads.
  // A roster kept from before a change is brought up to date for the pilots it moved.
  // After a start the roster the file stores is taken first; a roster made in full is stored.
  std::optional<MadeBeside<KeptRoster>> roster_beside;
  bool made_in_full = false;
  if (roster_wanted == RosterWanted::yes) {
    take_stored_roster(connection);
    made_in_full = !bring_kept_roster_up_to_date(connection);
    roster_beside.emplace(connection, KeptValue::roster, make_kept_roster);
  } else if (!connection.kept_last<KeptRoster>() && !stores_a_roster(connection)) {
    // A roster the file stores is left to the read that wants it, which brings it up to date.
    start_roster_beside(connection);
  }
  DashboardAnswer answer;
  if (auto added = add_counts(connection, answer, kIndexedTrackTilesSql); !added) {
    return std::unexpected(std::move(added.error()));
  }
  auto candidates = read_latest_candidates(connection, kLatestSessionCount);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  const auto latest_rows = first_by_start(*candidates, kLatestSessionCount);
  if (auto added = add_latest_sessions(connection, answer, latest_rows); !added) {
    return std::unexpected(std::move(added.error()));
  }
  auto recent = query_all(connection, std::string(kDashboardSessionSql) + std::string(kNewestFewSql),
                          {static_cast<std::int64_t>(kRecentUploadCount)}, read_dashboard_session_row);
  if (!recent) return std::unexpected(std::move(recent.error()));
  for (const DashboardSessionRow& row : *recent) answer.recently_uploaded.push_back(recent_upload(row));
  if (!roster_beside) return DashboardWithRoster{std::move(answer), std::make_shared<const std::vector<KeptRosterEntry>>()};
  auto roster = roster_beside->take();
  if (!roster) return std::unexpected(std::move(roster.error()));
  const auto kept = connection.kept_last<KeptRoster>();
  if (made_in_full && kept && kept->second == *roster) store_roster(connection, kept->first, **roster);
  const std::vector<KeptRosterEntry>& entries = (*roster)->entries;
  return DashboardWithRoster{std::move(answer), std::shared_ptr<const std::vector<KeptRosterEntry>>(*roster, &entries),
                             kept && kept->second == *roster ? std::optional(kept->first) : std::nullopt};
}

std::expected<std::int64_t, db::LibraryError> count_tracks_driven(db::Connection& connection) {
  // One seek in the index of sessions by track for each track: a count of distinct tracks would
  // walk every session.
  auto count = query_one(
      connection,
      "WITH RECURSIVE found(v) AS (SELECT (SELECT MIN(track_id) FROM sessions INDEXED BY idx_sessions_track_live "
      "WHERE deleted_at IS NULL) UNION ALL SELECT (SELECT MIN(track_id) FROM sessions INDEXED BY "
      "idx_sessions_track_live WHERE deleted_at IS NULL AND track_id > found.v) FROM found WHERE found.v IS NOT NULL) "
      "SELECT count(v) FROM found",
      {}, [](const db::Row& row) { return row.int64(0); });
  if (!count) return std::unexpected(std::move(count.error()));
  return count->value_or(0);
}

std::expected<std::optional<std::string>, db::LibraryError> local_session_for_cloud_id(db::Connection& connection,
                                                                                      std::string_view cloud_id) {
  return query_one(connection,
                   "SELECT id FROM sessions WHERE cloud_id = ?1 AND deleted_at IS NULL "
                   "ORDER BY created_at DESC, rowid DESC LIMIT 1",
                   {cloud_id}, [](const db::Row& row) { return row.text(0); });
}

}  // namespace corvale_core::library
