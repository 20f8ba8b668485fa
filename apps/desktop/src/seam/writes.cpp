/*
 * Turns the local API's session writes into journal edits and answers each with a status and a
 * JSON body. A route parses its body, checks the member it needs, edits one named group of the
 * session through the journal and answers with the new value, often read back from the row because
 * the edit decides what is stored there. Refusals travel as finished SeamAnswer values in the
 * error side of std::expected, so a caller passes them on unchanged. PATCH is the one route here
 * that runs several edits: its steps return bare JSON parts, which are merged into one answer
 * inside one transaction.
 */
#include "seam/writes.hpp"

#include <functional>
#include <variant>

#include "base/runtime/clock.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "change_feed.hpp"
#include "lap_classifier.hpp"
#include "library/journal/evidence.hpp"
#include "library/journal/session_values.hpp"
#include "library/people.hpp"
#include "library/people_aliases.hpp"
#include "library/read.hpp"
#include "parser.hpp"
#include "seam/query.hpp"
#include "seam/session_edit.hpp"

namespace corvale_desktop::seam {

namespace db = corvale_core::db;
namespace library = corvale_core::library;
namespace journal = corvale_core::library::journal;

namespace {

// Sent with status 409 when the journal edit reports SameFileLive.
constexpr std::string_view kSameFileLive = "This file is already in your sessions as another session.";
constexpr std::string_view kKartProfileElsewhere = "kart_profile_id does not belong to the authenticated user";

// One column of the session row as text; none when it is null or there is no row.
std::expected<std::optional<std::string>, SeamAnswer> read_session_text(db::Connection& connection,
                                                                       std::string_view sql, std::string_view id) {
  auto text = connection.query_row(sql, {id}, [](const db::Row& row) { return row.opt_text(0); });
  if (!text) {
    // query_row reports a missing row as an error, so that case is split off before the rest
    // become library failures. A caller therefore can't tell a missing row from a null column, and
    // has to learn from the edit or from check_session_live whether the session exists.
    if (text.error().is_no_rows()) return std::nullopt;
    return std::unexpected(answer_library_failure(db::LibraryError(std::move(text.error()))));
  }
  return std::move(*text);
}

json::JsonValue lat_lon(const corvale_core::GpsShift& shift) {
  return json::JsonObject({{"lat", shift.lat}, {"lon", shift.lon}});
}

json::JsonValue offset_or_null(std::optional<double> offset) {
  return offset ? json::JsonValue(*offset) : json::JsonValue();
}

// The GPS step: the shift edited, and the offsets asked for with the effective shift after it.
std::expected<json::JsonValue, SeamAnswer> set_session_gps_shift(db::Connection& connection, std::string_view id,
                                                                 const GpsShiftRequest& shift) {
  // Any alternative of the request other than GpsShiftValue leaves this pointer null. The group is
  // then edited with JSON null, and both offsets are answered as null.
  const auto* value = std::get_if<GpsShiftValue>(&shift);
  const json::JsonValue group_value = value ? json::JsonValue(json::JsonObject({{"lat", value->lat}, {"lon", value->lon}}))
                                            : json::JsonValue();
  if (auto edited = edit_session_group_answer(connection, id, "gps_offset", group_value); !edited) {
    return std::unexpected(std::move(edited.error()));
  }
  // Read after the edit, since the effective shift has to reflect it. It is answered even when the
  // offsets were cleared, and is null only when the session has no detail to read.
  auto detail = library::read_session_detail(connection, id);
  if (!detail) return std::unexpected(answer_library_failure(detail.error()));
  return json::JsonValue(json::JsonObject({
      {"gps_offset_lat", value ? json::JsonValue(value->lat) : json::JsonValue()},
      {"gps_offset_lon", value ? json::JsonValue(value->lon) : json::JsonValue()},
      {"gps_shift_effective", *detail ? lat_lon((*detail)->gps_shift_effective) : json::JsonValue()},
  }));
}

// PATCH /sessions/{id} with none of the five members: the stored shift.
SeamAnswer answer_stored_gps_shift(db::Connection& connection, std::string_view id) {
  // Nothing is written on this path, so no edit reports an unknown session; the empty detail has
  // to be turned into the 404 here.
  auto detail = library::read_session_detail(connection, id);
  if (!detail) return answer_library_failure(detail.error());
  if (!*detail) return answer_error(404, kSessionNotFound);
  return answer_json(200, json::JsonObject({{"gps_offset_lat", offset_or_null((*detail)->gps_offset_lat)},
                                            {"gps_offset_lon", offset_or_null((*detail)->gps_offset_lon)},
                                            {"gps_shift_effective", lat_lon((*detail)->gps_shift_effective)}}));
}

// The steps of PATCH /sessions/{id} after the body was read and checked, in their fixed order.
std::expected<json::JsonValue, SeamAnswer> run_session_patch(db::Connection& connection, std::string_view id,
                                                             const SessionGpsShiftBody& patch,
                                                             const std::optional<GpsShiftRequest>& shift) {
  // Each part stays empty when its member was absent from the body. Absent and null differ: an
  // absent member skips its step, while a null one runs it and clears the group. The first step
  // that fails ends the run, and its refusal becomes the answer of the whole PATCH.
  std::optional<json::JsonValue> kart;
  std::optional<json::JsonValue> weather;
  if (!patch.kart_profile_id.is_absent()) {
    auto step = set_session_kart_profile(
        connection, id,
        patch.kart_profile_id.is_null() ? std::nullopt : std::optional<std::string_view>(patch.kart_profile_id.value));
    if (!step) return std::unexpected(std::move(step.error()));
    kart = std::move(*step);
  }
  if (!patch.weather.is_absent()) {
    auto step = seam_set_session_weather(
        connection, id, patch.weather.is_null() ? std::nullopt : std::optional<std::string_view>(patch.weather.value));
    if (!step) return std::unexpected(std::move(step.error()));
    weather = std::move(*step);
  }
  std::optional<json::JsonValue> pilot;
  if (patch.racer.has_value()) {
    auto step = seam_set_session_pilot(connection, id, *patch.racer);
    if (!step) return std::unexpected(std::move(step.error()));
    pilot = std::move(*step);
  }
  // The shift runs last and its object is the base of the merged answer. With kart, weather and
  // shift all sent, the answer holds the three gps members plus "id", "kart_profile_id", "vehicle"
  // and "weather".
  if (shift) {
    auto step = set_session_gps_shift(connection, id, *shift);
    if (!step) return std::unexpected(std::move(step.error()));
    return merge_json_objects(kart, weather, std::move(*step));
  }
  if (pilot) return merge_json_objects(kart, weather, std::move(*pilot));
  if (weather) return merge_json_objects(kart, std::nullopt, std::move(*weather));
  // Reached only when kart was the sole member sent. The dereference relies on seam_patch_session
  // having already answered a body with no members, so a new kind of step needs a place both in
  // that test and in these returns.
  return std::move(*kart);
}

}  // namespace

// Null stands for a missing member and for one that is not a string, JSON null included; a route
// that treats null as "clear" must test for it first. The pointer reaches into the object, so it
// is valid only while the object lives and is not changed.
const std::string* member_text(const json::JsonObject& object, std::string_view key) {
  const json::JsonValue* value = object.find(key);
  return value ? value->as_string() : nullptr;
}

json::JsonValue text_or_null(std::optional<std::string> text) {
  return text ? json::JsonValue(std::move(*text)) : json::JsonValue();
}

// The status alone decides the outcome: below 300 commits, anything else leaves without a commit,
// which undoes every edit the steps made. A step must therefore report failure through its
// answer's status. If the commit itself fails, the prepared success answer is dropped and a
// library failure is sent instead.
SeamAnswer answer_in_one_transaction(db::Connection& connection, const std::function<SeamAnswer()>& steps) {
  auto transaction = db::Transaction::begin(connection);
  if (!transaction) return answer_library_failure(db::LibraryError(std::move(transaction.error())));
  SeamAnswer answer = steps();
  if (answer.status >= 300) return answer;  // rolled back as the transaction ends
  if (auto committed = transaction->commit(); !committed) {
    return answer_library_failure(db::LibraryError(std::move(committed.error())));
  }
  return answer;
}

// A deleted session keeps its row with deleted_at set, so it gets the same 404 as an id that was
// never there.
std::expected<void, SeamAnswer> check_session_live(db::Connection& connection, std::string_view id) {
  auto live = connection.exists("SELECT 1 FROM sessions WHERE id = ?1 AND deleted_at IS NULL", {id});
  if (!live) return std::unexpected(answer_library_failure(db::LibraryError(std::move(live.error()))));
  if (!*live) return std::unexpected(answer_error(404, kSessionNotFound));
  return {};
}

SeamAnswer unreadable(std::string_view what) {
  return answer_error(400, "The " + std::string(what) + " could not be read.");
}

// Broken JSON and valid JSON that is not an object, such as [1], get the same 400, whose text
// names what was expected.
std::expected<json::JsonObject, SeamAnswer> parse_seam_json_body(Body body, std::string_view what) {
  auto value = json::parse_json_value_bytes(body);
  if (!value || !value->is_object()) return std::unexpected(unreadable(what));
  return std::move(*value->as_object());
}

// Every spelling that parse_uuid accepts comes back in the one form that to_string writes, so ids
// can be compared and stored as plain text. None means the text is no UUID.
std::optional<std::string> canonical_uuid_text(std::string_view text) {
  auto id = corvale_core::parse_uuid(text);
  if (!id) return std::nullopt;
  return corvale_core::to_string(*id);
}

// Text that is no UUID is kept as it came: "abc" stays "abc" and goes on to the lookup, so this
// function never refuses a path.
std::string path_id(std::string_view text) { return canonical_uuid_text(text).value_or(std::string(text)); }

// The system clock is read at each call, so the steps of one PATCH each carry their own evidence.
corvale_core::TimeEvidence edit_evidence_now() { return journal::clock_evidence(*corvale_core::runtime::system_clock()); }

// Picks the status by the kind of error: 400 for an invalid value, 404 for an unknown session, 409
// for a conflict. The last branch takes every remaining kind and uses its own sentence, so a kind
// added to the variant must have a sentence member or get a branch of its own, or this won't
// compile.
SeamAnswer answer_session_edit_error(const journal::SessionEditError& error) {
  return std::visit(
      [](const auto& e) -> SeamAnswer {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, db::LibraryError>) {
          return answer_library_failure(e);
        } else if constexpr (std::is_same_v<E, journal::SessionEditError::InvalidValue>) {
          return answer_error(400, e.sentence);
        } else if constexpr (std::is_same_v<E, journal::SessionEditError::NotFound>) {
          return answer_error(404, kSessionNotFound);
        } else if constexpr (std::is_same_v<E, journal::SessionEditError::SameFileLive>) {
          return answer_error(409, kSameFileLive);
        } else {
          return answer_error(409, e.sentence);
        }
      },
      error.error);
}

