/*
 * Keeps the local cache of tracks: their rows, footprints, aliases and the links between a track
 * and its neighbours, and picks the candidates for an import from it. Storing a listing pass marks
 * the listed tracks with the pass id and then saves that id in a setting; the candidate and
 * neighbour queries read the setting back to know which marks count. Footprints are checked when
 * their JSON is parsed and again when the stored columns are read. Storing a pass takes many
 * statements and opens no transaction here, so the caller must hold one if it is to be all or
 * nothing.
 */
#include "library/tracks.hpp"

#include <algorithm>
#include <set>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "library/people.hpp"
#include "library/settings.hpp"

namespace corvale_core::library {

namespace {

using db::Result;

constexpr std::string_view kListingKey = "tracks_listing";

// A naming text as stored: trimmed, NULL when absent or blank.
std::optional<std::string> stored_naming_text(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Drops the number of changed rows, so an update for an id that is not in the table counts as
// success. store_track_corners needs that number and calls the connection itself.
Result<void> run(db::Connection& connection, std::string_view sql, std::initializer_list<db::Param> params) {
  auto done = connection.execute_cached(sql, params);
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

// A line is whole or absent: with three of its four columns filled the result is none.
std::optional<StartFinishLine> line_of(std::optional<double> lat, std::optional<double> lon,
                                       std::optional<double> heading, std::optional<double> width) {
  if (!lat || !lon || !heading || !width) return std::nullopt;
  return StartFinishLine{*lat, *lon, *heading, *width};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Track rows

std::expected<TrackRow, db::Error> read_track_row(const db::Row& row) {
  // Columns are read by position, so the indexes 0 to 14 must follow the order of TRACK_COLUMNS. A
  // column added or moved there has to be moved here as well.
  auto id_text = row.text(0);
  if (!id_text) return std::unexpected(std::move(id_text.error()));
  auto id = parse_uuid(*id_text);
  // Reported as a conversion error, the kind by which read_track_candidate_row knows that it can
  // skip one track instead of failing the load.
  if (!id) return std::unexpected(db::Error::conversion(0, db::StorageClass::text, to_string(id.error())));

  using OR = std::optional<double>;
  auto name = row.text(1);
  if (!name) return std::unexpected(std::move(name.error()));
  TrackRow track{.id = *id, .name = std::move(*name)};
  std::optional<db::Error> failure;
  // After the first failure the remaining calls do nothing. This lets the columns be listed
  // without a check after each, and the error reported below is that of the first bad column.
  auto get = [&]<typename T>(int index, T& out) {
    if (failure) return;
    auto value = row.get<T>(index);
    if (!value) {
      failure = std::move(value.error());
      return;
    }
    out = std::move(*value);
  };
  OR sf_lat, sf_lon, sf_heading, sf_width, shift_lat, shift_lon;
  get(2, track.lat);
  get(3, track.lon);
  get(4, sf_lat);
  get(5, sf_lon);
  get(6, sf_heading);
  get(7, sf_width);
  get(8, track.start_finish_source);
  get(9, shift_lat);
  get(10, shift_lon);
  get(11, track.country);
  get(12, track.country_code);
  get(13, track.city);
  get(14, track.track_length_m);
  if (failure) return std::unexpected(std::move(*failure));
  // These columns went into loose variables first because the parts make sense only together: the
  // line needs all four numbers and the shift needs both.
  track.start_finish = line_of(sf_lat, sf_lon, sf_heading, sf_width);
  if (shift_lat && shift_lon) track.gps_shift = GpsShift{*shift_lat, *shift_lon};
  return track;
}

Result<std::optional<TrackRow>> read_track(db::Connection& connection, std::string_view id) {
  const std::string sql = "SELECT " + std::string(TRACK_COLUMNS) + " FROM tracks WHERE id = ?1";
  auto track = db::optional_row(connection.query_row(sql, {id}, read_track_row));
  if (!track) return std::unexpected(std::move(track.error()));
  return std::move(*track);
}

Result<void> upsert_track_row(db::Connection& connection, const TrackRow& track) {
  // On a conflict just the columns listed here change. The short name, name state, corners,
  // footprint, alias and listing marks of a known track keep their values; a REPLACE would delete
  // the row and lose them. The time of the store comes from SQLite.
  static constexpr std::string_view kUpsert =
      "INSERT INTO tracks (id, name, lat, lon, country, city, country_code, track_length_m, start_finish_lat, "
      "start_finish_lon, start_finish_heading_deg, start_finish_width_m, start_finish_source, gps_shift_lat, "
      "gps_shift_lon, fetched_at)\n"
      "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
      "strftime('%Y-%m-%dT%H:%M:%fZ','now'))\n"
      "         ON CONFLICT(id) DO UPDATE SET name=excluded.name, lat=excluded.lat, lon=excluded.lon,\n"
      "           country=excluded.country, city=excluded.city, country_code=excluded.country_code,\n"
      "           track_length_m=excluded.track_length_m,\n"
      "           start_finish_lat=excluded.start_finish_lat, start_finish_lon=excluded.start_finish_lon,\n"
      "           start_finish_heading_deg=excluded.start_finish_heading_deg, "
      "start_finish_width_m=excluded.start_finish_width_m,\n"
      "           start_finish_source=excluded.start_finish_source,\n"
      "           gps_shift_lat=excluded.gps_shift_lat, gps_shift_lon=excluded.gps_shift_lon,\n"
      "           fetched_at=excluded.fetched_at";
  const auto& line = track.start_finish;
  const auto& shift = track.gps_shift;
  // One track with a source word this program does not know must not fail a whole store.
  std::optional<std::string> source = track.start_finish_source;
  if (source && *source != "admin" && *source != "device") {
    log::warn(kTracksLogTarget, "the start/finish source of a track is not known; it is stored as none",
              {{"track_id", to_string(track.id)}, {"start_finish_source", *source}});
    source.reset();
  }
  // The values follow the INSERT and not read_track_row: here city comes before country_code,
  // there after it. A track without a line or shift writes NULL to those columns, which clears
  // what an earlier store left.
  return run(connection, kUpsert,
             {to_string(track.id), track.name, track.lat, track.lon, track.country, track.city, track.country_code,
              track.track_length_m, line ? std::optional(line->lat) : std::nullopt,
              line ? std::optional(line->lon) : std::nullopt, line ? std::optional(line->heading_deg) : std::nullopt,
              line ? std::optional(line->width_m) : std::nullopt, source,
              shift ? std::optional(shift->lat) : std::nullopt, shift ? std::optional(shift->lon) : std::nullopt});
}

Result<void> set_track_short_name(db::Connection& connection, const Uuid& id,
                                  std::optional<std::string_view> short_name) {
  return run(connection, "UPDATE tracks SET short_name = ?2 WHERE id = ?1",
             {to_string(id), stored_naming_text(short_name)});
}

// Both columns are written on each call, so leaving out the next try time clears a stored one.
Result<void> set_track_name_state(db::Connection& connection, const Uuid& id,
                                  std::optional<std::string_view> name_state,
                                  std::optional<std::string_view> osm_next_try_at) {
  return run(connection, "UPDATE tracks SET name_state = ?2, osm_next_try_at = ?3 WHERE id = ?1",
             {to_string(id), stored_naming_text(name_state), stored_naming_text(osm_next_try_at)});
}

Result<void> set_track_name_admin_set(db::Connection& connection, const Uuid& id, bool admin_set) {
  return run(connection, "UPDATE tracks SET name_admin_set = ?2 WHERE id = ?1", {to_string(id), admin_set});
}

Result<bool> store_track_corners(db::Connection& connection, std::string_view id, const json::JsonValue& corners) {
  // Checked before the database is touched, so a value that is not a list leaves the stored
  // corners as they were.
  if (!corners.as_array()) return std::unexpected(LibraryError::schema("tracks.corners: the corners are not a list"));
  auto changed = connection.execute("UPDATE tracks SET corners = ?2 WHERE id = ?1", {id, json::write_value(corners)});
  if (!changed) return std::unexpected(std::move(changed.error()));
  // False means that no track has this id; it is not an error.
  return *changed > 0;
}

// ---------------------------------------------------------------------------------------------
// Footprints

namespace {

bool is_known_footprint_state(std::string_view state) {
  return state == "seeded" || state == "several_layouts" || state == "not_enough";
}

// Reads the footprint member into the update; a problem leaves the footprint absent.
void read_footprint_member(const json::JsonValue& value, FootprintUpdate& update) {
  const json::JsonObject* object = value.as_object();
  if (!object) {
    update.problems.emplace_back("the footprint is not an object");
    return;
  }
  const json::JsonValue* state_value = object->find("state");
  const std::string* state = state_value ? state_value->as_string() : nullptr;
  if (!state || !is_known_footprint_state(*state)) {
    update.problems.emplace_back("the footprint state is not known");
    return;
  }
  // The other known states stand alone. Points or numbers sent along with them are ignored, and
  // storing the update empties those columns.
  if (*state != "seeded") {
    update.state = *state;
    return;
  }
  // A missing member becomes nullopt without a problem being noted here; the footprint reader
  // below judges whether the number was needed.
  auto number = [&](std::string_view key) -> std::optional<double> {
    const json::JsonValue* member = object->find(key);
    return member ? member->as_f64() : std::nullopt;
  };
  const json::JsonValue* sessions_value = object->find("sessions");
  const std::optional<std::int64_t> sessions = sessions_value ? sessions_value->as_i64() : std::nullopt;
  std::optional<bool> single_device;
  // Three outcomes: missing or null leaves it unknown, a boolean is taken, and any other value
  // rejects the whole footprint.
  if (const json::JsonValue* member = object->find("single_device"); member && !member->is_null()) {
    single_device = member->as_bool();
    if (!single_device) {
      update.problems.emplace_back("single_device is not a boolean");
      return;
    }
  }
  // Missing points are passed on as a default JSON value, so the footprint reader is the one place
  // that words the complaint about them.
  const json::JsonValue* points_member = object->find("points");
  const json::JsonValue points = points_member ? *points_member : json::JsonValue();
  const auto footprint =
      track_identity::read_footprint_points_json(points, number("lap_m"), number("radius_m"), sessions, single_device);
  if (!footprint) {
    update.problems.push_back(footprint.error());
    return;
  }
  // The fields are set only once everything has passed, so a problem cannot leave half a
  // footprint. The points are kept as the JSON that came in, while the numbers are those the
  // reader returned.
  update.state = *state;
  update.points_json = json::write_value(points);
  update.lap_m = footprint->lap_m;
  update.radius_m = footprint->radius_m;
  update.sessions = footprint->sessions;
  update.single_device = footprint->single_device;
}

}  // namespace

FootprintUpdate parse_track_footprint_json(const std::optional<json::JsonValue>& footprint,
                                           const std::optional<json::JsonValue>& alias_of) {
  FootprintUpdate update;
  // Absent and null both mean "none" and are no problem. The footprint and the alias are judged
  // apart, so an unusable footprint does not keep a good alias_of from being taken.
  if (footprint && !footprint->is_null()) read_footprint_member(*footprint, update);
  if (alias_of && !alias_of->is_null()) {
    const std::string* text = alias_of->as_string();
    // A value that is not a string is parsed as empty text to keep the test in one condition; the
    // check of `text` then refuses it whatever the parse gave.
    if (auto id = parse_uuid(text ? *text : std::string_view()); text && id) {
      update.alias_of = *id;
    } else {
      update.problems.emplace_back("alias_of is not a track id");
    }
  }
  return update;
}

// All seven columns are written each time, with NULL for what the update lacks. An update whose
// footprint was absent or had a problem therefore clears the one stored before.
Result<void> store_track_footprint(db::Connection& connection, const Uuid& id, const FootprintUpdate& update) {
  std::optional<std::string> alias;
  if (update.alias_of) alias = to_string(*update.alias_of);
  return run(connection,
             "UPDATE tracks SET footprint_state = ?2, footprint_points = ?3, footprint_lap_m = ?4, "
             "footprint_radius_m = ?5, footprint_sessions = ?6, footprint_single_device = ?7, alias_of = ?8 "
             "WHERE id = ?1",
             {to_string(id), update.state, update.points_json, update.lap_m, update.radius_m, update.sessions,
              update.single_device, alias});
}

// Runs the stored columns through the same reader that checked them on arrival. A state other than
// "seeded" is ordinary and returns none silently; a seeded footprint that does not read is logged
// and also returns none, so one bad row does not fail the caller.
std::optional<CachedFootprint> read_cached_footprint(std::string_view track_id, const StoredFootprint& stored) {
  if (stored.state != "seeded") return std::nullopt;
  std::string reason;
  if (!stored.points) {
    reason = "the points are missing";
  } else if (auto points = json::parse_json_value(*stored.points); !points) {
    reason = "the points are not JSON";
  } else {
    auto footprint = track_identity::read_footprint_points_json(*points, stored.lap_m, stored.radius_m,
                                                                stored.sessions, stored.single_device);
    if (footprint) return std::move(*footprint);
    reason = footprint.error();
  }
  log::warn(kTracksLogTarget, "a cached track footprint does not read; the track counts as having no footprint",
            {{"track_id", track_id}, {"reason", reason}});
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Aliases, listing passes and neighbours

Result<std::string> resolve_track_alias(db::Connection& connection, std::string_view id) {
  // Prepared once and run again for each link of the chain.
  auto statement = connection.prepare("SELECT alias_of FROM tracks WHERE id = ?1");
  if (!statement) return std::unexpected(std::move(statement.error()));
  const std::string given(id);
  std::string current = given;
  // Starts with the given id, so a track that is an alias of itself is found at the first link.
  std::set<std::string, std::less<>> seen{given};
  // Counts the links followed so far. If the first track points to the second and the second to
  // the third, which has no alias, the third query finds NULL and the third id is returned. A
  // chain of exactly kMaxTrackAliasLinks links still resolves; one more returns the given id. A
  // chain that breaks gives back the given id, not the point it had reached.
  for (int hops = 0;; ++hops) {
    if (hops > kMaxTrackAliasLinks) {
      log::warn(kTracksLogTarget, "the chain of track aliases is too long; the track keeps its own id",
                {{"track_id", given}});
      return given;
    }
    auto alias = db::optional_row(
        statement->query_row({current}, [](const db::Row& row) { return row.opt_text(0); }));
    if (!alias) return std::unexpected(std::move(alias.error()));
    if (!*alias) {
      // No row for the given id itself means an unknown track, which is returned without a
      // warning. Later in the chain it means that an alias points to a track missing here.
      if (current == given) return given;
      log::warn(kTracksLogTarget, "the target of a track alias is not on this computer; the track keeps its own id",
                {{"track_id", given}, {"target", current}});
      return given;
    }
    const std::optional<std::string>& next = **alias;
    if (!next) return current;
    if (seen.contains(*next)) {
      log::warn(kTracksLogTarget, "the aliases of a track form a cycle; the track keeps its own id",
                {{"track_id", given}});
      return given;
    }
    seen.insert(*next);
    current = *next;
  }
}

Result<std::optional<std::string>> read_tracks_listing_pass(db::Connection& connection) {
  auto text = query_setting_value(connection, kListingKey);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::nullopt;
  auto listing = json::parse<ListingSetting>(**text);
  // A setting that does not parse counts as no listing, not as a failure, so the next stored pass
  // can replace it.
  if (!listing) return std::nullopt;
  if (!listing->scope) return std::move(listing->pass_id);
  auto current = current_people_scope(connection);
  if (!current) return std::unexpected(std::move(current.error()));
  // A pass is void only when both scopes are known and differ. Without a scope in the setting, or
  // without a current one, the pass still holds.
  if (!*current || **current == *listing->scope) return std::move(listing->pass_id);
  return std::nullopt;
}

Result<std::vector<std::pair<std::string, std::string>>> list_orphan_neighbours(db::Connection& connection,
                                                                                std::string_view pass_id) {
  // An orphan is marked as a neighbour in this pass but has no link row to say whose neighbour it
  // is. NOT IN matches nothing once the subquery yields a NULL, so the link table must not hold a
  // NULL track_id.
  auto statement = connection.prepare(
      "SELECT id, name FROM tracks WHERE listed_pass = ?1 AND listed_as = 'neighbour' AND id NOT IN "
      "(SELECT track_id FROM track_neighbour_parents)");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto rows = statement->query({pass_id}, [](const db::Row& row) { return row.columns<std::string, std::string>(); });
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(rows->size());
  for (auto& [id, name] : *rows) out.emplace_back(std::move(id), std::move(name));
  return out;
}

Result<void> store_track_listing_pass(db::Connection& connection, const TrackListingPass& pass) {
  // The earlier pass is read before anything is written, since the last step of this function
  // overwrites the setting.
  auto current = read_tracks_listing_pass(connection);
  if (!current) return std::unexpected(std::move(current.error()));
  std::set<std::string, std::less<>> kept;
  for (const Uuid& parent : pass.kept_parents) kept.insert(to_string(parent));

  std::vector<std::pair<std::string, std::string>> orphans;
  // Must come before the deletes below. After them, a neighbour that has just lost its links would
  // look like an orphan and be tied to the kept parents. Without kept parents there is nothing to
  // tie orphans to.
  if (*current && !kept.empty()) {
    auto found = list_orphan_neighbours(connection, **current);
    if (!found) return std::unexpected(std::move(found.error()));
    orphans = std::move(*found);
  }
  // With no pass in force, as on a first listing or after a change of scope, the old links do not
  // belong to this listing and all go.
  if (!*current) {
    if (auto done = run(connection, "DELETE FROM track_neighbour_parents", {}); !done) return done;
  }

  auto parents = connection.prepare("SELECT DISTINCT parent_id FROM track_neighbour_parents");
  if (!parents) return std::unexpected(std::move(parents.error()));
  auto parent_ids = parents->query({}, [](const db::Row& row) { return row.text(0); });
  if (!parent_ids) return std::unexpected(std::move(parent_ids.error()));
  // Links of parents that are not kept are dropped; those of kept parents stay, and the new ones
  // are added to them.
  for (const std::string& parent : *parent_ids) {
    if (kept.contains(parent)) continue;
    if (auto done = run(connection, "DELETE FROM track_neighbour_parents WHERE parent_id = ?1", {parent}); !done)
      return done;
  }

  // The same pair can come from a link that stayed, a fresh list, a carried list or an orphan; OR
  // IGNORE skips a repeat that breaks a uniqueness rule instead of failing the store.
  auto insert = connection.prepare("INSERT OR IGNORE INTO track_neighbour_parents (parent_id, track_id) VALUES (?1, ?2)");
  if (!insert) return std::unexpected(std::move(insert.error()));
  auto link = [&](std::string_view parent, std::string_view track) -> Result<void> {
    auto done = insert->execute({parent, track});
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
  };
  for (const auto& [parent, neighbours] : pass.fresh_neighbours) {
    const std::string parent_text = to_string(parent);
    for (const Uuid& neighbour : neighbours) {
      if (auto done = link(parent_text, to_string(neighbour)); !done) return done;
    }
  }
  for (const auto& [parent, neighbours] : pass.carried_neighbours) {
    const std::string parent_text = to_string(parent);
    // Carried links count only for kept parents. The fresh ones above are linked without this
    // test.
    if (!kept.contains(parent_text)) continue;
    for (const Uuid& neighbour : neighbours) {
      if (auto done = link(parent_text, to_string(neighbour)); !done) return done;
    }
  }
  // Which parent an orphan belonged to is unknown, so it is linked to each kept one: two orphans
  // and three kept parents give up to six links. After that they are orphans no more.
  for (const auto& orphan : orphans) {
    for (const std::string& parent : kept) {
      if (auto done = link(parent, orphan.first); !done) return done;
    }
  }

  // Marks whatever the link table now holds, so the links must be complete before this runs.
  if (auto done = run(connection,
                      "UPDATE tracks SET listed_pass = ?1, listed_as = 'neighbour' WHERE id IN "
                      "(SELECT track_id FROM track_neighbour_parents)",
                      {pass.pass_id});
      !done)
    return done;
  // Runs after the neighbours are marked so that a track which is both ends up as "mine".
  for (const Uuid& mine : pass.mine) {
    if (auto done = run(connection, "UPDATE tracks SET listed_pass = ?1, listed_as = 'mine' WHERE id = ?2",
                        {pass.pass_id, to_string(mine)});
        !done)
      return done;
  }

  // Saved last, since readers follow this setting to the marks; written earlier, it would name a
  // pass whose tracks are not marked yet. Tracks that still carry an older pass id drop out of the
  // listing without being deleted.
  auto setting = json::to_json(ListingSetting{pass.pass_id, pass.scope});
  if (!setting) return std::unexpected(LibraryError::schema(setting.error().message));
  return set_setting(connection, kListingKey, *setting);
}

Result<std::vector<NeighbourTrack>> list_track_neighbours(db::Connection& connection,
                                                          const std::vector<Uuid>& parents) {
  std::vector<NeighbourTrack> out;
  if (parents.empty()) return out;
  auto pass = read_tracks_listing_pass(connection);
  if (!pass) return std::unexpected(std::move(pass.error()));
  // Without a pass in force there are no neighbours, even if link rows remain.
  if (!*pass) return out;

  struct Entry {
    std::string id;
    std::string name;
    std::vector<Uuid> parents;
  };
  std::vector<Entry> entries;
  auto orphans = list_orphan_neighbours(connection, **pass);
  if (!orphans) return std::unexpected(std::move(orphans.error()));
  // Since an orphan's parent is unknown, it is given as a neighbour of all the parents asked for.
  for (auto& [id, name] : *orphans) entries.push_back({std::move(id), std::move(name), parents});

  // Not filtered by pass: store_track_listing_pass keeps the link table itself in step with the
  // listing.
  auto linked = connection.prepare(
      "SELECT t.id, t.name FROM tracks t JOIN track_neighbour_parents p ON p.track_id = t.id WHERE p.parent_id = ?1");
  if (!linked) return std::unexpected(std::move(linked.error()));
  for (const Uuid& parent : parents) {
    auto rows = linked->query({to_string(parent)},
                              [](const db::Row& row) { return row.columns<std::string, std::string>(); });
    if (!rows) return std::unexpected(std::move(rows.error()));
    for (auto& [id, name] : *rows) {
      // A track linked to several of the parents becomes one entry that gathers them, in the order
      // in which they were asked for.
      auto entry = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == id; });
      if (entry == entries.end()) {
        entries.push_back({std::move(id), std::move(name), {parent}});
      } else if (std::find(entry->parents.begin(), entry->parents.end(), parent) == entry->parents.end()) {
        entry->parents.push_back(parent);
      }
    }
  }
  for (Entry& entry : entries) {
    auto id = parse_uuid(entry.id);
    // A stored id that is not a UUID is left out silently.
    if (!id) continue;
    std::vector<Uuid> unique;
    for (const Uuid& parent : entry.parents) {
      // Orphans took the caller's list whole, so a parent named twice there is still double at
      // this point. The first occurrence keeps its place.
      if (std::find(unique.begin(), unique.end(), parent) == unique.end()) unique.push_back(parent);
    }
    out.push_back({*id, std::move(entry.name), std::move(unique)});
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Import candidates

std::expected<std::variant<CandidateRow, SkippedCandidate>, db::Error> read_track_candidate_row(const db::Row& row) {
  auto track = read_track_row(row);
  if (!track) {
    // A value that does not convert, such as a bad id, costs only this one track. Errors of other
    // kinds stop the load.
    if (track.error().kind() != db::Error::Kind::conversion) return std::unexpected(std::move(track.error()));
    log::warn(kTracksLogTarget, "a cached track id is not a track id; the track is no candidate",
              {{"error", track.error().to_string()}});
    return SkippedCandidate{};
  }
  // Column 15 is the footprint_state that load_track_candidates appends after the fifteen track
  // columns, 0 to 14.
  auto state = row.opt_text(15);
  if (!state) return std::unexpected(std::move(state.error()));
  return CandidateRow{std::move(*track), std::move(*state)};
}

std::expected<StoredFootprint, db::Error> read_candidate_footprint_row(const db::Row& row,
                                                                       std::optional<std::string> state) {
  // The types follow the column order of the footprint query in load_track_candidates. The state
  // is passed in because the first query has already read it.
  auto columns = row.columns<std::optional<std::string>, std::optional<double>, std::optional<double>,
                             std::optional<std::int64_t>, std::optional<bool>>();
  if (!columns) return std::unexpected(std::move(columns.error()));
  auto& [points, lap_m, radius_m, sessions, single_device] = *columns;
  return StoredFootprint{std::move(state), std::move(points), lap_m, radius_m, sessions, single_device};
}

Result<std::vector<CachedTrack>> load_track_candidates(db::Connection& connection, double lat, double lon) {
  auto pass = read_tracks_listing_pass(connection);
  if (!pass) return std::unexpected(std::move(pass.error()));
  // With no pass in force ?1 is NULL and the condition lets all tracks through that are not
  // aliases; with one, only tracks marked in it remain, whether "mine" or "neighbour".
  const std::string sql = "SELECT " + std::string(TRACK_COLUMNS) +
                          ", footprint_state FROM tracks WHERE alias_of IS NULL AND (?1 IS NULL OR listed_pass = ?1)";
  // Every import asks for them: prepared once per connection.
  auto statement = connection.prepare_cached(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = (*statement)->bind({*pass}); !bound) return std::unexpected(std::move(bound.error()));
  // Footprints have a query of their own, so the points text is read just for the tracks within
  // the radius and not for the whole listing.
  auto footprints = connection.prepare_cached(
      "SELECT footprint_points, footprint_lap_m, footprint_radius_m, footprint_sessions, footprint_single_device "
      "FROM tracks WHERE id = ?1");
  if (!footprints) return std::unexpected(std::move(footprints.error()));

  const track_identity::GeoPoint position{lat, lon};
  std::vector<CachedTrack> tracks;
  for (;;) {
    auto stepped = (*statement)->step();
    if (!stepped) return std::unexpected(std::move(stepped.error()));
    if (!*stepped) break;
    auto read = read_track_candidate_row((*statement)->row());
    if (!read) return std::unexpected(std::move(read.error()));
    auto* row = std::get_if<CandidateRow>(&*read);
    if (!row) continue;
    // Written as "not within" so that a distance that is not a number is dropped too. A track
    // exactly at the radius stays in.
    if (!(lap_validity::haversine_m(position, {row->track.lat, row->track.lon}) <= track_identity::kRankRadiusM))
      continue;
    const std::string id = to_string(row->track.id);
    auto stored = (*footprints)->query_row(
        {id}, [&](const db::Row& r) { return read_candidate_footprint_row(r, row->footprint_state); });
    if (!stored) return std::unexpected(std::move(stored.error()));
    CachedTrack candidate{.track = std::move(row->track)};
    // A track with several layouts gets no footprint from the next line, so this flag is what
    // tells it apart from a track that has none.
    candidate.several_layouts = stored->state == "several_layouts";
    candidate.footprint = read_cached_footprint(id, *stored);
    tracks.push_back(std::move(candidate));
  }
  (*statement)->reset();
  return track_identity::rank_track_candidates(std::move(tracks), position);
}

}  // namespace corvale_core::library
