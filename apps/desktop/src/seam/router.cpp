/*
 * Answers one local API request: it strips the API prefix, decodes the query, finds the route and
 * calls the handler for its code. route_api_request is the way in and route_code the dispatch; the
 * small functions before them do what some routes need around a library call, such as following
 * track aliases or checking the query. In those functions a library failure goes to
 * answer_library_failure, a missing track, session or lap gives 404, and a value that was read
 * gives 200. One database connection is passed by reference all the way down.
 */
#include "seam/router.hpp"

#include <array>
#include <cmath>

#include "library/read.hpp"
#include "library/track_library.hpp"
#include "library/track_view.hpp"
#include "library/tracks.hpp"
#include "seam/comparison.hpp"
#include "seam/dashboard.hpp"
#include "seam/device_assignments.hpp"
#include "seam/people.hpp"
#include "seam/people_writes.hpp"
#include "seam/query.hpp"
#include "seam/route_table.hpp"
#include "seam/session_edit.hpp"
#include "seam/session_list.hpp"
#include "seam/session_list_query.hpp"
#include "seam/session_reads.hpp"
#include "seam/session_video.hpp"
#include "seam/session_weather.hpp"
#include "seam/setup_routes.hpp"
#include "seam/track_log.hpp"
#include "seam/track_view_body.hpp"
#include "seam/writes.hpp"
#include "seam/writes_bulk.hpp"
#include "seam/writes_trash.hpp"