// The common path for edits whose "not found" means the session. seam_set_lap_role calls the
// journal directly because there it has to mean the lap.
std::expected<void, SeamAnswer> edit_session_group_answer(db::Connection& connection, std::string_view session_id,
                                                          std::string_view group, const json::JsonValue& value) {
  auto edited = journal::edit_session_group(connection, session_id, group, value, edit_evidence_now());
  if (!edited) return std::unexpected(answer_session_edit_error(edited.error()));
  return {};
}

// The comparison is exact: "dry" passes, while "Dry" or "dry " is refused with 400.
std::expected<void, SeamAnswer> check_weather_value(std::string_view text) {
  if (text == "dry" || text == "wet") return {};
  return std::unexpected(answer_error(400, "Invalid weather: " + std::string(text)));
}

// JSON null asks for the label to be cleared, but a body without the member is unreadable, so {}
// can't wipe a label by accident. For a string, the text that the check returns is journalled, not
// the text that was sent.
std::expected<json::JsonValue, SeamAnswer> build_label_edit(const json::JsonObject& body) {
  const json::JsonValue* label = body.find("label");
  if (!label || !(label->is_null() || label->is_string())) return std::unexpected(unreadable("label"));
  if (label->is_null()) return json::JsonValue();
  auto checked = journal::validate_session_label(*label->as_string());
  if (!checked) return std::unexpected(answer_error(400, journal::to_text(checked.error())));
  return text_or_null(std::move(*checked));
}

