/*
 * Turns rows of the tracks, sessions and laps tables into JSON answers about tracks: sector
 * definitions, corners, details, lists, search and the trace of the fastest lap. Rows go through
 * JsonColumns, which remembers the first failed column, so a row reader can build its object and
 * check for failure before it answers. Readers of a single track keep three cases apart: an error,
 * no value for a track that isn't stored, and a null or empty answer for a track with nothing to
 * show. The list of driven tracks is kept with the connection, and only tracks that changed are
 * read again; read_my_tracks_in_full runs the same SQL without the kept list.
 */
#include "library/track_library.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <tuple>

#include "base/json/json.hpp"
#include "library/kept_values.hpp"
#include "library/queries.hpp"
#include "base/log.hpp"
#include "base/numeric.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "library/people.hpp"
#include "library/tracks.hpp"
#include "track_identity.hpp"

namespace corvale_core::library {

namespace {

using db::Result;

using json::JsonArray;
using json::JsonObject;
using json::JsonValue;

// Column readers that give JSON values: text or null, integer or null, real or null (non-finite
// reals become null through JsonValue), and truth values.
class JsonColumns {
 public:
  explicit JsonColumns(const db::Row& row) : row_(row) {}

  JsonValue text(int index) { return take(row_.text(index)); }
  JsonValue opt_text(int index) { return take(row_.opt_text(index)); }
  JsonValue opt_int(int index) { return take(row_.opt_int64(index)); }
  JsonValue integer(int index) { return take(row_.int64(index)); }
  JsonValue real(int index) { return take(row_.real(index)); }
  JsonValue opt_real(int index) { return take(row_.opt_real(index)); }
  JsonValue flag(int index) { return take(row_.flag(index)); }
  // The column as read, or T{} once a column has failed.
  template <typename T>
  T raw(int index) {
    // Skips the read altogether after a failure, unlike `take`, whose argument has already been
    // read when it runs.
    if (failure_) return T{};
    auto value = row_.get<T>(index);
    if (!value) {
      failure_ = std::move(value.error());
      return T{};
    }
    return std::move(*value);
  }

  std::optional<db::Error>& failure() { return failure_; }

 private:
  template <typename T>
  JsonValue take(std::expected<T, db::Error> value) {
    // Only the first error is kept. Later columns give null without replacing it, so the caller
    // must look at failure() before it uses anything built from these values.
    if (failure_) return nullptr;
    if (!value) {
      failure_ = std::move(value.error());
      return nullptr;
    }
    return to_json(std::move(*value));
  }
  static JsonValue to_json(std::string text) { return JsonValue(std::move(text)); }
  static JsonValue to_json(std::int64_t n) { return JsonValue(n); }
  static JsonValue to_json(double d) { return JsonValue(d); }
  static JsonValue to_json(bool b) { return JsonValue(b); }
  template <typename T>
  static JsonValue to_json(std::optional<T> value) {
    // An empty optional becomes JSON null; a filled one goes through the overload for its own
    // type, so an optional integer stays an integer.
    return value ? to_json(std::move(*value)) : JsonValue();
  }

