#include "library/session_list.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <span>
#include <tuple>
#include <utility>

#include "library/migrations.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/time_text.hpp"
#include "library/columns.hpp"
#include "library/comparison.hpp"
#include "library/kept_values.hpp"
#include "library/queries.hpp"
#include "library/video.hpp"
#include "xrk_parser.hpp"

namespace corvale_core::library {

std::vector<std::string> collect_names_into_records(std::string_view text, char separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(separator, start), text.size());
    const std::string_view item = trim_white_space(text.substr(start, end - start));
    if (!item.empty()) out.emplace_back(item);
    start = end + 1;
  }
  return out;
}

namespace {

// The code points of valid UTF-8 text.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    out.push_back(c);
    i += length;
  }
  return out;
}

// One element of a LIKE pattern.
struct PatternItem {
  enum class Kind { any_run, one, literal } kind;
  char32_t c = 0;
};

std::vector<PatternItem> like_pattern(std::u32string_view pattern) {
  std::vector<PatternItem> items;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char32_t c = pattern[i];
    if (c == U'\\' && i + 1 < pattern.size()) {
      items.push_back({PatternItem::Kind::literal, pattern[++i]});
    } else if (c == U'%') {
      items.push_back({PatternItem::Kind::any_run, 0});
    } else if (c == U'_') {
      items.push_back({PatternItem::Kind::one, 0});
    } else {
      items.push_back({PatternItem::Kind::literal, c});
    }
  }
  return items;
}

// Whether the whole value matches: the greedy match with one back-up point per "%", linear in
// practice.
bool like_matches(std::u32string_view value, const std::vector<PatternItem>& pattern) {
  std::size_t v = 0;
  std::size_t p = 0;
  std::optional<std::size_t> star;
  std::size_t star_v = 0;
  while (v < value.size()) {
    if (p < pattern.size() && pattern[p].kind == PatternItem::Kind::any_run) {
      star = p++;
      star_v = v;
    } else if (p < pattern.size() && (pattern[p].kind == PatternItem::Kind::one || pattern[p].c == value[v])) {
      ++p;
      ++v;
    } else if (star) {
      p = *star + 1;
      v = ++star_v;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p].kind == PatternItem::Kind::any_run) ++p;
  return p == pattern.size();
}

bool text_in(const std::vector<std::string>& list, const std::optional<std::string>& value) {
  return value && std::ranges::find(list, *value) != list.end();
}

// The test of an id list with its unassigned flag: an entry with an id passes only when it parses
// and is listed, one without only when unassigned ones are wanted.
bool id_passes(const FilterList<Uuid>& list, const std::optional<std::string>& id) {
  if (list.items.empty() && !list.unassigned) return true;
  if (!id) return list.unassigned;
  auto parsed = parse_uuid(*id);
  return parsed && std::ranges::find(list.items, *parsed) != list.items.end();
}

}  // namespace

bool matches_text_filter(std::optional<std::string_view> text, std::string_view filter) {
  if (!text) return false;
  const std::u32string pattern = code_points("%" + to_lower(filter) + "%");
  return like_matches(code_points(to_lower(*text)), like_pattern(pattern));
}

SessionListFilter build_session_list_filter(const SessionListQuery& query) {
  const auto texts = [](const std::optional<std::string>& text) {
    return text ? collect_names_into_records(*text, ',') : std::vector<std::string>{};
  };
  SessionListFilter filter;
  filter.tracks = parse_id_filter_list(query.track_id);
  filter.tracks.unassigned = filter.tracks.unassigned || query.track_unassigned;
  filter.drivers = parse_id_filter_list(query.driver_id);
  filter.weathers = parse_text_filter_list(query.weather);
  filter.session_types = texts(query.session_type);
  filter.classes = texts(query.kart_class);
  filter.track_name = query.track_name;
  filter.vehicle = query.vehicle;
  filter.racer = query.racer;
  filter.pilot = query.pilot;
  filter.device_id = query.device_id;
  filter.date_from = query.date_from;
  filter.date_to = query.date_to;
  filter.pilot_unassigned = query.unassigned;
  filter.include_archived = query.include_archived;
  return filter;
}