// Copies the members of the two parts into the last one and overwrites equal keys. The parts share
// only "id", which is the same session in each: {"id", "weather"} with a kart part gains
// "kart_profile_id" and "vehicle". If the last value is not an object, it comes back unchanged.
json::JsonValue merge_json_objects(const std::optional<json::JsonValue>& kart,
                                   const std::optional<json::JsonValue>& weather, json::JsonValue last) {
  json::JsonObject* base = last.as_object();
  if (!base) return last;
  for (const auto* part : {&kart, &weather}) {
    if (!*part || !(*part)->as_object()) continue;
    for (const auto& [key, value] : *(*part)->as_object()) base->insert_or_assign(key, value);
  }
  return last;
}

// Without a scope there is nobody to look up, so the answer is a plain false and not an error. The
// caller chooses the refusal; only a failed lookup comes back as one from here.
std::expected<bool, SeamAnswer> person_known_in_scope(db::Connection& connection,
                                                      const std::optional<corvale_core::Scope>& scope,
                                                      std::string_view kind, std::string_view id) {
  if (!scope) return false;
  auto canonical = library::canonical_people_id(connection, *scope, kind, id);
  if (!canonical) return std::unexpected(answer_library_failure(canonical.error()));
  return canonical->has_value();
}

SeamAnswer seam_set_session_label(db::Connection& connection, std::string_view id, Body body) {
  auto object = parse_seam_json_body(body, "label");
  if (!object) return object.error();
  auto label = build_label_edit(*object);
  if (!label) return label.error();
  if (auto edited = edit_session_group_answer(connection, id, "label", *label); !edited) return edited.error();
  // The answer carries the label the row holds after the edit, which need not be the text in the
  // request.
  auto stored = read_session_text(connection, "SELECT label FROM sessions WHERE id = ?1", id);
  if (!stored) return stored.error();
  return answer_json(200, json::JsonObject({{"label", text_or_null(std::move(*stored))}, {"session_id", id}}));
}