  db::Row row_;  // a handle on the statement's current row
  std::optional<db::Error> failure_;
};

// Counts code points, not bytes, so that a minimum length means the same in every script: "né" is
// 3 bytes and counts 2. U8_NEXT moves `at` past one code point, or past a malformed sequence,
// which also counts as one.
std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    UChar32 c = 0;
    U8_NEXT(text.data(), at, text.size(), c);
  }
  return count;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sector definitions

std::optional<JsonValue> parse_stored_sector_definition(std::string_view track_id, std::string_view text) {
  // JSON that parses but isn't an object is treated like broken JSON. Callers rely on this: they
  // dereference as_object() on the answer without a null check.
  auto value = json::parse_json_value(text);
  if (value && value->is_object()) return std::move(*value);
  log::warn(kTrackLibraryLogTarget, "the stored sector definition of a track cannot be read; it counts as none",
            {{"track_id", track_id}});
  return std::nullopt;
}

// Two ids that both parse as UUIDs are compared by value. If either doesn't parse, the texts must
// agree apart from ASCII case, as "Local-A" and "local-a" do.
bool same_user_id(std::string_view a, std::string_view b) {
  auto ua = parse_uuid(a);
  auto ub = parse_uuid(b);
  if (ua && ub) return *ua == *ub;
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// The outer optional is empty when the track isn't stored. The inner one is empty when the track
// is there but has no definition to show: the column is NULL, its text can't be read, or the
// definition belongs to another account.
Result<std::optional<std::optional<JsonValue>>> read_track_sector_definition(db::Connection& connection,
                                                                             std::string_view track_id) {
  auto stored = query_one(connection, "SELECT sectors FROM tracks WHERE id = ?1", {track_id},
                          [](const db::Row& row) { return row.opt_text(0); });
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::nullopt;
  using Answer = std::optional<std::optional<JsonValue>>;
  // Outer optional filled, inner one empty. It is spelt out because a plain nullopt returned here
  // would say that the track doesn't exist.
  const Answer none_shown{std::optional<JsonValue>()};
  if (!**stored) return none_shown;
  auto definition = parse_stored_sector_definition(track_id, ***stored);
  if (!definition) return none_shown;
  const JsonValue* user_id = definition->as_object()->find("user_id");
  // A definition without an owner shows for everyone; one whose owner isn't a string can't be
  // matched to an account and shows for nobody.
  if (!user_id || user_id->is_null()) return Answer(std::move(definition));
  if (!user_id->as_string()) return none_shown;
  auto scope = current_people_scope(connection);
  if (!scope) return std::unexpected(std::move(scope.error()));
  // Without a current scope there is no account to compare with, so an owned definition still
  // shows. With a scope, the owner must be its account.
  if (!*scope || same_user_id((*scope)->account_user_id, *user_id->as_string())) return Answer(std::move(definition));
  return none_shown;
}

// Prefers the shared definition, then the track's own one, but the latter only if it names no
// owner: a definition with a user_id gives JSON null here, even to the account it belongs to. No
// value means that the track isn't stored.
Result<std::optional<JsonValue>> read_default_sector_definition(db::Connection& connection,
                                                                std::string_view track_id) {
  auto stored = query_one(connection, "SELECT shared_sectors FROM tracks WHERE id = ?1", {track_id},
                          [](const db::Row& row) { return row.opt_text(0); });
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::nullopt;
  if (**stored) {
    // An unreadable shared text doesn't end the search: the parser logs it, and the track's own
    // definition is tried next.
    if (auto shared = parse_stored_sector_definition(track_id, ***stored)) return std::move(*shared);
  }
  auto own = read_track_sector_definition(connection, track_id);
  if (!own) return std::unexpected(std::move(own.error()));
  if (!*own || !**own) return JsonValue();
  const JsonValue* user_id = (***own).as_object()->find("user_id");
  if (user_id && !user_id->is_null()) return JsonValue();
  return std::move(***own);
}

// Folds the inner level of read_track_sector_definition into JSON: a stored track without a
// definition to show answers JSON null, while a missing track still answers no value.
Result<std::optional<JsonValue>> read_track_sectors(db::Connection& connection, std::string_view track_id) {
  auto definition = read_track_sector_definition(connection, track_id);
  if (!definition) return std::unexpected(std::move(definition.error()));
  if (!*definition) return std::nullopt;
  return **definition ? std::move(***definition) : JsonValue();
}

namespace {

// SQL can't bind a column name as a parameter, so the name is joined into the statement text; this
// enum keeps the choice to two fixed names.
enum class SectorColumn { sectors, shared_sectors };

// Writes the definition, or NULL when none is given. The text is made before the UPDATE runs, so a
// definition that can't be serialized leaves the stored one as it was.
Result<bool> write_sector_column(db::Connection& connection, SectorColumn column, std::string_view track_id,
                                 const std::optional<SectorDefinitionResponse>& definition) {
  const std::string_view name = column == SectorColumn::sectors ? "sectors" : "shared_sectors";
  std::optional<std::string> text;
  if (definition) {
    auto written = serialize_sector_definition(*definition);
    if (!written) {
      return std::unexpected(LibraryError::schema("tracks." + std::string(name) + ": " + written.error().message));
    }
    text = std::move(*written);
  }
  // The column name is one of the two constants above.
  auto changed =
      connection.execute("UPDATE tracks SET " + std::string(name) + " = ?2 WHERE id = ?1", {track_id, text});
  if (!changed) return std::unexpected(std::move(changed.error()));
  // SQLite counts the rows that the WHERE matched, even if the value stays the same, so zero means
  // that no track has this id.
  return *changed > 0;
}

}  // namespace

Result<bool> write_track_sectors(db::Connection& connection, std::string_view track_id,
                                 const std::optional<SectorDefinitionResponse>& definition) {
  return write_sector_column(connection, SectorColumn::sectors, track_id, definition);
}

Result<bool> write_track_shared_sectors(db::Connection& connection, std::string_view track_id,
                                        const std::optional<SectorDefinitionResponse>& definition) {
  return write_sector_column(connection, SectorColumn::shared_sectors, track_id, definition);
}

Result<std::uint64_t> count_shared_sector_tracks(db::Connection& connection) {
  auto count = connection.query_row("SELECT COUNT(*) FROM tracks WHERE shared_sectors IS NOT NULL", {},
                                    [](const db::Row& row) { return row.int64(0); });
  if (!count) return std::unexpected(std::move(count.error()));
  return static_cast<std::uint64_t>(std::max<std::int64_t>(*count, 0));
}

// Archived sessions count here, unlike in the list of driven tracks; only deleted ones are left
// out.
Result<std::vector<std::string>> list_primary_tracks_with_sessions(db::Connection& connection) {
  auto ids = query_all(connection,
                       "SELECT DISTINCT t.id FROM sessions s JOIN tracks t ON t.id = s.track_id\n"
                       "         WHERE s.deleted_at IS NULL ORDER BY t.id",
                       {}, [](const db::Row& row) { return row.text(0); });
  if (!ids) return std::unexpected(std::move(ids.error()));
  std::vector<std::string> primaries;
  for (const std::string& id : *ids) {
    auto primary = resolve_track_alias(connection, id);
    if (!primary) return std::unexpected(std::move(primary.error()));
    // Several aliases can lead to one primary, so each primary is added once: with A and B both
    // aliases of P, the ids A, B and P give P alone. Primaries stand in the order they are first
    // met, which follows the ids of the sessions' tracks and need not be the order of their own
    // ids.
    if (std::find(primaries.begin(), primaries.end(), *primary) == primaries.end())
      primaries.push_back(std::move(*primary));
  }
  return primaries;
}

// Goes from the session to its track, from there to the primary track, and reads the boundaries of
// the definition that shows for the current scope. No value covers an unknown session, a session
// without a track, a track without a definition to show, and boundaries that can't be read.
Result<std::optional<std::vector<SectorBoundary>>> read_track_sector_boundaries(db::Connection& connection,
                                                                                  std::string_view session_id) {
  auto track = query_one(connection, "SELECT track_id FROM sessions WHERE id = ?1", {session_id},
                         [](const db::Row& row) { return row.opt_text(0); });
  if (!track) return std::unexpected(std::move(track.error()));
  if (!*track || !**track) return std::nullopt;
  auto primary = resolve_track_alias(connection, ***track);
  if (!primary) return std::unexpected(std::move(primary.error()));
  auto definition = read_track_sector_definition(connection, *primary);
  if (!definition) return std::unexpected(std::move(definition.error()));
  if (!*definition || !**definition) return std::nullopt;
  const JsonValue* boundaries = (***definition).as_object()->find("boundaries");
  if (boundaries) {
    if (auto list = read_sector_boundaries_from_value(*boundaries)) return std::move(*list);
  }
  log::warn(kTrackLibraryLogTarget, "the boundaries of the stored sector definition of a track cannot be read",
            {{"track_id", *primary}});
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Corners

Result<std::optional<JsonValue>> read_track_corners(db::Connection& connection, std::string_view track_id) {
  auto stored = query_one(connection, "SELECT corners FROM tracks WHERE id=?1", {track_id},
                          [](const db::Row& row) { return row.opt_text(0); });
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::nullopt;
  // Missing corners, and text that isn't a JSON array, both answer an empty list; no value is
  // reserved for a track that isn't stored.
  if (!**stored) return JsonValue(JsonArray());
  auto value = json::parse_json_value(***stored);
  if (!value || !value->is_array()) return JsonValue(JsonArray());
  JsonArray corners = std::move(*value->as_array());
  // An item that isn't an object, or whose corner_number gives no integer, has an empty key. An
  // empty optional compares less than any number, so such items come first, and the stable sort
  // keeps equal keys in stored order: 3, none, 1 becomes none, 1, 3.
  auto key = [](const JsonValue& item) -> std::optional<std::int64_t> {
    const JsonObject* object = item.as_object();
    const JsonValue* number = object ? object->find("corner_number") : nullptr;
    return number ? number->as_i64() : std::nullopt;
  };
  std::stable_sort(corners.begin(), corners.end(),
                   [&](const JsonValue& a, const JsonValue& b) { return key(a) < key(b); });
  return JsonValue(std::move(corners));
}

// Without an integer corner_number or without both coordinates there is no record at all. The name
// is optional: if it is missing or isn't a string, the field keeps its default.
std::optional<CornerRecord> read_corner_record(const JsonValue& value) {
  const JsonObject* object = value.as_object();
  if (!object) return std::nullopt;
  const JsonValue* number = object->find("corner_number");
  const auto corner_number = number ? number->as_i64() : std::nullopt;
  // The narrowing is checked, so a number beyond 32 bits, such as 3000000000, refuses the corner
  // instead of wrapping round to a different number.
  const auto narrow = corner_number ? numeric::checked_narrow<std::int32_t>(*corner_number) : std::nullopt;
  if (!narrow) return std::nullopt;
  CornerRecord corner{.corner_number = *narrow};
  if (const JsonValue* name = object->find("name"); name && name->as_string()) corner.name = *name->as_string();
  const JsonValue* lat = object->find("gps_lat");
  const JsonValue* lon = object->find("gps_lon");
  if (!lat || !lon || !lat->as_f64() || !lon->as_f64()) return std::nullopt;
  corner.gps_lat = *lat->as_f64();
  corner.gps_lon = *lon->as_f64();
  return corner;
}

// ---------------------------------------------------------------------------------------------
// Track info

JsonValue footprint_to_json(const std::optional<std::string>& state, const std::optional<std::string>& points,
                            std::optional<double> lap_m, std::optional<double> radius_m,
                            std::optional<std::int64_t> sessions, std::optional<std::int64_t> single_device) {
  // Three shapes are possible: JSON null without a state, the stored figures for the state
  // "seeded", and for any other state the same keys with all figures null. Whoever gets an object
  // can therefore count on the same six keys.
  if (!state) return nullptr;
  if (*state != "seeded") {
    return JsonObject({{"lap_m", nullptr},
                       {"points", nullptr},
                       {"radius_m", nullptr},
                       {"sessions", nullptr},
                       {"single_device", nullptr},
                       {"state", *state}});
  }
  // Stays JSON null if the stored points are missing or aren't a JSON array; the other figures are
  // still given.
  JsonValue point_list;
  if (points) {
    if (auto parsed = json::parse_json_value(*points); parsed && parsed->is_array()) point_list = std::move(*parsed);
  }
  // An absent figure stays null instead of becoming 0 or false, so single_device has three
  // answers: true, false and not known.
  return JsonObject({{"lap_m", lap_m ? JsonValue(*lap_m) : JsonValue()},
                     {"points", std::move(point_list)},
                     {"radius_m", radius_m ? JsonValue(*radius_m) : JsonValue()},
                     {"sessions", sessions ? JsonValue(*sessions) : JsonValue()},
                     {"single_device", single_device ? JsonValue(*single_device != 0) : JsonValue()},
                     {"state", "seeded"}});
}

// Columns are read by position, so the indexes must follow the SELECT in read_track_info. The
// order of the keys is no guide to them: short_name comes third here but is column 22. has_sectors
// comes from the caller because the row doesn't carry the sectors.
std::expected<JsonValue, db::Error> track_detail_to_json(const db::Row& row, bool has_sectors) {
  JsonColumns c(row);
  JsonObject track;
  track.insert_or_assign("id", c.text(0));
  track.insert_or_assign("name", c.text(1));
  track.insert_or_assign("short_name", c.opt_text(22));
  track.insert_or_assign("country", c.opt_text(2));
  track.insert_or_assign("country_code", c.opt_text(3));
  track.insert_or_assign("city", c.opt_text(4));
  track.insert_or_assign("track_length_m", c.opt_int(5));
  track.insert_or_assign("lat", c.real(6));
  track.insert_or_assign("lon", c.real(7));
  track.insert_or_assign("start_finish_lat", c.opt_real(8));
  track.insert_or_assign("start_finish_lon", c.opt_real(9));
  track.insert_or_assign("start_finish_heading_deg", c.opt_real(10));
  track.insert_or_assign("start_finish_width_m", c.opt_real(11));
  track.insert_or_assign("start_finish_source", c.opt_text(12));
  // Held back from the track object, because it goes into read_context as facts_fetched_at.
  JsonValue fetched_at = c.opt_text(13);
  track.insert_or_assign("gps_shift_lat", c.opt_real(14));
  track.insert_or_assign("gps_shift_lon", c.opt_real(15));
  if (c.failure()) return std::unexpected(std::move(*c.failure()));
  using OT = std::optional<std::string>;
  using OR = std::optional<double>;
  using OI = std::optional<std::int64_t>;
  // C++ doesn't fix the order in which these arguments are evaluated. The answer doesn't depend on
  // it: each names its own column, and a failure in any of them is caught by the check below,
  // which drops the footprint built from empty values.
  track.insert_or_assign("footprint", footprint_to_json(c.raw<OT>(16), c.raw<OT>(17), c.raw<OR>(18), c.raw<OR>(19),
                                                        c.raw<OI>(20), c.raw<OI>(21)));
  track.insert_or_assign("name_state", c.opt_text(23));
  track.insert_or_assign("osm_next_try_at", c.opt_text(24));
  track.insert_or_assign("name_admin_set", c.flag(25));
  if (c.failure()) return std::unexpected(std::move(*c.failure()));
  // No column of this row feeds these keys; they are still written, as null, so that the answer
  // has the same keys for each track.
  for (const char* always_null : {"external_links", "fia_grade", "sanctioning_body", "source",
                                  "track_length_computed_m", "website"}) {
    track.insert_or_assign(always_null, nullptr);
  }

  JsonArray unavailable;
  for (std::string_view part : track_identity::unavailable_track_sections(has_sectors)) unavailable.emplace_back(part);
  return JsonObject({{"overrides", JsonObject()},
                     {"read_context", JsonObject({{"facts", "cached"},
                                                  {"facts_fetched_at", std::move(fetched_at)},
                                                  {"stats_scope", "this_computer"},
                                                  {"trace_scope", "fastest_local_valid_lap"},
                                                  {"unavailable", std::move(unavailable)}})},
                     {"track", std::move(track)}});
}

std::expected<JsonValue, db::Error> read_correction_target_row(const db::Row& row) {
  JsonColumns c(row);
  JsonObject target;
  target.insert_or_assign("session_id", c.text(0));
  target.insert_or_assign("session_name", c.text(1));
  target.insert_or_assign("session_date", c.text(2));
  target.insert_or_assign("pilot", c.opt_text(3));
  target.insert_or_assign("recording_id", c.text(4));
  target.insert_or_assign("camera_model", c.opt_text(5));
  // The answer tells only whether confirmed_at holds a value, not the time itself. The column is
  // read from the row directly, so its error must be handed to the reader here, and only if no
  // earlier error is waiting there.
  auto confirmed = row.opt_text(6);
  if (!confirmed && !c.failure()) c.failure() = std::move(confirmed.error());
  target.insert_or_assign("alignment_confirmed", confirmed && confirmed->has_value());
  target.insert_or_assign("alignment_method", c.text(7));
  target.insert_or_assign("recording_label", c.opt_text(8));
  if (c.failure()) return std::unexpected(std::move(*c.failure()));
  return JsonValue(std::move(target));
}

// The sectors are read first only to learn whether there are any to show. For a track that isn't
// stored this gives false, and the query that follows then answers no value.
Result<std::optional<JsonValue>> read_track_info(db::Connection& connection, std::string_view track_id) {
  auto sectors = read_track_sector_definition(connection, track_id);
  if (!sectors) return std::unexpected(std::move(sectors.error()));
  const bool has_sectors = *sectors && **sectors;

  auto answer = query_one(
      connection,
      "SELECT id,name,country,country_code,city,track_length_m,lat,lon,\n"
      "        start_finish_lat,start_finish_lon,start_finish_heading_deg,start_finish_width_m,start_finish_source,"
      "fetched_at,\n"
      "        gps_shift_lat,gps_shift_lon,\n"
      "        footprint_state,footprint_points,footprint_lap_m,footprint_radius_m,footprint_sessions,"
      "footprint_single_device,\n"
      "        short_name,name_state,osm_next_try_at,name_admin_set\n"
      "        FROM tracks WHERE id=?1",
      {track_id}, [&](const db::Row& row) { return track_detail_to_json(row, has_sectors); });
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!*answer) return std::nullopt;

  // A target is an alignment whose recording has all its chapters on disk with a library path. The
  // EXISTS is needed beside the NOT EXISTS: a recording without chapters has no chapter that fails
  // the test and would otherwise pass. The label is the filename of the chapter with the lowest
  // number.
  auto targets = query_all(
      connection,
      "SELECT s.id,s.name,s.session_date,s.pilot,r.id,r.camera_model,a.confirmed_at,a.method,\n"
      "        (SELECT original_filename FROM recording_chapters WHERE recording_id=r.id ORDER BY chapter_no LIMIT 1)\n"
      "        FROM sessions s JOIN alignments a ON a.session_id=s.id JOIN recordings r ON r.id=a.recording_id\n"
      "        WHERE s.track_id=?1 AND s.deleted_at IS NULL AND s.archived_at IS NULL\n"
      "        AND EXISTS(SELECT 1 FROM recording_chapters c WHERE c.recording_id=r.id)\n"
      "        AND NOT EXISTS(SELECT 1 FROM recording_chapters c WHERE c.recording_id=r.id AND (c.on_disk<>1 OR "
      "c.library_path IS NULL))\n"
      "        ORDER BY s.session_date DESC,a.updated_at DESC,r.id",
      {track_id}, read_correction_target_row);
  if (!targets) return std::unexpected(std::move(targets.error()));
  (*answer)->as_object()->insert_or_assign("correction_targets", JsonArray(std::move(*targets)));
  return std::move(*answer);
}

// ---------------------------------------------------------------------------------------------
// Lists, search and trace

namespace {

// Primary tracks listed by the current pass (?1, all of them without one) or driven here.
constexpr std::string_view kKnownTracks =
    "t.alias_of IS NULL AND ((?1 IS NULL OR t.listed_pass = ?1)\n"
    "    OR EXISTS (SELECT 1 FROM sessions s WHERE s.track_id = t.id AND s.deleted_at IS NULL))";

}  // namespace

// The indexes follow the SELECT of kMyTracksSql. best_lap_ms is null when none of the counted
// sessions has a valid racing lap with a time above zero.
std::expected<JsonValue, db::Error> read_my_track_row(const db::Row& row) {
  JsonColumns c(row);
  JsonObject track;
  track.insert_or_assign("id", c.text(0));
  track.insert_or_assign("name", c.text(1));
  track.insert_or_assign("country", c.opt_text(2));
  track.insert_or_assign("city", c.opt_text(3));
  track.insert_or_assign("session_count", c.integer(4));
  track.insert_or_assign("best_lap_ms", c.opt_int(5));
  track.insert_or_assign("last_visited", c.text(6));
  track.insert_or_assign("gps_shift_lat", c.opt_real(7));
  track.insert_or_assign("gps_shift_lon", c.opt_real(8));
  track.insert_or_assign("short_name", c.opt_text(9));
  track.insert_or_assign("name_state", c.opt_text(10));
  track.insert_or_assign("osm_next_try_at", c.opt_text(11));
  track.insert_or_assign("name_admin_set", c.flag(12));
  track.insert_or_assign("source", nullptr);
  track.insert_or_assign("read_context", JsonObject(std::vector<JsonObject::Member>{{"stats_scope", "this_computer"}}));
  if (c.failure()) return std::unexpected(std::move(*c.failure()));
  return JsonValue(std::move(track));
}

std::expected<JsonValue, db::Error> read_known_track_row(const db::Row& row) {
  JsonColumns c(row);
  JsonObject track({{"id", c.text(0)}, {"name", c.text(1)}, {"city", c.opt_text(2)}});
  if (c.failure()) return std::unexpected(std::move(*c.failure()));
  return JsonValue(std::move(track));
}

namespace {

// Each track's figures from its live, unarchived sessions and their laps: the whole list, or with
// kOneTrack the track ?1 alone. A session's best valid racing lap is one seek in the index of laps
// by session, role, validity and time (idx_laps_session_best): joining every lap read each lap's
// row, about 250 ms at 250,000 laps.
constexpr std::string_view kMyTracksSql =
    "SELECT t.id,t.name,t.country,t.city,COUNT(*),\n"
    "        MIN((SELECT MIN(l.lap_time_ms) FROM laps l WHERE l.session_id=s.id AND l.lap_type='racing' AND "
    "l.is_valid=1 AND l.lap_time_ms>0)),MAX(s.session_date),\n"
    "        t.gps_shift_lat,t.gps_shift_lon,t.short_name,t.name_state,t.osm_next_try_at,t.name_admin_set\n"
    "        FROM tracks t INNER JOIN sessions s ON s.track_id=t.id AND s.deleted_at IS NULL AND s.archived_at IS "
    "NULL";
// listed_before repeats this order in code. The two must change together, or a list brought up to
// date would be ordered differently from one read in full.
constexpr std::string_view kAllTracks = " GROUP BY t.id ORDER BY MAX(s.session_date) DESC,t.name,t.id";
// Thanks to the GROUP BY, a track without a live, unarchived session gives no row. Without it the
// aggregates would still give one row, mostly of nulls.
constexpr std::string_view kOneTrack = " WHERE t.id=?1 GROUP BY t.id";

// A track's row of the list, with what the list is ordered by.
struct TrackFigures {
  std::string last_visited;
  std::string name;
  std::string id;
  JsonValue row;
};

std::expected<TrackFigures, db::Error> read_track_figures(const db::Row& row) {
  auto json = read_my_track_row(row);
  if (!json) return std::unexpected(std::move(json.error()));
  // The dereferences below hold because read_my_track_row stores these three columns as text and
  // answers an error if one can't be read. `track` refers into `json`, so the sort fields are
  // copied before the object is moved into the row.
  const JsonObject& track = *json->as_object();
  TrackFigures figures{*track.find("last_visited")->as_string(), *track.find("name")->as_string(),
                       *track.find("id")->as_string(), JsonValue()};
  figures.row = std::move(*json);
  return figures;
}

// Newest visit first, then name and id ascending. The id settles the last ties, which matters
// because the sort that uses this isn't stable.
bool listed_before(const TrackFigures& a, const TrackFigures& b) {
  if (a.last_visited != b.last_visited) return a.last_visited > b.last_visited;
  return std::tie(a.name, a.id) < std::tie(b.name, b.id);
}

// The list's figures as kept with the connection, in the list's order, and where the tables stood
// when they were read.
struct KeptTrackFigures {
  std::vector<TrackFigures> tracks;
  TrackFiguresMade made;
};

Result<KeptTrackFigures> make_kept_track_figures(db::Connection& connection) {
  // Read before the rows, so that it is never newer than the figures it is kept with; the other
  // way round, old figures could carry a later position.
  auto made = track_figures_made(connection);
  if (!made) return std::unexpected(std::move(made.error()));
  auto rows = query_all(connection, std::string(kMyTracksSql) + std::string(kAllTracks), {}, read_track_figures);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return KeptTrackFigures{std::move(*rows), *made};
}

// The figures kept, with those of the tracks the changes between the marks moved read again.
std::optional<KeptTrackFigures> track_figures_brought_up_to_date(db::Connection& connection,
                                                                 const KeptTrackFigures& kept,
                                                                 const db::KeptMark& from, const db::KeptMark& to) {
  // `kept` stays untouched and a new value is built, so a failure at any step answers nothing
  // rather than a half-updated list. As in make_kept_track_figures, the position is read before
  // the rows.
  auto made = track_figures_made(connection);
  if (!made) return std::nullopt;
  auto moved = moved_tracks(connection, kept.made, from, to);
  if (!moved) return std::nullopt;
  KeptTrackFigures out{{}, *made};
  out.tracks.reserve(kept.tracks.size());
  // With A, B and C kept and B and D moved, A and C are copied here and B and D are queried below.
  // If B has lost its last live session it gives no row, and the new list holds A, C and D.
  for (const TrackFigures& track : kept.tracks) {
    if (!moved->contains(track.id)) out.tracks.push_back(track);
  }
  auto statement = connection.prepare_cached(std::string(kMyTracksSql) + std::string(kOneTrack));
  if (!statement) return std::nullopt;
  for (const std::string& id : *moved) {
    auto figures = (*statement)->query({id}, read_track_figures);
    if (!figures) return std::nullopt;
    for (TrackFigures& track : *figures) out.tracks.push_back(std::move(track));
  }
  // Tracks read again were appended at the end, and a new session can change a track's place, so
  // the whole list is sorted once more.
  std::ranges::sort(out.tracks, listed_before);
  return out;
}

// The rows are copied, not moved, because the figures belong to the kept value and serve later
// calls too.
JsonValue track_list(const KeptTrackFigures& figures) {
  JsonArray list;
  list.reserve(figures.tracks.size());
  for (const TrackFigures& track : figures.tracks) list.push_back(track.row);
  return JsonValue(std::move(list));
}

}  // namespace

// Hands the merge above to the common code for kept values. The type KeptTrackFigures and the key
// KeptValue::track_figures must be the same here, in start_track_figures_beside and in
// list_my_tracks, since all three work on one kept value.
bool bring_kept_track_figures_up_to_date(db::Connection& connection) {
  return bring_kept_up_to_date<KeptTrackFigures>(
      connection, KeptValue::track_figures,
      [&](const KeptTrackFigures& kept, const db::KeptMark& from, const db::KeptMark& to) {
        return track_figures_brought_up_to_date(connection, kept, from, to);
      });
}

void start_track_figures_beside(db::Connection& connection) {
  start_making_beside<KeptTrackFigures>(connection, KeptValue::track_figures, make_kept_track_figures);
}

Result<JsonValue> list_my_tracks(db::Connection& connection) {
  // The returned bool isn't looked at: the figures, or the error to report, come from take()
  // below.
  bring_kept_track_figures_up_to_date(connection);
  // Figures started beside, and not yet made, are waited for rather than read a second time.
  auto kept = MadeBeside<KeptTrackFigures>(connection, KeptValue::track_figures, make_kept_track_figures).take();
  if (!kept) return std::unexpected(std::move(kept.error()));
  return track_list(**kept);
}

// Reads the tables on each call and neither uses nor fills the kept figures. It shares the SQL and
// the row reader with them, so both ways give rows of the same form.
Result<JsonValue> read_my_tracks_in_full(db::Connection& connection) {
  auto rows = query_all(connection, std::string(kMyTracksSql) + std::string(kAllTracks), {}, read_my_track_row);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return JsonValue(JsonArray(std::move(*rows)));
}

// The listing pass is bound as ?1. With pass 7, for example, a primary track appears if its
// listed_pass is 7 or if it has a session that isn't deleted.
Result<JsonValue> list_known_tracks(db::Connection& connection) {
  auto pass = read_tracks_listing_pass(connection);
  if (!pass) return std::unexpected(std::move(pass.error()));
  const std::string sql = "SELECT t.id, t.name, t.city FROM tracks t WHERE " + std::string(kKnownTracks) +
                          "\n         ORDER BY t.name COLLATE NOCASE, t.name, t.id";
  auto rows = query_all(connection, sql, {*pass}, read_known_track_row);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return JsonValue(JsonArray(std::move(*rows)));
}

Result<JsonValue> search_tracks(db::Connection& connection, std::string_view query, std::uint64_t limit) {
  // The query is lower-cased by the same function as the names below, so the two can be compared
  // byte by byte.
  const std::string wanted = to_lower(trim_white_space(query));
  JsonArray hits;
  // A query of fewer than two code points after trimming answers an empty list, not an error, and
  // doesn't touch the database.
  if (limit == 0 || code_point_count(wanted) < 2) return JsonValue(std::move(hits));
  // The caller's limit is capped: 500 becomes 100, while 20 stays 20.
  const std::size_t most = static_cast<std::size_t>(std::min<std::uint64_t>(limit, 100));

  auto pass = read_tracks_listing_pass(connection);
  if (!pass) return std::unexpected(std::move(pass.error()));
  auto statement = connection.prepare(
      "SELECT t.id, t.name, t.lat, t.lon, t.country, t.city, t.sector_count FROM tracks t\n         WHERE " +
      std::string(kKnownTracks) + "\n         ORDER BY t.name COLLATE NOCASE, t.name, t.id");
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind({*pass}); !bound) return std::unexpected(std::move(bound.error()));
  // Names are matched here rather than in SQL, because SQLite's own lower() and LIKE fold only
  // ASCII letters by default. The rows come in name order, so stopping at `most` keeps the first
  // matches by name.
  while (hits.size() < most) {
    auto stepped = statement->step();
    if (!stepped) return std::unexpected(std::move(stepped.error()));
    if (!*stepped) break;
    JsonColumns c(statement->row());
    // Kept apart from the object until it has matched. failure() has to be checked before
    // as_string() is dereferenced, since a failed column gives null and not a string.
    JsonValue name = c.text(1);
    JsonObject hit({{"id", c.text(0)},
                    {"lat", c.real(2)},
                    {"lon", c.real(3)},
                    {"country", c.opt_text(4)},
                    {"city", c.opt_text(5)},
                    {"sector_count", c.integer(6)},
                    {"osm_id", nullptr},
                    {"website", nullptr},
                    {"source", "cache"}});
    if (c.failure()) return std::unexpected(std::move(*c.failure()));
    if (to_lower(*name.as_string()).find(wanted) == std::string::npos) continue;
    hit.insert_or_assign("name", std::move(name));
    hits.emplace_back(std::move(hit));
  }
  // Leaving the loop with enough hits can leave the statement standing on a row; the reset ends
  // that read.
  statement->reset();
  return JsonValue(std::move(hits));
}

JsonValue trace_points_json(const std::vector<TracePointSource>& points, std::uint32_t lap_number) {
  JsonArray out;
  std::optional<double> start;
  for (const TracePointSource& point : points) {
    // A point with either coordinate exactly zero is left out. This comes before the start is set,
    // so the time counts from the first point that is kept, not from the first point of the lap.
    if (point.lap_number != lap_number || point.lat == 0.0 || point.lon == 0.0) continue;
    if (!start) start = point.elapsed_s;
    // Whole milliseconds since the start: if the first kept point is at 12.5 s, one at 12.54 s
    // gets 40. The rounding also removes the tiny error that subtracting two doubles leaves.
    const double elapsed_ms = numeric::round_half_away((point.elapsed_s - *start) * 1000.0);
    out.emplace_back(JsonObject(
        {{"elapsed_ms", elapsed_ms}, {"heading", nullptr}, {"lat", point.lat}, {"lon", point.lon}}));
  }
  return out;
}

// No value means that the track isn't stored. A stored track without a valid racing lap, or whose
// fastest session has no stored points, answers an object with an empty list of points.
Result<std::optional<JsonValue>> read_track_trace(db::Connection& connection, std::string_view track_id,
                                                  const SessionTrackPointsReader& read_session_track_points) {
  auto exists = connection.query_row("SELECT EXISTS(SELECT 1 FROM tracks WHERE id=?1)", {track_id},
                                     [](const db::Row& row) { return row.flag(0); });
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return std::nullopt;

  // Equal times go to the lower session id and then to the lower lap number, so the same data
  // gives the same lap on each call.
  auto fastest = query_one(
      connection,
      "SELECT s.id,l.lap_number FROM sessions s JOIN laps l ON l.session_id=s.id\n"
      "        WHERE s.track_id=?1 AND s.deleted_at IS NULL AND s.archived_at IS NULL\n"
      "        AND l.lap_type='racing' AND l.is_valid=1 AND l.lap_time_ms>0 ORDER BY l.lap_time_ms,s.id,l.lap_number "
      "LIMIT 1",
      {track_id}, [](const db::Row& row) { return row.columns<std::string, std::uint32_t>(); });
  if (!fastest) return std::unexpected(std::move(fastest.error()));
  JsonValue points = JsonArray();
  if (*fastest) {
    const auto& [session_id, lap_number] = **fastest;
    // The points are asked for by session, not by lap; trace_points_json then picks out those of
    // the fastest lap.
    auto stored = read_session_track_points(connection, session_id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (*stored) points = trace_points_json(**stored, lap_number);
  }
  return JsonValue(JsonObject({{"points", std::move(points)}, {"track_id", std::string(track_id)}}));
}

}  // namespace corvale_core::library
