/*
 * Answers the requests on tyre makes, setup field definitions and the setup of one session.
 * Library calls return a value or an error, and an error met before a setup write commits ends the
 * request with its answer. Account data starts from the current people scope; without one the make
 * and field lists still answer 200, while choosing a make is refused. A setup write goes from the
 * checked body through fields_to_write and edit_setup_groups in one transaction, then answers what
 * is stored. The age rules of a session's driver decide both whether a weight may be written and
 * whether a stored one is shown.
 */
#include "seam/setup_routes.hpp"

#include <algorithm>
#include <set>

#include "base/log.hpp"
#include "base/runtime/clock.hpp"
#include "base/time_text.hpp"
#include "base/uuid.hpp"
#include "library/driver_age.hpp"
#include "library/journal/evidence.hpp"
#include "library/people.hpp"
#include "library/people_aliases.hpp"
#include "library/setup.hpp"
#include "library/setup_storage.hpp"
#include "library/tire_makes.hpp"
#include "library/values.hpp"
#include "preferences/driver_privacy.hpp"

namespace corvale_desktop::seam {

namespace db = corvale_core::db;
namespace library = corvale_core::library;
namespace log = corvale_core::log;
using corvale_core::Scope;
using library::SetupField;

namespace {

constexpr std::string_view kSetupRoutesLogTarget = "corvale_desktop::seam::setup";

// The fields a write keeps from the stored setup when the body does not carry them.
constexpr std::string_view kCarriedFields[] = {"tire_type", "tire_sticker_color", "driver_weight_kg"};

// Puts the error text in the log and gives the page only the general 500 sentence. It serves the
// reads that happen before anything is written; after a committed setup write the same failure is
// logged without ending the request.
SeamAnswer answer_driver_read_failure(const db::LibraryError& error) {
  log::warn(kSetupRoutesLogTarget, "the seam could not read the driver of a session",
            {{"error", error.to_string()}});
  return answer_error(500, kOperationFailed);
}

// ---- Tyre makes ----------------------------------------------------------------------------------

// The names of the listed makes, one per folded key, in the order of their sort key.
std::vector<std::string> listed_tire_make_names(const std::vector<library::TireMakeRow>& rows) {
  // The place is the row's index. It breaks ties between equal sort keys, because
  // std::ranges::sort is not stable and could otherwise swap them.
  struct Listed {
    std::pair<std::string, std::string> key;
    std::size_t place;
    std::string name;
  };
  std::vector<Listed> listed;
  std::set<std::string, std::less<>> folded;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The order of the two tests matters: an unlisted row is skipped before its key is inserted,
    // so it cannot block a listed row with the same key further on. Of several listed rows with
    // one key the first wins, with its own spelling. With rows X (unlisted), x (listed) and X
    // (listed) that all fold alike, the result is the single name x.
    if (!rows[i].listed || !folded.insert(library::fold_name_key(rows[i].name)).second) continue;
    listed.push_back({library::tire_make_sort_key(rows[i].name), i, rows[i].name});
  }
  std::ranges::sort(listed, [](const Listed& a, const Listed& b) { return std::tie(a.key, a.place) < std::tie(b.key, b.place); });
  std::vector<std::string> names;
  for (auto& item : listed) names.push_back(std::move(item.name));
  return names;
}

std::expected<std::vector<std::string>, db::LibraryError> list_tire_make_names(db::Connection& connection,
                                                                                const Scope& scope) {
  auto rows = library::read_tire_makes(connection, scope);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // The built-in makes stand in only while the account has no rows at all. An account whose rows
  // are all unlisted gets an empty list, not the built-in one.
  if (rows->empty()) {
    const auto builtin = library::builtin_tire_makes();
    return std::vector<std::string>(builtin.begin(), builtin.end());
  }
  return listed_tire_make_names(*rows);
}

SeamAnswer answer_makes(const std::vector<std::string>& names) {
  json::JsonArray makes(names.begin(), names.end());
  return answer_json(200, json::JsonObject({{"makes", std::move(makes)}}));
}

// ---- Setups --------------------------------------------------------------------------------------

// The setup as the page sees it: its driver weight null unless it may show.
json::JsonValue setup_answer(const library::SessionSetup& setup, bool weight_shown) {
  json::JsonObject object = library::setup_record_to_json(setup);
  // The member is overwritten rather than removed, so the key stays in the object whether or not
  // the weight may show.
  if (!weight_shown) object.insert_or_assign("driver_weight_kg", nullptr);
  return object;
}

// Whether another session's setup may show its driver weight: by that session's own driver.
std::expected<bool, db::LibraryError> setup_weight_shown(db::Connection& connection, std::string_view session_id,
                                                         const std::optional<library::SessionSetup>& setup,
                                                         bool session_shown, bool hidden, Date today) {
  // The other session's driver can only take the permission away, never give it. When this
  // session's own flag is false the answer is false without a further read, and this session's own
  // setup follows that flag alone.
  if (!setup || setup->session_id == session_id || !session_shown) return session_shown;
  auto flags = session_driver_age_gate(connection, setup->session_id, hidden, today);
  if (!flags) return std::unexpected(std::move(flags.error()));
  return flags->first;
}

// Gives none when there is no setup, no such member, or a member that is not a number, such as
// null. The write route treats all of these as having no stored weight that could be sent back.
std::optional<double> stored_driver_weight(const std::optional<library::SessionSetup>& setup) {
  if (!setup) return std::nullopt;
  const json::JsonValue* weight = setup->values.find("driver_weight_kg");
  return weight && weight->is_number() ? weight->as_f64() : std::nullopt;
}

// A setup for a session without one: a new id, every field null, stamped with the database clock.
std::expected<json::JsonValue, db::LibraryError> build_setup_write_answer(db::Connection& connection,
                                                                          std::string_view session_id) {
  // The text has milliseconds and a closing Z, and one reading of the clock serves both stamps, so
  // created_at and updated_at are equal.
  auto now = connection.query_row("SELECT strftime('%Y-%m-%dT%H:%M:%fZ','now')", {},
                                  [](const db::Row& row) { return row.text(0); });
  if (!now) return std::unexpected(db::LibraryError(std::move(now.error())));
  library::SessionSetup empty;
  // Nothing here is stored, so this id belongs to this answer alone and a later call makes
  // another.
  empty.id = corvale_core::to_string(corvale_core::new_uuid_v4());
  empty.session_id = std::string(session_id);
  empty.created_at = *now;
  empty.updated_at = *now;
  for (SetupField field : library::kSetupFields) empty.values.insert_or_assign(std::string(library::to_text(field)), nullptr);
  return json::JsonValue(library::setup_record_to_json(empty));
}

// The checked fields of the body, with the carried fields it lacks (and, under an age rule, the
// driver weight) taken from the stored setup.
std::expected<library::SetupValues, SeamAnswer> fields_to_write(db::Connection& connection, std::string_view id,
                                                                const json::JsonObject& body,
                                                                library::SetupValues checked, bool rule_applies) {
  std::vector<std::string_view> kept;
  for (std::string_view field : kCarriedFields) {
    // Presence is tested on the body as sent, not on the checked values: a tire_type sent as null
    // is present and is written as null, while a missing one keeps its stored value. Under an age
    // rule the weight is kept in any case, even when the body carries it.
    if (!body.contains(field) || (rule_applies && field == "driver_weight_kg")) kept.push_back(field);
  }
  if (kept.empty()) return checked;
  auto stored = library::read_session_setup_row(connection, id);
  if (!stored) return std::unexpected(answer_library_failure(stored.error()));
  // Without a stored setup the map is empty, and each kept field is then written as null.
  const library::SetupValues values = *stored ? library::read_setup_value_map(**stored) : library::SetupValues();
  for (std::string_view field : kept) {
    const json::JsonValue* value = values.find(field);
    checked.insert_or_assign(std::string(field), value ? *value : json::JsonValue());
  }
  return checked;
}

// The journal edits of every setup group whose value changes.
std::expected<void, SeamAnswer> edit_setup_groups(db::Connection& connection, std::string_view id,
                                                  const library::SetupValues& fields) {
  for (library::SetupGroup group : library::kAllSetupGroups) {
    // Group values are built from the full field map, so fields_to_write must have filled in the
    // carried fields first; otherwise a field the body left out would not have its stored value
    // here.
    const json::JsonValue next = library::setup_group_value_from_map(group, fields);
    auto current = library::read_setup_group_value(connection, id, group);
    if (!current) return std::unexpected(answer_library_failure(current.error()));
    if (!*current) return std::unexpected(answer_error(404, kSessionNotFound));
    // An unchanged group gets no journal edit. Sending back a setup exactly as it is stored
    // therefore edits nothing.
    if (library::setup_values_equal(library::to_text(group), **current, next)) continue;
    if (auto edited = edit_session_group_answer(connection, id, library::to_text(group), next); !edited) {
      return std::unexpected(std::move(edited.error()));
    }
  }
  return {};
}

}  // namespace