namespace {

// A null member clears the group: a session may have no class, and a session without a chosen
// type has the one its laps suggest.
bool is_null_member(const json::JsonObject& object, std::string_view key) {
  const json::JsonValue* value = object.find(key);
  return value != nullptr && value->is_null();
}

}  // namespace

SeamAnswer seam_set_session_class(db::Connection& connection, std::string_view id, Body body) {
  auto object = parse_seam_json_body(body, "class");
  if (!object) return object.error();
  // Tested before member_text, which returns a null pointer for JSON null as well as for a missing
  // member. Without this branch, a request to clear the class would be refused as unreadable.
  if (is_null_member(*object, "class")) {
    if (auto edited = edit_session_group_answer(connection, id, "class", json::JsonValue()); !edited) return edited.error();
    return answer_json(200, json::JsonObject({{"class", json::JsonValue()}, {"session_id", id}}));
  }
  const std::string* kart_class = member_text(*object, "class");
  if (!kart_class) return unreadable("class");
  if (!corvale_core::lap_classifier::is_known_kart_class(*kart_class)) return answer_error(400, "Invalid class: " + *kart_class);
  if (auto edited = edit_session_group_answer(connection, id, "class", *kart_class); !edited) return edited.error();
  return answer_json(200, json::JsonObject({{"class", *kart_class}, {"session_id", id}}));
}