namespace corvale_desktop::seam {

namespace db = corvale_core::db;
namespace library = corvale_core::library;

namespace {

constexpr std::string_view kTrackNotFound = "Track not found in this computer\u2019s cache";

// What a route answers while the library side it reads or writes is not on this computer yet: the
// answers of a path with no route, which the front end already handles.
SeamAnswer read_not_here() { return answer_error(404, kNotOnThisComputer); }
// Writes get 501 where reads get 404. It serves both no_write_route and the codes that have no
// case in route_code.
SeamAnswer write_not_here() { return answer_error(501, kEditingNotAvailable); }

// The primary track of a track id (aliases followed).
std::expected<std::string, SeamAnswer> resolve_route_track(db::Connection& c, std::string_view id) {
  // The track routes that take an id from the path go through here first, so data is read and
  // saved under the primary id whichever alias the path used.
  auto track = library::resolve_track_alias(c, id);
  if (!track) return std::unexpected(answer_library_failure(track.error()));
  return std::move(*track);
}

// A track read's outcome as its answer.
SeamAnswer answer_track_read(const std::expected<std::optional<json::JsonValue>, library::LibraryError>& read) {
  // The outer layer is a read that failed, the inner one a read that worked but found no track.
  // The order matters, since the inner value exists only after success.
  if (!read) return answer_library_failure(read.error());
  if (!*read) return answer_error(404, kTrackNotFound);
  return answer_json(200, **read);
}

// Read is called with the connection and the resolved track id, and must return what
// answer_track_read takes: a failure, none or JSON. A read of another shape needs an adapter such
// as read_trace.
template <class Read>
SeamAnswer track_read_route(db::Connection& c, std::string_view id, Read read) {
  auto track = resolve_route_track(c, id);
  if (!track) return track.error();
  return answer_track_read(read(c, *track));
}

// The stored GPS points of a session, as the track trace reads them; none without stored telemetry.
std::expected<std::optional<std::vector<library::TracePointSource>>, library::LibraryError> session_trace_points(
    db::Connection& c, std::string_view session_id) {
  auto track = library::read_session_track_points(c, session_id);
  if (!track) return std::unexpected(std::move(track.error()));
  // Passed on as none and not as an empty list, which keeps it distinct from a session whose
  // stored list of points is empty.
  if (!*track) return std::nullopt;
  std::vector<library::TracePointSource> points;
  points.reserve((*track)->points.size());
  for (const auto& point : (*track)->points) points.push_back({point.lap_number, point.elapsed_s, point.lat, point.lon});
  return points;
}

// Gives library::read_track_trace the callback that fetches the points of a session, which leaves
// the two-argument form that track_read_route calls.
std::expected<std::optional<json::JsonValue>, library::LibraryError> read_trace(db::Connection& c,
                                                                                 std::string_view track_id) {
  return library::read_track_trace(c, track_id, session_trace_points);
}

// Lists have no not-found case here: whatever list the library gives, even an empty one, is a 200.
SeamAnswer track_list(const std::expected<json::JsonValue, library::LibraryError>& list) {
  if (!list) return answer_library_failure(list.error());
  return answer_json(200, *list);
}

SeamAnswer search_tracks_route(db::Connection& c, const ApiQuery& query) {
  auto limit = parse_optional_query_int(query, "limit");
  if (!limit) return limit.error();
  // An absent limit gives 20. A value below 1 becomes 0 before the cast, because -1 cast to an
  // unsigned 64-bit number would be 18446744073709551615.
  const std::int32_t wanted = limit->value_or(20);
  // A missing q and an empty one both search with an empty text.
  const auto q = query_value(query, "q").value_or("");
  return track_list(library::search_tracks(c, q, wanted < 1 ? 0u : static_cast<std::uint64_t>(wanted)));
}

// Shared by the read and the write of the view preferences, so both answer in the same shape. The
// rotation_deg key is present even when there is no rotation.
SeamAnswer view_rotation_answer(std::optional<double> rotation) {
  return answer_json(200, json::JsonObject({{"rotation_deg", rotation ? json::JsonValue(*rotation) : json::JsonValue()}}));
}

SeamAnswer read_view_prefs(db::Connection& c, std::string_view id) {
  auto track = resolve_route_track(c, id);
  if (!track) return track.error();
  auto rotation = library::read_track_view_pref(c, *track);
  // Tests the outer result alone. An inner none is no failure and goes on as a view without a
  // rotation.
  if (!rotation) return answer_library_failure(rotation.error());
  return view_rotation_answer(*rotation);
}

// PUT /tracks/{id}/view-prefs: the body is read before the track is looked up.
SeamAnswer write_view_prefs(db::Connection& c, std::string_view id, std::span<const std::uint8_t> body) {
  // This order decides the refusal when both are wrong: an unreadable body on an unknown track
  // gives 400, without a library call.
  auto pref = parse_track_view_pref_body(body);
  if (!pref) return answer_error(400, "The rotation value could not be read.");
  auto track = resolve_route_track(c, id);
  if (!track) return track.error();
  if (auto saved = library::save_track_view_pref(c, *track, pref->rotation_deg); !saved) {
    return answer_library_failure(saved.error());
  }
  // Answers with the value taken from the body; it is not read back from the library.
  return view_rotation_answer(pref->rotation_deg);
}

// GET /sessions/{id}/telemetry: the query is checked in full before the library is read.
SeamAnswer session_telemetry_route(db::Connection& c, std::string_view id, const ApiQuery& query) {
  auto from = parse_query_number(query, "from_s");
  if (!from) return from.error();
  auto to = parse_query_number(query, "to_s");
  if (!to) return to.error();
  // One bound is enough to ask for a window, and then both must hold: from_s=5 alone or from_s=10
  // with to_s=5 gives 400, while from_s=0 with to_s=5 passes.
  if (*from || *to) {
    // The presence tests come first because the later ones dereference both bounds. isfinite is
    // needed since parse_query_number accepts "inf" and reads "1e400" as an infinity.
    const bool fits = *from && *to && std::isfinite(**from) && std::isfinite(**to) && **from >= 0.0 && **from < **to;
    if (!fits) return answer_error(400, "from_s and to_s must both be present, finite, and 0 <= from_s < to_s");
  }
  SessionTelemetryAsk ask;
  // from_s proves to_s here, as a lone bound was refused above. With neither, the window of ask
  // keeps its default.
  if (*from) ask.window = corvale_core::session_telemetry::TimeWindow{**from, **to};
  // An absent roles compares unequal to "all". The match is exact, so "ALL" gives false as well.
  ask.all_roles = query_value(query, "roles") == "all";
  // Read after the window, so a request with both values wrong is told about the window.
  auto downsample = parse_optional_query_int(query, "downsample");
  if (!downsample) return downsample.error();
  ask.downsample = query_downsample(*downsample);
  return answer_session_telemetry(c, id, ask);
}

SeamAnswer lap_telemetry_route(db::Connection& c, std::string_view id, const ApiQuery& query) {
  // Goes through the same parser and query_downsample as the session telemetry, so the parameter
  // reads alike on both routes.
  auto downsample = parse_optional_query_int(query, "downsample");
  if (!downsample) return downsample.error();
  return answer_lap_telemetry(c, id, query_downsample(*downsample));
}


// PATCH /sessions/{id}/laps/{lap}/gps-shift: per-lap shifts are gone; the body is still checked.
SeamAnswer lap_gps_shift_route(db::Connection& c, std::string_view id, std::string_view lap,
                               std::span<const std::uint8_t> body) {
  // Each path through this function ends in a refusal and nothing is written; the order picks
  // which one. A body that is unreadable or fails the shift check gives 400, an unknown session or
  // lap 404, and a request that passes all of that 409.
  auto shift = read_lap_gps_shift_body(body);
  if (!shift) return answer_error(400, "The adjustment could not be read.");
  auto checked = check_gps_shift_body(offset_of(shift->gps_offset_lat), offset_of(shift->gps_offset_lon));
  if (!checked) return checked.error();
  auto detail = library::read_session_detail(c, id);
  if (!detail) return answer_library_failure(detail.error());
  if (!*detail) return answer_error(404, kSessionNotFound);
  // The lap stays the text of the path segment and is looked for among the laps of the session
  // just read.
  if (!session_has_lap_text((*detail)->laps, lap)) return answer_error(404, kLapNotFound);
  return answer_error(409, "Per-lap GPS adjustment is no longer available. Adjust the recording instead.");
}

// The case numbers are the codes of kTable, so a row added or renumbered there needs the same
// change here; a code without a case falls to the default with no compile error. The query comes
// twice: decoded for lookups by name, and raw for the handlers that also take it, since the
// decoded map drops repeated names.
SeamAnswer route_code(db::Connection& c, std::string_view method, const ApiRoute& r, const ApiQuery& query, std::string_view raw_query,
                      std::span<const std::uint8_t> body, const RouteEvents& events) {
  switch (r.code) {
    // Codes 0, 3 and 4 are task routes in the table and still have a case here, which answers them
    // through the connection.
    case 0: return answer_local_dashboard(c, query);
    case 1: return track_list(library::list_my_tracks(c));
    case 2: return track_list(library::list_known_tracks(c));
    case 3: return search_tracks_route(c, query);
    case 4: return track_read_route(c, r.id, library::read_track_info);
    case 5: return track_read_route(c, r.id, read_trace);
    case 6: return track_read_route(c, r.id, library::read_track_corners);
    case 7: return track_read_route(c, r.id, library::read_track_sectors);
    case 8: return track_read_route(c, r.id, library::read_default_sector_definition);
    case 9: return read_view_prefs(c, r.id);
    case 10: return write_view_prefs(c, r.id, body);
    case 11: return seam_patch_session(c, path_id(r.id), body);
    case 12: return answer_session_list(c, query, raw_query);
    case 13: return answer_session_filters(c);
    case 14: return lap_gps_shift_route(c, r.id, r.second_id, body);
    case 15: return seam_set_lap_role(c, path_id(r.id), r.second_id, body);
    case 16: return seam_set_session_class(c, path_id(r.id), body);
    case 17: return seam_bulk_assign_class(c, body);
    case 18: return seam_set_session_type(c, path_id(r.id), body);
    case 19: return seam_bulk_assign_session_type(c, body);
    case 20: return seam_set_session_track(c, path_id(r.id), body);
    case 21: return seam_bulk_assign_track(c, body);
    case 22: return seam_bulk_assign_pilot(c, body);
    case 23: return seam_bulk_assign_weather(c, body);
    case 24: return seam_set_session_label(c, path_id(r.id), body);
    case 25: return seam_bulk_assign_label(c, body);
    case 26: return seam_label_suggestions(c, query_value(query, "session_id"));
    case 27: return answer_drivers(c, utc_today(), query);
    case 28: return answer_driver(c, r.id, utc_today());
    case 29: return answer_driver_details_state(c, utc_today());
    case 30: return answer_kart_profiles(c);
    case 31: return answer_kart_profile(c, r.id);
    case 32: return put_session_driver(c, path_id(r.id), body, utc_today());
    case 33: return bulk_assign_person(c, body, PeopleKind::driver, utc_today());
    case 34: return bulk_assign_person(c, body, PeopleKind::kart_profile, utc_today());
    case 35: return seam_create_person(c, body, PeopleKind::driver, utc_today());
    case 36: return seam_update_person(c, path_id(r.id), body, PeopleKind::driver, utc_today());
    case 37: return seam_backfill_drivers(c, events);
    // The one case that takes events.
    case 38: return seam_save_age_answers(c, body, utc_today());
    case 39: return seam_list_driver_weights(c, path_id(r.id), utc_today());
    case 40: return seam_add_driver_weight(c, path_id(r.id), body, utc_today());
    case 41: return seam_delete_driver_weight(c, path_id(r.id), r.second_id);
    case 42: return seam_create_person(c, body, PeopleKind::kart_profile, utc_today());
    case 43: return seam_update_person(c, path_id(r.id), body, PeopleKind::kart_profile, utc_today());
    // Deleting a driver has a function of its own, unlike creating and updating, where drivers and
    // kart profiles share one and PeopleKind tells them apart.
    case 44: return seam_delete_driver(c, path_id(r.id));
    case 45: return seam_delete_person(c, path_id(r.id), PeopleKind::kart_profile);
    // The archive and unarchive rows share code 46; r.archived carries which of the two matched.
    case 46: return seam_set_session_archived(c, path_id(r.id), r.archived);
    // An absent base_revision is passed on as none, so the handler can tell it from an empty one.
    case 47: return seam_delete_session(c, path_id(r.id), query_value(query, "base_revision"));
    case 48: return seam_list_trash(c);
    case 49: return seam_restore_session(c, path_id(r.id));
    case 50: return answer_session_detail(c, r.id);
    case 51: return answer_session_channels(c, r.id);
    case 52: return session_telemetry_route(c, r.id, query);
    case 53: return answer_gps_track(c, r.id);
    case 54: return answer_session_video(c, r.id);
    case 55: return answer_session_sectors(c, r.id);
    case 56: return answer_theoretical_best(c, r.id);
    case 57: return answer_session_peaks(c, r.id);
    case 58: return lap_telemetry_route(c, r.id, query);
    case 59: return answer_lap_stats(c, r.id);
    case 60: return answer_compare_sessions(c, query);
    case 61: return answer_compare_pair(c, query);
    case 62: return answer_compare_telemetry(c, query, raw_query);
    case 63: return answer_compare_delta(c, query, raw_query);
    case 64: return answer_compare_context(c, query, raw_query);
    case 67: return answer_session_setup(c, path_id(r.id), utc_today());
    case 68: return write_session_setup(c, path_id(r.id), body, utc_today());
    case 69: return answer_setup_fields(c);
    case 70: return answer_tire_makes(c);
    case 71: return add_tire_make(c, body);
    case 72: return answer_session_weather(c, r.id);
    case 76: return list_track_log_entries(c, query, *corvale_core::runtime::system_clock());
    case 77: return create_track_log_entry(c, body, *corvale_core::runtime::system_clock());
    case 78: return patch_track_log_entry(c, r.id, body, *corvale_core::runtime::system_clock());
    case 79: return answer_track_log_person(c);
    case 80: return put_track_log_person(c, body);
    case 81: return delete_track_log_late_change(c, r.id);
    case 85: return answer_device_assignments(c);
    case 86: return answer_chosen_sessions(c, query, raw_query, body);
    case 87: return answer_loggers(c);
    // POST /driver-inputs/ with any one further segment lands here and gets this 400 whatever its
    // body holds.
    case route::driver_inputs: return answer_error(400, kAfterCloudSync);
    case route::no_write_route: return write_not_here();
    case route::options: return answer_no_content();
    // Reached by a GET without a route and by methods the table does not know, such as HEAD.
    case route::no_read_route: return read_not_here();
    // Codes 65, 66, 73 and 74 end here, split by method: GET /weather/radar gives 404 and POST
    // /laps/{id}/summary gives 501.
    default:
      // Routes whose library side is not on this computer yet.
      return method == "GET" ? read_not_here() : write_not_here();
  }
}

}  // namespace

// None means the path lies outside the API prefix. Otherwise the result is a view into path, or
// the literal "/" when nothing follows the prefix, so path must outlive it.
std::optional<std::string_view> route_path_of(std::string_view path) {
  if (path.size() < kApiPrefix.size() || path.substr(0, kApiPrefix.size()) != kApiPrefix) return std::nullopt;
  const std::string_view rest = path.substr(kApiPrefix.size());
  return rest.empty() ? std::string_view("/") : rest;
}

SeamAnswer route_api_request(db::Connection& connection, std::string_view method, std::string_view path,
                             std::string_view query, std::span<const std::uint8_t> body, const RouteEvents& events) {
  const auto rest = route_path_of(path);
  // Outside the prefix the answer is 404 whatever the method, so OPTIONS does not reach its own
  // case there.
  if (!rest) return read_not_here();
  // Kept in a local because query_value gives views into it, which must stay valid while
  // route_code runs.
  const ApiQuery decoded = parse_api_query(query);
  return route_code(connection, method, route_api_path(method, *rest), decoded, query, body, events);
}

}  // namespace corvale_desktop::seam