SeamAnswer answer_tire_makes(db::Connection& connection) {
  auto scope = library::current_people_scope(connection);
  if (!scope) return answer_library_failure(scope.error());
  // Without an account there is no scope to read rows for, so the built-in makes are answered
  // directly.
  if (!*scope) {
    const auto builtin = library::builtin_tire_makes();
    return answer_makes(std::vector<std::string>(builtin.begin(), builtin.end()));
  }
  auto names = list_tire_make_names(connection, **scope);
  if (!names) return answer_library_failure(names.error());
  return answer_makes(*names);
}

SeamAnswer add_tire_make(db::Connection& connection, Body body) {
  auto object = parse_seam_json_body(body, "make");
  if (!object) return object.error();
  const json::JsonValue* name = object->find("name");
  const json::JsonValue* listed = object->find("listed");
  // Both members are required and typed: a missing listed is unreadable and does not count as
  // false.
  if (!name || !name->is_string() || !listed || !listed->is_bool()) return unreadable("make");
  // The name is checked before the account is looked up, so a bad name is reported even when
  // nobody is signed in. From here on the checked name is used, not the one sent.
  auto checked = library::validate_tire_make_name(*name->as_string());
  if (!checked) return answer_error(400, checked.error());
  auto scope = library::current_people_scope(connection);
  if (!scope) return answer_library_failure(scope.error());
  if (!*scope) return answer_error(400, kSignInFirst);
  // The choice is stamped on the cloud's clock as this computer estimates it.
  auto now = library::journal::evidence_now(connection, *corvale_core::runtime::system_clock());
  if (!now) return answer_library_failure(now.error());
  // The estimate goes from milliseconds to an RFC 3339 text, and either conversion can fail. Both
  // are done before the choice is stored, so a time that cannot be written as text changes
  // nothing.
  auto at = corvale_core::from_unix_ms(library::journal::time_evidence_edit_ms(*now));
  if (!at) return answer_error(500, kOperationFailed);
  auto chosen_at = corvale_core::format_rfc3339(*at);
  if (!chosen_at) return answer_error(500, kOperationFailed);
  auto chosen = library::tire_makes_choose(connection, "tire_makes_choose", **scope, *chosen_at, *checked,
                                           *listed->as_bool(), library::journal::stamp_after_previous);
  if (!chosen) return answer_library_failure(chosen.error());
  // The list is read again after the choice, so the page gets the resulting makes with the same
  // folding and order as answer_tire_makes gives.
  auto names = list_tire_make_names(connection, **scope);
  if (!names) return answer_library_failure(names.error());
  return answer_makes(*names);
}