namespace {

// The type a cleared session has now (guessed again), as the type route answers it.
SeamAnswer answer_guessed_session_type(db::Connection& connection, std::string_view id) {
  using OptText = std::optional<std::string>;
  // The new guess is known only from the row. Unlike in read_session_text, a missing row counts as
  // a library failure here, because the edit has just succeeded on that session.
  auto stored = connection.query_row(
      "SELECT session_type, session_type_confidence, session_type_source FROM sessions WHERE id = ?1", {id},
      [](const db::Row& row) { return row.columns<OptText, std::optional<double>, OptText>(); });
  if (!stored) return answer_library_failure(db::LibraryError(std::move(stored.error())));
  auto& [type, confidence, source] = *stored;
  return answer_json(200, json::JsonObject({{"session_id", id},
                                            {"session_type", text_or_null(std::move(type))},
                                            {"session_type_confidence", confidence ? json::JsonValue(*confidence) : json::JsonValue()},
                                            {"session_type_source", text_or_null(std::move(source))}}));
}

}  // namespace

SeamAnswer seam_set_session_type(db::Connection& connection, std::string_view id, Body body) {
  auto object = parse_seam_json_body(body, "session type");
  if (!object) return object.error();
  if (is_null_member(*object, "session_type")) {
    if (auto edited = edit_session_group_answer(connection, id, "session_type", json::JsonValue()); !edited) {
      return edited.error();
    }
    return answer_guessed_session_type(connection, id);
  }
  const std::string* type = member_text(*object, "session_type");
  if (!type) return unreadable("session type");
  if (!corvale_core::parse_session_class(*type)) return answer_error(400, "Invalid session_type: " + *type);
  if (auto edited = edit_session_group_answer(connection, id, "session_type", *type); !edited) return edited.error();
  // A type chosen by hand is answered with fixed values, confidence 1.0 and source "manual", so no
  // read of the row is needed.
  return answer_json(200, json::JsonObject({{"session_id", id},
                                            {"session_type", *type},
                                            {"session_type_confidence", 1.0},
                                            {"session_type_source", "manual"}}));
}

SeamAnswer seam_set_lap_role(db::Connection& connection, std::string_view id, std::string_view lap, Body body) {
  auto object = parse_seam_json_body(body, "lap role");
  if (!object) return object.error();
  const std::string* role = member_text(*object, "lap_type");
  if (!role) return unreadable("lap role");
  if (!corvale_core::parse_lap_role(*role)) return answer_error(400, "Invalid lap_type: " + *role);
  // Has to come before the edit: once the session is known to be live, a "not found" from the
  // journal can be answered as a missing lap. The role was checked earlier still, so a bad role on
  // an unknown session gets 400 and not 404.
  if (auto live = check_session_live(connection, id); !live) return live.error();
  // The lap is part of the group's name: for lap "7" the group is the prefix followed by "7". The
  // text is not checked here; the journal decides whether such a lap exists.
  const std::string group = std::string(journal::kLapRoleGroupPrefix) + std::string(lap);
  auto edited = journal::edit_session_group(connection, id, group, *role, edit_evidence_now());
  if (!edited) {
    if (edited.error().is_not_found()) return answer_error(404, kLapNotFound);
    return answer_session_edit_error(edited.error());
  }
  return answer_json(200, json::JsonObject({{"lap_id", lap}, {"lap_type", *role}}));
}

// The same edit serves both directions: true archives the session and false brings it back.
// Success has no body.
SeamAnswer seam_set_session_archived(db::Connection& connection, std::string_view id, bool archived) {
  if (auto edited = edit_session_group_answer(connection, id, "archived", archived); !edited) return edited.error();
  return answer_no_content();
}

