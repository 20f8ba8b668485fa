/*
 * Reads sessions, laps, telemetry and sectors from the library's SQLite tables and turns the rows
 * into the answers callers ask for. Most session reads first call read_session_metadata, whose
 * empty answer means the session is missing or deleted, and pass database failures on as the
 * error. The detail and sector answers start from read_lap_rows, whose lap order the helpers rely
 * on, while telemetry answers start from the lap ids in read_session_laps. The chart reads share
 * choices of samples kept under a mark, which is taken before the series are read. Resolving
 * sector boundaries can write to session_sectors, so the sector reads built on it are not
 * read-only.
 */
#include "library/read.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "base/numeric.hpp"
#include "base/text.hpp"
#include "driver_short_name.hpp"
#include "lap_classifier.hpp"
#include "library/people.hpp"
#include "library/queries.hpp"
#include "library/session_list.hpp"
#include "library/track_library.hpp"
#include "library/values.hpp"
#include "library/telemetry.hpp"
#include "session_time_anchor.hpp"
#include "xrk_parser.hpp"

#include <fmt/format.h>

namespace corvale_core::library {

namespace {

using db::Result;

// Builds an expression that picks one rowid where the same person id may exist under several
// accounts. COALESCE takes the first hit of four: the account the session was synced with, the
// current sync scope, the last sync scope, then the first row by base_url and account_user_id. The
// enclosing statement must name its sessions table `s`. Both arguments are pasted in as SQL text,
// so they have to be a table name and a column expression, never a value.
std::string person_choice_sql(std::string_view table, std::string_view id) {
  const std::string t(table);
  const std::string i(id);
  return "COALESCE((SELECT a.rowid FROM " + t +
         " a JOIN sync_records ar ON ar.base_url = a.base_url AND ar.account_user_id = a.account_user_id AND "
         "ar.record_type = 'session' AND ar.record_id = s.cloud_id WHERE a.id = " +
         i + " ORDER BY a.base_url, a.account_user_id LIMIT 1), (SELECT b.rowid FROM " + t +
         " b JOIN settings bs ON bs.key = 'sync_scope' WHERE b.id = " + i +
         " AND b.base_url = json_extract(bs.value, '$.base_url') AND b.account_user_id = "
         "json_extract(bs.value, '$.account_user_id')), (SELECT c.rowid FROM " +
         t + " c JOIN settings cs ON cs.key = 'sync_last_scope' WHERE c.id = " + i +
         " AND c.base_url = json_extract(cs.value, '$.base_url') AND c.account_user_id = "
         "json_extract(cs.value, '$.account_user_id')), (SELECT d.rowid FROM " +
         t + " d WHERE d.id = " + i + " ORDER BY d.base_url, d.account_user_id LIMIT 1))";
}

// An offset or shift stored as two columns: present only with both; (0, 0) when either is not
// finite.
std::optional<GpsShift> stored_shift(std::optional<double> lat, std::optional<double> lon) {
  // A lone latitude or longitude counts as no shift at all, while a pair with a NaN or an infinity
  // counts as a present shift of zero. Callers can therefore tell "nothing stored" from "stored
  // but zero".
  if (!lat || !lon) return std::nullopt;
  if (!std::isfinite(*lat) || !std::isfinite(*lon)) return GpsShift{0.0, 0.0};
  return GpsShift{*lat, *lon};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Person choice

std::string chosen_person_rowid_sql(SessionPerson person) {
  // Each person kind pairs its table with the session column that holds its id. The empty text
  // after the switch is reached only by a value outside the listed cases, and an enclosing
  // statement built with it would not be valid SQL.
  switch (person) {
    case SessionPerson::driver:
      return person_choice_sql("drivers", "s.driver_id");
    case SessionPerson::kart_profile:
      return person_choice_sql("kart_profiles", "s.kart_profile_id");
  }
  return {};
}

// The text is built on first use and kept for the life of the program, so the returned reference
// stays valid. It is a subquery to place in a SELECT over sessions `s`, and gives NULL when no
// driver row matches. Unlike the kart profile's name, it does not test `deleted`.
const std::string& driver_name_sql() {
  static const std::string sql =
      "(SELECT lr.name FROM drivers lr WHERE lr.rowid = " + chosen_person_rowid_sql(SessionPerson::driver) + ")";
  return sql;
}

// It uses the same rowid choice as driver_name_sql, so a name and a short name read in one
// statement come from the same driver row, even when several accounts hold that driver id.
const std::string& driver_short_name_sql() {
  static const std::string sql = "(SELECT lr.short_name FROM drivers lr WHERE lr.rowid = " +
                                 chosen_person_rowid_sql(SessionPerson::driver) + ")";
  return sql;
}

// The row is chosen first and tested for deletion afterwards. A deleted profile in the preferred
// account therefore gives NULL and does not fall back to a live row of the same id in another
// account.
const std::string& kart_profile_name_sql() {
  static const std::string sql = "(SELECT lr.name FROM kart_profiles lr WHERE lr.rowid = " +
                                 chosen_person_rowid_sql(SessionPerson::kart_profile) + " AND lr.deleted = 0)";
  return sql;
}

// The id is hidden only when the chosen row is marked deleted. When no row matches, the inner
// SELECT is NULL, the comparison with 1 is not true, and the ELSE branch still gives the session's
// own id, so an id whose profile is not in the library survives.
const std::string& kart_profile_id_sql() {
  static const std::string sql = "(CASE WHEN (SELECT lr.deleted FROM kart_profiles lr WHERE lr.rowid = " +
                                 chosen_person_rowid_sql(SessionPerson::kart_profile) +
                                 ") = 1 THEN NULL ELSE s.kart_profile_id END)";
  return sql;
}

// ---------------------------------------------------------------------------------------------
// Session metadata

Result<std::optional<LiveSession>> read_session_metadata(db::Connection& connection, std::string_view session_id) {
  // Two levels of absence must be kept apart: an empty optional means there is no live session
  // with this id, while a LiveSession whose metadata is empty is a live session with nothing
  // stored there. Other reads use the first as their existence test.
  return query_one(
      connection, "SELECT metadata FROM sessions WHERE id = ?1 AND deleted_at IS NULL", {session_id},
      [](const db::Row& row) {
        return read_record<LiveSession>([&](LiveSession& live) { return read_fields(row, live.metadata); });
      });
}

// The metadata is read leniently: no metadata, a value that is not an object, or a member of
// another type leaves the matching field at its default instead of failing the session.
SessionMetadataFields read_session_metadata_json(const std::optional<json::JsonValue>& metadata) {
  SessionMetadataFields fields;
  const json::JsonObject* object = metadata ? metadata->as_object() : nullptr;
  if (object == nullptr) return fields;
  const auto text = [&](std::string_view key) -> std::optional<std::string> {
    const json::JsonValue* member = object->find(key);
    if (member == nullptr || !member->is_string()) return std::nullopt;
    return *member->as_string();
  };
  fields.time = text("time");
  fields.vehicle = text("vehicle");
  fields.racer = text("racer");
  if (const json::JsonValue* duration = object->find("duration")) fields.duration = duration->as_f64();
  // Comparing the optional with true makes a member that is not a boolean count as false, the same
  // as an explicit false.
  if (const json::JsonValue* unknown = object->find("date_unknown")) fields.date_unknown = unknown->as_bool() == true;
  if (const json::JsonValue* rate = object->find("sample_rate")) {
    const std::optional<std::uint64_t> value = rate->as_u64();
    // A rate that does not fit 32 bits is dropped, not cut: 4294967296 would otherwise be cast to
    // 0 and look like a real sample rate.
    if (value && *value <= std::numeric_limits<std::uint32_t>::max()) {
      fields.sample_rate = static_cast<std::uint32_t>(*value);
    }
  }
  return fields;
}

// Joins the day of `date` with the clock of `time`, and answers none unless both can be read.
// Whatever follows the tenth byte of the date is ignored: "2024-05-01T09:00:00Z" with a clock read
// as 14:03:07 gives "2024-05-01T14:03:07". The result carries no time zone.
std::optional<std::string> format_session_start_text(std::optional<std::string_view> date,
                                                     std::optional<std::string_view> time) {
  if (!date || !time || date->size() < 10) return std::nullopt;
  const std::string_view day_text = date->substr(0, 10);
  // The length test above makes positions 4 and 7 valid to index. A date whose cut at ten bytes
  // comes back shorter is refused as well.
  if (cut_utf8(*date, 10).size() != 10 || day_text[4] != '-' || day_text[7] != '-') return std::nullopt;
  // Checking the eight digit positions first is what lets the std::stoi calls below run without
  // throwing. It also refuses signs and spaces, which stoi would accept, as in "+202".
  for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (day_text[i] < '0' || day_text[i] > '9') return std::nullopt;
  }
  const int year = std::stoi(std::string(day_text.substr(0, 4)));
  const unsigned month = static_cast<unsigned>(std::stoi(std::string(day_text.substr(5, 2))));
  const unsigned day = static_cast<unsigned>(std::stoi(std::string(day_text.substr(8, 2))));
  const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
  // Digits alone do not make a date: 2023-02-29 and 2024-13-01 pass the checks above and are
  // refused here.
  if (!ymd.ok()) return std::nullopt;
  const std::optional<TimeOfDay> clock = read_xrk_time_of_day(*time);
  if (!clock) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, day, clock->hours, clock->minutes,
                     clock->seconds);
}

// ---------------------------------------------------------------------------------------------
// Laps and channels

std::expected<StoredLap, db::Error> read_lap_row(const db::Row& row) {
  // The fields are filled by position, so their order must match the fourteen columns selected in
  // read_lap_rows. A column added to one has to be added at the same place in the other.
  return read_record<StoredLap>([&](StoredLap& lap) {
    return read_fields(row, lap.id, lap.session_id, lap.lap_number, lap.lap_time_ms, lap.sector_times,
                       lap.is_best_lap, lap.lap_type, lap.role_uncertain, lap.role_uncertain_reason,
                       lap.lap_type_source, lap.created_at, lap.gps_offset_lat, lap.gps_offset_lon, lap.partial);
  });
}

// The order by lap number is part of the contract: find_flag_laps looks at the first racing lap
// and the last row, recording_cuts_every_lap passes positions on, and equal times go to the
// earlier lap. `IS 'partial_lap'` gives 0 for a NULL reason, where `=` would give NULL, so
// `partial` has a value in every row.
Result<std::vector<StoredLap>> read_lap_rows(db::Connection& connection, std::string_view session_id) {
  return query_all(connection,
                   "SELECT id, session_id, lap_number, lap_time_ms, sector_times, is_best_lap, lap_type,\n"
                   "                role_uncertain, role_uncertain_reason, lap_type_source, created_at,\n"
                   "                gps_offset_lat, gps_offset_lon, invalid_reason IS 'partial_lap'\n"
                   "         FROM laps WHERE session_id = ?1 ORDER BY lap_number ASC",
                   {session_id}, read_lap_row);
}

// With all_roles a lap without a stored type is answered as racing. Without it the filter compares
// the stored column itself, so such a lap is not in the answer. The number and role are kept under
// the lap's id for the telemetry builders.
Result<telemetry_rows::LapRoles> read_session_laps(db::Connection& connection, std::string_view session_id,
                                                   bool all_roles) {
  using Item = std::pair<Uuid, telemetry_rows::LapInfo>;
  const std::string_view sql =
      all_roles ? "SELECT id, lap_number, COALESCE(lap_type, 'racing') FROM laps WHERE session_id = ?1"
                : "SELECT id, lap_number, COALESCE(lap_type, 'racing') FROM laps WHERE session_id = ?1 AND "
                  "lap_type = 'racing'";
  auto rows =
      query_all(connection, sql, {session_id}, [](const db::Row& row) -> std::expected<Item, db::Error> {
        Uuid id;
        std::int32_t number = 0;
        std::string role;
        if (auto read = read_fields(row, id, number, role); !read)
          return std::unexpected(std::move(read.error()));
        return Item{id, telemetry_rows::LapInfo{static_cast<std::uint32_t>(number), std::move(role)}};
      });
  if (!rows) return std::unexpected(std::move(rows.error()));
  telemetry_rows::LapRoles roles;
  // The statement sets no order, so from here on the map's own order decides the sequence of laps,
  // including the ids that lap_ids_of passes to the series reads.
  for (auto& [id, info] : *rows) roles.insert_or_assign(id, std::move(info));
  return roles;
}

// These are the channels the session lists, read apart from the lap series. The strings are moved
// into the set, which leaves the row list with emptied texts that are not used again.
Result<telemetry_rows::ChannelKeySet> read_session_channel_keys(db::Connection& connection,
                                                                std::string_view session_id) {
  auto keys = query_all(connection, "SELECT channel_key FROM session_channels WHERE session_id = ?1",
                        {session_id}, read_value<std::string>);
  if (!keys) return std::unexpected(std::move(keys.error()));
  return telemetry_rows::ChannelKeySet(std::make_move_iterator(keys->begin()), std::make_move_iterator(keys->end()));
}

// A live session without channels answers an empty list, and a missing or deleted one answers
// none. The test has to come first, because the channel query alone gives no rows in both cases.
Result<std::optional<std::vector<SessionChannel>>> read_session_channels(db::Connection& connection,
                                                                         std::string_view session_id) {
  auto live = read_session_metadata(connection, session_id);
  if (!live) return std::unexpected(std::move(live.error()));
  if (!*live) return std::nullopt;
  auto channels = query_all(connection,
                            "SELECT channel_key, original_name, unit FROM session_channels WHERE session_id "
                            "= ?1 ORDER BY channel_key",
                            {session_id}, [](const db::Row& row) -> std::expected<SessionChannel, db::Error> {
                              SessionChannel channel;
                              std::optional<std::string> name;
                              if (auto read = read_fields(row, channel.key, name, channel.unit); !read) {
                                return std::unexpected(std::move(read.error()));
                              }
                              // A channel without an original name is shown under its key. The key
                              // is copied for this, since channel.key itself is still part of the
                              // answer.
                              channel.name = name ? std::move(*name) : channel.key;
                              return channel;
                            });
  if (!channels) return std::unexpected(std::move(channels.error()));
  return std::move(*channels);
}

// A channel without a unit stays in the map with an empty value, so callers can tell it from a
// channel the session does not have. There is no test for a live session here: an unknown id gives
// an empty map.
Result<ChannelUnits> read_session_channel_units(db::Connection& connection, std::string_view session_id) {
  using Item = std::pair<std::string, std::optional<std::string>>;
  auto rows = query_all(
      connection, "SELECT channel_key, unit FROM session_channels WHERE session_id = ?1", {session_id},
      [](const db::Row& row) -> std::expected<Item, db::Error> {
        return read_record<Item>([&](Item& item) { return read_fields(row, item.first, item.second); });
      });
  if (!rows) return std::unexpected(std::move(rows.error()));
  ChannelUnits units;
  for (auto& [key, unit] : *rows) units.insert_or_assign(std::move(key), std::move(unit));
  return units;
}

// Lays the laps end to end from zero, in seconds. Times of 60000 and 61500 ms give the windows 0
// to 60 and 60 to 121.5. Each start is the very value of the previous end, so rounding cannot open
// a gap between neighbours.
std::vector<LapWindow> lap_windows_from_times(std::span<const std::int64_t> lap_times_ms) {
  std::vector<LapWindow> out;
  out.reserve(lap_times_ms.size());
  double elapsed = 0.0;
  for (const std::int64_t ms : lap_times_ms) {
    const double start = elapsed;
    elapsed += static_cast<double>(ms) / 1000.0;
    out.push_back({start, elapsed});
  }
  return out;
}

// Laps of every role are read, because a window's place depends on the length of each lap before
// it. Leaving out an out lap would move all the later windows forward.
Result<std::vector<LapWindow>> read_lap_windows(db::Connection& connection, std::string_view session_id) {
  auto times = query_all(connection, "SELECT lap_time_ms FROM laps WHERE session_id = ?1 ORDER BY lap_number",
                         {session_id}, read_value<std::int64_t>);
  if (!times) return std::unexpected(std::move(times.error()));
  return lap_windows_from_times(*times);
}

// There are two ways to have no rotation, no row for the track and a row with a NULL value. The
// outer optional covers the first and the inner one the second, and both come out as none.
Result<std::optional<double>> read_track_rotation(db::Connection& connection, std::string_view track_id) {
  auto rotation = query_one(connection, "SELECT rotation_deg FROM track_view_prefs WHERE track_id = ?1",
                            {track_id}, read_value<std::optional<double>>);
  if (!rotation) return std::unexpected(std::move(rotation.error()));
  if (!*rotation) return std::nullopt;
  return **rotation;
}

// The join makes a lap of a deleted session count as not found, even though its row is still in
// `laps`. The ids come from the stored row, not from the caller's text.
Result<std::optional<LiveLap>> find_live_lap(db::Connection& connection, std::string_view lap_id) {
  return query_one(connection,
                   "SELECT l.id, l.session_id FROM laps l JOIN sessions s ON s.id = l.session_id\n"
                   "             WHERE l.id = ?1 AND s.deleted_at IS NULL",
                   {lap_id}, [](const db::Row& row) {
                     return read_record<LiveLap>(
                         [&](LiveLap& lap) { return read_fields(row, lap.lap_id, lap.session_id); });
                   });
}

// ---------------------------------------------------------------------------------------------
// Session detail

BestLap find_best_lap(std::span<const StoredLap> laps) {
  // The time and the id are settled separately. The time is the lowest among whole racing laps
  // with a positive time. For racing laps of 61000, 60500 (partial) and 60800 ms it is 60800, and
  // with no lap flagged as best the id is that of the third lap.
  BestLap best;
  for (const StoredLap& lap : laps) {
    if (lap.lap_type != "racing" || lap.lap_time_ms <= 0 || lap.partial) continue;
    if (!best.time_ms || lap.lap_time_ms < *best.time_ms) best.time_ms = lap.lap_time_ms;
  }
  // A racing lap flagged as best in the library decides the id, whatever its time. The id and
  // time_ms may therefore belong to different laps, and an id can come without a time.
  for (const StoredLap& lap : laps) {
    if (lap.is_best_lap && lap.lap_type == "racing") {
      best.lap_id = lap.id;
      return best;
    }
  }
  // Without a flagged lap the id follows the time found above, and the first match in lap order
  // wins. With no time there is no id either.
  if (best.time_ms) {
    for (const StoredLap& lap : laps) {
      if (lap.lap_type == "racing" && lap.lap_time_ms == *best.time_ms) {
        best.lap_id = lap.id;
        break;
      }
    }
  }
  return best;
}

// The position and the count go along because the classifier judges a lap by its place in the
// recording as well as by its partial mark. One lap that is not cut ends the loop with false, and
// a session without laps answers false, so it does not get the note about having no whole lap.
bool recording_cuts_every_lap(std::span<const StoredLap> laps) {
  for (std::size_t i = 0; i < laps.size(); ++i) {
    if (!lap_classifier::is_cut_by_recording(i, laps.size(), laps[i].partial)) return false;
  }
  return !laps.empty();
}

// Finds the lowest time of each sector over the racing laps. With sector times 20100, 19800 in lap
// 1 and 20050, 19800 in lap 2, sector 1 goes to lap 2 and sector 2 stays with lap 1, because only
// a strictly lower time replaces the holder. The map's key order makes the answer ascend by sector
// number.
std::vector<BestSector> collect_best_sectors(std::span<const StoredLap> laps) {
  std::map<std::int32_t, BestSector> best;
  for (const StoredLap& lap : laps) {
    const json::JsonArray* times = lap.sector_times ? lap.sector_times->as_array() : nullptr;
    if (lap.lap_type != "racing" || times == nullptr) continue;
    for (std::size_t i = 0; i < times->size(); ++i) {
      const std::optional<std::int64_t> value = (*times)[i].as_i64();
      // An entry that is not an integer is skipped without moving the others, as the sector number
      // comes from the position in the array: a null followed by 20100 gives a time for sector 2
      // and none for sector 1.
      if (!value) continue;
      // Narrowing by saturation turns an oversized time into the largest 32-bit value. A wrapped
      // one could come out small and win the sector.
      const auto time_ms = numeric::saturating_narrow<std::int32_t>(*value);
      if (time_ms < 1) continue;
      const auto number = numeric::saturating_narrow<std::int32_t>(i + 1);
      auto found = best.find(number);
      if (found == best.end()) {
        best.emplace(number, BestSector{number, time_ms, lap.id, lap.lap_number});
      } else if (time_ms < found->second.time_ms) {
        found->second = BestSector{number, time_ms, lap.id, lap.lap_number};
      }
    }
  }
  std::vector<BestSector> out;
  out.reserve(best.size());
  for (auto& [number, sector] : best) out.push_back(sector);
  return out;
}

// The flags are inferred from lap types. For a formation lap 0, racing laps 1 to 5 and an in lap
// 6, the green flag lap is 1 and the checkered flag lap is 5. Without a formation lap there is no
// green flag lap, and unless the very last row is an in lap there is no checkered one. The laps
// must be in lap order.
FlagLaps find_flag_laps(std::span<const StoredLap> laps) {
  FlagLaps flags;
  const auto is_racing = [](const StoredLap& lap) { return lap.lap_type == "racing"; };
  const bool had_formation = std::ranges::any_of(laps, [](const StoredLap& lap) { return lap.lap_type == "formation"; });
  if (had_formation) {
    auto first = std::ranges::find_if(laps, is_racing);
    if (first != laps.end()) flags.green_flag_lap = first->lap_number;
  }
  if (!laps.empty() && laps.back().lap_type == "in_lap") {
    auto last = std::ranges::find_if(laps.rbegin(), laps.rend(), is_racing);
    if (last != laps.rend()) flags.checkered_flag_lap = last->lap_number;
  }
  return flags;
}

namespace {

// The session row of the detail, before its laps join it.
struct DetailRow {
  // `detail` takes the columns that go into the answer as they are read. The members beside it
  // hold values that are parsed, combined or chosen between first, such as the metadata JSON, the
  // track's shift pair and the two sources of the driver's name.
  SessionDetail detail;
  std::optional<json::JsonValue> metadata;
  std::optional<json::JsonValue> sync_offset_evidence;
  std::optional<double> track_shift_lat;
  std::optional<double> track_shift_lon;
  std::optional<std::string> driver_id_text;
  std::optional<std::string> resolved_driver_name;
  std::optional<std::string> pilot;
};

// The LEFT JOIN keeps a session without a track, or with an id no track row has, readable with
// empty track columns. The person subqueries need the alias `s`. The column order is matched by
// position in read_detail_row, so the two change together.
const std::string& session_detail_sql() {
  static const std::string sql =
      "SELECT s.id, s.name, s.track_name, s.track_id, s.track_confidence, s.session_date, s.file_type, s.weather, " +
      kart_profile_id_sql() +
      ", s.import_status, s.import_error, s.original_filename, s.session_type, s.session_type_confidence, "
      "s.session_type_source, s.metadata, s.time_base_provenance, s.time_sync_fidelity, s.sync_offset_ms, "
      "s.lap_cut_source, t.city, s.gps_offset_lat, s.gps_offset_lon, t.gps_shift_lat, t.gps_shift_lon, "
      "s.sync_offset_source, s.sync_offset_confidence, s.sync_offset_evidence, s.pilot, s.class, "
      "s.archived_at IS NOT NULL, s.driver_id, " +
      driver_name_sql() +
      ", t.short_name, s.label FROM sessions s LEFT JOIN tracks t ON t.id = s.track_id "
      "WHERE s.id = ?1 AND s.deleted_at IS NULL";
  return sql;
}

// The driver id is read as text and not as a Uuid, so an id in another form does not make the
// whole row fail. read_session_detail parses it later.
std::expected<DetailRow, db::Error> read_detail_row(const db::Row& row) {
  DetailRow out;
  SessionDetail& d = out.detail;
  // The logger clock's offset is read as 64 bits: a clock off by more than about 25 days still opens.
  auto read = read_fields(
      row, d.id, d.name, d.track_name, d.track_id, d.track_confidence, d.session_date, d.file_type, d.weather,
      d.kart_profile_id, d.import_status, d.import_error, d.original_filename, d.session_type,
      d.session_type_confidence, d.session_type_source, out.metadata, d.time_base_provenance,
      d.time_sync_fidelity, d.sync_offset_ms, d.lap_cut_source, d.track_city, d.gps_offset_lat,
      d.gps_offset_lon, out.track_shift_lat, out.track_shift_lon, d.sync_offset_source,
      d.sync_offset_confidence, out.sync_offset_evidence, out.pilot, d.kart_class, d.archived,
      out.driver_id_text, out.resolved_driver_name, d.track_short_name, d.label);
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

// Carries a stored lap into the form session_detail_laps takes: the id becomes text, and absent
// sector times become a default JSON value because that field is not optional.
session_telemetry::StoredLapRow detail_lap_input(const StoredLap& lap) {
  return {.id = to_string(lap.id),
          .lap_number = lap.lap_number,
          .lap_time_ms = lap.lap_time_ms,
          .sector_times = lap.sector_times.value_or(json::JsonValue()),
          .is_best_lap = lap.is_best_lap,
          .lap_type = lap.lap_type,
          .role_uncertain = lap.role_uncertain,
          .role_uncertain_reason = lap.role_uncertain_reason,
          .gps_offset_lat = lap.gps_offset_lat,
          .gps_offset_lon = lap.gps_offset_lon};
}

}  // namespace

// Reads the session row and its laps, derives the best lap, sectors and flags from the laps, then
// has session_telemetry build the shown laps from those results. The best sectors must be
// collected before `values` is filled, since they are passed on to the lap builder.
Result<std::optional<SessionDetail>> read_session_detail(db::Connection& connection, std::string_view session_id) {
  auto found = query_one(connection, session_detail_sql(), {session_id}, read_detail_row);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::nullopt;
  DetailRow& row = **found;
  auto laps = read_lap_rows(connection, session_id);
  if (!laps) return std::unexpected(std::move(laps.error()));

  // Only the `detail` member is moved out. `row` refers into `found`, and its other members are
  // still read further down.
  SessionDetail detail = std::move(row.detail);
  const SessionMetadataFields fields = read_session_metadata_json(row.metadata);
  const BestLap best = find_best_lap(*laps);
  detail.best_lap_id = best.lap_id;
  // The note explains an empty best lap, so it is set only when there is none and the cause is
  // that the recording cuts every lap. Other causes, such as no racing laps, leave it empty.
  if (!best.lap_id && recording_cuts_every_lap(*laps)) detail.best_lap_note = std::string(kNoWholeLapNote);
  detail.best_sectors = collect_best_sectors(*laps);
  // The count comes from expected_sector_count and not from resolving the boundaries, so opening a
  // session's detail neither decodes GPS traces nor writes to session_sectors.
  auto sector_count = expected_sector_count(connection, session_id);
  if (!sector_count) return std::unexpected(std::move(sector_count.error()));
  detail.sector_count = *sector_count;
  const FlagLaps flags = find_flag_laps(*laps);
  detail.green_flag_lap = flags.green_flag_lap;
  detail.checkered_flag_lap = flags.checkered_flag_lap;

  const std::optional<GpsShift> track_shift = stored_shift(row.track_shift_lat, row.track_shift_lon);
  const std::optional<GpsShift> session_offset = stored_shift(detail.gps_offset_lat, detail.gps_offset_lon);
  // This field shows the track's shift by itself and reads as zero when there is none. The
  // optionals are kept for `values` below, where an absent pair stays distinct from a stored pair
  // of zeros.
  detail.gps_shift_track = track_shift.value_or(GpsShift{});

  session_telemetry::SessionDetailValues values;
  values.best_lap_ms = best.time_ms;
  for (const BestSector& sector : detail.best_sectors) values.best_sectors.push_back({sector.sector_number, sector.time_ms});
  // The session's own offset goes first and the track's shift second. The two slots have different
  // meanings for the lap builder and for effective_gps_shift, so they must not be swapped.
  if (session_offset) values.first_offset = session_telemetry::GpsOffsetPair{session_offset->lat, session_offset->lon};
  if (track_shift) values.second_offset = session_telemetry::GpsOffsetPair{track_shift->lat, track_shift->lon};
  std::vector<session_telemetry::StoredLapRow> inputs;
  inputs.reserve(laps->size());
  for (const StoredLap& lap : *laps) inputs.push_back(detail_lap_input(lap));
  detail.laps = session_telemetry::session_detail_laps(inputs, values);
  detail.gps_shift_effective = session_telemetry::effective_gps_shift(values);

  // Text that is not a UUID leaves driver_id empty and the session still opens. The driver's name
  // does not depend on this parse.
  if (row.driver_id_text) {
    if (auto id = parse_uuid(*row.driver_id_text)) detail.driver_id = *id;
  }
  // The name of the chosen driver row goes before the pilot text stored with the session, which
  // serves when the library has no usable name for the driver.
  detail.driver_name = first_non_blank_text(row.resolved_driver_name, row.pilot);
  // The clock fields are copied because the detail still shows them, while the evidence is moved,
  // as nothing reads it afterwards.
  detail.clock_reason = describe_session_time_anchor(SessionTimeAnchor{
      .sync_offset_ms = detail.sync_offset_ms,
      .sync_offset_confidence = detail.sync_offset_confidence,
      .time_base_provenance = detail.time_base_provenance,
      .time_sync_fidelity = detail.time_sync_fidelity,
      .sync_offset_source = detail.sync_offset_source,
      .sync_offset_evidence = std::move(row.sync_offset_evidence)});
  detail.session_time = fields.time;
  detail.vehicle = fields.vehicle;
  detail.racer = fields.racer;
  detail.duration_secs = fields.duration;
  detail.sample_rate = fields.sample_rate;
  if (fields.date_unknown) detail.date_unknown = true;
  return detail;
}

// ---------------------------------------------------------------------------------------------
// Telemetry

namespace {

// None stays none, so "no downsampling asked" reaches the builders as such. A step above the
// signed 32-bit range is clamped to its maximum and cannot turn negative.
std::optional<std::int32_t> downsample_step(std::optional<std::uint32_t> downsample) {
  if (!downsample) return std::nullopt;
  return numeric::saturating_narrow<std::int32_t>(*downsample);
}

// The ids come out in the map's order, which is not necessarily that of the lap numbers.
std::vector<Uuid> lap_ids_of(const telemetry_rows::LapRoles& roles) {
  std::vector<Uuid> ids;
  ids.reserve(roles.size());
  for (const auto& [id, info] : roles) ids.push_back(id);
  return ids;
}

}  // namespace

// Answers none only for a lap that is missing or belongs to a deleted session. A live lap without
// stored series still gets an answer, built from a null series.
Result<std::optional<telemetry_rows::LapTelemetry>> read_lap_telemetry_answer(db::Connection& connection,
                                                                             std::string_view lap_id,
                                                                             std::optional<std::uint32_t> downsample) {
  auto lap = find_live_lap(connection, lap_id);
  if (!lap) return std::unexpected(std::move(lap.error()));
  if (!*lap) return std::nullopt;
  // The id is copied into a local because the span given to the series read points at it.
  const Uuid id = (*lap)->lap_id;
  auto series = telemetry::read_lap_telemetry(connection, std::span(&id, 1));
  if (!series) return std::unexpected(std::move(series.error()));
  // No step, 0 and 1 all mean every sample, and 5 stays 5. The call to downsample_step has a value
  // here, since the test before it has already ruled out none.
  const std::int32_t step = downsample && *downsample > 1 ? *downsample_step(downsample) : 1;
  return telemetry_rows::build_lap_telemetry(id, series->empty() ? nullptr : &series->front(), step);
}

// Looks for the name in three places: the chosen driver's own short name, then the library's name
// map under the driver's name, then the map under the pilot text. Deleted sessions are not
// filtered out, so callers that care test for that first, as read_session_telemetry_sources does.
Result<std::optional<std::string>> read_driver_short_name(db::Connection& connection, std::string_view session_id) {
  const std::string sql = "SELECT s.pilot, " + driver_name_sql() + ", " + driver_short_name_sql() +
                          "\n                 FROM sessions s WHERE s.id = ?1";
  struct Names {
    std::optional<std::string> pilot, name, short_name;
  };
  auto row = query_one(connection, sql, {session_id}, [](const db::Row& r) {
    return read_record<Names>(
        [&](Names& names) { return read_fields(r, names.pilot, names.name, names.short_name); });
  });
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::nullopt;
  auto& [pilot, name, short_name] = **row;
  // With no text to look up, the answer is settled without loading the name map.
  if (!pilot && !name && !short_name) return std::nullopt;
  // A short name stored on the driver wins over the map and is answered trimmed. One made of white
  // space alone counts as absent, and the search goes on.
  if (short_name) {
    const std::string_view own = trim_white_space(*short_name);
    if (!own.empty()) return std::string(own);
  }
  // The drivers' part of the map names a driver's session as the whole map does, and the
  // dashboard's first read keeps it: the pilot texts of every session are read only when the
  // session's own names are not in it.
  const DriverNaming naming{short_name, name, pilot};
  auto map = load_driver_name_map_for(connection, std::span(&naming, 1));
  if (!map) return std::unexpected(std::move(map.error()));
  // The driver's name is tried before the pilot text. A map entry that is blank after trimming
  // does not end the search, so the pilot text can still supply a name. Lookups go through
  // name_key, and a raw text would not be a matching key.
  for (const std::optional<std::string>* text : {&name, &pilot}) {
    if (!*text) continue;
    auto found = (*map)->find(driver_short_name::name_key(**text));
    if (found == (*map)->end()) continue;
    const std::string_view shown = trim_white_space(found->second);
    if (!shown.empty()) return std::string(shown);
  }
  return std::nullopt;
}

namespace {

// Begins the chart selection's scans once the laps' times are read, and hands each series over as
// it comes.
class ChartScanStart final : public telemetry::StoredSeriesWatcher {
 public:
  // The watcher starts without a scan. times_read creates it, series_read feeds it, read_done
  // flushes it, and take hands it to the reader. The other calls test for a scan, so they do
  // nothing before times_read or after take.
  ChartScanStart(std::optional<std::int32_t> downsample, std::optional<session_telemetry::TimeWindow> window)
      : downsample_(downsample), window_(window) {}