SeamAnswer answer_setup_fields(db::Connection& connection) {
  auto scope = library::current_people_scope(connection);
  if (!scope) return answer_library_failure(scope.error());
  // No account is an empty list with status 200, not an error.
  if (!*scope) return answer_json_list(200, {});
  auto definitions = library::list_setup_field_definitions(connection, **scope);
  if (!definitions) return answer_library_failure(definitions.error());
  std::vector<json::JsonValue> out;
  for (const auto& definition : *definitions) out.push_back(library::setup_field_definition_json(definition));
  return answer_json_list(200, out);
}

SeamAnswer answer_session_setup(db::Connection& connection, std::string_view id, Date today) {
  if (auto live = check_session_live(connection, id); !live) return live.error();
  auto hidden = seam_driver_details_switch(connection, today);
  if (!hidden) return hidden.error();
  // The two flags are separate: the first says whether the weight may show, the second whether one
  // is accepted. Both go to the page as they are, next to the setups.
  auto flags = session_driver_age_gate(connection, id, *hidden, today);
  if (!flags) return answer_driver_read_failure(flags.error());
  const auto [shown, accepted] = *flags;
  // The carried-over view and the built view below come from two reads. The transaction makes them
  // see the same state, so a write in between cannot make setup and previous_setup disagree.
  auto transaction = db::Transaction::begin(connection, db::TransactionMode::deferred);  // one view, no write
  if (!transaction) return answer_library_failure(db::LibraryError(std::move(transaction.error())));
  auto view = library::answer_session_setup_view(connection, id);
  if (!view) return answer_library_failure(view.error());
  // When the view was carried over, its setup already comes from earlier and serves as
  // previous_setup too. Otherwise the session's view stands on its own and the previous setup has
  // to be built separately.
  std::optional<library::SessionSetup> previous = view->setup;
  if (!view->carried_over) {
    auto built = library::build_session_setup_view(connection, id);
    if (!built) return answer_library_failure(built.error());
    previous = std::move(*built);
  }
  (void)transaction->rollback();  // read only
  // Each of the two setups is judged by the session it belongs to. If this session may show
  // weights but the previous setup's driver may not, the first keeps its weight and the second
  // gets null.
  auto setup_shown = setup_weight_shown(connection, id, view->setup, shown, *hidden, today);
  if (!setup_shown) return answer_driver_read_failure(setup_shown.error());
  auto previous_shown = setup_weight_shown(connection, id, previous, shown, *hidden, today);
  if (!previous_shown) return answer_driver_read_failure(previous_shown.error());
  return answer_json(200, json::JsonObject({
                              {"setup", view->setup ? setup_answer(*view->setup, *setup_shown) : json::JsonValue()},
                              {"carried_forward", view->carried_over},
                              {"previous_setup", previous ? setup_answer(*previous, *previous_shown) : json::JsonValue()},
                              {"driver_weight_shown", shown},
                              {"driver_weight_accepted", accepted},
                          }));
}