SeamAnswer seam_set_session_track(db::Connection& connection, std::string_view id, Body body) {
  auto object = parse_seam_json_body(body, "track");
  if (!object) return object.error();
  const std::string* sent_id = member_text(*object, "track_id");
  std::optional<std::string> name;
  // A name of nothing but white space counts as not sent, so with no track_id either, the request
  // gets the 400 below.
  if (const std::string* sent_name = member_text(*object, "track_name")) {
    const auto trimmed = corvale_core::trim_white_space(*sent_name);
    if (!trimmed.empty()) name = std::string(trimmed);
  }
  std::optional<std::string> track_id;
  // A string track_id must be a UUID, even when a usable name came along. A track_id that is null
  // or not a string counts as not sent, and the name is used.
  if (sent_id) {
    track_id = canonical_uuid_text(*sent_id);
    if (!track_id) return unreadable("track");
  } else if (!name) {
    return answer_error(400, "Either track_id or track_name must be provided");
  }
  // The id wins over the name. {"track_id": <uuid>, "track_name": "North"} is journalled with the
  // id and a null name, while {"track_name": " North "} is journalled with a null id and "North".
  const json::JsonValue value = json::JsonObject(
      {{"track_id", text_or_null(track_id)}, {"track_name", track_id ? json::JsonValue() : text_or_null(name)}});
  if (auto edited = edit_session_group_answer(connection, id, "track", value); !edited) return edited.error();
  using OptText = std::optional<std::string>;
  auto stored = connection.query_row("SELECT track_id, track_name FROM sessions WHERE id = ?1", {id},
                                     [](const db::Row& row) { return row.columns<OptText, std::string>(); });
  // The edit has already succeeded, so a failed read back does not turn the answer into an error.
  // These values from the request, with "" for a name that was not sent, stand in unless the row
  // can be read.
  json::JsonValue answer_id = text_or_null(track_id);
  json::JsonValue answer_name = name ? json::JsonValue(*name) : json::JsonValue("");
  if (stored) {
    answer_id = text_or_null(std::get<0>(*stored));
    answer_name = std::get<1>(*stored);
  }
  return answer_json(200, json::JsonObject({{"session_id", id},
                                            {"track_id", std::move(answer_id)},
                                            {"track_name", std::move(answer_name)},
                                            {"track_confidence", "manual"},
                                            {"sessions_updated", std::int64_t{0}}}));
}

std::expected<json::JsonValue, SeamAnswer> set_session_kart_profile(db::Connection& connection, std::string_view id,
                                                                    std::optional<std::string_view> kart_profile_id) {
  std::optional<std::string> profile;
  // Clearing the profile skips the ownership check. A profile that is set must be known in the
  // people scope of this session; a session without a scope therefore refuses every profile with
  // 400.
  if (kart_profile_id) {
    profile = canonical_uuid_text(*kart_profile_id);
    if (!profile) return std::unexpected(unreadable("kart profile"));
    auto scope = library::session_people_scope(connection, id);
    if (!scope) return std::unexpected(answer_library_failure(scope.error()));
    auto known = person_known_in_scope(connection, *scope, "kart_profile", *profile);
    if (!known) return std::unexpected(std::move(known.error()));
    if (!*known) return std::unexpected(answer_error(400, kKartProfileElsewhere));
  }
  if (auto edited = edit_session_group_answer(connection, id, "kart_profile", text_or_null(profile)); !edited) {
    return std::unexpected(std::move(edited.error()));
  }
  auto vehicle = library::read_session_vehicle(connection, id);
  if (!vehicle) return std::unexpected(answer_library_failure(vehicle.error()));
  json::JsonValue vehicle_value;
  // The vehicle sits in two nested optionals inside the expected. If either is empty,
  // vehicle_value stays JSON null.
  if (*vehicle && **vehicle) vehicle_value = ***vehicle;
  return json::JsonValue(json::JsonObject(
      {{"id", id}, {"kart_profile_id", text_or_null(std::move(profile))}, {"vehicle", std::move(vehicle_value)}}));
}