  // The scan can only begin once the laps' times are known, because the downsample step and the
  // window are applied to them.
  void times_read(std::vector<LapSeriesRefs> laps) override {
    scan_ = session_telemetry::begin_chart_scan(std::move(laps), downsample_, window_);
  }
  void series_read(std::size_t lap, std::string_view key, const StoredSeries& series) override {
    if (scan_) scan_->add(lap, key, SeriesRef(series));
  }
  void read_done() override {
    if (scan_) scan_->flush();
  }
  // The scan is stopped before it is destroyed and before the reader gives up its series, so no
  // scan is left working on series that are going away.
  void let_go() override {
    if (scan_) scan_->stop();
    scan_.reset();
  }

  // Ownership moves to the caller, who must keep the series alive as long as the scan runs.
  std::unique_ptr<chart_selection::ChartScanAhead> take() { return std::move(scan_); }

 private:
  std::optional<std::int32_t> downsample_;
  std::optional<session_telemetry::TimeWindow> window_;
  std::unique_ptr<chart_selection::ChartScanAhead> scan_;
};

// Here the ids follow the order of the laps as read, which is the order the chart choice is made
// and stored in. The overload over LapRoles gives the order of the request.
std::vector<Uuid> lap_ids_of(std::span<const StoredLapSeries> laps) {
  std::vector<Uuid> ids;
  ids.reserve(laps.size());
  for (const StoredLapSeries& lap : laps) ids.push_back(lap.lap_id);
  return ids;
}

// The chart samples of the whole session read as `laps` under `key`: the choice the library keeps
// (`stored`, read before the series) when nothing moved since and it is of these laps, else the one
// made now and kept in the library. Either is kept for the program as well.
std::shared_ptr<const ChosenChartSamples> whole_session_chart_samples(
    db::Connection& connection, std::string_view session_id, bool all_roles,
    std::span<const StoredLapSeries> laps, const ChartSamplesKey& key,
    std::optional<StoredChartChoice> stored, std::unique_ptr<chart_selection::ChartScanAhead> scan) {
  // These ids tie a choice to its laps. They are compared with the stored choice and written with
  // a new one.
  const std::vector<Uuid> ids = lap_ids_of(laps);
  ChosenChartSamples chosen;
  // The mark is read again here, after the series. If the library changed since the key was made,
  // the marks differ and the stored choice is passed over. A mark that cannot be read does not
  // equal the key's either, so the choice is made anew.
  if (stored && held_for(*stored, ids) && kept_value_mark(connection, KeptValue::chart_samples) == key.mark) {
    chosen = std::move(stored->chosen);
  } else {
    // `scan` is null when a stored choice was found, because the caller then starts no scan. If
    // that choice turns out not to fit, the samples are chosen from the laps without the head
    // start.
    chosen = session_telemetry::chart_samples_of(laps, std::nullopt, scan.get());
    // The choice is stored under the key's mark, taken before the series were read, and not under
    // a fresh one. A change during the read then leaves the choice under an outdated mark, and the
    // next read does not take it for current.
    store_chart_choice(connection, session_id, all_roles, ids, chosen, key.mark);
  }
  return keep_chart_samples(key, std::move(chosen));
}

}  // namespace

// Gathers what a telemetry answer is built from, so that session_telemetry_columns_of can finish
// the work without the connection. Without a `selection` no chart samples are looked up and no
// scan is started. With one, samples are taken from the program's kept choices, then from the
// library's, and are otherwise chosen from the series.
Result<std::optional<SessionTelemetrySources>> read_session_telemetry_sources(
    db::Connection& connection, std::string_view session_id, bool all_roles,
    std::optional<SessionTelemetrySelection> selection) {
  auto live = read_session_metadata(connection, session_id);
  if (!live) return std::unexpected(std::move(live.error()));
  if (!*live) return std::nullopt;
  auto roles = read_session_laps(connection, session_id, all_roles);
  if (!roles) return std::unexpected(std::move(roles.error()));
  std::optional<ChartSamplesKey> samples_key;
  std::shared_ptr<const ChosenChartSamples> kept_samples;
  std::optional<StoredChartChoice> stored;
  // The whole session's choice is kept in the library as well.
  const bool whole_session = selection && !selection->downsample && !selection->window;
  if (selection && !selection->downsample) {
    // The key carries the mark, so it has to be made before the series are read. A downsampled
    // selection gets no key, and its samples are neither looked up nor kept.
    samples_key = chart_samples_key(connection, lap_ids_of(*roles), selection->window);
    if (samples_key) kept_samples = kept_chart_samples(*samples_key);
    // The library's stored choice covers the whole session, so it is consulted only without a
    // window, and only when the program does not already hold the samples.
    if (samples_key && !kept_samples && whole_session) {
      stored = stored_chart_choice(connection, session_id, all_roles);
    }
  }
  std::optional<ChartScanStart> chart_scan;
  // Scanning ahead pays only when samples still have to be chosen, so a kept or stored choice
  // leaves it out. The watcher lives in this function, since the read below holds a pointer to it.
  if (selection && !kept_samples && !stored) {
    chart_scan.emplace(downsample_step(selection->downsample), selection->window);
  }
  auto laps = telemetry::read_stored_laps(connection, lap_ids_of(*roles), std::nullopt,
                                          chart_scan ? &*chart_scan : nullptr);
  if (!laps) return std::unexpected(std::move(laps.error()));
  // From here the scans' series are in `laps`: on a way out they go after the scans are stopped.
  std::unique_ptr<chart_selection::ChartScanAhead> scan = chart_scan ? chart_scan->take() : nullptr;
  // For the whole session the choice is finished here, where the connection is at hand to store
  // it, and the scan is used up. For a window the key and the running scan go out in the answer,
  // and session_telemetry_columns_of finishes the choice.
  if (samples_key && !kept_samples && whole_session) {
    kept_samples = whole_session_chart_samples(connection, session_id, all_roles, *laps, *samples_key,
                                               std::move(stored), std::move(scan));
  }
  auto keys = read_session_channel_keys(connection, session_id);
  if (!keys) return std::unexpected(std::move(keys.error()));
  auto short_name = read_driver_short_name(connection, session_id);
  if (!short_name) return std::unexpected(std::move(short_name.error()));
  return SessionTelemetrySources{.roles = std::move(*roles),
                                 .laps = std::move(*laps),
                                 .keys = std::move(*keys),
                                 .session_time = read_session_metadata_json((*live)->metadata).time,
                                 .driver_short_name = std::move(*short_name),
                                 .chart_samples_key = std::move(samples_key),
                                 .kept_chart_samples = std::move(kept_samples),
                                 .chart_scan = std::move(scan)};
}

// Makes the whole-session choice ahead of time, for laps of all roles, so that a later read with
// all_roles finds it stored. It reports nothing: when the laps, the mark or the series cannot be
// read it returns without storing, and that later read makes the choice itself. The mark is taken
// before the series, for the same reason as in whole_session_chart_samples.
void keep_whole_session_chart_choice(db::Connection& connection, std::string_view session_id) {
  auto roles = read_session_laps(connection, session_id, true);
  const std::optional<db::KeptMark> mark = kept_value_mark(connection, KeptValue::chart_samples);
  if (!roles || !mark) return;
  ChartScanStart chart_scan(std::nullopt, std::nullopt);
  auto laps = telemetry::read_stored_laps(connection, lap_ids_of(*roles), std::nullopt, &chart_scan);
  if (!laps) return;
  const std::unique_ptr<chart_selection::ChartScanAhead> scan = chart_scan.take();
  const ChosenChartSamples chosen = session_telemetry::chart_samples_of(*laps, std::nullopt, scan.get());
  store_chart_choice(connection, session_id, true, lap_ids_of(*laps), chosen, *mark);
}

Result<std::optional<session_telemetry::SessionTelemetry>> read_session_telemetry(
    db::Connection& connection, std::string_view session_id, std::optional<std::uint32_t> downsample,
    bool all_roles, std::optional<session_telemetry::TimeWindow> window) {
  // No selection is passed, so there is no scan to stop and no chart choice to keep.
  auto sources = read_session_telemetry_sources(connection, session_id, all_roles);
  if (!sources) return std::unexpected(std::move(sources.error()));
  if (!*sources) return std::nullopt;
  SessionTelemetrySources& read = **sources;
  std::vector<ChannelSeriesMap> laps = telemetry::decode_stored_laps(read.laps);
  // The stored form is dropped once decoded, and the decoded laps once the rows are built, so a
  // long session's samples are not held in several forms until the end.
  read.laps.clear();
  session_telemetry::SessionTelemetryRows rows = session_telemetry::build_session_telemetry_rows(
      laps, read.roles, read.keys, downsample_step(downsample), window);
  laps.clear();
  return session_telemetry::assemble_session_telemetry(std::move(rows.rows), rows.session_start,
                                                       std::move(read.session_time),
                                                       std::move(read.driver_short_name));
}

// Needs no connection, as it works on sources already read and owns them by value. The laps must
// outlive the scan that refers to them, and both stay in `sources` until the columns are built.
session_telemetry::SessionTelemetryColumns session_telemetry_columns_of(
    SessionTelemetrySources sources, std::optional<std::uint32_t> downsample,
    std::optional<session_telemetry::TimeWindow> window) {
  ChosenChartSamples chosen;
  // The kept samples are shared and const, so the builder gets a copy. With nothing kept it gets
  // an empty choice, which it can fill in.
  if (sources.kept_chart_samples) chosen = *sources.kept_chart_samples;
  session_telemetry::SessionTelemetryColumns columns = session_telemetry::session_telemetry_columns(
      std::span<const StoredLapSeries>(sources.laps), sources.roles, sources.keys, downsample_step(downsample), window,
      std::move(sources.session_time), std::move(sources.driver_short_name), sources.chart_scan.get(),
      downsample ? nullptr : &chosen);
  // A choice made during this call is kept for the program under the key from the sources. It is
  // not written to the library. Samples that were already kept, and an empty choice, are not kept
  // again; a downsampled call passes no choice, so without kept samples `chosen` stays empty.
  if (sources.chart_samples_key && !sources.kept_chart_samples && !chosen.empty()) {
    keep_chart_samples(std::move(*sources.chart_samples_key), std::move(chosen));
  }
  return columns;
}

namespace {

struct SessionTimeBase {
  std::optional<DateTime> gps_start_utc;
  std::optional<std::int64_t> sync_offset_ms;
  std::optional<std::string> time_sync_fidelity;
};

// It calls query_row without the optional_row step that query_one adds, so a missing row is a
// failure and not an empty answer. read_session_track_points has tested for a live session before
// it gets here.
Result<SessionTimeBase> read_session_time_base(db::Connection& connection, std::string_view session_id) {
  auto base = connection.query_row(
      "SELECT gps_start_utc, sync_offset_ms, time_sync_fidelity FROM sessions WHERE id = ?1", {session_id},
      [](const db::Row& row) {
        return read_record<SessionTimeBase>([&](SessionTimeBase& base) {
          return read_fields(row, base.gps_start_utc, base.sync_offset_ms, base.time_sync_fidelity);
        });
      });
  if (!base) return std::unexpected(std::move(base.error()));
  return std::move(*base);
}

}  // namespace

Result<std::optional<gps_track::GpsTrackAnswer>> read_session_track_points(db::Connection& connection,
                                                                         std::string_view session_id) {
  auto live = read_session_metadata(connection, session_id);
  if (!live) return std::unexpected(std::move(live.error()));
  if (!*live) return std::nullopt;
  auto base = read_session_time_base(connection, session_id);
  if (!base) return std::unexpected(std::move(base.error()));
  std::optional<DateTime> shifted_start;
  // The logger's start is moved by the stored clock offset before the track is built: a start of
  // 12:00:00.000 with an offset of 1500 ms becomes 12:00:01.500. A missing offset counts as 0, and
  // without a start there is nothing to shift.
  if (base->gps_start_utc) shifted_start = add_milliseconds(*base->gps_start_utc, base->sync_offset_ms.value_or(0));
  // Laps of all roles are read, so the track covers out laps and in laps as well as racing laps.
  auto roles = read_session_laps(connection, session_id, true);
  if (!roles) return std::unexpected(std::move(roles.error()));
  static constexpr std::string_view kTrackChannels[] = {"gps_lat", "gps_lon", "gps_speed", "rpm", "distance"};
  auto series = telemetry::read_lap_telemetry(connection, lap_ids_of(*roles), std::span(kTrackChannels));
  if (!series) return std::unexpected(std::move(series.error()));

  return gps_track::build_gps_track(*series, *roles, shifted_start, read_session_metadata_json((*live)->metadata).time,
                                    std::move(base->time_sync_fidelity));
}

// Builds the whole track to get its start, so that this start agrees with the one the track shows.
// None means no live session. A SessionGpsStart with an empty `utc` means a live session whose
// start is absent or does not parse.
Result<std::optional<SessionGpsStart>> read_session_gps_start_utc(db::Connection& connection,
                                                                  std::string_view session_id) {
  auto track = read_session_track_points(connection, session_id);
  if (!track) return std::unexpected(std::move(track.error()));
  if (!*track) return std::nullopt;
  SessionGpsStart start;
  if ((*track)->gps_start_utc) {
    if (auto instant = parse_rfc3339(*(*track)->gps_start_utc)) start.utc = *instant;
  }
  return start;
}

namespace {

// Seconds since the Unix epoch, with the fraction.
double unix_seconds(const DateTime& time) {
  // Present-day Unix seconds leave a double steps of about 0.24 microseconds, so the last digits
  // of `nanos` are lost. seconds_between avoids this for differences.
  return static_cast<double>(time.utc.time_since_epoch().count()) + static_cast<double>(time.nanos) / 1e9;
}

// Seconds from `from` to `to`.
double seconds_between(const DateTime& from, const DateTime& to) {
  // Whole seconds are subtracted as integers first, which keeps the fraction exact to far below a
  // microsecond. From 10 s 900000000 ns to 12 s 100000000 ns gives 2 + (-0.8) = 1.2. The
  // nanoseconds become doubles before the subtraction, so a negative difference comes out right.
  const auto whole = (to.utc - from.utc).count();
  return static_cast<double>(whole) + (static_cast<double>(to.nanos) - static_cast<double>(from.nanos)) / 1e9;
}

// `points` must not be empty, as the first one sets time zero. A lap start is recorded whenever
// the lap number changes, so points of one lap have to stand together. The empty last_lap makes
// the first point start a lap at 0, even for lap number 0.
void add_motion_gps(std::span<const gps_track::GpsTrackPoint> points, video_sync::SessionSyncInput& input) {
  const DateTime& first = points.front().time;
  std::optional<std::uint32_t> last_lap;
  for (const gps_track::GpsTrackPoint& point : points) {
    const double elapsed = seconds_between(first, point.time);
    if (last_lap != point.lap_number) {
      input.lap_starts.push_back(elapsed);
      last_lap = point.lap_number;
    }
    input.gps_points.push_back({elapsed, point.lat, point.lon, point.gps_speed});
  }
}

// `t0` is the first GPS point in Unix seconds, and subtracting it puts the accelerometer samples
// on the same elapsed scale as the GPS points. Samples taken before that first point get a
// negative time and are kept.
void add_motion_accel(std::span<const ChannelSeriesMap> laps, double t0,
                      video_sync::SessionSyncInput& input) {
  for (const ChannelSeriesMap& lap : laps) {
    const std::vector<double>* time = lap.find("time");
    // A lap without a time channel adds no samples, and the smaller of the two lengths keeps the
    // index within the time values.
    const std::size_t count = time == nullptr ? 0 : std::min(lap.sample_count, time->size());
    for (std::size_t i = 0; i < count; ++i) {
      const auto x = telemetry_rows::channel_has_value_at(lap, "accelerometerx", i);
      const auto y = telemetry_rows::channel_has_value_at(lap, "accelerometery", i);
      const auto z = telemetry_rows::channel_has_value_at(lap, "accelerometerz", i);
      // A sample needs all three axes. One with a missing axis is left out and not filled with
      // zero, which would read as a real acceleration.
      if (x && y && z) input.accel_samples.push_back({(*time)[i] - t0, {*x, *y, *z}});
    }
  }
  // Laps may arrive out of time order, so the samples are sorted across all of them. The total
  // order gives NaN a fixed place, where a plain `<` would break the ordering that the sort
  // requires. Samples with equal times keep their order.
  std::ranges::stable_sort(input.accel_samples, [](const video_sync::SessionAccelSample& a,
                                                   const video_sync::SessionAccelSample& b) {
    return numeric::total_order_less(a.elapsed_s, b.elapsed_s);
  });
}

}  // namespace

// None means no live session. A session without GPS points still gets an input, with its UTC start
// when that is known and empty lists, so the caller can tell "nothing to match" from "no session".
Result<std::optional<video_sync::SessionSyncInput>> read_motion_sync_inputs(db::Connection& connection,
                                                                            std::string_view session_id) {
  auto start = read_session_gps_start_utc(connection, session_id);
  if (!start) return std::unexpected(std::move(start.error()));
  if (!*start) return std::nullopt;
  video_sync::SessionSyncInput input;
  if ((*start)->utc) input.start_utc_s = unix_seconds(*(*start)->utc);
  auto roles = read_session_laps(connection, session_id, true);
  if (!roles) return std::unexpected(std::move(roles.error()));
  static constexpr std::string_view kMotionChannels[] = {
      "gps_lat", "gps_lon", "gps_speed", "accelerometerx", "accelerometery", "accelerometerz"};
  auto series = telemetry::read_lap_telemetry(connection, lap_ids_of(*roles), std::span(kMotionChannels));
  if (!series) return std::unexpected(std::move(series.error()));
  const std::vector<gps_track::GpsTrackPoint> points = gps_track::build_gps_points_utc(*series, *roles);
  // This return must stay ahead of the two calls below, since both use the first point as time
  // zero.
  if (points.empty()) return input;
  add_motion_gps(points, input);
  add_motion_accel(*series, unix_seconds(points.front().time), input);
  return input;
}

// ---------------------------------------------------------------------------------------------
// Sectors

namespace {

// Used in two places that have to agree: resolve_session_sector_boundaries derives this many
// sectors, and expected_sector_count answers it before they have been derived.
constexpr int kAutoSectorCount = 3;
// The least number of points a lap needs for its trace to serve for automatic sectors.
// fastest_traced_lap applies it to the fixes, and expected_sector_count to the stored sample
// count.
constexpr std::size_t kAutoSectorMinPoints = 10;

// The boundaries stay as JSON text so they can be compared with the track's without parsing.
// `source` tells whether they mirror the track ("cloud") or were derived from this session's laps
// ("auto").
struct StoredSectors {
  std::string boundaries;
  std::string source;
};

Result<std::string> boundaries_text(const std::vector<SectorBoundary>& boundaries) {
  auto text = write_sector_boundaries(boundaries);
  if (!text) return std::unexpected(LibraryError::schema("session_sectors.boundaries: " + text.error().message));
  return std::move(*text);
}

// Each session has one row, and a conflict replaces its boundaries, count and source together, so
// a mirrored row takes the place of a derived one and the other way round. The stored count is
// that of the sectors, one more than the boundaries: two boundaries give 3.
Result<void> upsert_session_sectors(db::Connection& connection, std::string_view session_id, std::string_view text,
                                    std::size_t boundary_count, std::string_view source) {
  auto written = connection.execute(
      "INSERT INTO session_sectors (session_id, boundaries, sector_count, source)\n"
      "         VALUES (?1, ?2, ?3, ?4)\n"
      "         ON CONFLICT(session_id) DO UPDATE SET\n"
      "             boundaries = excluded.boundaries,\n"
      "             sector_count = excluded.sector_count,\n"
      "             source = excluded.source",
      {session_id, text, static_cast<std::int64_t>(boundary_count + 1), source});
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

// The fastest racing lap with a positive time and at least 10 points; the earlier on equal times.
const sectors::SectorLap* fastest_traced_lap(std::span<const sectors::SectorLap> traces) {
  const sectors::SectorLap* best = nullptr;
  for (const sectors::SectorLap& trace : traces) {
    // A lap without a positive time or with too few fixes must not supply the boundaries, since
    // the whole session is split by this one lap's trace.
    if (trace.lap_type != "racing" || trace.lap_time_ms <= 0 || trace.fixes.size() < kAutoSectorMinPoints) continue;
    if (best == nullptr || trace.lap_time_ms < best->lap_time_ms) best = &trace;
  }
  return best;
}

Result<Uuid> session_uuid(std::string_view session_id) {
  auto id = parse_uuid(session_id);
  if (!id) return std::unexpected(LibraryError::schema("session id: " + to_string(id.error())));
  return *id;
}

// The traces of the session's laps and the boundaries that apply to them.
struct SectorInputs {
  // `laps` and `traces` run in parallel, one trace for each lap in the same order. Empty
  // `boundaries` means the session has none that apply.
  std::vector<StoredLap> laps;
  std::vector<sectors::SectorLap> traces;
  std::optional<std::vector<SectorBoundary>> boundaries;
};

// The order matters: the traces are built from the laps, and the boundaries may have to be derived
// from the traces. The last step can write to session_sectors.
Result<SectorInputs> read_sector_inputs(db::Connection& connection, std::string_view session_id) {
  SectorInputs inputs;
  auto laps = read_lap_rows(connection, session_id);
  if (!laps) return std::unexpected(std::move(laps.error()));
  inputs.laps = std::move(*laps);
  auto traces = build_lap_traces(connection, inputs.laps);
  if (!traces) return std::unexpected(std::move(traces.error()));
  inputs.traces = std::move(*traces);
  auto boundaries = resolve_session_sector_boundaries(connection, session_id, inputs.traces);
  if (!boundaries) return std::unexpected(std::move(boundaries.error()));
  inputs.boundaries = std::move(*boundaries);
  return inputs;
}

}  // namespace

// Gives exactly one trace per lap, in the order of `laps`, also for a lap without stored series,
// whose fixes stay empty. Callers can therefore count on positions.
Result<std::vector<sectors::SectorLap>> build_lap_traces(db::Connection& connection, std::span<const StoredLap> laps) {
  std::vector<Uuid> ids;
  ids.reserve(laps.size());
  for (const StoredLap& lap : laps) ids.push_back(lap.id);
  static constexpr std::string_view kTraceChannels[] = {"gps_lat", "gps_lon", "time"};
  auto series = telemetry::read_lap_telemetry(connection, ids, std::span(kTraceChannels));
  if (!series) return std::unexpected(std::move(series.error()));
  std::vector<sectors::SectorLap> traces;
  traces.reserve(laps.size());
  for (const StoredLap& lap : laps) {
    sectors::SectorLap trace{.lap_id = lap.id, .lap_number = lap.lap_number, .lap_type = lap.lap_type,
                             .lap_time_ms = lap.lap_time_ms, .fixes = {}};
    // Series are matched by lap id and not by position, so a lap for which no series came back
    // does not shift the ones after it.
    auto stored = std::ranges::find(*series, lap.id, &ChannelSeriesMap::lap_id);
    if (stored != series->end()) trace.fixes = sectors::timed_sector_fixes(*stored, 0, stored->sample_count);
    traces.push_back(std::move(trace));
  }
  return traces;
}

// Stores boundaries as derived from the session, replacing whatever row the session has. Once
// stored, they are reused by later reads until the track brings its own.
Result<void> store_session_sectors(db::Connection& connection, std::string_view session_id,
                                   std::string_view boundaries_json, std::size_t boundary_count) {
  return upsert_session_sectors(connection, session_id, boundaries_json, boundary_count, "auto");
}

// Tries the sources in a fixed order: the track's own boundaries, then those derived earlier for
// this session, then new ones from the fastest traced lap, and otherwise none. The session's row
// is brought in line on the way, so this needs a connection that can write.
Result<std::optional<std::vector<SectorBoundary>>> resolve_session_sector_boundaries(
    db::Connection& connection, std::string_view session_id, std::span<const sectors::SectorLap> traces) {
  auto stored = query_one(connection, "SELECT boundaries, source FROM session_sectors WHERE session_id = ?1",
                          {session_id}, [](const db::Row& row) {
                            return read_record<StoredSectors>([&](StoredSectors& stored) {
                              return read_fields(row, stored.boundaries, stored.source);
                            });
                          });
  if (!stored) return std::unexpected(std::move(stored.error()));
  auto track = read_track_sector_boundaries(connection, session_id);
  if (!track) return std::unexpected(std::move(track.error()));

  if (*track) {
    auto text = boundaries_text(**track);
    if (!text) return std::unexpected(std::move(text.error()));
    // The mirror is written only when the source or the text differs, so repeated reads of an
    // unchanged track cause no writes.
    const bool mirrored = *stored && (*stored)->source == "cloud" && (*stored)->boundaries == *text;
    if (!mirrored) {
      auto written = upsert_session_sectors(connection, session_id, *text, (*track)->size(), "cloud");
      if (!written) return std::unexpected(std::move(written.error()));
    }
    return std::move(*track);
  }
  // Only an "auto" row is used from here. A "cloud" row mirrors boundaries the track no longer
  // has, so it is passed over. Derived text that fails to parse is not an error either: the
  // boundaries are derived again and the row replaced.
  if (*stored && (*stored)->source == "auto") {
    if (auto parsed = read_sector_boundaries((*stored)->boundaries)) return std::move(*parsed);
  }
  if (const sectors::SectorLap* fastest = fastest_traced_lap(traces)) {
    std::vector<sectors::GeoPoint> points;
    points.reserve(fastest->fixes.size());
    for (const sectors::SectorFix& fix : fastest->fixes) points.push_back({fix.lat, fix.lon});
    if (auto derived = sectors::default_sector_boundaries(points, kAutoSectorCount)) {
      auto text = boundaries_text(*derived);
      if (!text) return std::unexpected(std::move(text.error()));
      auto written = store_session_sectors(connection, session_id, *text, derived->size());
      if (!written) return std::unexpected(std::move(written.error()));
      return std::move(*derived);
    }
  }
  // Reached when nothing could be derived. A leftover mirror is removed so the session does not go
  // on carrying sectors its track has dropped. When boundaries were derived above, the upsert has
  // already replaced that row.
  if (*stored && (*stored)->source == "cloud") {
    auto removed =
        connection.execute("DELETE FROM session_sectors WHERE session_id = ?1 AND source = 'cloud'", {session_id});
    if (!removed) return std::unexpected(std::move(removed.error()));
  }
  return std::nullopt;
}

// Gives the sector count in the same order of preference as the resolver, without decoding
// telemetry and without writing. Four boundaries on the track give 5. Otherwise the stored derived
// count is used, and after that the expected result of a derivation that has not been run yet.
Result<std::size_t> expected_sector_count(db::Connection& connection, std::string_view session_id) {
  auto track = read_track_sector_boundaries(connection, session_id);
  if (!track) return std::unexpected(std::move(track.error()));
  if (*track) return (*track)->size() + 1;
  auto stored = query_one(connection, "SELECT sector_count FROM session_sectors WHERE session_id = ?1 AND source = 'auto'",
                          {session_id}, [](const db::Row& row) { return row.int64(0); });
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored && **stored >= 1) return static_cast<std::size_t>(**stored);
  // Asks whether any timed racing lap has at least kAutoSectorMinPoints stored gps_lat samples. If
  // so, the automatic count of 3 is expected, and if not, the whole lap is the one sector.
  auto traced = query_one(connection,
                          "SELECT EXISTS (SELECT 1 FROM laps l JOIN lap_telemetry lt ON lt.lap_id = l.id JOIN telemetry_channels tc "
                          "ON tc.id = lt.channel_id WHERE l.session_id = ?1 AND l.lap_type = 'racing' AND l.lap_time_ms > 0 "
                          "AND tc.key = 'gps_lat' AND lt.n_samples >= ?2)",
                          {session_id, static_cast<std::int64_t>(kAutoSectorMinPoints)},
                          [](const db::Row& row) { return row.int64(0); });
  if (!traced) return std::unexpected(std::move(traced.error()));
  return *traced && **traced != 0 ? static_cast<std::size_t>(kAutoSectorCount) : std::size_t{1};
}

// Answers the sector times per lap. No boundaries are treated as an empty list, which makes the
// count 1. A lap whose sectors could not be timed keeps an empty optional and not an empty list.
Result<std::optional<SessionSectors>> read_session_sectors(db::Connection& connection, std::string_view session_id) {
  auto live = read_session_metadata(connection, session_id);
  if (!live) return std::unexpected(std::move(live.error()));
  if (!*live) return std::nullopt;
  auto inputs = read_sector_inputs(connection, session_id);
  if (!inputs) return std::unexpected(std::move(inputs.error()));
  auto id = session_uuid(session_id);
  if (!id) return std::unexpected(std::move(id.error()));
  const std::vector<SectorBoundary> boundaries = inputs->boundaries.value_or(std::vector<SectorBoundary>{});
  SessionSectors out{.session_id = *id, .sector_count = boundaries.size() + 1, .laps = {}, .cached = false};
  for (const sectors::LapSectorTimes& lap : sectors::racing_lap_sectors(inputs->traces, boundaries)) {
    SectorLap entry{lap.lap_id, lap.lap_number, std::nullopt};
    if (lap.sectors) {
      entry.sectors.emplace();
      for (const sectors::SectorTime& t : *lap.sectors) entry.sectors->push_back({t.sector_number, t.time_ms});
    }
    out.laps.push_back(std::move(entry));
  }
  // Without boundaries one sector is the whole lap, for a racing lap with a time and a trace.
  if (boundaries.empty()) {
    for (std::size_t i = 0; i < out.laps.size(); ++i) {
      // The index is shared with the traces, so this relies on racing_lap_sectors answering one
      // entry for each trace, in their order.
      const sectors::SectorLap& trace = inputs->traces[i];
      // A racing lap of 61250 ms with two or more fixes gets sector 1 with 61250. A lap that fails
      // the test has its sectors cleared, whatever the loop above put there.
      const bool timed = trace.lap_type == "racing" && trace.lap_time_ms >= 1 && trace.fixes.size() >= 2;
      out.laps[i].sectors = timed ? std::optional(std::vector<session_telemetry::SectorBestTime>{{1, trace.lap_time_ms}})
                                  : std::nullopt;
    }
  }
  return out;
}

// None means no live session, and an empty list means a live session without boundaries. It
// resolves them as the sector times do, so both reads show the same split, and it can write in the
// same way.
Result<std::optional<std::vector<SectorBoundary>>> read_session_sector_boundaries(db::Connection& connection,
                                                                                  std::string_view session_id) {
  auto live = read_session_metadata(connection, session_id);
  if (!live) return std::unexpected(std::move(live.error()));
  if (!*live) return std::nullopt;
  auto inputs = read_sector_inputs(connection, session_id);
  if (!inputs) return std::unexpected(std::move(inputs.error()));
  return inputs->boundaries.value_or(std::vector<SectorBoundary>{});
}

// The refusals are ordinary answers, kept apart from database failures. The session is tested
// before the track, so a deleted session is reported as missing and not as having no track.
Result<TheoreticalBestOutcome> read_theoretical_best(db::Connection& connection, std::string_view session_id) {
  auto live = read_session_metadata(connection, session_id);
  if (!live) return std::unexpected(std::move(live.error()));
  if (!*live) return TheoreticalBestRefusal::session_missing;
  auto track = connection.query_row("SELECT track_id FROM sessions WHERE id = ?1 AND deleted_at IS NULL",
                                    {session_id}, read_value<std::optional<Uuid>>);
  if (!track) return std::unexpected(std::move(track.error()));
  if (!*track) return TheoreticalBestRefusal::no_track;
  return compute_theoretical_best(connection, session_id, **track);
}

// Does not test whether the session is live or whether the track is its own, as
// read_theoretical_best does both before calling. Here missing boundaries are a refusal, where
// read_session_sectors falls back to one sector per lap.
Result<TheoreticalBestOutcome> compute_theoretical_best(db::Connection& connection, std::string_view session_id,
                                                        const Uuid& track_id) {
  auto inputs = read_sector_inputs(connection, session_id);
  if (!inputs) return std::unexpected(std::move(inputs.error()));
  if (!inputs->boundaries) return TheoreticalBestRefusal::no_sectors;
  auto id = session_uuid(session_id);
  if (!id) return std::unexpected(std::move(id.error()));
  const std::vector<sectors::LapSectorTimes> times = sectors::racing_lap_sectors(inputs->traces, *inputs->boundaries);
  // Only the time is taken from find_best_lap, so the comparison uses the fastest whole racing
  // lap, even when another lap carries the best-lap flag. It is empty when no lap qualifies.
  const std::optional<std::int32_t> best_real = find_best_lap(inputs->laps).time_ms;
  auto best = sectors::theoretical_best(track_id, static_cast<int>(inputs->boundaries->size() + 1), times, best_real);
  if (!best) return TheoreticalBestRefusal::not_enough_data;
  return std::move(*best);
}

}  // namespace corvale_core::library
