#include "library/people.hpp"

#include <algorithm>
#include <compare>
#include <limits>
#include <set>
#include <span>
#include <tuple>

#include "base/json/json.hpp"
#include "base/text.hpp"
#include "base/text_order.hpp"
#include "library/columns.hpp"
#include "library/kept_values.hpp"
#include "library/people_aliases.hpp"
#include "library/queries.hpp"
#include "library/settings.hpp"
#include "library/values.hpp"

namespace corvale_core::library {

namespace {

using db::Result;

using json::JsonObject;
using json::JsonValue;

bool is_blank(const std::optional<std::string>& text) { return !text || trim_white_space(*text).empty(); }

// A JSON array of texts, or the empty list for anything else (also a column that is not text).
std::vector<std::string> read_nationalities(const db::Row& row, int index) {
  auto stored = row.storage_class(index);
  if (!stored || *stored != db::StorageClass::text) return {};
  auto text = row.text(index);
  if (!text) return {};
  auto list = json::parse_string_list(*text);
  return list ? std::move(*list) : std::vector<std::string>();
}

template <typename T>
JsonValue number_or_null(const std::optional<T>& value) {
  return value ? JsonValue(*value) : JsonValue();
}

// The session edit scope test over journal row j of session s, with ?1 and ?2 the scope.
constexpr std::string_view kSessionEditScopeTest =
    "((j.base_url = ?1 AND j.account_user_id = ?2) OR (j.base_url IS NULL AND ( EXISTS (SELECT 1 FROM sync_records "
    "r WHERE r.base_url = ?1 AND r.account_user_id = ?2 AND r.record_type = 'session' AND r.record_id = s.cloud_id) "
    "OR NOT EXISTS (SELECT 1 FROM sync_records r WHERE r.record_type = 'session' AND r.record_id = s.cloud_id))))";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Account scope

Result<std::optional<Scope>> read_scope_setting(db::Connection& connection, std::string_view key) {
  auto text = query_setting_value(connection, key);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::nullopt;
  auto scope = json::parse<Scope>(**text);
  if (!scope) return std::nullopt;
  return std::move(*scope);
}

Result<void> store_sync_scope(db::Connection& connection, const std::optional<Scope>& scope) {
  if (!scope) {
    auto removed = delete_setting(connection, "sync_scope");
    if (!removed) return std::unexpected(std::move(removed.error()));
    return {};
  }
  auto text = json::to_json(*scope);
  if (!text) return std::unexpected(LibraryError::schema(text.error().message));
  if (auto written = set_setting(connection, "sync_scope", *text); !written) return written;
  return set_setting(connection, "sync_last_scope", *text);
}

Result<std::optional<Scope>> current_people_scope(db::Connection& connection) {
  auto signed_in = read_scope_setting(connection, "sync_scope");
  if (!signed_in || *signed_in) return signed_in;
  return read_scope_setting(connection, "sync_last_scope");
}

Result<std::optional<Scope>> session_sync_scope(db::Connection& connection, std::string_view cloud_id) {
  auto rows = query_all(
      connection,
      "SELECT base_url, account_user_id FROM sync_records WHERE record_type = 'session' AND record_id = ?1 ORDER BY "
      "rowid DESC",
      {cloud_id}, [](const db::Row& row) -> std::expected<Scope, db::Error> {
        auto columns = row.columns<std::string, std::string>();
        if (!columns) return std::unexpected(std::move(columns.error()));
        return Scope{std::move(std::get<0>(*columns)), std::move(std::get<1>(*columns))};
      });
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto last = read_scope_setting(connection, "sync_last_scope");
  if (!last) return std::unexpected(std::move(last.error()));
  if (*last && std::find(rows->begin(), rows->end(), **last) != rows->end()) return std::move(*last);
  if (rows->empty()) return std::nullopt;
  return std::move(rows->front());
}

Result<std::optional<Scope>> session_people_scope(db::Connection& connection, std::string_view session_id) {
  auto signed_in = read_scope_setting(connection, "sync_scope");
  if (!signed_in || *signed_in) return signed_in;
  auto cloud_id = query_one(connection, "SELECT cloud_id FROM sessions WHERE id = ?1", {session_id},
                            [](const db::Row& row) { return row.opt_text(0); });
  if (!cloud_id) return std::unexpected(std::move(cloud_id.error()));
  if (*cloud_id && **cloud_id) {
    auto synced = session_sync_scope(connection, ***cloud_id);
    if (!synced || *synced) return synced;
  }
  return read_scope_setting(connection, "sync_last_scope");
}

// ---------------------------------------------------------------------------------------------
// Rows

std::expected<DriverRow, db::Error> read_driver_row(const db::Row& row) {
  DriverRow d;
  auto read = read_fields(row, d.id, d.cloud_id, d.scope.base_url, d.scope.account_user_id, d.name, d.first_name,
                          d.middle_names, d.last_name, d.short_name, d.short_name_source, d.archived, d.listed,
                          d.downloaded_at);
  // Column 13, the nationalities, never refuses the row.
  if (read) {
    read = read_fields_from(row, 14, d.license_type, d.date_of_birth, d.height_cm, d.photo_url, d.bio, d.created_at,
                            d.refused, d.age_group, d.guardian_confirmed_at);
  }
  if (!read) return std::unexpected(std::move(read.error()));
  d.nationalities = read_nationalities(row, 13);
  return d;
}

std::expected<KartProfileRow, db::Error> read_kart_profile_row(const db::Row& row) {
  KartProfileRow k;
  OptText tires;
  auto read = read_fields(row, k.id, k.cloud_id, k.scope.base_url, k.scope.account_user_id, k.name, k.chassis,
                          k.engine, k.kart_class, k.engine_class, k.listed, k.downloaded_at, tires, k.notes,
                          k.engine_make, k.engine_model, k.engine_serial, k.chassis_make, k.chassis_model,
                          k.chassis_year, k.chassis_serial, k.created_at, k.refused);
  if (!read) return std::unexpected(std::move(read.error()));
  if (tires) {
    if (auto value = json::parse_json_value(*tires)) k.tires = std::move(*value);
  }
  return k;
}

std::expected<WeightReadingRow, db::Error> read_weight_reading_row(const db::Row& row) {
  return read_record<WeightReadingRow>([&](WeightReadingRow& w) {
    return read_fields(row, w.id, w.cloud_id, w.scope.base_url, w.scope.account_user_id, w.driver_id, w.recorded_on,
                       w.weight_kg, w.deleted, w.created_at, w.refused);
  });
}

std::expected<std::pair<std::string, std::string>, db::Error> read_people_deletion_edit_row(const db::Row& row) {
  return read_record<std::pair<std::string, std::string>>(
      [&](auto& edit) { return read_fields(row, edit.first, edit.second); });
}

std::expected<DriverWeightIdRow, db::Error> read_driver_weight_id_row(const db::Row& row) {
  return read_record<DriverWeightIdRow>(
      [&](DriverWeightIdRow& reading) { return read_fields(row, reading.id, reading.recorded_on, reading.cloud_id); });
}

// ---------------------------------------------------------------------------------------------
// Reads

Result<std::optional<DriverRow>> read_driver(db::Connection& connection, const Scope& scope, std::string_view id) {
  return query_one(connection,
                   fill_sql("SELECT {} FROM drivers WHERE id = ?1 AND base_url = ?2 AND account_user_id = ?3",
                        {DRIVER_COLUMNS}),
                   {id, scope.base_url, scope.account_user_id}, read_driver_row);
}

Result<std::vector<DriverRow>> list_listed_drivers(db::Connection& connection, const Scope& scope) {
  return query_all(connection,
                   fill_sql("SELECT {} FROM drivers WHERE base_url = ?1 AND account_user_id = ?2 AND listed = 1 AND "
                        "refused IS NULL ORDER BY name, id",
                        {DRIVER_COLUMNS}),
                   {scope.base_url, scope.account_user_id}, read_driver_row);
}

Result<DriverPage> list_listed_drivers_page(db::Connection& connection, const Scope& scope, std::string_view search,
                                           std::uint64_t offset, std::uint64_t limit, bool deleted) {
  // The search is the name's own text, lower-cased, never a pattern: instr takes it as it is.
  // A deleted driver stays deleted whether or not the cloud refused it.
  constexpr std::string_view kMatches =
      "base_url = ?1 AND account_user_id = ?2 AND {} AND (?3 = '' OR instr(lower(name), lower(?3)) > 0)";
  const std::string matches = fill_sql(kMatches, {deleted ? "archived = 1" : "listed = 1 AND refused IS NULL"});
  const auto most = static_cast<std::int64_t>(std::min<std::uint64_t>(limit, std::numeric_limits<std::int64_t>::max()));
  const auto skip = static_cast<std::int64_t>(std::min<std::uint64_t>(offset, std::numeric_limits<std::int64_t>::max()));
  auto drivers = query_all(connection,
                           fill_sql("SELECT {} FROM drivers WHERE {} ORDER BY name, id LIMIT ?4 OFFSET ?5",
                                    {DRIVER_COLUMNS, matches}),
                           {scope.base_url, scope.account_user_id, search, most, skip}, read_driver_row);
  if (!drivers) return std::unexpected(std::move(drivers.error()));
  auto total = query_one(connection, fill_sql("SELECT count(*) FROM drivers WHERE {}", {matches}),
                         {scope.base_url, scope.account_user_id, search},
                         [](const db::Row& row) { return row.get<std::int64_t>(0); });
  if (!total) return std::unexpected(std::move(total.error()));
  return DriverPage{std::move(*drivers), static_cast<std::uint64_t>(total->value_or(0))};
}

Result<std::optional<KartProfileRow>> read_kart_profile(db::Connection& connection, const Scope& scope,
                                                        std::string_view id) {
  return query_one(connection,
                   fill_sql("SELECT {} FROM kart_profiles WHERE id = ?1 AND base_url = ?2 AND account_user_id = ?3",
                        {KART_PROFILE_COLUMNS}),
                   {id, scope.base_url, scope.account_user_id}, read_kart_profile_row);
}

Result<std::vector<KartProfileRow>> list_listed_kart_profiles(db::Connection& connection, const Scope& scope) {
  return query_all(connection,
                   fill_sql("SELECT {} FROM kart_profiles WHERE base_url = ?1 AND account_user_id = ?2 AND listed = 1 "
                        "AND deleted = 0 AND refused IS NULL ORDER BY name, id",
                        {KART_PROFILE_COLUMNS}),
                   {scope.base_url, scope.account_user_id}, read_kart_profile_row);
}

Result<std::optional<WeightReadingRow>> read_weight_reading(db::Connection& connection, const Scope& scope,
                                                            std::string_view id) {
  return query_one(
      connection,
      fill_sql("SELECT {} FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
           {WEIGHT_READING_COLUMNS}),
      {scope.base_url, scope.account_user_id, id}, read_weight_reading_row);
}

Result<std::optional<WeightReadingRow>> find_weight_reading_on_date(db::Connection& connection, const Scope& scope,
                                                                    std::string_view driver_id,
                                                                    std::string_view date) {
  return query_one(connection,
                   fill_sql("SELECT {} FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 AND "
                        "driver_id = ?3 AND recorded_on = ?4",
                        {WEIGHT_READING_COLUMNS}),
                   {scope.base_url, scope.account_user_id, driver_id, date}, read_weight_reading_row);
}

Result<std::vector<WeightReadingRow>> list_live_weight_readings(db::Connection& connection, const Scope& scope,
                                                                std::string_view driver_id) {
  return query_all(connection,
                   fill_sql("SELECT {} FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 AND "
                        "driver_id = ?3 AND {} ORDER BY recorded_on, id",
                        {WEIGHT_READING_COLUMNS, LIVE_WEIGHT_READING}),
                   {scope.base_url, scope.account_user_id, driver_id}, read_weight_reading_row);
}

Result<std::optional<LatestWeight>> latest_live_weight(db::Connection& connection, const Scope& scope,
                                                       std::string_view driver_id) {
  return query_one(connection,
                   fill_sql("SELECT weight_kg, recorded_on FROM driver_weight_readings WHERE base_url = ?1 AND "
                        "account_user_id = ?2 AND driver_id = ?3 AND {} ORDER BY recorded_on DESC, id DESC LIMIT 1",
                        {LIVE_WEIGHT_READING}),
                   {scope.base_url, scope.account_user_id, driver_id},
                   [](const db::Row& row) -> std::expected<LatestWeight, db::Error> {
                     auto columns = row.columns<double, std::string>();
                     if (!columns) return std::unexpected(std::move(columns.error()));
                     return LatestWeight{std::get<0>(*columns), std::move(std::get<1>(*columns))};
                   });
}

namespace {

// The name of session s's kart profile: a row in a scope the session was synced in, else in the
// current account, else in the last account, else any; none when the picked row is deleted.
constexpr std::string_view kSessionKartProfileName =
    "(SELECT lr.name FROM kart_profiles lr WHERE lr.rowid = COALESCE((SELECT a.rowid FROM kart_profiles a JOIN "
    "sync_records ar ON ar.base_url = a.base_url AND ar.account_user_id = a.account_user_id AND ar.record_type = "
    "'session' AND ar.record_id = s.cloud_id WHERE a.id = s.kart_profile_id ORDER BY a.base_url, a.account_user_id "
    "LIMIT 1), (SELECT b.rowid FROM kart_profiles b JOIN settings bs ON bs.key = 'sync_scope' WHERE b.id = "
    "s.kart_profile_id AND b.base_url = json_extract(bs.value, '$.base_url') AND b.account_user_id = "
    "json_extract(bs.value, '$.account_user_id')), (SELECT c.rowid FROM kart_profiles c JOIN settings cs ON cs.key "
    "= 'sync_last_scope' WHERE c.id = s.kart_profile_id AND c.base_url = json_extract(cs.value, '$.base_url') AND "
    "c.account_user_id = json_extract(cs.value, '$.account_user_id')), (SELECT d.rowid FROM kart_profiles d WHERE "
    "d.id = s.kart_profile_id ORDER BY d.base_url, d.account_user_id LIMIT 1)) AND lr.deleted = 0)";

OptText metadata_vehicle(const OptText& metadata) {
  if (!metadata) return std::nullopt;
  auto value = json::parse_json_value(*metadata);
  if (!value || !value->as_object()) return std::nullopt;
  const JsonValue* vehicle = value->as_object()->find("vehicle");
  if (!vehicle || !vehicle->as_string()) return std::nullopt;
  return *vehicle->as_string();
}

}  // namespace

Result<std::optional<OptText>> read_session_vehicle(db::Connection& connection, std::string_view session_id) {
  auto row = query_one(connection, fill_sql("SELECT {}, s.metadata FROM sessions s WHERE s.id = ?1", {kSessionKartProfileName}),
                       {session_id}, [](const db::Row& r) { return r.columns<OptText, OptText>(); });
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::nullopt;
  auto& [profile_name, metadata] = **row;
  if (profile_name) return OptText(std::move(profile_name));
  return OptText(metadata_vehicle(metadata));
}

Result<std::vector<std::string>> list_unknown_session_driver_ids(db::Connection& connection, const Scope& scope) {
  static constexpr std::string_view kHeldDriver =
      "EXISTS (SELECT 1 FROM drivers h WHERE h.base_url = ?1 AND h.account_user_id = ?2 AND (h.id = x.id OR "
      "h.cloud_id = x.id OR h.id IN (SELECT a.id FROM people_aliases a WHERE a.base_url = ?1 AND a.account_user_id = "
      "?2 AND a.record_type = 'driver' AND a.alias_id = x.id)))";
  const std::string sql = fill_sql(
      "SELECT DISTINCT x.id FROM ( SELECT s.driver_id AS id FROM sessions s WHERE s.deleted_at IS NULL AND "
      "s.driver_id IS NOT NULL AND (EXISTS (SELECT 1 FROM sync_records r WHERE r.base_url = ?1 AND r.account_user_id "
      "= ?2 AND r.record_type = 'session' AND r.record_id = s.cloud_id) OR NOT EXISTS (SELECT 1 FROM sync_records r "
      "WHERE r.record_type = 'session' AND r.record_id = s.cloud_id)) UNION SELECT json_extract(i.value, '$') AS id "
      "FROM sync_server_images i JOIN sessions s ON s.cloud_id = i.record_id AND s.deleted_at IS NULL WHERE "
      "i.base_url = ?1 AND i.account_user_id = ?2 AND i.record_type = 'session' AND i.group_name = 'driver' AND "
      "json_valid(i.value) AND json_type(i.value) = 'text' ) x WHERE x.id IS NOT NULL AND NOT {} ORDER BY x.id",
      {kHeldDriver});
  return query_all(connection, sql, {scope.base_url, scope.account_user_id},
                   [](const db::Row& row) { return row.text(0); });
}

// ---------------------------------------------------------------------------------------------
// Answers

namespace {

// Where a pilot text's first session stands in the order of sessions: created_at, then rowid.
struct FirstSession {
  std::string_view created_at;
  std::int64_t rowid = 0;