std::expected<json::JsonValue, SeamAnswer> seam_set_session_weather(db::Connection& connection, std::string_view id,
                                                                    std::optional<std::string_view> weather) {
  // No weather clears it, journalled as setting one is.
  if (weather) {
    if (auto checked = check_weather_value(*weather); !checked) return std::unexpected(std::move(checked.error()));
  }
  const json::JsonValue value = weather ? json::JsonValue(*weather) : json::JsonValue();
  if (auto edited = edit_session_group_answer(connection, id, "weather", value); !edited) {
    return std::unexpected(std::move(edited.error()));
  }
  // Checked after the edit, so a session that is not live gets 404 even if the journal accepted
  // the change. Within a PATCH, that status also rolls the edit back.
  if (auto live = check_session_live(connection, id); !live) return std::unexpected(std::move(live.error()));
  auto stored = read_session_text(connection, "SELECT weather FROM sessions WHERE id = ?1", id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return json::JsonValue(json::JsonObject({{"id", id}, {"weather", text_or_null(std::move(*stored))}}));
}

std::expected<json::JsonValue, SeamAnswer> seam_set_session_pilot(db::Connection& connection, std::string_view id,
                                                                  std::string_view racer) {
  const auto trimmed = corvale_core::trim_white_space(racer);
  // An empty or all-white-space name clears the pilot; otherwise the trimmed name is journalled,
  // so " Ann " becomes "Ann".
  const json::JsonValue value = trimmed.empty() ? json::JsonValue() : json::JsonValue(trimmed);
  if (auto edited = edit_session_group_answer(connection, id, "pilot", value); !edited) {
    return std::unexpected(std::move(edited.error()));
  }
  auto stored = read_session_text(connection, "SELECT pilot FROM sessions WHERE id = ?1", id);
  return json::JsonValue(json::JsonObject({{"id", id}, {"pilot", text_or_null(stored.value_or(std::nullopt))}}));
}

SeamAnswer seam_patch_session(db::Connection& connection, std::string_view id, Body body) {
  auto patch = read_session_patch_body(body);
  if (!patch) {
    // Separates two kinds of unreadable body. An empty body, or valid JSON that does not fit the
    // patch, gets 501; text that is not JSON at all, such as a cut-off {"weather":, gets 400.
    const bool json_text = !body.empty() && json::parse_json_value_bytes(body).has_value();
    if (body.empty() || json_text) return answer_error(501, kEditingNotAvailable);
    return answer_error(400, "The adjustment could not be read.");
  }
  // Refuses a bad weather value before a transaction is opened. A null weather has no value to
  // check and passes through as a request to clear it. The weather step repeats the check because
  // it can also be called on its own.
  if (patch->weather.has_value()) {
    if (auto checked = check_weather_value(patch->weather.value); !checked) return checked.error();
  }
  // The shift is checked once, before anything is written.
  std::optional<GpsShiftRequest> shift;
  // One offset is enough to ask for a shift. Both go to the check, which decides whether the pair
  // is acceptable, and a refusal ends the request with nothing written.
  if (!patch->gps_offset_lat.is_absent() || !patch->gps_offset_lon.is_absent()) {
    auto checked = check_gps_shift_body(offset_of(patch->gps_offset_lat), offset_of(patch->gps_offset_lon));
    if (!checked) return checked.error();
    shift = *checked;
  }
  // Null members are not absent, so {"weather": null} goes on to the edits while {} only reads the
  // stored shift. This test also guarantees run_session_patch at least one step.
  if (patch->kart_profile_id.is_absent() && patch->weather.is_absent() && !patch->racer.has_value() && !shift) {
    return answer_stored_gps_shift(connection, id);
  }
  // The steps succeed or fail together: if the kart profile is stored and the weather step then
  // fails, the kart edit is undone too.
  return answer_in_one_transaction(connection, [&] {
    auto answer = run_session_patch(connection, id, *patch, shift);
    if (!answer) return std::move(answer.error());
    return answer_json(200, *answer);
  });
}

}  // namespace corvale_desktop::seam