SeamAnswer write_session_setup(db::Connection& connection, std::string_view id, Body body, Date today) {
  auto object = parse_seam_json_body(body, "setup");
  if (!object) return object.error();
  // The values are checked before the session is looked up, so an invalid body is answered 400
  // even for a session that does not exist.
  auto checked = library::validate_setup_values(*object);
  if (!checked) return answer_error(400, checked.error());
  if (auto live = check_session_live(connection, id); !live) return live.error();
  auto hidden = seam_driver_details_switch(connection, today);
  if (!hidden) return hidden.error();
  auto rule = session_driver_weight_gate(connection, id, *hidden, today);
  if (!rule) return answer_driver_read_failure(rule.error());
  const json::JsonValue* weight = checked->find("driver_weight_kg");
  // A null weight passes this check under a rule, but it does not clear anything: fields_to_write
  // puts the stored weight back in its place.
  if (*rule && weight && !weight->is_null()) {
    // Under an age rule only the weight already stored may be sent back.
    auto stored = library::read_session_setup_row(connection, id);
    if (!stored) return answer_library_failure(stored.error());
    const auto kept = stored_driver_weight(*stored);
    // The comparison is exact. With 72.5 stored, sending 72.5 passes and 73 is answered 422; with
    // no stored weight every number is answered 422.
    if (!kept || !weight->is_number() || *kept != *weight->as_f64()) {
      return answer_error(422, library::age_rule_sentence(**rule));
    }
  }
  // The stored setup is read again inside the transaction by fields_to_write, so the carried
  // values are those that stand when the edits are made, not those seen by the check above.
  SeamAnswer written = answer_in_one_transaction(connection, [&] {
    auto fields = fields_to_write(connection, id, *object, *checked, rule->has_value());
    if (!fields) return std::move(fields.error());
    if (auto edited = edit_setup_groups(connection, id, *fields); !edited) return std::move(edited.error());
    return answer_no_content();
  });
  // Only a successful write goes on to the read below; a refusal or failure is the final answer.
  if (written.status >= 300) return written;
  // The write is committed: whatever follows answers the stored setup. When the driver's age
  // cannot be read, its weight is not shown.
  auto flags = session_driver_age_gate(connection, id, *hidden, today);
  if (!flags)
    log::warn(kSetupRoutesLogTarget, "the seam could not read the driver of a session",
              {{"error", flags.error().to_string()}});
  // An unreadable age counts as not shown. The setup is still answered, with a null weight,
  // because the edits are already stored.
  const bool shown = flags && flags->first;
  auto stored = library::read_session_setup_row(connection, id);
  if (!stored) return answer_library_failure(stored.error());
  // The write can succeed without leaving a setup row for the session. The page then gets an empty
  // record in the shape of a stored one, not an error.
  if (!*stored) {
    auto empty = build_setup_write_answer(connection, id);
    if (!empty) return answer_library_failure(empty.error());
    return answer_json(200, *empty);
  }
  return answer_json(200, setup_answer(**stored, shown));
}

}  // namespace corvale_desktop::seam