  auto operator<=>(const FirstSession&) const = default;
};

// The distinct pilot texts that are not blank, in the order of their first session, with it. The
// first sessions' created_at texts share one string: the map's connection keeps one for each
// pilot of the library.
struct PilotsByFirstSession {
  std::vector<std::string> texts;
  std::string created;                   // the created_at texts one after the other,
  std::vector<std::size_t> created_ends;  // each ending here
  std::vector<std::int64_t> rowids;

  void reserve(std::size_t count) {
    texts.reserve(count);
    created_ends.reserve(count);
    rowids.reserve(count);
  }
  void add(std::string text, FirstSession first) {
    texts.push_back(std::move(text));
    created += first.created_at;
    created_ends.push_back(created.size());
    rowids.push_back(first.rowid);
  }
  FirstSession first(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : created_ends[i - 1];
    return {std::string_view(created).substr(begin, created_ends[i] - begin), rowids[i]};
  }
};

// The pilot texts by their first session, deleted sessions included. The index of pilots holds
// each text's sessions in that order. Walked whole, it costs a step per session; walked from one
// text to the next, a few seeks per text: the first entries tell which the library is shaped for.
// A library whose sessions have a text of their own each costs a tenth as much walked as sought.
Result<PilotsByFirstSession> pilots_by_first_session(db::Connection& connection) {
  // Texts of one session each: the eighth entry holds another text than the first.
  auto walk = query_one(connection,
                        "SELECT e.pilot IS NOT NULL AND e.pilot <> (SELECT MIN(pilot) FROM sessions WHERE pilot IS NOT "
                        "NULL) FROM (SELECT (SELECT pilot FROM sessions INDEXED BY idx_sessions_pilot WHERE pilot IS "
                        "NOT NULL ORDER BY pilot, created_at, rowid LIMIT 1 OFFSET 7) AS pilot) e",
                        {}, [](const db::Row& row) { return row.int64(0); });
  if (!walk) return std::unexpected(std::move(walk.error()));
  PilotsByFirstSession out;
  if (walk->value_or(0) == 0) {
    auto rows = query_all(connection,
                          "WITH RECURSIVE p(pilot) AS (\n"
                          "  SELECT MIN(pilot) FROM sessions WHERE pilot IS NOT NULL\n"
                          "  UNION ALL\n"
                          "  SELECT (SELECT MIN(s.pilot) FROM sessions s WHERE s.pilot > p.pilot) FROM p\n"
                          "   WHERE p.pilot IS NOT NULL)\n"
                          "SELECT p.pilot, f.created_at, f.rowid FROM p JOIN sessions f ON f.rowid = (SELECT s.rowid\n"
                          "   FROM sessions s WHERE s.pilot = p.pilot ORDER BY s.created_at ASC, s.rowid ASC LIMIT 1)\n"
                          " WHERE TRIM(p.pilot) <> ''\n"
                          " ORDER BY f.created_at ASC, f.rowid ASC",
                          {}, [](const db::Row& row) { return row.columns<std::string, std::string, std::int64_t>(); });
    if (!rows) return std::unexpected(std::move(rows.error()));
    out.reserve(rows->size());
    for (auto& [pilot, created_at, rowid] : *rows) out.add(std::move(pilot), {created_at, rowid});
    return out;
  }
  auto rows = query_all(connection,
                        "SELECT pilot, created_at, rowid FROM sessions INDEXED BY idx_sessions_pilot WHERE pilot IS NOT "
                        "NULL ORDER BY pilot, created_at, rowid",
                        {}, [](const db::Row& row) { return row.columns<std::string, std::string, std::int64_t>(); });
  if (!rows) return std::unexpected(std::move(rows.error()));
  // Each text's first row, then those rows by created_at and rowid. Most created_at texts are
  // told apart by their first bytes, so most comparisons need not read the texts.
  struct First {
    TextOrderPrefix created;
    std::int64_t rowid;
    std::size_t row;
  };
  std::vector<First> firsts;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const auto& [pilot, created_at, rowid] = (*rows)[i];
    if (firsts.empty() || std::get<0>((*rows)[firsts.back().row]) != pilot) {
      firsts.push_back({TextOrderPrefix(created_at), rowid, i});
    }
  }
  std::ranges::sort(firsts, [&](const First& a, const First& b) {
    const std::optional<std::strong_ordering> by_prefix = a.created.order(b.created);
    const std::strong_ordering order =
        by_prefix ? *by_prefix : std::get<1>((*rows)[a.row]).compare(std::get<1>((*rows)[b.row])) <=> 0;
    return order != 0 ? order < 0 : a.rowid < b.rowid;
  });
  out.reserve(firsts.size());
  for (const First& first : firsts) {
    auto& [pilot, created_at, rowid] = (*rows)[first.row];
    if (trim_white_space(pilot).empty()) continue;
    out.add(std::move(pilot), {created_at, rowid});
  }
  return out;
}

// The stored short names by folded name, and the names of the drivers without one in the order
// they are given short names: before any pilot text.
struct DriverNames {
  DriverNameMap known;
  std::vector<std::string> unnamed;

