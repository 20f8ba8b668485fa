#pragma once

// The edit routes of one session. A route never writes the session row itself: every change is one
// edit of one journal group of the session, which the journal checks, applies and keeps for the
// next sync pass. The routes read the body, give the refusal texts and shape the answers.
//
// Also the steps every session write route shares: reading a body, one group edit with its refusal
// as an answer, the label, weather and id rules.
//
// PATCH /sessions/{id} runs up to four edits (kart profile, weather, pilot, GPS shift) in one
// transaction: a refused later step leaves none of the earlier ones written.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/json/value.hpp"
#include "clock.hpp"
#include "library/journal/journal.hpp"
#include "seam/answer.hpp"

namespace corvale_desktop::seam {

using Body = std::span<const std::uint8_t>;

// The member's text; none when it is missing or not a text.
const std::string* member_text(const json::JsonObject& object, std::string_view key);
// The text, or null.
json::JsonValue text_or_null(std::optional<std::string> text);

// The body's JSON object, or 400 "The {what} could not be read.".
std::expected<json::JsonObject, SeamAnswer> parse_seam_json_body(Body body, std::string_view what);

// Runs the steps in one transaction, committed only when they answer a success (a status below
// 300); a refusal rolls back everything the steps wrote.
SeamAnswer answer_in_one_transaction(corvale_core::db::Connection& connection,
                                     const std::function<SeamAnswer()>& steps);

// Nothing when a live session has the id; else 404 "Session not found".
std::expected<void, SeamAnswer> check_session_live(corvale_core::db::Connection& connection, std::string_view id);

// 400 "The {what} could not be read.".
SeamAnswer unreadable(std::string_view what);

// The id in its canonical text (hyphenated, lower case) when it reads as a UUID in any accepted
// form; otherwise none.
std::optional<std::string> canonical_uuid_text(std::string_view text);
// The path's id made canonical when it reads as a UUID, else as it arrived.
std::string path_id(std::string_view text);

// The moment of an edit made now: the clock stamp, without a measurement.
corvale_core::TimeEvidence edit_evidence_now();

// The answer of a refused journal edit.
SeamAnswer answer_session_edit_error(const corvale_core::library::journal::SessionEditError& error);

// One edit of a session group through the journal, or its refusal as an answer.
std::expected<void, SeamAnswer> edit_session_group_answer(corvale_core::db::Connection& connection,
                                                          std::string_view session_id, std::string_view group,
                                                          const json::JsonValue& value);

// Exactly "dry" or "wet"; else 400 "Invalid weather: {text}".
std::expected<void, SeamAnswer> check_weather_value(std::string_view text);

// The member "label" after the label rule: the trimmed text, null for no label, or the refusal.
std::expected<json::JsonValue, SeamAnswer> build_label_edit(const json::JsonObject& body);

// The last answer with every member of the kart answer and then of the weather answer written into
// it (each only when it and the last answer are objects).
json::JsonValue merge_json_objects(const std::optional<json::JsonValue>& kart,
                                   const std::optional<json::JsonValue>& weather, json::JsonValue last);

// The routes.
SeamAnswer seam_set_session_label(corvale_core::db::Connection& connection, std::string_view id, Body body);
SeamAnswer seam_set_session_class(corvale_core::db::Connection& connection, std::string_view id, Body body);
SeamAnswer seam_set_session_type(corvale_core::db::Connection& connection, std::string_view id, Body body);
SeamAnswer seam_set_lap_role(corvale_core::db::Connection& connection, std::string_view id, std::string_view lap,
                             Body body);
SeamAnswer seam_set_session_archived(corvale_core::db::Connection& connection, std::string_view id, bool archived);
SeamAnswer seam_set_session_track(corvale_core::db::Connection& connection, std::string_view id, Body body);
SeamAnswer seam_patch_session(corvale_core::db::Connection& connection, std::string_view id, Body body);

// The steps of PATCH /sessions/{id}, each an answer object or a refusal.
std::expected<json::JsonValue, SeamAnswer> set_session_kart_profile(corvale_core::db::Connection& connection,
                                                                    std::string_view id,
                                                                    std::optional<std::string_view> kart_profile_id);
std::expected<json::JsonValue, SeamAnswer> seam_set_session_weather(corvale_core::db::Connection& connection,
                                                                    std::string_view id,
                                                                    std::optional<std::string_view> weather);
std::expected<json::JsonValue, SeamAnswer> seam_set_session_pilot(corvale_core::db::Connection& connection,
                                                                  std::string_view id, std::string_view racer);

// Whether a person of the kind is held in the scope (its id, or a record it is an alias of); false
// without a scope.
std::expected<bool, SeamAnswer> person_known_in_scope(corvale_core::db::Connection& connection,
                                                      const std::optional<corvale_core::Scope>& scope,
                                                      std::string_view kind, std::string_view id);

}  // namespace corvale_desktop::seam
