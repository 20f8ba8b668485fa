// The weight readings of a driver and the age answers of several drivers (declared in
// people_writes.hpp).

#include "library/driver_age.hpp"
#include "library/journal/people_edits.hpp"
#include "library/people.hpp"
#include "library/people_aliases.hpp"
#include "library/setup.hpp"
#include "seam/people_writes.hpp"

namespace corvale_desktop::seam {

namespace db = corvale_core::db;
namespace library = corvale_core::library;
namespace journal = corvale_core::library::journal;
using corvale_core::Scope;

namespace {

constexpr std::string_view kWeightNotFound = "Weight reading not found";
constexpr std::string_view kAgeGroupFirst = "Choose the age group of this driver first.";

// Keeps the canonical id together with the scope it was resolved in, so that later calls do not
// mix an id with another account.
struct SeamDriver {
  Scope scope;
  std::string id;  // canonical
};

// The account and the canonical driver of a weight route; with the row check, a driver the cloud
// no longer holds is not found either.
std::expected<SeamDriver, SeamAnswer> resolve_seam_driver(db::Connection& connection, std::string_view id,
                                                          bool check_row) {
  auto scope = library::current_people_scope(connection);
  if (!scope) return std::unexpected(answer_library_failure(scope.error()));
  if (!*scope) return std::unexpected(answer_error(404, kDriverNotFound));
  auto canonical = library::canonical_people_id(connection, **scope, "driver", id);
  if (!canonical) return std::unexpected(answer_library_failure(canonical.error()));
  if (!*canonical) return std::unexpected(answer_error(404, kDriverNotFound));
  if (check_row) {
    auto row = library::read_driver(connection, **scope, **canonical);
    if (!row) return std::unexpected(answer_library_failure(row.error()));
    // Only a row refused with exactly this text counts as gone. A missing row, or one refused for
    // another reason, passes, and the driver is still returned.
    if (*row && (*row)->refused == std::optional<std::string>(kDriverNotFound)) {
      return std::unexpected(answer_error(404, kDriverNotFound));
    }
  }
  return SeamDriver{std::move(**scope), std::move(**canonical)};
}

// Gathers what the age rules judge: date of birth, day, stored group and switch. The switch is
// read first, so a failure there ends the request before the driver's state is read.
std::expected<library::DriverAgeFacts, SeamAnswer> read_seam_driver_age_facts(db::Connection& connection,
                                                                              const SeamDriver& driver, Date today) {
  auto hidden = seam_driver_details_switch(connection, today);
  if (!hidden) return std::unexpected(std::move(hidden.error()));
  auto state = library::read_driver_age_state(connection, driver.scope, driver.id);
  if (!state) return std::unexpected(answer_library_failure(state.error()));
  // A driver without a stored age state is not an error here: the rules get neither date nor group
  // and decide on that.
  if (!*state) return library::DriverAgeFacts{std::nullopt, today, std::nullopt, *hidden};
  return library::DriverAgeFacts{(*state)->date_of_birth, today, (*state)->age_group, *hidden};
}

// Carries the driver's id beside the sentence, because one request answers for several drivers and
// the page has to know which one was refused. The id is the text the body sent, not the canonical
// one.
SeamAnswer age_answer_refusal(std::string_view sentence, const std::string& driver_id) {
  return answer_json(422, json::JsonObject({{"driver_id", driver_id}, {"error", sentence}}));
}

// One element of the age answers, checked and stored; the canonical driver id.
std::expected<std::string, SeamAnswer> save_age_answer(db::Connection& connection, const Scope& scope,
                                                       const json::JsonValue& element, Date today,
                                                       const corvale_core::TimeEvidence& now) {
  const json::JsonObject* object = element.as_object();
  const json::JsonValue* sent_id = object ? object->find("driver_id") : nullptr;
  // An element that is not an object, has no driver_id or has one that is not text makes the whole
  // body unreadable.
  if (!sent_id || !sent_id->as_string()) return std::unexpected(unreadable("answers"));
  const std::string& driver_text = *sent_id->as_string();
  auto canonical = library::canonical_people_id(connection, scope, "driver", path_id(driver_text));
  if (!canonical) return std::unexpected(answer_library_failure(canonical.error()));
  if (!*canonical) return std::unexpected(answer_error(404, kDriverNotFound));
  auto stored = library::read_driver_age_state(connection, scope, **canonical);
  if (!stored) return std::unexpected(answer_library_failure(stored.error()));
  // Unlike the weight routes, which go on without a stored state, an age answer needs one to be
  // checked against.
  if (!*stored) return std::unexpected(answer_error(404, kDriverNotFound));
  auto answer = parse_driver_age_answers(*object);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // The answer's date has three states: absent, given without a day, and given with a day. This
  // folds the first two into "no day".
  const std::optional<library::Date> day = answer->date_of_birth.value_or(std::nullopt);
  answer->date_of_birth = day;  // always counts as given
  if (!answer->age_group) {
    // With neither a group nor a day there is nothing to work a group out from. With a day alone,
    // the group is the one that day gives on today's date.
    if (!day) return std::unexpected(age_answer_refusal(kAgeGroupFirst, driver_text));
    answer->age_group = library::age_group_on_date(*day, today);
  }
  auto checked = library::check_driver_age_answer(*stored, *answer, today);
  if (!checked) return std::unexpected(age_answer_refusal(checked.error(), driver_text));
  // The check may pass without yielding a group, but this route has to end with one, so the same
  // sentence is used again.
  if (!checked->age_group) return std::unexpected(age_answer_refusal(kAgeGroupFirst, driver_text));
  // The date is edited only when the check ends with another one than is stored. The value written
  // is the body's own, or null when the body had none, so leaving the date out clears a stored
  // one.
  if (checked->date_of_birth != (*stored)->date_of_birth) {
    const json::JsonValue* birth = object->find("date_of_birth");
    auto edited = journal::edit_people_record(connection, scope, "driver", **canonical, "date_of_birth",
                                              birth ? *birth : json::JsonValue(), now);
    if (!edited) return std::unexpected(answer_people_edit_error(edited.error(), kDriverNotFound));
  }
  // Comes after the date and before the erase, all three with the same time evidence that the
  // caller took for the whole request.
  if (auto edited = library::edit_driver_age_group(connection, scope, **canonical, *checked, now); !edited) {
    return std::unexpected(answer_people_edit_error(edited.error(), kDriverNotFound));
  }
  // The two flags come from the check, which decides what the new answer no longer lets the driver
  // keep.
  if (auto erased = library::erase_driver_age_restricted_values(connection, scope, **canonical,
                                                                checked->erase_body_values,
                                                                checked->erase_photo_and_bio, now);
      !erased) {
    return std::unexpected(answer_people_edit_error(erased.error(), kDriverNotFound));
  }
  return std::move(**canonical);
}

}  // namespace

SeamAnswer seam_list_driver_weights(db::Connection& connection, std::string_view id, Date today) {
  auto driver = resolve_seam_driver(connection, id, true);
  if (!driver) return driver.error();
  auto facts = read_seam_driver_age_facts(connection, *driver, today);
  if (!facts) return facts.error();
  // Hidden weights give an empty list and not a refusal, and the readings are then not even read.
  if (!library::driver_age_flags(*facts).body_values_shown) return answer_json_list(200, {});
  auto readings = library::list_live_weight_readings(connection, driver->scope, driver->id);
  if (!readings) return answer_library_failure(readings.error());
  std::vector<json::JsonValue> out;
  for (const auto& reading : *readings) out.push_back(library::weight_reading_to_json(reading));
  return answer_json_list(200, out);
}

SeamAnswer seam_add_driver_weight(db::Connection& connection, std::string_view id, Body body, Date today) {
  auto object = parse_seam_json_body(body, "weight reading");
  if (!object) return object.error();
  auto driver = resolve_seam_driver(connection, id, true);
  if (!driver) return driver.error();
  auto facts = read_seam_driver_age_facts(connection, *driver, today);
  if (!facts) return facts.error();
  // Judged before the weight itself is looked at, so a driver who may have no weights gets the 422
  // with the rule's sentence whatever number was sent.
  if (const auto rule = library::age_rule_for_driver(*facts)) return answer_error(422, library::age_rule_sentence(*rule));
  const json::JsonValue* weight = object->find("weight_kg");
  // Only a number is checked here. A missing weight or one of another type goes on to
  // create_people_record, whose refusal is turned into an answer below.
  if (weight && weight->is_number()) {
    if (auto refusal = library::driver_weight_refusal(*weight->as_f64())) return answer_error(400, *refusal);
  }
  const json::JsonValue* day = object->find("recorded_on");
  // Built anew from three members, so anything else in the body is ignored. The driver is named by
  // the canonical id, not by the id in the path, and an absent day or weight becomes null.
  const json::JsonValue values = json::JsonObject({{"driver_id", driver->id},
                                                   {"recorded_on", day ? *day : json::JsonValue()},
                                                   {"weight_kg", weight ? *weight : json::JsonValue()}});
  auto created = journal::create_people_record(connection, "driver_weight", values, driver->scope, edit_evidence_now());
  if (!created) return answer_people_edit_error(created.error(), kDriverNotFound);
  // Read back by its new id, so the 201 answer shows the reading as stored and not as sent.
  auto reading = library::read_weight_reading(connection, driver->scope, created->first);
  if (!reading) return answer_library_failure(reading.error());
  if (!*reading) return answer_error(404, kWeightNotFound);
  return answer_json(201, library::weight_reading_to_json(**reading));
}

SeamAnswer seam_delete_driver_weight(db::Connection& connection, std::string_view id, std::string_view weight_id) {
  // Without the row check, so the readings of a driver that the cloud no longer holds can still be
  // deleted.
  auto driver = resolve_seam_driver(connection, id, false);
  if (!driver) return driver.error();
  auto canonical = library::canonical_people_id(connection, driver->scope, "driver_weight", path_id(weight_id));
  if (!canonical) return answer_library_failure(canonical.error());
  if (!*canonical) return answer_error(404, kWeightNotFound);
  auto reading = library::read_weight_reading(connection, driver->scope, **canonical);
  if (!reading) return answer_library_failure(reading.error());
  // The reading has to belong to the driver in the path. One of another driver gets the same 404
  // as an unknown reading.
  if (!*reading || (*reading)->driver_id != driver->id) return answer_error(404, kWeightNotFound);
  auto deleted = journal::delete_people_record(connection, driver->scope, "driver_weight", **canonical, edit_evidence_now());
  if (!deleted) return answer_people_edit_error(deleted.error(), kWeightNotFound);
  // Deleting the same reading twice gives 204 and then 404.
  if (deleted->kind == journal::PeopleDeleteOutcome::Kind::already_deleted) return answer_error(404, kWeightNotFound);
  return answer_no_content();
}

SeamAnswer seam_save_age_answers(db::Connection& connection, Body body, Date today) {
  auto object = parse_seam_json_body(body, "answers");
  if (!object) return object.error();
  const json::JsonValue* answers = object->find("answers");
  if (!answers || !answers->as_array()) return unreadable("answers");
  auto scope = library::current_people_scope(connection);
  if (!scope) return answer_library_failure(scope.error());
  if (!*scope) return answer_error(404, kDriverNotFound);
  // Taken once, so the edits for all the drivers of this request share one time evidence.
  const auto now = edit_evidence_now();
  // Filled inside the transaction step and read after it. A driver who is answered for twice is
  // saved twice and gets two cards in the answer.
  std::vector<std::string> drivers;
  SeamAnswer saved = answer_in_one_transaction(connection, [&] {
    for (const json::JsonValue& element : *answers->as_array()) {
      auto driver = save_age_answer(connection, **scope, element, today, now);
      // The first element that fails ends the loop, and its answer becomes the answer of the step.
      if (!driver) return std::move(driver.error());
      drivers.push_back(std::move(*driver));
    }
    return answer_no_content();
  });
  // The step reports success as 204, so a status from 300 up is a failure to hand on unchanged.
  if (saved.status >= 300) return saved;
  json::JsonArray cards;
  for (const std::string& driver : drivers) {
    // Built only after all the answers are saved, so each card is masked by the driver's new age
    // group. An empty list of answers gives an empty list of drivers.
    auto card = people_record_answer(connection, **scope, PeopleKind::driver, driver, today);
    if (!card) return card.error();
    cards.push_back(std::move(*card));
  }
  return answer_json(200, json::JsonObject({{"drivers", std::move(cards)}}));
}

}  // namespace corvale_desktop::seam