namespace {

constexpr std::string_view kSessionListLogTarget = "corvale_core::library::session_list";

constexpr std::int64_t kDefaultPerPage = 20;
constexpr std::int64_t kMaxPerPage = 500;

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

std::optional<std::int32_t> fits_i32(std::optional<std::int64_t> value) {
  if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

// An optional text under the text order, items without one last whatever the direction.
std::strong_ordering compare_present_last(const std::optional<std::string>& a, const std::optional<std::string>& b,
                                          bool ascending) {
  if (!a || !b) return static_cast<bool>(b) <=> static_cast<bool>(a);
  const auto order = compare_text_ignoring_case(*a, *b);
  return ascending ? order : 0 <=> order;
}

// The time of day of a session's metadata in seconds, none when it does not read.
std::optional<std::int32_t> start_seconds_of(const std::optional<std::string>& time) {
  if (!time) return std::nullopt;
  const auto clock = read_xrk_time_of_day(*time);
  if (!clock) return std::nullopt;
  return static_cast<std::int32_t>(clock->hours * 3600 + clock->minutes * 60 + clock->seconds);
}

// The days, then within a day the start times, sessions without one after the others.
std::strong_ordering compare_by_start(const SessionListItem& a, const SessionListItem& b, bool ascending) {
  if (const auto days = a.date <=> b.date; days != 0) return ascending ? days : 0 <=> days;
  if (!a.start_s || !b.start_s) return static_cast<bool>(b.start_s) <=> static_cast<bool>(a.start_s);
  const auto times = *a.start_s <=> *b.start_s;
  return ascending ? times : 0 <=> times;
}

std::strong_ordering compare_by_key(const SessionListItem& a, const SessionListItem& b, SessionSortKey key,
                                    bool ascending) {
  std::strong_ordering order = std::strong_ordering::equal;
  switch (key) {
    case SessionSortKey::pilot: return compare_present_last(a.entry->driver_name, b.entry->driver_name, ascending);
    case SessionSortKey::vehicle: return compare_present_last(a.vehicle, b.vehicle, ascending);
    case SessionSortKey::weather: return compare_present_last(a.entry->weather, b.entry->weather, ascending);
    case SessionSortKey::date: return compare_by_start(a, b, ascending);
    case SessionSortKey::track: order = compare_text_ignoring_case(a.track_label, b.track_label); break;
    case SessionSortKey::uploaded: order = a.entry->created_at <=> b.entry->created_at; break;
  }
  return ascending ? order : 0 <=> order;
}

// The distinct texts in the text order. Repeats are dropped first, so each text is lower-cased
// once however many sessions carry it.
std::vector<std::string> sorted_distinct(std::vector<std::string> texts) {
  std::ranges::sort(texts);
  const auto repeats = std::ranges::unique(texts);
  texts.erase(repeats.begin(), repeats.end());
  std::vector<std::pair<std::string, std::string>> keyed;  // lower-cased, text
  keyed.reserve(texts.size());
  for (std::string& text : texts) keyed.emplace_back(to_lower(text), std::move(text));
  std::ranges::sort(keyed);
  texts.clear();
  for (auto& [_, text] : keyed) texts.push_back(std::move(text));
  return texts;
}

// The items of the entries whose dates read; the others are left out with a warning.
std::vector<SessionListItem> items_of(const std::vector<SessionListEntry>& entries) {
  std::vector<SessionListItem> items;
  items.reserve(entries.size());
  for (const SessionListEntry& entry : entries) {
    auto item = parse_session_row_date(entry);
    if (item) {
      items.push_back(std::move(*item));
    } else {
      log::warn(kSessionListLogTarget, "a session's date does not read; leaving it out of the list",
                {{"error", item.error().to_string()}});
    }
  }
  return items;
}

// The tracks with at least one live session, the latest session first, then by name.
constexpr std::string_view kTrackOptionsSql =
    "SELECT t.id, t.name FROM tracks t\n"
    "         JOIN sessions s ON s.track_id = t.id AND s.deleted_at IS NULL\n"
    "         GROUP BY t.id, t.name\n"
    "         ORDER BY MAX(s.session_date) DESC, t.name ASC";

std::expected<std::vector<FilterOption>, LibraryError> read_track_options(db::Connection& connection) {
  auto rows = query_all(connection, kTrackOptionsSql, {}, [](const db::Row& row) {
    return row.columns<std::string, std::string>();
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<FilterOption> out;
  for (auto& [id, name] : *rows) {
    if (auto uuid = parse_uuid(id)) out.push_back({*uuid, std::move(name)});
  }
  return out;
}

std::vector<FilterOption> driver_options(const std::vector<SessionListEntry>& entries) {
  std::vector<FilterOption> out;
  for (const SessionListEntry& e : entries) {
    if (!e.driver_id || !e.driver_name) continue;
    auto id = parse_uuid(*e.driver_id);
    if (!id || std::ranges::find(out, *id, &FilterOption::id) != out.end()) continue;
    out.push_back({*id, *e.driver_name});
  }
  std::ranges::sort(out, [](const FilterOption& a, const FilterOption& b) {
    const auto order = compare_text_ignoring_case(a.name, b.name);
    return order != 0 ? order < 0 : a.id < b.id;
  });
  return out;
}


// ---------------------------------------------------------------------------------------------
// The listing in SQL

// A hexadecimal digit of either case, in a GLOB pattern.
#define CORVALE_HEX "[0-9a-fA-F]"
#define CORVALE_HEX4 CORVALE_HEX CORVALE_HEX CORVALE_HEX CORVALE_HEX
#define CORVALE_UUID36 CORVALE_HEX4 CORVALE_HEX4 "-" CORVALE_HEX4 "-" CORVALE_HEX4 "-" CORVALE_HEX4 "-" \
  CORVALE_HEX4 CORVALE_HEX4 CORVALE_HEX4

// The stored id `column` in the form to_string(Uuid) writes, for every form parse_uuid reads; NULL
// for a text that is no UUID. The column name comes from the closed set below.
std::string canonical_uuid_sql(std::string_view column) {
  const std::string c(column);
  const auto hyphenated = [](const std::string& from) {
    return "lower(substr(" + from + ", 1, 8) || '-' || substr(" + from + ", 9, 4) || '-' || substr(" + from +
           ", 13, 4) || '-' || substr(" + from + ", 17, 4) || '-' || substr(" + from + ", 21, 12))";
  };
  return "CASE WHEN " + c + " GLOB '" CORVALE_UUID36 "' THEN lower(" + c + ")" +
         " WHEN " + c + " GLOB '" CORVALE_HEX4 CORVALE_HEX4 CORVALE_HEX4 CORVALE_HEX4 CORVALE_HEX4 CORVALE_HEX4
         CORVALE_HEX4 CORVALE_HEX4 "' THEN " + hyphenated(c) +
         " WHEN " + c + " GLOB '{" CORVALE_UUID36 "}' THEN lower(substr(" + c + ", 2, 36))" +
         " WHEN " + c + " GLOB 'urn:uuid:" CORVALE_UUID36 "' THEN lower(substr(" + c + ", 10, 36)) END";
}

#undef CORVALE_UUID36
#undef CORVALE_HEX4
#undef CORVALE_HEX

// A filter as SQL over the live sessions `s`: the conditions joined by AND, with their values in
// order. Only closed texts of this file are spliced; every value is bound. The filter keeps the
// texts that its values view.
struct SqlFilter {
  bool unarchived = true;  // archived sessions left out
  bool seeks_track = false;  // the tracks are found by seeks in the index of sessions by track
  std::string where;       // each condition after " AND "
  std::vector<db::Param> params;
  std::list<std::string> texts;

  void add(std::string_view condition) {
    where += " AND ";
    where += condition;
  }
  void add_text(std::string text) { params.emplace_back(std::string_view(texts.emplace_back(std::move(text)))); }
};

std::string json_texts(const std::vector<std::string>& texts) {
  std::string out;
  if (!json::append_json(out, texts)) return "[]";
  return out;
}

// Which of `ids` are the current account's drivers; none without an account.
std::expected<std::set<std::string, std::less<>>, LibraryError> collect_scope_driver_ids(
    db::Connection& connection, const std::vector<std::string>& ids) {
  if (ids.empty()) return std::set<std::string, std::less<>>{};
  auto scope = current_people_scope(connection);
  if (!scope) return std::unexpected(std::move(scope.error()));
  if (!*scope) return std::set<std::string, std::less<>>{};
  const std::string listed = json_texts(ids);
  auto found = query_all(connection,
                         "SELECT id FROM drivers WHERE base_url = ?1 AND account_user_id = ?2 AND id IN (SELECT value "
                         "FROM json_each(?3))",
                         {(*scope)->base_url, (*scope)->account_user_id, std::string_view(listed)},
                         [](const db::Row& row) { return row.text(0); });
  if (!found) return std::unexpected(std::move(found.error()));
  return std::set<std::string, std::less<>>(std::make_move_iterator(found->begin()),
                                            std::make_move_iterator(found->end()));
}

// The test that `column` (a closed text of this file) holds one of the texts: an equality for one
// text, which an index walks in its order, else a list.
void add_in_list(SqlFilter& sql, std::string_view column, const std::vector<std::string>& texts) {
  if (texts.size() == 1) {
    sql.add(std::string(column) + " = ?");
    sql.add_text(texts.front());
  } else {
    sql.add(std::string(column) + " IN (SELECT value FROM json_each(?))");
    sql.add_text(json_texts(texts));
  }
}

// How the stored ids of a column are to be read: as they are, when every one is written as
// to_string(Uuid) writes it or is no UUID, else each as a UUID.
enum class StoredIds : std::uint8_t { as_written, read_as_uuids };

// The test of id_passes: a session without an id passes when unassigned ones are wanted, one with
// an id when that id, read as a UUID, is listed.
void add_id_filter(SqlFilter& sql, const FilterList<Uuid>& list, std::string_view column,
                   StoredIds stored = StoredIds::read_as_uuids) {
  if (list.items.empty() && !list.unassigned) return;
  if (list.items.empty()) return sql.add(std::string(column) + " IS NULL");
  std::vector<std::string> ids;
  for (const Uuid& id : list.items) ids.push_back(to_string(id));
  if (stored == StoredIds::as_written && !list.unassigned) return add_in_list(sql, column, ids);
  // An id stored in the form the list's ids are written in is found as it is; one of 36 characters
  // in lower case that is not listed reads as itself or as no UUID, so it is not listed either way.
  // Only the other forms are worked out.
  const std::string c(column);
  sql.add("(CASE WHEN " + c + " IS NULL THEN ? WHEN " + c + " IN (SELECT value FROM json_each(?)) THEN 1 WHEN length(" +
          c + ") = 36 AND " + c + " = lower(" + c + ") THEN 0 ELSE " + canonical_uuid_sql(column) +
          " IN (SELECT value FROM json_each(?)) END)");
  sql.params.emplace_back(list.unassigned ? 1 : 0);
  sql.add_text(json_texts(ids));
  sql.add_text(json_texts(ids));
}

// A text member of the session's metadata object, NULL when the metadata is no JSON object or the
// member is missing or no text: read_session_metadata_json's reading, in SQL.
std::string metadata_text_sql(std::string_view member) {
  const std::string path = "'$." + std::string(member) + "'";
  return "(CASE WHEN json_valid(s.metadata) AND json_type(s.metadata, " + path + ") = 'text' THEN json_extract(" +
         "s.metadata, " + path + ") END)";
}

// The linked track's short name, NULL without one.
constexpr std::string_view kTrackShortNameSql = "(SELECT t.short_name FROM tracks t WHERE t.id = s.track_id)";

// The track's label the list sorts by: the linked track's short name when not blank, else its
// name, else the session's own track name.
const std::string& track_label_sql() {
  static const std::string sql = "(CASE WHEN corvale_blank(" + std::string(kTrackShortNameSql) +
                                 ") THEN COALESCE((SELECT t.name FROM tracks t WHERE t.id = s.track_id), "
                                 "s.track_name) ELSE " + std::string(kTrackShortNameSql) + " END)";
  return sql;
}

// The search text's test over the SQL texts (each a closed text of this file): any of them matches.
void add_text_filter(SqlFilter& sql, const std::optional<std::string>& filter,
                     std::initializer_list<std::string_view> texts) {
  if (!filter) return;
  std::string condition;
  for (std::string_view text : texts) {
    if (!condition.empty()) condition += " OR ";
    condition += "corvale_text_matches(" + std::string(text) + ", ?)";
    sql.add_text(*filter);
  }
  sql.add("(" + condition + ")");
}

// The vehicle the list shows: the kart profile's name as people name it, else the metadata's vehicle.
const std::string& vehicle_sql() {
  static const std::string sql = "COALESCE(" + kart_profile_name_sql() + ", " + metadata_text_sql("vehicle") + ")";
  return sql;
}

// The filter as SQL, or none when it has a test that only session_matches_filter can make: a date
// bound whose year no stored day can compare with as text.
std::optional<SqlFilter> sql_filter_of(const SessionListFilter& f, StoredIds track_ids = StoredIds::read_as_uuids) {
  SqlFilter sql;
  sql.unarchived = !f.include_archived;
  add_text_filter(sql, f.track_name, {"s.track_name", kTrackShortNameSql});
  add_id_filter(sql, f.tracks, "s.track_id", track_ids);
  sql.seeks_track = track_ids == StoredIds::as_written && !f.tracks.items.empty() && !f.tracks.unassigned;
  add_text_filter(sql, f.vehicle, {vehicle_sql()});
  add_text_filter(sql, f.racer, {metadata_text_sql("racer")});
  add_id_filter(sql, f.drivers, "s.driver_id");
  if (!f.session_types.empty()) {
    sql.add("s.session_type IN (SELECT value FROM json_each(?))");
    sql.add_text(json_texts(f.session_types));
  }
  if (!f.classes.empty()) {
    sql.add("s.class IN (SELECT value FROM json_each(?))");
    sql.add_text(json_texts(f.classes));
  }
  if (f.weathers.items.empty() && f.weathers.unassigned) {
    sql.add("s.weather IS NULL");
  } else if (!f.weathers.items.empty() && !f.weathers.unassigned) {
    add_in_list(sql, "s.weather", f.weathers.items);
  } else if (!f.weathers.items.empty()) {
    sql.add("(CASE WHEN s.weather IS NULL THEN ? ELSE s.weather IN (SELECT value FROM json_each(?)) END)");
    sql.params.emplace_back(1);
    sql.add_text(json_texts(f.weathers.items));
  }
  for (const auto& [day, comparison] : {std::pair{f.date_from, " >= ?"}, std::pair{f.date_to, " <= ?"}}) {
    if (!day) continue;
    auto text = format_day(*day);
    if (!text) return std::nullopt;  // a year no stored day can compare with as text
    sql.add(std::string(kSessionListDaySql) + comparison);
    sql.add_text(std::move(*text));
  }
  add_text_filter(sql, f.pilot, {"s.pilot"});
  if (f.device_id) {
    sql.add("s.device_id = ?");
    sql.add_text(*f.device_id);
  }
  if (f.pilot_unassigned) sql.add("s.pilot IS NULL");
  return sql;
}

// How the sessions' track ids are stored: as written unless one is in another form. The partial
// index of those answers in one step; it is named, as the planner, which cannot tell an empty
// partial index from a full one, would rather read a whole index of track ids.
std::expected<StoredIds, LibraryError> stored_track_ids(db::Connection& connection) {
  auto other = query_one(connection,
                         "SELECT 1 FROM sessions INDEXED BY idx_sessions_track_other_form WHERE " +
                             std::string(kTrackIdInOtherFormSql) + " LIMIT 1",
                         {},
                         [](const db::Row& row) { return row.int64(0); });
  if (!other) return std::unexpected(std::move(other.error()));
  return *other ? StoredIds::read_as_uuids : StoredIds::as_written;
}

// The sessions the list can show when the filter asks nothing else: every session but the trashed,
// the archived (unless asked for) and the live ones whose day does not read. SQLite counts a whole
// table from its smallest index's pages without reading its rows, and the sessions left out are
// found through the index of states, so the count costs about the trashed and archived sessions.
std::expected<std::int64_t, LibraryError> count_every_listed(db::Connection& connection, bool unarchived) {
  const std::string unreadable = " AND (" + std::string(kSessionListDayIsValidSql) + ") = 0";
  const std::string archived = "SELECT COUNT(*) FROM sessions WHERE deleted_at IS NULL AND archived_at IS NOT NULL";
  auto count = query_one(connection,
                         "SELECT (SELECT COUNT(*) FROM sessions) - (SELECT COUNT(*) FROM sessions WHERE deleted_at IS "
                         "NOT NULL) - (SELECT COUNT(*) FROM sessions WHERE deleted_at IS NULL AND archived_at IS NULL" +
                             unreadable + ") - (" + archived + (unarchived ? "" : unreadable) + ")",
                         {}, [](const db::Row& row) { return row.int64(0); });
  if (!count) return std::unexpected(std::move(count.error()));
  return count->value_or(0);
}

// The sessions that pass the filter and whose day reads, counted over the index of those states
// (or, when the filter asks nothing else, as the whole table less the sessions left out).
std::expected<std::int64_t, LibraryError> count_in_sql(db::Connection& connection, const SqlFilter& sql) {
  if (sql.where.empty()) return count_every_listed(connection, sql.unarchived);
  auto statement = connection.prepare(std::string("SELECT COUNT(*) FROM sessions s WHERE s.deleted_at IS NULL") +
                                      (sql.unarchived ? " AND s.archived_at IS NULL" : "") + " AND (" +
                                      std::string(kSessionListDayIsValidSql) + ") = 1" + sql.where);
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto count = statement->query_row(db::Params(sql.params), [](const db::Row& row) { return row.int64(0); });
  if (!count) return std::unexpected(std::move(count.error()));
  return *count;
}

// Warns of each session that passes the filter but whose day does not read, as the list leaves
// it out; found through the index of states, so a library without such sessions costs one seek.
// The index is named: the planner, which cannot know how few days fail to read, would rather take
// one that the filter's other terms can use and test every session it holds.
// With the archived sessions, the unarchived and the archived ones are each a seek of their own.
std::expected<void, LibraryError> warn_of_unreadable_days(db::Connection& connection, const SqlFilter& sql) {
  std::vector<std::tuple<std::string, std::string>> rows;  // id, date
  for (const std::string_view archived : {" AND s.archived_at IS NULL", " AND s.archived_at IS NOT NULL"}) {
    if (sql.unarchived && archived.ends_with("NOT NULL")) break;
    auto statement = connection.prepare(
        "SELECT s.id, s.session_date FROM sessions s INDEXED BY idx_sessions_live WHERE s.deleted_at IS NULL" +
        std::string(archived) + " AND (" + std::string(kSessionListDayIsValidSql) + ") = 0" + sql.where);
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto found = statement->query(db::Params(sql.params), [](const db::Row& row) {
      return row.columns<std::string, std::string>();
    });
    if (!found) return std::unexpected(std::move(found.error()));
    rows.insert(rows.end(), std::make_move_iterator(found->begin()), std::make_move_iterator(found->end()));
  }
  for (auto& [id, date] : rows) {
    auto item = parse_session_row_date({.id = std::move(id), .session_date = std::move(date)});
    if (!item) {
      log::warn(kSessionListLogTarget, "a session's date does not read; leaving it out of the list",
                {{"error", item.error().to_string()}});
    }
  }
  return {};
}

// The order of the listing in SQL by date or upload time, with the ties of
// compare_session_list_items: an order that the list's indexes hold.
std::optional<std::string> indexed_order_of(SessionSortKey key, bool ascending) {
  const std::string direction = ascending ? " ASC" : " DESC";
  switch (key) {
    case SessionSortKey::date:
      return std::string(kSessionListDaySql) + direction + ", corvale_start_seconds(" + metadata_text_sql("time") +
             ") IS NULL, corvale_start_seconds(" + metadata_text_sql("time") + ")" + direction +
             ", s.created_at DESC, s.id";
    case SessionSortKey::uploaded: return "s.created_at" + direction + ", s.id";
    default: return std::nullopt;
  }
}

// The text that a key sorts by (a closed SQL text over `s`) and whether sessions without it come
// last, for the keys that compare texts as compare_text_ignoring_case does: the pilot's driver and
// the vehicle are named through people as the entries name them.
struct TextSortKey {
  std::string sql;
  bool absent_last = true;
};

std::optional<TextSortKey> text_sort_key_of(SessionSortKey key) {
  switch (key) {
    case SessionSortKey::track: return TextSortKey{track_label_sql(), false};
    case SessionSortKey::pilot: return TextSortKey{driver_name_sql()};
    case SessionSortKey::vehicle: return TextSortKey{vehicle_sql()};
    default: return std::nullopt;
  }
}

// The ids of the page's sessions under a text key: each passing session's text is computed once,
// then sorted by its lower-case form, the text itself, the newer created_at and the smaller id.
std::expected<std::vector<std::string>, LibraryError> page_ids_by_text(db::Connection& connection,
                                                                       const SqlFilter& sql, SessionSortKey key,
                                                                       bool ascending, std::int64_t skip,
                                                                       std::int64_t count) {
  const TextSortKey sort_key = *text_sort_key_of(key);
  const std::string direction = ascending ? " ASC" : " DESC";
  auto statement = connection.prepare(
      "WITH keyed AS MATERIALIZED (SELECT s.id, s.created_at, " + sort_key.sql +
      " AS k FROM sessions s WHERE s.deleted_at IS NULL" + (sql.unarchived ? " AND s.archived_at IS NULL" : "") +
      " AND (" + std::string(kSessionListDayIsValidSql) + ") = 1" + sql.where + ") SELECT id FROM keyed ORDER BY " +
      (sort_key.absent_last ? "k IS NULL, " : "") + "corvale_fold(k)" + direction + ", k" + direction +
      ", created_at DESC, id LIMIT ? OFFSET ?");
  if (!statement) return std::unexpected(std::move(statement.error()));
  std::vector<db::Param> params = sql.params;
  params.emplace_back(count);
  params.emplace_back(skip);
  auto ids = statement->query(db::Params(params), [](const db::Row& row) { return row.text(0); });
  if (!ids) return std::unexpected(std::move(ids.error()));
  return std::move(*ids);
}

// The distinct values of `value` (a closed SQL text over the sessions `s`) among the live sessions
// that `where` (closed, each condition after " AND ") keeps, in byte order. Each value is one seek
// in an index that leads with deleted_at, the columns that `where` fixes and then the value, so the
// cost follows the distinct values, not the sessions.
std::expected<std::vector<std::string>, LibraryError> distinct_live_texts(db::Connection& connection,
                                                                          std::string_view value,
                                                                          std::string_view where) {
  const std::string v(value);
  const std::string from = "FROM sessions s WHERE s.deleted_at IS NULL" + std::string(where);
  const std::string sql = "WITH RECURSIVE found(v) AS (SELECT (SELECT MIN(" + v + ") " + from +
                          ") UNION ALL SELECT (SELECT MIN(" + v + ") " + from + " AND (" + v +
                          ") > found.v) FROM found WHERE found.v IS NOT NULL) SELECT v FROM found WHERE v IS NOT NULL";
  return query_all(connection, sql, {}, [](const db::Row& row) { return row.text(0); });
}

// One group of a sort key's walk: the sessions that `condition` (a closed SQL text over `s`) keeps
// with `values` bound (NULL for an absent one), and how many pass the filter once counted.
struct SortGroup {
  std::string_view condition;
  std::vector<std::optional<std::string>> values;
  std::optional<std::int64_t> count;
};

// The groups of the weather sort: the distinct weathers of the live sessions in the text order
// (both ways), then the sessions without weather.
std::expected<std::vector<SortGroup>, LibraryError> weather_groups(db::Connection& connection, bool ascending) {
  auto weathers = distinct_live_texts(connection, "s.weather", "");
  if (!weathers) return std::unexpected(std::move(weathers.error()));
  std::vector<std::string> ordered = sorted_distinct(std::move(*weathers));
  if (!ascending) std::ranges::reverse(ordered);
  std::vector<SortGroup> groups;
  for (std::string& weather : ordered) groups.push_back({"s.weather IS ?", {std::move(weather)}});
  groups.push_back({"s.weather IS ?", {std::nullopt}});
  return groups;
}

// The groups of the pilot sort: the names of the drivers that live sessions name, in the text order
// (both ways), each with the driver ids that carry it, then the sessions without a named driver.
// None when a driver id carries two names (one per account): its sessions' names then follow their
// sync records, so only each session's own name can sort them.
std::expected<std::optional<std::vector<SortGroup>>, LibraryError> pilot_groups(db::Connection& connection,
                                                                               bool ascending) {
  auto ids = distinct_live_texts(connection, "s.driver_id", "");
  if (!ids) return std::unexpected(std::move(ids.error()));
  const std::string listed = json_texts(*ids);
  auto named = query_all(connection, "SELECT DISTINCT id, name FROM drivers WHERE id IN (SELECT value FROM json_each(?1))",
                         {std::string_view(listed)},
                         [](const db::Row& row) { return row.columns<std::string, std::string>(); });
  if (!named) return std::unexpected(std::move(named.error()));
  std::map<std::string, std::string> name_of;  // by driver id
  std::map<std::string, std::vector<std::string>> ids_of;  // by name
  for (auto& [id, name] : *named) {
    if (!name_of.try_emplace(id, name).second) return std::nullopt;
    ids_of[std::move(name)].push_back(std::move(id));
  }
  std::vector<std::string> unnamed;
  for (std::string& id : *ids) {
    if (!name_of.contains(id)) unnamed.push_back(std::move(id));
  }
  std::vector<std::string> names;
  for (const auto& [name, _] : ids_of) names.push_back(name);
  names = sorted_distinct(std::move(names));
  if (!ascending) std::ranges::reverse(names);
  std::vector<SortGroup> groups;
  for (const std::string& name : names) {
    const std::vector<std::string>& carried = ids_of[name];
    groups.push_back(carried.size() == 1
                         ? SortGroup{"s.driver_id = ?", {carried.front()}}
                         : SortGroup{"s.driver_id IN (SELECT value FROM json_each(?))", {json_texts(carried)}});
  }
  groups.push_back(
      {"(s.driver_id IS NULL OR s.driver_id IN (SELECT value FROM json_each(?)))", {json_texts(unnamed)}});
  return groups;
}

// The sessions of a vehicle text (or of none) without a kart profile, walked in the index of live
// sessions by profile and vehicle text, newest first.
const std::string& plain_vehicle_condition() {
  static const std::string sql = "s.kart_profile_id IS NULL AND (" + std::string(kSessionVehicleSql) + ") IS ?";
  return sql;
}

// The sessions of a vehicle text (or of none) when kart profiles name vehicles: those whose profile
// names no vehicle (none, or one of the first list) and whose metadata names it, and those whose
// profile of the second list names it.
const std::string& profiled_vehicle_condition() {
  static const std::string sql =
      "(((s.kart_profile_id IS NULL OR s.kart_profile_id IN (SELECT value FROM json_each(?))) AND (" +
      std::string(kSessionVehicleSql) + ") IS ?) OR s.kart_profile_id IN (SELECT value FROM json_each(?)))";
  return sql;
}

// The groups of the vehicle sort: the vehicle texts of the live sessions in the text order (both
// ways), then the sessions without one; with a search, only the texts it matches. A session's text
// is its kart profile's name as people name it, else its metadata's vehicle; a profile's name is
// looked up once, not per session. None when a profile id carries two names (or is deleted in one
// account only): its sessions' names then follow their sync records.
std::expected<std::optional<std::vector<SortGroup>>, LibraryError> vehicle_groups(
    db::Connection& connection, bool ascending, const std::optional<std::string>& search) {
  auto profiles = distinct_live_texts(connection, "s.kart_profile_id", "");
  if (!profiles) return std::unexpected(std::move(profiles.error()));
  const std::string listed = json_texts(*profiles);
  auto named = query_all(connection,
                         "SELECT DISTINCT id, CASE WHEN deleted = 0 THEN name END FROM kart_profiles WHERE id IN "
                         "(SELECT value FROM json_each(?1))",
                         {std::string_view(listed)}, [](const db::Row& row) {
                           return row.columns<std::string, std::optional<std::string>>();
                         });
  if (!named) return std::unexpected(std::move(named.error()));
  std::map<std::string, std::optional<std::string>> name_of;  // by profile id
  for (auto& [id, name] : *named) {
    if (!name_of.try_emplace(id, name).second) return std::nullopt;
  }
  std::vector<std::string> unnamed;                        // profiles that name no vehicle
  std::map<std::string, std::vector<std::string>> ids_of;  // by the name profiles give
  for (std::string& id : *profiles) {
    auto at = name_of.find(id);
    if (at == name_of.end() || !at->second) {
      unnamed.push_back(std::move(id));
    } else {
      ids_of[*at->second].push_back(std::move(id));
    }
  }
  const std::string unnamed_ids = json_texts(unnamed);
  auto texts = distinct_live_texts(connection, kSessionVehicleSql, " AND s.kart_profile_id IS NULL");
  if (!texts) return std::unexpected(std::move(texts.error()));
  if (!unnamed.empty()) {
    auto more = query_all(connection,
                          "SELECT DISTINCT " + std::string(kSessionVehicleSql) +
                              " FROM sessions s WHERE s.deleted_at IS NULL AND s.kart_profile_id IN (SELECT value FROM "
                              "json_each(?1))",
                          {std::string_view(unnamed_ids)},
                          [](const db::Row& row) { return row.opt_text(0); });
    if (!more) return std::unexpected(std::move(more.error()));
    for (auto& text : *more) {
      if (text) texts->push_back(std::move(*text));
    }
  }
  for (const auto& [name, _] : ids_of) texts->push_back(name);
  std::vector<std::optional<std::string>> ordered;
  for (std::string& text : sorted_distinct(std::move(*texts))) {
    if (!search || matches_text_filter(text, *search)) ordered.emplace_back(std::move(text));
  }
  if (!ascending) std::ranges::reverse(ordered);
  if (!search) ordered.emplace_back(std::nullopt);
  std::vector<SortGroup> groups;
  for (std::optional<std::string>& text : ordered) {
    auto carried = text ? ids_of.find(*text) : ids_of.end();
    if (unnamed.empty() && carried == ids_of.end()) {
      groups.push_back({plain_vehicle_condition(), {std::move(text)}});
    } else {
      std::string named_ids = carried == ids_of.end() ? "[]" : json_texts(carried->second);
      groups.push_back({profiled_vehicle_condition(), {unnamed_ids, std::move(text), std::move(named_ids)}});
    }
  }
  return groups;
}

// The groups that a key's sort walks one after another, or none when the key is sorted by each
// session's text.
std::expected<std::optional<std::vector<SortGroup>>, LibraryError> sort_groups_of(db::Connection& connection,
                                                                                 SessionSortKey key, bool ascending) {
  switch (key) {
    case SessionSortKey::weather: return weather_groups(connection, ascending);
    case SessionSortKey::pilot: return pilot_groups(connection, ascending);
    case SessionSortKey::vehicle: return vehicle_groups(connection, ascending, std::nullopt);
    default: return std::nullopt;
  }
}

// The two reads of a group under a filter: its count, and its sessions' ids newest first, cut.
class GroupReads {
 public:
  explicit GroupReads(db::Connection& connection, const SqlFilter& sql) : connection_(connection), sql_(sql) {}

  std::expected<std::int64_t, LibraryError> count(const SortGroup& group) {
    if (group.count) return *group.count;
    auto statements = prepared(group.condition);
    if (!statements) return std::unexpected(std::move(statements.error()));
    auto n = (*statements)->counted.query_row(db::Params(params_of(group)),
                                              [](const db::Row& row) { return row.int64(0); });
    if (!n) return std::unexpected(std::move(n.error()));
    return *n;
  }

  std::expected<std::vector<std::string>, LibraryError> ids(const SortGroup& group, std::int64_t skip,
                                                            std::int64_t count) {
    auto statements = prepared(group.condition);
    if (!statements) return std::unexpected(std::move(statements.error()));
    std::vector<db::Param> params = params_of(group);
    params.emplace_back(count);
    params.emplace_back(skip);
    auto ids = (*statements)->walked.query(db::Params(params), [](const db::Row& row) { return row.text(0); });
    if (!ids) return std::unexpected(std::move(ids.error()));
    return std::move(*ids);
  }

 private:
  struct Statements {
    db::Statement counted;
    db::Statement walked;
  };

  // The "+" keeps the state terms off the index of states, so the group's own index is walked.
  std::expected<Statements*, LibraryError> prepared(std::string_view condition) {
    if (auto at = prepared_.find(condition); at != prepared_.end()) return &at->second;
    const std::string from = std::string("FROM sessions s WHERE s.deleted_at IS NULL") +
                             (sql_.unarchived ? " AND +s.archived_at IS NULL" : "") + " AND +(" +
                             std::string(kSessionListDayIsValidSql) + ") = 1" + sql_.where + " AND " +
                             std::string(condition);
    auto counted = connection_.prepare("SELECT COUNT(*) " + from);
    if (!counted) return std::unexpected(std::move(counted.error()));
    auto walked = connection_.prepare("SELECT s.id " + from + " ORDER BY s.created_at DESC, s.id LIMIT ? OFFSET ?");
    if (!walked) return std::unexpected(std::move(walked.error()));
    return &prepared_.emplace(condition, Statements{std::move(*counted), std::move(*walked)}).first->second;
  }

  std::vector<db::Param> params_of(const SortGroup& group) const {
    std::vector<db::Param> params = sql_.params;
    for (const std::optional<std::string>& value : group.values) {
      params.emplace_back(value ? db::Param(std::string_view(*value)) : db::Param(nullptr));
    }
    return params;
  }

  db::Connection& connection_;
  const SqlFilter& sql_;
  std::map<std::string_view, Statements> prepared_;  // by condition
};

// The ids of the page's sessions over groups that follow one another in the sort's order; within a
// group the newer created_at, then the smaller id. Each group is walked in an index of the live
// sessions by the group's column, newest first, and groups before the page are only counted, so
// the walk ends with the page.
std::expected<std::vector<std::string>, LibraryError> page_ids_by_groups(db::Connection& connection,
                                                                         const SqlFilter& sql,
                                                                         std::span<const SortGroup> groups,
                                                                         std::int64_t skip, std::int64_t count) {
  GroupReads reads(connection, sql);
  std::vector<std::string> ids;
  for (const SortGroup& group : groups) {
    if (skip > 0) {
      auto n = reads.count(group);
      if (!n) return std::unexpected(std::move(n.error()));
      if (*n <= skip) {
        skip -= *n;
        continue;
      }
    }
    auto page = reads.ids(group, skip, count - static_cast<std::int64_t>(ids.size()));
    if (!page) return std::unexpected(std::move(page.error()));
    skip = 0;
    ids.insert(ids.end(), std::make_move_iterator(page->begin()), std::make_move_iterator(page->end()));
    if (static_cast<std::int64_t>(ids.size()) == count) break;
  }
  return ids;
}

// The ids of the page's sessions, in order. The "+" keeps the state terms off the index of states,
// so that the sessions are walked in the order's index and the walk ends with the page; a filter by
// track leaves them to the index of sessions by track, which holds the states and the order after
// the track.
std::expected<std::vector<std::string>, LibraryError> page_ids_in_sql(db::Connection& connection,
                                                                      const SqlFilter& sql, SessionSortKey key,
                                                                      std::string_view order, std::int64_t skip,
                                                                      std::int64_t count) {
  const std::string_view off_states = sql.seeks_track ? "" : "+";
  // By date the index orders the days only and each day's sessions are sorted by their start; the
  // planner, which cannot tell how few those are, would rather sort every session.
  std::string index;
  if (key == SessionSortKey::date) {
    index = sql.seeks_track ? " INDEXED BY idx_sessions_list_track" : " INDEXED BY idx_sessions_list_day";
  }
  auto statement = connection.prepare("SELECT s.id FROM sessions s" + index + " WHERE " + std::string(off_states) +
                                      "s.deleted_at IS NULL" +
                                      (sql.unarchived ? " AND " + std::string(off_states) + "s.archived_at IS NULL"
                                                      : std::string()) +
                                      " AND " + std::string(off_states) + "(" +
                                      std::string(kSessionListDayIsValidSql) + ") = 1" + sql.where +
                                      " ORDER BY " + std::string(order) + " LIMIT ? OFFSET ?");
  if (!statement) return std::unexpected(std::move(statement.error()));
  std::vector<db::Param> params = sql.params;
  params.emplace_back(count);
  params.emplace_back(skip);
  auto ids = statement->query(db::Params(params), [](const db::Row& row) { return row.text(0); });
  if (!ids) return std::unexpected(std::move(ids.error()));
  return std::move(*ids);
}

// The ids of the page's sessions under the sort: through the order's index, group by group, or by
// each passing session's text.
std::expected<std::vector<std::string>, LibraryError> page_ids_of(db::Connection& connection, const SqlFilter& sql,
                                                                  SessionSortKey key, bool ascending,
                                                                  std::int64_t skip, std::int64_t count) {
  if (const auto order = indexed_order_of(key, ascending)) {
    return page_ids_in_sql(connection, sql, key, *order, skip, count);
  }
  auto groups = sort_groups_of(connection, key, ascending);
  if (!groups) return std::unexpected(std::move(groups.error()));
  if (*groups) return page_ids_by_groups(connection, sql, **groups, skip, count);
  return page_ids_by_text(connection, sql, key, ascending, skip, count);
}
}  // namespace

namespace {

std::optional<std::string_view> text_argument(sqlite3_value* value) {
  if (sqlite3_value_type(value) == SQLITE_NULL) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (text == nullptr) return std::string_view();
  return std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

// Runs a function's body, giving SQLite an out-of-memory error for an exception (memory is the only
// thing these bodies can run out of).
template <typename F>
void answer_sql(sqlite3_context* context, F body) {
  try {
    body();
  } catch (...) {
    sqlite3_result_error_nomem(context);
  }
}

// corvale_text_matches(text, filter): matches_text_filter, as 1 or 0.
void sql_text_matches(sqlite3_context* context, int, sqlite3_value** values) {
  answer_sql(context, [&] {
    const auto filter = text_argument(values[1]);
    sqlite3_result_int(context, filter && matches_text_filter(text_argument(values[0]), *filter) ? 1 : 0);
  });
}

// corvale_fold(text): the text's full Unicode lower-case form, NULL for NULL.
void sql_fold(sqlite3_context* context, int, sqlite3_value** values) {
  answer_sql(context, [&] {
    const auto text = text_argument(values[0]);
    if (!text) return sqlite3_result_null(context);
    const std::string folded = to_lower(*text);
    sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
  });
}

// corvale_start_seconds(text): a session's time of day in seconds (start_seconds_of), NULL when the
// text is NULL or does not read.
void sql_start_seconds(sqlite3_context* context, int, sqlite3_value** values) {
  answer_sql(context, [&] {
    const auto text = text_argument(values[0]);
    const auto seconds = text ? start_seconds_of(std::string(*text)) : std::nullopt;
    if (!seconds) return sqlite3_result_null(context);
    sqlite3_result_int(context, *seconds);
  });
}

// corvale_blank(text): 1 when the text is NULL or only Unicode white space, else 0.
void sql_blank(sqlite3_context* context, int, sqlite3_value** values) {
  answer_sql(context, [&] {
    const auto text = text_argument(values[0]);
    sqlite3_result_int(context, !text || trim_white_space(*text).empty() ? 1 : 0);
  });
}

// Adds the listing's SQL functions to the connection the first time it lists: corvale_text_matches
// (text, filter) is matches_text_filter as 1 or 0, corvale_fold(text) the full Unicode lower-case
// form, corvale_start_seconds(text) a time of day in seconds, corvale_blank(text) 1 for a NULL or
// white-space text. They serve the program's own
// statements only, never the file's triggers or views. A function added under a new name leaves
// the connection's prepared statements as they are.
std::expected<void, LibraryError> add_list_functions(db::Connection& connection) {
  auto added = query_one(connection, "SELECT 1 FROM pragma_function_list WHERE name = 'corvale_text_matches'", {},
                         [](const db::Row& row) { return row.int64(0); });
  if (!added) return std::unexpected(std::move(added.error()));
  if (*added) return {};
  using Body = void (*)(sqlite3_context*, int, sqlite3_value**);
  for (const auto& [name, arguments, body] : {std::tuple<const char*, int, Body>{"corvale_text_matches", 2, sql_text_matches},
                                              std::tuple<const char*, int, Body>{"corvale_fold", 1, sql_fold},
                                              std::tuple<const char*, int, Body>{"corvale_start_seconds", 1, sql_start_seconds},
                                              std::tuple<const char*, int, Body>{"corvale_blank", 1, sql_blank}}) {
    const int code = sqlite3_create_function_v2(connection.handle(), name, arguments,
                                                SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                                body, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) {
      return std::unexpected(LibraryError::database(db::Error::sqlite(code, sqlite3_errmsg(connection.handle()))));
    }
  }
  return {};
}

}  // namespace

std::expected<SessionListItem, LibraryError> parse_session_row_date(const SessionListEntry& entry) {
  auto date = parse_day(std::string_view(entry.session_date).substr(0, 10));
  if (!date) {
    return std::unexpected(LibraryError::schema("session " + entry.id + " has the date " + entry.session_date + ": " +
                                                std::string(to_string(date.error()))));
  }
  SessionListItem item;
  item.entry = &entry;
  item.date = *date;
  item.metadata = read_session_metadata_json(entry.metadata);
  item.start_s = start_seconds_of(item.metadata.time);
  item.vehicle = entry.kart_profile_name ? entry.kart_profile_name : item.metadata.vehicle;
  item.track_name = entry.track_library_name ? *entry.track_library_name : entry.track_name;
  item.track_label = blank_or_absent(entry.track_short_name) ? item.track_name : *entry.track_short_name;
  return item;
}

bool session_matches_filter(const SessionListFilter& f, const SessionListItem& session) {
  const SessionListEntry& e = *session.entry;
  if (e.archived && !f.include_archived) return false;
  if (f.track_name && !matches_text_filter(e.track_name, *f.track_name) &&
      !matches_text_filter(view_of(e.track_short_name), *f.track_name))
    return false;
  if (!id_passes(f.tracks, e.track_id)) return false;
  if (f.vehicle && !matches_text_filter(view_of(session.vehicle), *f.vehicle)) return false;
  if (f.racer && !matches_text_filter(view_of(session.metadata.racer), *f.racer)) return false;
  if (!id_passes(f.drivers, e.driver_id)) return false;
  if (!f.session_types.empty() && !text_in(f.session_types, e.session_type)) return false;
  if (!f.classes.empty() && !text_in(f.classes, e.kart_class)) return false;
  if (!f.weathers.items.empty() || f.weathers.unassigned) {
    if (e.weather ? !text_in(f.weathers.items, e.weather) : !f.weathers.unassigned) return false;
  }
  if (f.date_from && session.date < *f.date_from) return false;
  if (f.date_to && session.date > *f.date_to) return false;
  if (f.pilot && !matches_text_filter(view_of(e.pilot), *f.pilot)) return false;
  if (f.device_id && e.device_id != f.device_id) return false;
  if (f.pilot_unassigned && e.pilot) return false;
  return true;
}

std::strong_ordering compare_text_ignoring_case(std::string_view a, std::string_view b) {
  if (const auto folded = to_lower(a) <=> to_lower(b); folded != 0) return folded;
  return a <=> b;
}

std::strong_ordering compare_session_list_items(const SessionListItem& a, const SessionListItem& b,
                                                SessionSortKey key, bool ascending) {
  if (const auto order = compare_by_key(a, b, key, ascending); order != 0) return order;
  if (const auto newer = b.entry->created_at <=> a.entry->created_at; newer != 0) return newer;
  return a.entry->id <=> b.entry->id;
}

std::expected<SessionListRow, LibraryError> build_session_list_row(
    const SessionListItem& item, const DriverNameMap& names, const std::set<std::string, std::less<>>& account_driver_ids) {
  const SessionListEntry& e = *item.entry;
  auto id = parse_uuid(e.id);
  if (!id) return std::unexpected(LibraryError::schema("session id " + e.id + " is not a UUID: " + to_string(id.error())));
  SessionListRow row;
  row.id = *id;
  row.name = e.name;
  row.track_name = e.track_name;
  row.track_short_name = e.track_short_name;
  row.track_city = e.track_city;
  row.track_id = uuid_of_stored_text(e.track_id);
  row.session_date = item.date;
  row.session_time = item.metadata.time;
  row.file_type = e.file_type;
  row.weather = e.weather;
  row.lap_count = e.lap_count;
  if (e.best_racing_lap) {
    row.best_lap_time_ms = fits_i32(e.best_racing_lap->lap_time_ms);
    row.best_lap_id = uuid_of_stored_text(e.best_racing_lap->lap_id);
  }
  row.duration_secs = item.metadata.duration;
  if (item.metadata.date_unknown) row.date_unknown = true;
  row.vehicle = item.vehicle;
  row.racer = item.metadata.racer;
  row.archived = e.archived;
  row.import_status = e.import_status;
  row.import_error = e.import_error;
  row.pilot = e.pilot;
  row.device_id = e.device_id;
  if (e.driver_id) {
    row.driver_id = uuid_of_stored_text(e.driver_id);
    row.driver_name = e.driver_name;
    row.driver_short_name = resolve_driver_display_name(names, e.driver_short_name, e.driver_name, e.pilot);
    row.driver_in_account = account_driver_ids.contains(*e.driver_id);
  }
  row.kart_profile_id = uuid_of_stored_text(e.kart_profile_id);
  row.session_type = e.session_type;
  row.kart_class = e.kart_class;
  row.label = e.label;
  return row;
}

std::expected<std::shared_ptr<const DriverNameMap>, LibraryError> load_driver_name_map_for(
    db::Connection& connection, std::span<const DriverNaming> sessions) {
  static const auto none = std::make_shared<const DriverNameMap>();
  // A session without a name or a pilot text to look up resolves to none under any map.
  const auto mapped = [](const DriverNaming& session) {
    return blank_or_absent(session.short_name) &&
           (!blank_or_absent(session.driver_name) || !blank_or_absent(session.pilot));
  };
  // A driver's name is looked up before the pilot text; a session with no driver name needs the
  // pilot texts' part of the map.
  std::vector<std::string_view> names;
  for (const DriverNaming& session : sessions) {
    if (!mapped(session)) continue;
    if (blank_or_absent(session.driver_name)) return kept_driver_name_map(connection);
    names.push_back(*session.driver_name);
  }
  if (names.empty()) return none;
  return driver_name_map_holding(connection, names);
}

namespace {

// The page's number, size and figures for `total` sessions, and how many sessions come before it.
std::int64_t size_page(SessionListPage& page, const SessionListQuery& query, std::int64_t total) {
  page.page = query.page && *query.page >= 2 ? *query.page : 1;
  page.per_page = query.per_page ? std::clamp<std::int64_t>(*query.per_page, 1, kMaxPerPage) : kDefaultPerPage;
  page.total = total;
  page.pages = page.total == 0 ? 0 : (page.total - 1) / page.per_page + 1;
  return page.page - 1 > INT64_MAX / page.per_page ? INT64_MAX : (page.page - 1) * page.per_page;
}

// The answer rows of the sessions of `ids`, in that order, read in full with their laps.
std::expected<void, LibraryError> add_page_rows(db::Connection& connection, SessionListPage& page,
                                                std::span<const std::string_view> ids) {
  auto entries = query_session_entries_of(connection, ids);
  if (!entries) return std::unexpected(std::move(entries.error()));
  // Only the rows with a driver show a short name.
  std::vector<DriverNaming> namings;
  for (const SessionListEntry& entry : *entries) {
    if (entry.driver_id) namings.push_back({entry.driver_short_name, entry.driver_name, entry.pilot});
  }
  auto names = load_driver_name_map_for(connection, namings);
  if (!names) return std::unexpected(std::move(names.error()));
  std::vector<std::string> page_driver_ids;
  for (const SessionListEntry& entry : *entries) {
    if (entry.driver_id) page_driver_ids.push_back(*entry.driver_id);
  }
  auto driver_ids = collect_scope_driver_ids(connection, page_driver_ids);
  if (!driver_ids) return std::unexpected(std::move(driver_ids.error()));
  page.rows.reserve(entries->size());
  for (SessionListEntry& entry : *entries) {
    if (auto added = add_entry_lap_figures(connection, entry); !added) return std::unexpected(std::move(added.error()));
    auto item = parse_session_row_date(entry);
    if (!item) return std::unexpected(std::move(item.error()));
    auto row = build_session_list_row(*item, **names, *driver_ids);
    if (!row) return std::unexpected(std::move(row.error()));
    page.rows.push_back(std::move(*row));
  }
  return {};
}

}  // namespace

std::expected<SessionListPage, LibraryError> list_sessions_page_in_full(db::Connection& connection,
                                                                       const SessionListQuery& query) {
  const SessionListFilter filter = build_session_list_filter(query);
  const SessionSortKey key = query.sort_by.value_or(SessionSortKey::date);
  const bool ascending = query.sort_dir == SessionSortDirection::asc;
  // Every session is filtered and sorted on the few columns that those look at; only the page's
  // sessions are read in full, with their laps.
  const bool with_metadata = filter.vehicle || filter.racer || key == SessionSortKey::vehicle;
  auto keys = query_session_keys(connection, with_metadata);
  if (!keys) return std::unexpected(std::move(keys.error()));
  const std::vector<SessionListItem> all = items_of(*keys);
  // The kept items are sorted by reference: an item is too wide to move about.
  std::vector<const SessionListItem*> items;
  items.reserve(all.size());
  for (const SessionListItem& item : all) {
    if (session_matches_filter(filter, item)) items.push_back(&item);
  }
  std::ranges::stable_sort(items, [&](const SessionListItem* a, const SessionListItem* b) {
    return compare_session_list_items(*a, *b, key, ascending) < 0;
  });

  SessionListPage page;
  const std::int64_t skip = size_page(page, query, static_cast<std::int64_t>(items.size()));
  if (skip >= page.total) return page;
  std::vector<std::string_view> page_ids;
  const std::int64_t end = std::min(page.total, skip + page.per_page);
  for (std::int64_t i = skip; i < end; ++i) page_ids.push_back(items[static_cast<std::size_t>(i)]->entry->id);
  if (auto added = add_page_rows(connection, page, page_ids); !added) return std::unexpected(std::move(added.error()));
  return page;
}

std::expected<std::vector<ChosenSession>, LibraryError> judge_chosen_sessions(db::Connection& connection,
                                                                             const SessionListQuery& query,
                                                                             std::span<const std::string_view> ids) {
  const SessionListFilter filter = build_session_list_filter(query);
  auto entries = query_session_entries_of(connection, ids);
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::vector<ChosenSession> out;
  out.reserve(entries->size());
  for (const SessionListEntry& entry : *entries) {
    auto item = parse_session_row_date(entry);
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back({entry.id, session_matches_filter(filter, *item), entry.archived});
  }
  return out;
}

namespace {

// The page of `total` sessions whose ids in order `ids_of(skip, count)` gives.
template <typename IdsOf>
std::expected<SessionListPage, LibraryError> cut_page(db::Connection& connection, const SessionListQuery& query,
                                                      std::int64_t total, IdsOf ids_of) {
  SessionListPage page;
  const std::int64_t skip = size_page(page, query, total);
  if (skip >= page.total) return page;
  std::expected<std::vector<std::string>, LibraryError> ids = ids_of(skip, page.per_page);
  if (!ids) return std::unexpected(std::move(ids.error()));
  const std::vector<std::string_view> page_ids(ids->begin(), ids->end());
  if (auto added = add_page_rows(connection, page, page_ids); !added) return std::unexpected(std::move(added.error()));
  return page;
}

// The page over the groups of a sort, each counted first: their sum is the total.
std::expected<SessionListPage, LibraryError> page_of_groups(db::Connection& connection,
                                                           const SessionListQuery& query, const SqlFilter& sql,
                                                           std::vector<SortGroup> groups) {
  GroupReads reads(connection, sql);
  std::int64_t total = 0;
  for (SortGroup& group : groups) {
    auto n = reads.count(group);
    if (!n) return std::unexpected(std::move(n.error()));
    group.count = *n;
    total += *n;
  }
  return cut_page(connection, query, total, [&](std::int64_t skip, std::int64_t count) {
    return page_ids_by_groups(connection, sql, groups, skip, count);
  });
}

}  // namespace

std::expected<SessionListPage, LibraryError> list_sessions_page(db::Connection& connection,
                                                               const SessionListQuery& query) {
  const SessionListFilter filter = build_session_list_filter(query);
  std::expected<StoredIds, LibraryError> track_ids = StoredIds::read_as_uuids;
  if (!filter.tracks.items.empty()) track_ids = stored_track_ids(connection);
  if (!track_ids) return std::unexpected(std::move(track_ids.error()));
  const auto sql = sql_filter_of(filter, *track_ids);
  const SessionSortKey key = query.sort_by.value_or(SessionSortKey::date);
  const bool ascending = query.sort_dir == SessionSortDirection::asc;
  if (!sql) return list_sessions_page_in_full(connection, query);
  if (auto added = add_list_functions(connection); !added) return std::unexpected(std::move(added.error()));
  if (auto warned = warn_of_unreadable_days(connection, *sql); !warned) return std::unexpected(std::move(warned.error()));
  // Sorted by vehicle, a vehicle search is a test of each vehicle text, not of each session: the
  // page and its count walk the groups of the texts it matches.
  if (key == SessionSortKey::vehicle && filter.vehicle) {
    auto groups = vehicle_groups(connection, ascending, filter.vehicle);
    if (!groups) return std::unexpected(std::move(groups.error()));
    if (*groups) {
      SessionListFilter rest = filter;
      rest.vehicle.reset();
      return page_of_groups(connection, query, *sql_filter_of(rest, *track_ids), std::move(**groups));
    }
  }
  auto total = count_in_sql(connection, *sql);
  if (!total) return std::unexpected(std::move(total.error()));
  return cut_page(connection, query, *total, [&](std::int64_t skip, std::int64_t count) {
    return page_ids_of(connection, *sql, key, ascending, skip, count);
  });
}

std::expected<SessionFilterValues, LibraryError> list_session_filter_values_in_full(db::Connection& connection) {
  SessionFilterValues values;
  auto tracks = read_track_options(connection);
  if (!tracks) return std::unexpected(std::move(tracks.error()));
  values.tracks = std::move(*tracks);
  // Only the columns the menus show: no laps.
  auto entries = query_session_keys(connection, true);
  if (!entries) return std::unexpected(std::move(entries.error()));

  std::vector<std::string> vehicles, racers, pilots;
  for (const SessionListEntry& e : *entries) {
    if (!e.track_id) values.has_unassigned = true;
    const SessionMetadataFields metadata = read_session_metadata_json(e.metadata);
    if (auto vehicle = e.kart_profile_name ? e.kart_profile_name : metadata.vehicle) vehicles.push_back(*vehicle);
    if (metadata.racer) racers.push_back(*metadata.racer);
    if (!blank_or_absent(e.pilot)) pilots.push_back(*e.pilot);
  }
  values.vehicles = sorted_distinct(std::move(vehicles));
  values.racers = sorted_distinct(std::move(racers));
  values.drivers = driver_options(*entries);
  values.pilots = sorted_distinct(std::move(pilots));
  return values;
}

namespace {

// ---------------------------------------------------------------------------------------------
// The menus' choices through indexes

// The tracks with at least one live session, the latest session first, then by name, then by id:
// each track's latest day is one seek in the index of live sessions by track.
constexpr std::string_view kIndexedTrackOptionsSql =
    "SELECT id, name FROM (SELECT t.id, t.name, (SELECT MAX(s.session_date) FROM sessions s\n"
    "           WHERE s.track_id = t.id AND s.deleted_at IS NULL) AS latest FROM tracks t)\n"
    "         WHERE latest IS NOT NULL ORDER BY latest DESC, name ASC, id ASC";

constexpr std::string_view kHasUnassignedTrackSql =
    "SELECT EXISTS (SELECT 1 FROM sessions s WHERE s.track_id IS NULL AND s.deleted_at IS NULL)";

// The vehicle texts of the live sessions: a session without a kart profile shows its metadata's
// vehicle (found through the index); one with a profile, the profile's name as people name it,
// else the metadata's vehicle. The profiles' ids are texts; asking for them as a range of texts
// keeps the planner on the index, where "IS NOT NULL" would have it read every session. The
// sessions' distinct profile ids and vehicles are walked in the index, and a profile id that names
// one stored profile names it for every session; only the sessions of an id that several
// accounts' profiles share are asked which of them they name.
std::expected<std::vector<std::string>, LibraryError> read_vehicle_choices(db::Connection& connection) {
  auto plain = distinct_live_texts(connection, kSessionVehicleSql, " AND s.kart_profile_id IS NULL");
  if (!plain) return std::unexpected(std::move(plain.error()));
  auto pairs = query_all(connection,
                         "SELECT DISTINCT s.kart_profile_id, " + std::string(kSessionVehicleSql) +
                             " FROM sessions s INDEXED BY idx_sessions_live_vehicle WHERE s.deleted_at IS NULL AND "
                             "s.kart_profile_id >= ''",
                         {}, [](const db::Row& row) { return row.columns<std::string, std::optional<std::string>>(); });
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  auto profiles = connection.prepare(
      "SELECT COUNT(*), MAX(CASE WHEN deleted = 0 THEN name END) FROM kart_profiles WHERE id = ?1");
  if (!profiles) return std::unexpected(std::move(profiles.error()));
  const std::string named = "COALESCE(" + kart_profile_name_sql() + ", " + std::string(kSessionVehicleSql) + ")";
  auto shared = connection.prepare("SELECT DISTINCT " + named +
                                   " FROM sessions s WHERE s.deleted_at IS NULL AND s.kart_profile_id = ?1 AND " +
                                   named + " IS NOT NULL");
  if (!shared) return std::unexpected(std::move(shared.error()));
  std::map<std::string, std::pair<std::int64_t, std::optional<std::string>>> stored;  // by id: rows, live name
  for (auto& [id, vehicle] : *pairs) {
    auto at = stored.find(id);
    if (at == stored.end()) {
      auto found = profiles->query_row({std::string_view(id)}, [](const db::Row& row) {
        return row.columns<std::int64_t, std::optional<std::string>>();
      });
      if (!found) return std::unexpected(std::move(found.error()));
      at = stored.emplace(id, std::pair{std::get<0>(*found), std::move(std::get<1>(*found))}).first;
      if (at->second.first > 1) {
        auto names = shared->query({std::string_view(id)}, [](const db::Row& row) { return row.text(0); });
        if (!names) return std::unexpected(std::move(names.error()));
        plain->insert(plain->end(), std::make_move_iterator(names->begin()), std::make_move_iterator(names->end()));
      }
    }
    const auto& [rows, name] = at->second;
    if (rows > 1) continue;  // taken whole above
    if (name) plain->push_back(*name);
    else if (vehicle) plain->push_back(std::move(*vehicle));
  }
  return sorted_distinct(std::move(*plain));
}

// The drivers that live sessions name: for each distinct stored driver id, its first session (in
// the order sessions were stored) whose driver has a name; ids of one UUID in other forms keep the
// name of the session stored first. The index of live sessions by driver holds a driver's sessions
// in the order they were stored, so the read ends at the first named one; it is named, as the
// planner would otherwise take the index by driver and time and sort every session of the driver.
std::expected<std::vector<FilterOption>, LibraryError> read_driver_choices(db::Connection& connection) {
  auto ids = distinct_live_texts(connection, "s.driver_id", "");
  if (!ids) return std::unexpected(std::move(ids.error()));
  auto statement = connection.prepare("SELECT s.rowid, " + driver_name_sql() +
                                      " AS n FROM sessions s INDEXED BY idx_sessions_live_driver WHERE s.deleted_at IS NULL AND s.driver_id = ?1 AND n "
                                      "IS NOT NULL ORDER BY s.rowid LIMIT 1");
  if (!statement) return std::unexpected(std::move(statement.error()));
  std::map<Uuid, std::pair<std::int64_t, std::string>> first;  // by id: the session's rowid and the name
  for (const std::string& id : *ids) {
    const auto uuid = parse_uuid(id);
    if (!uuid) continue;
    auto named = statement->query({std::string_view(id)}, [](const db::Row& row) { return row.columns<std::int64_t, std::string>(); });
    if (!named) return std::unexpected(std::move(named.error()));
    if (named->empty()) continue;
    auto& [rowid, name] = named->front();
    auto [at, added] = first.try_emplace(*uuid, rowid, name);
    if (!added && rowid < at->second.first) at->second = {rowid, std::move(name)};
  }
  std::vector<FilterOption> out;
  for (auto& [id, named] : first) out.push_back({id, std::move(named.second)});
  std::ranges::sort(out, [](const FilterOption& a, const FilterOption& b) {
    const auto order = compare_text_ignoring_case(a.name, b.name);
    return order != 0 ? order < 0 : a.id < b.id;
  });
  return out;
}

}  // namespace

std::expected<std::shared_ptr<const SessionFilterValues>, LibraryError> kept_session_filter_values(
    db::Connection& connection) {
  return kept_until_change<SessionFilterValues>(connection, KeptValue::filter_choices, [&] { return list_session_filter_values(connection); });
}

std::expected<SessionFilterValues, LibraryError> list_session_filter_values(db::Connection& connection) {
  SessionFilterValues values;
  auto tracks = query_all(connection, kIndexedTrackOptionsSql, {}, [](const db::Row& row) {
    return row.columns<std::string, std::string>();
  });
  if (!tracks) return std::unexpected(std::move(tracks.error()));
  for (auto& [id, name] : *tracks) {
    if (auto uuid = parse_uuid(id)) values.tracks.push_back({*uuid, std::move(name)});
  }
  auto unassigned = query_one(connection, kHasUnassignedTrackSql, {}, [](const db::Row& row) { return row.int64(0); });
  if (!unassigned) return std::unexpected(std::move(unassigned.error()));
  values.has_unassigned = unassigned->value_or(0) != 0;
  auto vehicles = read_vehicle_choices(connection);
  if (!vehicles) return std::unexpected(std::move(vehicles.error()));
  values.vehicles = std::move(*vehicles);
  auto racers = distinct_live_texts(connection, kSessionRacerSql, "");
  if (!racers) return std::unexpected(std::move(racers.error()));
  values.racers = sorted_distinct(std::move(*racers));
  auto drivers = read_driver_choices(connection);
  if (!drivers) return std::unexpected(std::move(drivers.error()));
  values.drivers = std::move(*drivers);
  // One walk of the index of live sessions by pilot: when most sessions have a text of their own,
  // it costs far less than a seek per text.
  auto pilots = query_all(connection,
                          "SELECT DISTINCT s.pilot FROM sessions s INDEXED BY idx_sessions_live_pilot WHERE "
                          "s.deleted_at IS NULL AND s.pilot IS NOT NULL ORDER BY s.pilot",
                          {}, [](const db::Row& row) { return row.text(0); });
  if (!pilots) return std::unexpected(std::move(pilots.error()));
  std::erase_if(*pilots, [](const std::string& pilot) { return trim_white_space(pilot).empty(); });
  values.pilots = sorted_distinct(std::move(*pilots));
  return values;
}

std::expected<UnassignedSessionCounts, LibraryError> count_unassigned_sessions(db::Connection& connection) {
  UnassignedSessionCounts counts;
  for (auto [query, count] : {std::pair{SessionListQuery{.driver_id = "unassigned"}, &counts.without_driver},
                              std::pair{SessionListQuery{.weather = "unassigned"}, &counts.without_weather}}) {
    auto n = count_in_sql(connection, *sql_filter_of(build_session_list_filter(query)));
    if (!n) return std::unexpected(std::move(n.error()));
    *count = static_cast<std::uint64_t>(*n);
  }
  return counts;
}

std::expected<std::vector<SessionPickerItem>, LibraryError> list_sessions_with_videos(db::Connection& connection) {
  auto entries = query_session_list(connection);
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::vector<SessionPickerItem> items;
  items.reserve(entries->size());
  for (SessionListEntry& e : *entries) {
    auto coverage = session_video_coverage(connection, e.id);
    if (!coverage) return std::unexpected(std::move(coverage.error()));
    items.push_back({.id = std::move(e.id),
                     .name = std::move(e.name),
                     .session_date = std::move(e.session_date),
                     .session_time = read_session_metadata_json(e.metadata).time,
                     .track_name = std::move(e.track_name),
                     .track_short_name = std::move(e.track_short_name),
                     .pilot = std::move(e.pilot),
                     .lap_count = e.lap_count,
                     .best_lap_time_ms = e.best_lap_ms,
                     .sync_state = std::move(e.sync_state),
                     .cloud_id = std::move(e.cloud_id),
                     .device_id = std::move(e.device_id),
                     .video = std::string(alignment::to_text(*coverage))});
  }
  return items;
}

}  // namespace corvale_core::library