  bool operator==(const DriverNames&) const = default;
};

// A driver the map reads: one of the drivers list_listed_drivers gives (by name, then id), then one
// of the others that sessions name (by rowid).
struct NameMapDriver {
  bool listed = false;
  std::string name;
  std::string id;
  std::int64_t rowid = 0;
  OptText short_name;

  bool before(const NameMapDriver& other) const {
    if (listed != other.listed) return listed;
    if (listed) return std::tie(name, id) < std::tie(other.name, other.id);
    return rowid < other.rowid;
  }
};

// The drivers the map reads, in its order; with `names`, those of these names alone.
Result<std::vector<NameMapDriver>> read_name_map_drivers(db::Connection& connection,
                                                         const std::set<std::string>* names = nullptr) {
  std::vector<NameMapDriver> drivers;
  const auto add = [&](bool listed, auto rows) {
    for (auto& [rowid, id, name, short_name] : rows) {
      drivers.push_back({listed, std::move(name), std::move(id), rowid, std::move(short_name)});
    }
  };
  const auto row_of = [](const db::Row& row) { return row.columns<std::int64_t, std::string, std::string, OptText>(); };
  auto scope = current_people_scope(connection);
  if (!scope) return std::unexpected(std::move(scope.error()));
  // The drivers list_listed_drivers gives, their names alone: the map is kept until a column it
  // reads changes, so it reads no more than it needs.
  constexpr std::string_view kListed =
      "SELECT rowid, id, name, short_name FROM drivers WHERE base_url = ?1 AND account_user_id = ?2 AND listed = 1 "
      "AND refused IS NULL";
  // The drivers that sessions name, leaving out those read as listed (none without an account): a
  // listed driver read again here would come after its own name and be passed over. Each driver
  // row looks up its sessions by driver id, so the cost follows the drivers.
  constexpr std::string_view kNamed =
      "SELECT d.rowid, d.id, d.name, d.short_name FROM drivers d {} WHERE NOT (d.base_url IS ?1 AND d.account_user_id "
      "IS ?2 AND d.listed = 1 AND d.refused IS NULL) AND EXISTS (SELECT 1 FROM sessions s WHERE s.driver_id = d.id)";
  const OptText base_url = *scope ? OptText((*scope)->base_url) : std::nullopt;
  const OptText account = *scope ? OptText((*scope)->account_user_id) : std::nullopt;
  if (!names) {
    if (*scope) {
      auto listed = query_all(connection, std::string(kListed) + " ORDER BY name, id", {base_url, account}, row_of);
      if (!listed) return std::unexpected(std::move(listed.error()));
      add(true, std::move(*listed));
    }
    // Walked in rowid order: through the index of names it would be read whole and sorted again.
    auto named = query_all(connection, fill_sql(kNamed, {"NOT INDEXED"}) + " ORDER BY d.rowid", {base_url, account}, row_of);
    if (!named) return std::unexpected(std::move(named.error()));
    add(false, std::move(*named));
    return drivers;
  }
  for (const std::string& name : *names) {
    if (*scope) {
      auto listed = query_all(connection, std::string(kListed) + " AND name = ?3", {base_url, account, name}, row_of);
      if (!listed) return std::unexpected(std::move(listed.error()));
      add(true, std::move(*listed));
    }
    auto named = query_all(connection, fill_sql(kNamed, {""}) + " AND d.name = ?3", {base_url, account, name}, row_of);
    if (!named) return std::unexpected(std::move(named.error()));
    add(false, std::move(*named));
  }
  std::ranges::sort(drivers, [](const NameMapDriver& a, const NameMapDriver& b) { return a.before(b); });
  return drivers;
}

DriverNames names_of(const std::vector<NameMapDriver>& drivers) {
  DriverNames names;
  for (const NameMapDriver& d : drivers) {
    std::string key = driver_short_name::name_key(d.name);
    if (key.empty()) continue;
    if (is_blank(d.short_name)) {
      names.unnamed.push_back(d.name);
    } else {
      names.known.emplace(std::move(key), std::string(trim_white_space(*d.short_name)));
    }
  }
  return names;
}

Result<DriverNames> read_driver_names(db::Connection& connection) {
  auto drivers = read_name_map_drivers(connection);
  if (!drivers) return std::unexpected(std::move(drivers.error()));
  return names_of(*drivers);
}

// The kept drivers with those of the names moved read again; none where they cannot be read.
std::optional<std::vector<NameMapDriver>> drivers_moved(db::Connection& connection,
                                                        const std::vector<NameMapDriver>& kept,
                                                        const std::set<std::string>& moved) {
  auto read = read_name_map_drivers(connection, &moved);
  if (!read) return std::nullopt;
  std::vector<NameMapDriver> out;
  out.reserve(kept.size() + read->size());
  auto next = read->begin();
  for (const NameMapDriver& driver : kept) {
    if (moved.contains(driver.name)) continue;
    for (; next != read->end() && next->before(driver); ++next) out.push_back(std::move(*next));
    out.push_back(driver);
  }
  out.insert(out.end(), std::make_move_iterator(next), std::make_move_iterator(read->end()));
  return out;
}

// The driver-name map as the connection keeps it, with what it was worked out from, so that a
// change that moves a few pilot texts brings it up to date for those texts. A change shares with
// the map before it each part that it did not move.
struct KeptDriverNames {
  std::shared_ptr<const DriverNameMap> names;
  std::shared_ptr<const std::vector<NameMapDriver>> read;  // the drivers read
  std::shared_ptr<const DriverNames> drivers;
  std::shared_ptr<const PilotsByFirstSession> pilots;
  // Whether each name was given a short name (else it was passed over): the drivers' without one,
  // then the pilot texts.
  std::vector<bool> given;

  std::size_t size() const { return drivers->unnamed.size() + pilots->texts.size(); }
  // The name at a place of that order.
  const std::string& name_at(std::size_t i) const {
    return i < drivers->unnamed.size() ? drivers->unnamed[i] : pilots->texts[i - drivers->unnamed.size()];
  }
};

// For each short name given to a text, whether it is one: an empty one means the text was passed over.
std::vector<bool> were_given(std::span<const std::string> short_names) {
  std::vector<bool> given(short_names.size());
  for (std::size_t i = 0; i < short_names.size(); ++i) given[i] = !short_names[i].empty();
  return given;
}

// The map worked out in full from the drivers' part and the pilot texts: the drivers without a
// short name are given theirs first, then the pilot texts in their order.
KeptDriverNames name_in_full(KeptDriverNames parts) {
  const DriverNames& drivers = *parts.drivers;
  const PilotsByFirstSession& pilots = *parts.pilots;
  std::vector<std::string> order;
  if (!drivers.unnamed.empty()) {
    order = drivers.unnamed;
    order.insert(order.end(), pilots.texts.begin(), pilots.texts.end());
  }
  auto assigned =
      driver_short_name::assign_each_pilot_short_name(drivers.known, {}, order.empty() ? pilots.texts : order);
  parts.names = std::make_shared<const DriverNameMap>(std::move(assigned.map));
  parts.given = were_given(assigned.each);
  return parts;
}

Result<KeptDriverNames> make_kept_driver_names(db::Connection& connection) {
  auto read = read_name_map_drivers(connection);
  if (!read) return std::unexpected(std::move(read.error()));
  auto pilots = pilots_by_first_session(connection);
  if (!pilots) return std::unexpected(std::move(pilots.error()));
  KeptDriverNames parts;
  parts.drivers = std::make_shared<const DriverNames>(names_of(*read));
  parts.read = std::make_shared<const std::vector<NameMapDriver>>(std::move(*read));
  parts.pilots = std::make_shared<const PilotsByFirstSession>(std::move(*pilots));
  return name_in_full(std::move(parts));
}

// The kept order of pilot texts with the texts moved taken out and put back at the places their
// first sessions now give them (where they still have one); none where a first session cannot be
// read.
std::optional<PilotsByFirstSession> pilots_moved(db::Connection& connection, const PilotsByFirstSession& kept,
                                                 const std::set<std::string>& moved) {
  auto first = connection.prepare_cached(
      "SELECT created_at, rowid FROM sessions INDEXED BY idx_sessions_pilot WHERE pilot = ?1 ORDER BY created_at, "
      "rowid LIMIT 1");
  if (!first) return std::nullopt;
  struct Placed {
    std::string created_at;
    std::int64_t rowid = 0;
    const std::string* text = nullptr;

    FirstSession first() const { return {created_at, rowid}; }
  };
  std::vector<Placed> placed;
  for (const std::string& text : moved) {
    if (trim_white_space(text).empty()) continue;
    auto found = (*first)->query({std::string_view(text)},
                                 [](const db::Row& row) { return row.columns<std::string, std::int64_t>(); });
    if (!found) return std::nullopt;
    if (found->empty()) continue;
    auto& [created_at, rowid] = found->front();
    placed.push_back({std::move(created_at), rowid, &text});
  }
  std::ranges::sort(placed, {}, &Placed::first);

  PilotsByFirstSession out;
  out.reserve(kept.texts.size() + placed.size());
  auto next = placed.begin();
  const auto place_before = [&](const std::optional<FirstSession>& at) {
    for (; next != placed.end() && (!at || next->first() < *at); ++next) out.add(*next->text, next->first());
  };
  for (std::size_t i = 0; i < kept.texts.size(); ++i) {
    if (moved.contains(kept.texts[i])) continue;
    place_before(kept.first(i));
    out.add(kept.texts[i], kept.first(i));
  }
  place_before(std::nullopt);
  return out;
}

// The stored short names that `now` holds beyond `before`; none where it also drops or changes one.
std::optional<DriverNameMap> known_added(const DriverNameMap& before, const DriverNameMap& now) {
  DriverNameMap added;
  auto next = before.begin();
  for (const auto& [key, short_name] : now) {
    if (next == before.end() || next->first != key) {
      added.emplace_hint(added.end(), key, short_name);
    } else if (next++->second != short_name) {
      return std::nullopt;
    }
  }
  if (next != before.end()) return std::nullopt;
  return added;
}

// The first of the kept order's first `until` places whose short name the stored ones added move:
// its name's key now has a stored short name, or the short name it was given is now a stored one
// (and so taken). The places before it are given the same short names as before.
std::size_t first_moved_by(const KeptDriverNames& kept, const DriverNameMap& added, std::size_t until) {
  std::set<std::string_view> stored;
  for (const auto& [key, short_name] : added) stored.insert(short_name);
  for (std::size_t i = 0; i < until; ++i) {
    const std::string key = driver_short_name::name_key(kept.name_at(i));
    if (added.contains(key)) return i;
    if (!kept.given[i]) continue;
    const auto found = kept.names->find(key);
    if (found != kept.names->end() && stored.contains(found->second)) return i;
  }
  return until;
}

// The kept map brought up to date for the drivers and pilot texts that the changes between the two
// marks moved: each name is given its short name in turn (the drivers' without a stored one, then
// the pilot texts), every one before it taken, so the short names before the first place where
// that order changed stand, and those from it on are given again (a copy of the map, cheaper than
// giving a name its short name, as long as a quarter of the names stand). Where the order changed
// in its first quarter, or a stored short name was dropped or changed, the names are given again in full from the drivers
// and pilot texts brought up to date. None where what moved cannot all be told or read, so that the
// map is worked out again from the library.
std::optional<KeptDriverNames> driver_names_brought_up_to_date(db::Connection& connection,
                                                               const KeptDriverNames& kept,
                                                               const db::KeptMark& from, const db::KeptMark& to) {
  auto moved = moved_names(connection, KeptValue::driver_names, from, to);
  if (!moved || moved->pilots.size() + moved->drivers.size() > static_cast<std::size_t>(kPilotMovesKept)) {
    return std::nullopt;
  }
  KeptDriverNames out;
  out.read = kept.read;
  out.drivers = kept.drivers;
  out.pilots = kept.pilots;
  if (!moved->drivers.empty()) {
    auto read = drivers_moved(connection, *kept.read, moved->drivers);
    if (!read) return std::nullopt;
    out.drivers = std::make_shared<const DriverNames>(names_of(*read));
    out.read = std::make_shared<const std::vector<NameMapDriver>>(std::move(*read));
  }
  if (!moved->pilots.empty()) {
    auto pilots = pilots_moved(connection, *kept.pilots, moved->pilots);
    if (!pilots) return std::nullopt;
    out.pilots = std::make_shared<const PilotsByFirstSession>(std::move(*pilots));
  }
  DriverNameMap added;  // the stored short names a driver added or given one brings
  if (out.drivers != kept.drivers) {
    auto known = known_added(kept.drivers->known, out.drivers->known);
    if (!known) return name_in_full(std::move(out));
    added = std::move(*known);
  }

  // The first places, which hold the same names as before (all the drivers' where they did not
  // move) and keep their short names.
  std::size_t same = out.drivers == kept.drivers ? kept.drivers->unnamed.size() : 0;
  while (same < kept.size() && same < out.size() && kept.name_at(same) == out.name_at(same)) ++same;
  if (!added.empty()) same = first_moved_by(kept, added, same);
  if (same < out.size() / 4) return name_in_full(std::move(out));
  if (same == kept.size() && same == out.size() && added.empty()) {
    out.names = kept.names;
    out.given = kept.given;
    return out;
  }
  // The map as it stood before the first place changed, then the names from there on.
  DriverNameMap names = *kept.names;
  for (std::size_t i = same; i < kept.size(); ++i) {
    if (kept.given[i]) names.erase(driver_short_name::name_key(kept.name_at(i)));
  }
  for (auto& [key, short_name] : added) names.insert_or_assign(key, std::move(short_name));
  std::vector<std::string> after;
  after.reserve(out.size() - same);
  for (std::size_t i = same; i < out.size(); ++i) after.push_back(out.name_at(i));
  const std::vector<bool> given = were_given(driver_short_name::add_pilot_short_names(names, after));
  out.given.reserve(out.size());
  out.given.insert(out.given.end(), kept.given.begin(), kept.given.begin() + static_cast<std::ptrdiff_t>(same));
  out.given.insert(out.given.end(), given.begin(), given.end());
  out.names = std::make_shared<const DriverNameMap>(std::move(names));
  return out;
}

// The drivers' part of the whole map: the stored short names and those the drivers' names were
// given.
DriversNameMap drivers_part_of(const KeptDriverNames& whole) {
  std::vector<std::pair<std::string, std::string>> given;
  given.reserve(whole.drivers->unnamed.size());
  for (const std::string& name : whole.drivers->unnamed) {
    std::string key = driver_short_name::name_key(name);
    const auto found = whole.names->find(key);
    if (found != whole.names->end()) given.emplace_back(std::move(key), found->second);
  }
  std::ranges::sort(given);
  DriversNameMap part{whole.drivers->known};
  for (auto& [key, short_name] : given) part.names.emplace_hint(part.names.end(), std::move(key), std::move(short_name));
  return part;
}

}  // namespace

bool bring_kept_driver_name_map_up_to_date(db::Connection& connection) {
  return bring_kept_up_to_date<KeptDriverNames>(
      connection, KeptValue::driver_names, [&](const KeptDriverNames& kept, const db::KeptMark& from, const db::KeptMark& to) {
        return driver_names_brought_up_to_date(connection, kept, from, to);
      });
}

Result<std::shared_ptr<const DriverNameMap>> kept_driver_name_map(db::Connection& connection) {
  // A map kept from before a change is brought up to date for the pilot texts it moved.
  bring_kept_driver_name_map_up_to_date(connection);
  auto kept = kept_until_change<KeptDriverNames>(connection, KeptValue::driver_names,
                                                 [&] { return make_kept_driver_names(connection); });
  if (!kept) return std::unexpected(std::move(kept.error()));
  return (*kept)->names;
}

Result<DriverNameMap> load_driver_name_map(db::Connection& connection) {
  auto kept = make_kept_driver_names(connection);
  if (!kept) return std::unexpected(std::move(kept.error()));
  return *kept->names;
}

Result<std::shared_ptr<const DriversNameMap>> kept_drivers_name_map(db::Connection& connection) {
  // It reads a part of what the whole map reads, so it is kept by the same counter; where the
  // connection keeps the whole map and brings it up to date, the part is taken from it.
  return kept_until_change<DriversNameMap>(connection, KeptValue::driver_names, [&]() -> Result<DriversNameMap> {
    if (bring_kept_driver_name_map_up_to_date(connection)) {
      if (auto whole = connection.kept_last<KeptDriverNames>()) return drivers_part_of(*whole->second);
    }
    auto names = read_driver_names(connection);
    if (!names) return std::unexpected(std::move(names.error()));
    return DriversNameMap{driver_short_name::assign_pilot_short_names(std::move(names->known), {}, names->unnamed)};
  });
}

Result<std::shared_ptr<const DriverNameMap>> driver_name_map_holding(db::Connection& connection,
                                                                     std::span<const std::string_view> names) {
  auto drivers = kept_drivers_name_map(connection);
  if (!drivers) return std::unexpected(std::move(drivers.error()));
  const DriverNameMap& part = (*drivers)->names;
  if (std::ranges::all_of(names, [&](std::string_view name) { return part.contains(driver_short_name::name_key(name)); })) {
    return std::shared_ptr<const DriverNameMap>(*drivers, &part);
  }
  return kept_driver_name_map(connection);
}

JsonValue driver_to_json(const DriverRow& d) {
  json::JsonArray nationalities(d.nationalities.begin(), d.nationalities.end());
  return JsonObject({
      {"age_group", text_or_null(d.age_group)},
      {"attributes", JsonObject()},
      {"bio", text_or_null(d.bio)},
      {"created_at", d.created_at ? *d.created_at : d.downloaded_at},
      {"date_of_birth", text_or_null(d.date_of_birth)},
      {"first_name", d.first_name},
      {"guardian_confirmed_at", text_or_null(d.guardian_confirmed_at)},
      {"height_cm", number_or_null(d.height_cm)},
      {"id", d.id},
      {"last_name", text_or_null(d.last_name)},
      {"latest_weight_kg", nullptr},
      {"latest_weight_on", nullptr},
      {"license_type", text_or_null(d.license_type)},
      {"middle_names", text_or_null(d.middle_names)},
      {"name", d.name},
      {"nationalities", std::move(nationalities)},
      {"photo_url", text_or_null(d.photo_url)},
      {"short_name", text_or_null(d.short_name)},
      {"short_name_source", d.short_name_source},
      {"updated_at", d.downloaded_at},
      {"user_id", d.scope.account_user_id},
  });
}

JsonValue driver_to_json_with_short_name(const DriverRow& driver, const DriverNameMap& short_names) {
  JsonValue out = driver_to_json(driver);
  if (!is_blank(driver.short_name) || short_names.empty()) return out;
  auto found = short_names.find(driver_short_name::name_key(driver.name));
  if (found != short_names.end()) out.as_object()->insert_or_assign("short_name", found->second);
  return out;
}

Result<std::vector<JsonValue>> drivers_to_json_with_latest_weight(db::Connection& connection,
                                                                  const std::vector<DriverRow>& drivers) {
  std::vector<JsonValue> out;
  if (drivers.empty()) return out;
  std::shared_ptr<const DriverNameMap> short_names = std::make_shared<const DriverNameMap>();
  std::vector<std::string_view> unnamed;
  for (const DriverRow& d : drivers) {
    if (is_blank(d.short_name)) unnamed.push_back(d.name);
  }
  if (!unnamed.empty()) {
    auto loaded = driver_name_map_holding(connection, unnamed);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    short_names = std::move(*loaded);
  }
  out.reserve(drivers.size());
  for (const DriverRow& driver : drivers) {
    JsonValue object = driver_to_json_with_short_name(driver, *short_names);
    auto latest = latest_live_weight(connection, driver.scope, driver.id);
    if (!latest) return std::unexpected(std::move(latest.error()));
    if (*latest) {
      object.as_object()->insert_or_assign("latest_weight_kg", JsonValue((*latest)->weight_kg));
      object.as_object()->insert_or_assign("latest_weight_on", (*latest)->recorded_on);
    }
    out.push_back(std::move(object));
  }
  return out;
}

JsonValue kart_profile_to_json(const KartProfileRow& k) {
  return JsonObject({
      {"chassis", text_or_null(k.chassis)},
      {"chassis_hours", nullptr},
      {"chassis_make", text_or_null(k.chassis_make)},
      {"chassis_model", text_or_null(k.chassis_model)},
      {"chassis_serial", text_or_null(k.chassis_serial)},
      {"chassis_year", number_or_null(k.chassis_year)},
      {"class", text_or_null(k.kart_class)},
      {"created_at", k.created_at ? *k.created_at : k.downloaded_at},
      {"engine", text_or_null(k.engine)},
      {"engine_class", text_or_null(k.engine_class)},
      {"engine_hours_since_rebuild", nullptr},
      {"engine_hours_total", nullptr},
      {"engine_make", text_or_null(k.engine_make)},
      {"engine_model", text_or_null(k.engine_model)},
      {"engine_serial", text_or_null(k.engine_serial)},
      {"id", k.id},
      {"name", k.name},
      {"notes", text_or_null(k.notes)},
      {"tires", k.tires ? *k.tires : JsonValue()},
      {"updated_at", k.downloaded_at},
      {"user_id", k.scope.account_user_id},
  });
}

JsonValue weight_reading_to_json(const WeightReadingRow& w) {
  return JsonObject({
      {"created_at", w.created_at},
      {"driver_id", w.driver_id},
      {"id", w.id},
      {"recorded_on", w.recorded_on},
      {"weight_kg", number_or_null(w.weight_kg)},
  });
}

// ---------------------------------------------------------------------------------------------
// Session edits that name a person

Result<std::vector<std::string>> list_session_edits_naming_person(db::Connection& connection, const Scope& scope,
                                                                  std::string_view group,
                                                                  std::string_view person_id) {
  auto edits = query_all(
      connection,
      fill_sql("SELECT j.edit_id, json_extract(j.value, '$') FROM sync_journal j JOIN sessions s ON s.id = j.session_id "
           "WHERE j.group_name = ?3 AND json_valid(j.value) AND json_type(j.value) = 'text' AND {} ORDER BY j.seq",
           {kSessionEditScopeTest}),
      {scope.base_url, scope.account_user_id, group},
      [](const db::Row& row) { return row.columns<std::string, std::string>(); });
  if (!edits) return std::unexpected(std::move(edits.error()));
  auto canonical = canonical_people_id(connection, scope, group, person_id);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  std::vector<std::string> out;
  for (auto& [edit_id, value] : *edits) {
    bool names = value == person_id;
    if (!names && *canonical) {
      auto own = canonical_people_id(connection, scope, group, value);
      if (!own) return std::unexpected(std::move(own.error()));
      names = *own == *canonical;
    }
    if (names) out.push_back(std::move(edit_id));
  }
  return out;
}

Result<std::vector<std::string>> list_person_ids_to_fetch(db::Connection& connection, const Scope& scope,
                                                          std::string_view record_type) {
  std::vector<std::string> out;
  if (record_type != "driver" && record_type != "kart_profile") return out;
  const PeopleTable table = *people_table_name(record_type);
  auto values = query_all(
      connection,
      fill_sql("SELECT DISTINCT json_extract(j.value, '$') FROM sync_journal j JOIN sessions s ON s.id = j.session_id "
           "WHERE j.group_name = ?3 AND json_valid(j.value) AND json_type(j.value) = 'text' AND {} ORDER BY 1",
           {kSessionEditScopeTest}),
      {scope.base_url, scope.account_user_id, record_type}, [](const db::Row& row) { return row.text(0); });
  if (!values) return std::unexpected(std::move(values.error()));
  const std::string held =
      fill_sql("SELECT cloud_id, listed FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3", {to_text(table)});
  for (std::string& value : *values) {
    auto canonical = canonical_people_id(connection, scope, record_type, value);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    std::optional<std::string> candidate;
    if (!*canonical) {
      candidate = std::move(value);
    } else {
      auto row = query_one(connection, held, {scope.base_url, scope.account_user_id, **canonical},
                           [](const db::Row& r) { return r.columns<OptText, bool>(); });
      if (!row) return std::unexpected(std::move(row.error()));
      if (*row && std::get<0>(**row) && !std::get<1>(**row)) candidate = std::move(*std::get<0>(**row));
    }
    if (candidate && std::find(out.begin(), out.end(), *candidate) == out.end()) out.push_back(std::move(*candidate));
  }
  std::stable_sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> first_non_blank_text(std::optional<std::string_view> a, std::optional<std::string_view> b) {
  for (const auto& text : {a, b}) {
    if (text && !trim_white_space(*text).empty()) return std::string(*text);
  }
  return std::nullopt;
}

}  // namespace corvale_core::library
