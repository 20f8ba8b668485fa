/*
 * Carries out the writes on drivers and kart profiles: create, change, delete, making drivers from
 * pilots, and assigning a person to sessions. A body is parsed into a JSON object which the age
 * checks then trim in place, so they have to run before a record or a list of edits is built from
 * it. The writes go through the journal, and create and change then read the record back with
 * people_record_answer, so a driver comes back with the same values hidden as in the read routes.
 * Helpers return a finished SeamAnswer as their error, which a route passes on as it is.
 */
#include "seam/people_writes.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

#include "context/events.hpp"
#include "driver_short_name.hpp"
#include "library/driver_age.hpp"
#include "library/journal/backfill.hpp"
#include "library/journal/people_edits.hpp"
#include "library/journal/people_rows.hpp"
#include "library/journal/people_values.hpp"
#include "library/journal/records.hpp"
#include "library/people.hpp"
#include "library/people_aliases.hpp"
#include "library/queries.hpp"
#include "seam/writes_bulk.hpp"

namespace corvale_desktop::seam {

namespace db = corvale_core::db;
namespace library = corvale_core::library;
namespace journal = corvale_core::library::journal;
using corvale_core::Scope;

namespace {

// What differs between the two kinds of person, so that one route can serve both. The record type
// names the record to the library and the journal, the word goes to the body parser, the id key is
// the member an assignment body uses, and the last text is the 400 answer of a bulk assignment.
struct KindTexts {
  std::string_view record_type;
  std::string_view word;
  std::string_view not_found;
  std::string_view sign_in;
  std::string_view id_key;
  std::string_view unknown_person;
};

// The tables are static and hold views of literals, so the routes can keep the returned reference
// for as long as they like.
const KindTexts& texts(PeopleKind kind) {
  static const KindTexts driver{"driver", "driver", "Driver not found",
                                "Sign in once on the Cloud screen to add drivers on this computer.", "driver_id",
                                "driver not found"};
  static const KindTexts kart_profile{"kart_profile", "kart profile", "Kart profile not found",
                                      "Sign in once on the Cloud screen to add kart profiles on this computer.",
                                      "kart_profile_id", "kart_profile_id does not belong to the authenticated user"};
  return kind == PeopleKind::driver ? driver : kart_profile;
}

// The members of a new kart profile that a body may carry.
constexpr std::string_view kKartProfileMembers[] = {
    "name",        "chassis",      "engine",        "class",         "engine_class",  "tires",         "notes",
    "engine_make", "engine_model", "engine_serial", "chassis_make",  "chassis_model", "chassis_year", "chassis_serial"};
// The members of a new driver copied from the body besides its name.
constexpr std::string_view kDriverMembers[] = {"nationalities", "license_type", "date_of_birth", "height_cm",
                                               "photo_url",     "bio",          "age_group"};
// A driver's guarded details, in the order they are checked.
std::span<const std::string_view> guarded_driver_members() { return library::guarded_detail_fields("driver"); }

// An empty scope means that there is no current account. It is left to the caller, because
// changing or deleting then answers 404 while creating answers 400 with the request to sign in.
std::expected<std::optional<Scope>, SeamAnswer> people_scope(db::Connection& connection) {
  auto scope = library::current_people_scope(connection);
  if (!scope) return std::unexpected(answer_library_failure(scope.error()));
  return std::move(*scope);
}

}  // namespace

// The journal reports a missing record in the same way for every record type, so the caller
// supplies the sentence. All other errors are answered as for session edits.
SeamAnswer answer_people_edit_error(const journal::SessionEditError& error, std::string_view not_found) {
  if (error.is_not_found()) return answer_error(404, not_found);
  return answer_session_edit_error(error);
}

std::expected<json::JsonValue, SeamAnswer> people_record_answer(db::Connection& connection, const Scope& scope,
                                                                PeopleKind kind, std::string_view id, Date today) {
  const KindTexts& t = texts(kind);
  // Resolved here as well, so a caller may pass an alias or a canonical id.
  auto canonical = library::canonical_people_id(connection, scope, t.record_type, id);
  if (!canonical) return std::unexpected(answer_library_failure(canonical.error()));
  if (!*canonical) return std::unexpected(answer_error(404, t.not_found));
  if (kind == PeopleKind::kart_profile) {
    auto profile = library::read_kart_profile(connection, scope, **canonical);
    if (!profile) return std::unexpected(answer_library_failure(profile.error()));
    if (!*profile) return std::unexpected(answer_error(404, t.not_found));
    return library::kart_profile_to_json(**profile);
  }
  auto driver = library::read_driver(connection, scope, **canonical);
  if (!driver) return std::unexpected(answer_library_failure(driver.error()));
  if (!*driver) return std::unexpected(answer_error(404, t.not_found));
  // The driver goes through the card and not straight to JSON, so a value that was just written
  // but may not be shown comes back as null.
  auto cards = driver_card_to_json(connection, {**driver}, today);
  if (!cards) return std::unexpected(std::move(cards.error()));
  return cards->empty() ? json::JsonValue() : std::move(cards->front());
}

std::expected<library::AgeAnswer, SeamAnswer> parse_driver_age_answers(const json::JsonObject& body) {
  // An absent or null age group is simply not given. For the date of birth the two differ: absent
  // leaves the outer optional empty, null fills it with "no day", and a date fills it with that
  // day, so that a check can tell clearing a date from not mentioning it.
  library::AgeAnswer answer;
  if (const json::JsonValue* group = body.find("age_group"); group && !group->is_null()) {
    const auto parsed = group->as_string() ? library::parse_age_group(*group->as_string()) : std::nullopt;
    // Text that names no group and values that are not text are both refused with 422, while a bad
    // date of birth below is refused with 400.
    if (!parsed) return std::unexpected(answer_error(422, "This value is not valid for the group age_group."));
    answer.age_group = parsed;
  }
  if (const json::JsonValue* birth = body.find("date_of_birth")) {
    // Validated by the journal's own rule for the group, and the day is then parsed from the
    // validated value and not from the raw one.
    auto checked = journal::validate_people_group_value("driver", "date_of_birth", *birth);
    if (!checked) return std::unexpected(answer_error(400, checked.error()));
    // Given, with or without a day.
    answer.date_of_birth = std::optional<library::Date>(
        checked->as_string() ? library::parse_iso_date(*checked->as_string()) : std::nullopt);
  }
  const json::JsonValue* guardian = body.find("guardian_confirmed");
  // Only a true boolean confirms; absent, null and false all leave it unconfirmed.
  answer.guardian_confirmed = guardian && guardian->as_bool() == std::optional<bool>(true);
  return answer;
}

namespace {

// The age checks of a new driver: the guarded details the rules forbid are refused (or dropped when
// blank), and the body's age group becomes the checked age-group value.
std::expected<library::AgeAnswer, SeamAnswer> check_driver_create_age_answers(db::Connection& connection,
                                                                              json::JsonObject& body, Date today) {
  auto answers = parse_driver_age_answers(body);
  if (!answers) return std::unexpected(std::move(answers.error()));
  // A new driver has no stored state, hence the empty first argument.
  auto checked = library::check_driver_age_answer(std::nullopt, *answers, today);
  if (!checked) return std::unexpected(answer_error(422, checked.error()));
  auto hidden = seam_driver_details_switch(connection, today);
  if (!hidden) return std::unexpected(std::move(hidden.error()));
  // Uses the checked date and group, not the raw ones of the body, so the details below are judged
  // by what will be stored.
  const library::DriverAgeFacts facts{checked->date_of_birth, today, checked->age_group, *hidden};
  for (std::string_view member : guarded_driver_members()) {
    const auto rule = library::age_rule_for_field("driver", member, facts);
    if (!rule) continue;
    const json::JsonValue* value = body.find(member);
    // A value that is blank, or that the journal holds equal to null, says nothing and may be
    // dropped. Any other value under a forbidding rule refuses the whole request, so that it is
    // not lost without a word.
    if (value && !library::json_value_is_blank(*value) &&
        !journal::people_values_equal("driver", member, *value, json::JsonValue())) {
      return std::unexpected(answer_error(422, library::age_rule_sentence(*rule)));
    }
    body.erase(member);
  }
  body.erase("guardian_confirmed");
  // new_record copies age_group from the body, so the checked value has to stand there before the
  // record is built.
  body.insert_or_assign("age_group", checked->value);
  // Returns the answers as given and not the result of the check: if an archived driver is revived
  // instead, they are checked once more against that driver's stored state.
  return *answers;
}

json::JsonValue member_or_null(const json::JsonObject& body, std::string_view key) {
  const json::JsonValue* value = body.find(key);
  return value ? *value : json::JsonValue();
}

// Copies only the listed members, so unknown ones and request options such as on_same_name do not
// reach the record. A driver's flat name members are gathered into one object: first_name "Ann"
// and bio "x" become a name of "Ann", null, null beside the bio.
json::JsonObject new_record(const json::JsonObject& body, PeopleKind kind) {
  json::JsonObject record;
  if (kind == PeopleKind::kart_profile) {
    for (std::string_view key : kKartProfileMembers) {
      if (const json::JsonValue* value = body.find(key)) record.insert_or_assign(std::string(key), *value);
    }
    return record;
  }
  record.insert_or_assign("name", json::JsonObject({{"first_name", member_or_null(body, "first_name")},
                                                    {"middle_names", member_or_null(body, "middle_names")},
                                                    {"last_name", member_or_null(body, "last_name")}}));
  for (std::string_view key : kDriverMembers) {
    if (const json::JsonValue* value = body.find(key)) record.insert_or_assign(std::string(key), *value);
  }
  return record;
}

// The revived driver's stored age answers, when it had them, checked against the body's and kept.
std::expected<void, SeamAnswer> apply_age_answers_to_revived_driver(db::Connection& connection, const Scope& scope,
                                                                    std::string_view driver_id,
                                                                    const std::optional<library::DriverAgeState>& stored,
                                                                    library::AgeAnswer answers, Date today) {
  if (!stored) return {};
  // With no group on either side there is nothing to check or write.
  if (!answers.age_group && !stored->age_group) return {};
  // Checked against the stored state this time; the check made for a new driver knew of none.
  auto checked = library::check_driver_age_answer(stored, answers, today);
  if (!checked) return std::unexpected(answer_error(422, checked.error()));
  const auto now = edit_evidence_now();
  if (auto edited = library::edit_driver_age_group(connection, scope, driver_id, *checked, now); !edited) {
    return std::unexpected(answer_people_edit_error(edited.error(), "Driver not found"));
  }
  // Runs after the group is written and inside the caller's transaction, so a failure here also
  // keeps the revive from being committed.
  if (auto erased = library::erase_driver_age_restricted_values(connection, scope, driver_id, checked->erase_body_values,
                                                                checked->erase_photo_and_bio, now);
      !erased) {
    return std::unexpected(answer_people_edit_error(erased.error(), "Driver not found"));
  }
  return {};
}

// The drivers of the scope that the cloud did not refuse, by id.
std::expected<std::vector<journal::DriverNameRow>, db::LibraryError> read_scope_driver_names(db::Connection& connection,
                                                                                             const Scope& scope) {
  // Archived drivers are included and marked, because their names still count as taken when a new
  // number is chosen. The order by id makes the choice among several namesakes the same each time.
  return library::query_all(
      connection,
      "SELECT id, name, archived FROM drivers WHERE base_url = ?1 AND account_user_id = ?2 AND refused IS NULL "
      "ORDER BY id",
      {scope.base_url, scope.account_user_id}, [](const db::Row& row) -> std::expected<journal::DriverNameRow, db::Error> {
        // The types stand in the order of the SELECT's columns; a change to one needs the same
        // change to the other.
        auto columns = row.columns<std::string, std::string, bool>();
        if (!columns) return std::unexpected(std::move(columns.error()));
        auto& [id, name, archived] = *columns;
        return journal::DriverNameRow{std::move(id), std::move(name), archived};
      });
}

// A missing name object, a missing part and a part that is not text all give none.
std::optional<std::string_view> name_part(const json::JsonObject* name, std::string_view key) {
  const json::JsonValue* part = name ? name->find(key) : nullptr;
  return part && part->as_string() ? std::optional<std::string_view>(*part->as_string()) : std::nullopt;
}

// Counts characters of UTF-8 text and not bytes, by skipping the continuation bytes, whose top two
// bits are 10. "Zoë" has four bytes, of which the last is skipped, so the count is 3.
std::size_t character_count(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return (c & 0xC0) != 0x80; }));
}

// The 409 answer that names the live driver of the new record's name and proposes the name with
// the next free "(2nd)"-style identifier (null when that name would be longer than 255
// characters); none when no live driver has the name.
std::expected<std::optional<SeamAnswer>, SeamAnswer> driver_same_name_answer(db::Connection& connection,
                                                                             const Scope& scope,
                                                                             const json::JsonObject& record) {
  namespace names = corvale_core::driver_short_name;
  const json::JsonValue* name_value = record.find("name");
  const json::JsonObject* name = name_value ? name_value->as_object() : nullptr;
  const auto first = name_part(name, "first_name");
  const auto middle = name_part(name, "middle_names");
  const auto last = name_part(name, "last_name");
  // Names are compared by a key made from the three parts after their white space is collapsed,
  // not by the raw text.
  const std::string key = names::name_key(names::collapse_name_whitespace(first.value_or(""), middle, last));
  auto rows = read_scope_driver_names(connection, scope);
  if (!rows) return std::unexpected(answer_library_failure(rows.error()));
  // The matches refer to elements of rows, so rows has to stay alive and unchanged while they are
  // used, also for the answer at the end.
  const auto matches = journal::rows_with_name_key(*rows, key);
  // The projection unwraps the reference so that the test sees the row. Archived namesakes are
  // passed over, since only a live one is reported.
  const auto namesake = std::ranges::find_if(matches, [](const journal::DriverNameRow& row) { return !row.archived; },
                                             [](const auto& ref) -> const journal::DriverNameRow& { return ref.get(); });
  if (namesake == matches.end()) return std::nullopt;
  const journal::DriverNameRow& found = namesake->get();
  // All names of the scope, archived ones too, so the proposed number is not one that an archived
  // driver already carries.
  std::vector<std::string> in_use;
  for (const journal::DriverNameRow& row : *rows) in_use.push_back(row.name);
  const names::NameParts numbered = names::next_free_numbered_name(first.value_or(""), middle, last, in_use);
  json::JsonValue with_identifier;
  // Measured on the whole joined name: 255 characters still give a proposal, 256 leave it null.
  if (character_count(names::join_name_parts(numbered.first, numbered.middle, numbered.last)) <= 255) {
    with_identifier = json::JsonObject({{"first_name", numbered.first},
                                        {"middle_names", text_or_null(numbered.middle)},
                                        {"last_name", text_or_null(numbered.last)}});
  }
  return answer_json(409, json::JsonObject({{"error", "A driver named " + found.name + " exists."},
                                            {"same_name", json::JsonObject({{"driver_id", found.id},
                                                                            {"name", found.name},
                                                                            {"merged_into_name", nullptr}})},
                                            {"with_identifier", std::move(with_identifier)}}));
}

// The revive of an archived driver of the same name, in a transaction kept only when a driver was
// revived and its age answers written. None when there was nothing to revive. A live driver of the
// same name is refused; when the body asks, with the answer that names that driver.
std::expected<std::optional<std::string>, SeamAnswer> revive_namesake(db::Connection& connection, const Scope& scope,
                                                                      const json::JsonObject& record,
                                                                      const library::AgeAnswer& answers, bool ask,
                                                                      Date today) {
  auto transaction = db::Transaction::begin(connection);
  if (!transaction) return std::unexpected(answer_library_failure(db::LibraryError(std::move(transaction.error()))));
  // Three outcomes: an error, no archived namesake, or the id of the revived driver.
  auto revived = journal::revive_driver(connection, record, scope, edit_evidence_now());
  // Only a refusal is looked into, and only when the body asked. If no live namesake turns up, the
  // code falls through and the journal's own error is answered below.
  if (!revived && ask && revived.error().is_refused()) {
    auto same_name = driver_same_name_answer(connection, scope, record);
    if (!same_name) return std::unexpected(std::move(same_name.error()));
    if (*same_name) return std::unexpected(std::move(**same_name));
  }
  if (!revived) return std::unexpected(answer_people_edit_error(revived.error(), "Driver not found"));
  // Leaves without a commit; seam_create_person then creates a new driver.
  if (!*revived) return std::nullopt;
  // Read after the revive and inside the same transaction, so this is the state the revived driver
  // came back with.
  auto stored = library::read_driver_age_state(connection, scope, **revived);
  if (!stored) return std::unexpected(answer_library_failure(stored.error()));
  if (auto applied = apply_age_answers_to_revived_driver(connection, scope, **revived, *stored, answers, today);
      !applied) {
    return std::unexpected(std::move(applied.error()));
  }
  // The commit comes last, so a failed age check or erase above leaves the driver archived.
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(answer_library_failure(db::LibraryError(std::move(committed.error()))));
  }
  return std::move(*revived);
}

// A driver of the body's id: none for absent or null, the canonical text of a UUID, else refused.
std::expected<std::optional<std::string>, SeamAnswer> read_person_id(const json::JsonObject& body, const KindTexts& t) {
  const json::JsonValue* member = body.find(t.id_key);
  // None is a valid request here: the callers then write null and so take the person off the
  // sessions.
  if (!member || member->is_null()) return std::nullopt;
  // Brings the id into one text form for the lookups and the write. A value that is not text, such
  // as a number, is refused like a malformed id.
  auto id = member->as_string() ? canonical_uuid_text(*member->as_string()) : std::nullopt;
  if (!id) return std::unexpected(unreadable(t.word));
  return id;
}

// A driver under 18 assigned to sessions: the driver weights those sessions hold are erased.
std::expected<void, SeamAnswer> check_driver_for_session(db::Connection& connection, const std::optional<Scope>& scope,
                                                         std::string_view driver_id,
                                                         std::span<const std::string> session_ids, Date today) {
  // No scope, an unknown driver and a driver without an age state all count as success with
  // nothing erased; whether the driver may be assigned is checked by the callers.
  if (!scope) return {};
  auto canonical = library::canonical_people_id(connection, *scope, "driver", driver_id);
  if (!canonical) return std::unexpected(answer_library_failure(canonical.error()));
  if (!*canonical) return {};
  auto state = library::read_driver_age_state(connection, *scope, **canonical);
  if (!state) return std::unexpected(answer_library_failure(state.error()));
  if (!*state) return {};
  // Judged by the effective group on today's date, so the stored group alone does not decide.
  const auto group = library::effective_age_group((*state)->age_group, (*state)->date_of_birth, today);
  // An empty group differs from both values too, so a driver of unknown age returns here and the
  // weights stay.
  if (group != library::AgeGroup::under_14 && group != library::AgeGroup::from_14_to_17) return {};
  auto erased = library::run_driver_age_session_weights(connection, session_ids, edit_evidence_now());
  if (!erased) {
    // A library failure gets the general edit answer; any other error is answered with 400 and its
    // own text.
    if (erased.error().is_library()) return std::unexpected(answer_session_edit_error(erased.error()));
    return std::unexpected(answer_error(400, journal::to_string(erased.error())));
  }
  return {};
}

// The journal groups a PATCH body may change, in the order the edits are made.
std::span<const std::string_view> editable_groups(PeopleKind kind) {
  // Static, so the returned span stays valid. The age group is not listed, because
  // seam_update_person writes it by a call of its own. The date of birth is listed, and is taken
  // out of the edits there when age answers are present.
  static constexpr std::string_view driver[] = {"name",      "short_name", "nationalities", "license_type",
                                                "date_of_birth", "height_cm", "photo_url",   "bio"};
  static constexpr std::string_view kart_profile[] = {
      "name",        "chassis",      "engine",        "class",        "engine_class",  "tires",        "notes",
      "engine_make", "engine_model", "engine_serial", "chassis_make", "chassis_model", "chassis_year", "chassis_serial"};
  if (kind == PeopleKind::driver) return driver;
  return kart_profile;
}

// The group is a view into the static lists of editable_groups, so an edit can outlive the body it
// was collected from.
struct GroupEdit {
  std::string_view group;
  json::JsonValue value;
};

std::expected<json::JsonValue, SeamAnswer> current_group_value(db::Connection& connection, const Scope& scope,
                                                               std::string_view record_type, std::string_view id,
                                                               std::string_view group) {
  auto current = journal::read_people_group_value_resolved(connection, scope, record_type, id, group);
  if (!current) return std::unexpected(answer_library_failure(current.error()));
  // A group without a value reads as null, so callers can compare it with a sent null directly.
  return current->value_or(json::JsonValue());
}

// The age checks of a driver edit: the age answers it carries (checked against the stored ones),
// and the guarded members the rules forbid refused, or dropped when blank or unchanged.
std::expected<std::optional<library::AgeAnswerCheck>, SeamAnswer> check_driver_update_age_answers(
    db::Connection& connection, json::JsonObject& body, const Scope& scope, std::string_view id, Date today) {
  auto stored = library::read_driver_age_state(connection, scope, id);
  if (!stored) return std::unexpected(answer_library_failure(stored.error()));
  if (!*stored) return std::unexpected(answer_error(404, "Driver not found"));
  auto hidden = seam_driver_details_switch(connection, today);
  if (!hidden) return std::unexpected(std::move(hidden.error()));
  std::optional<library::AgeAnswerCheck> checked;
  // Either member brings in the age check. A guardian confirmation sent alone changes nothing and
  // is dropped below.
  if (body.contains("age_group") || body.contains("date_of_birth")) {
    auto answers = parse_driver_age_answers(body);
    if (!answers) return std::unexpected(std::move(answers.error()));
    auto check = library::check_driver_age_answer(*stored, *answers, today);
    if (!check) return std::unexpected(answer_error(422, check.error()));
    checked = std::move(*check);
  }
  // These two are not edited as groups; their meaning is already held in checked. The date of
  // birth stays in the body, so that collect_people_group_edits can turn it into an edit.
  body.erase("age_group");
  body.erase("guardian_confirmed");
  // While the switch is on, the guarded members are left in the body for
  // drop_hidden_driver_detail_edits, which judges them after the edits are collected.
  if (*hidden) return checked;
  // New answers take the place of the stored ones, so a body that sends a date of birth together
  // with a height has the height judged by the new date. The last value is false because the
  // switch was found off just above.
  const library::DriverAgeFacts facts{checked ? checked->date_of_birth : (*stored)->date_of_birth, today,
                                      checked ? checked->age_group : (*stored)->age_group, false};
  for (std::string_view member : guarded_driver_members()) {
    const json::JsonValue* value = body.find(member);
    const auto rule = library::age_rule_for_field("driver", member, facts);
    if (!value || !rule) continue;
    auto current = current_group_value(connection, scope, "driver", id, member);
    if (!current) return std::unexpected(std::move(current.error()));
    // A page may send back a value it did not touch. With 150 stored as height_cm and the member
    // forbidden, a sent 150 is dropped and the rest of the edit goes on, while 152 refuses the
    // request.
    const bool unchanged = journal::people_values_equal("driver", member, *value, *current);
    if (!library::json_value_is_blank(*value) && !unchanged) {
      return std::unexpected(answer_error(422, library::age_rule_sentence(*rule)));
    }
    // Dropped and not passed on, so a blank sent for a forbidden member does not overwrite the
    // stored value.
    body.erase(member);
  }
  return checked;
}

// One edit per group whose value the body really changes, in the order of the groups.
std::expected<std::vector<GroupEdit>, SeamAnswer> collect_people_group_edits(db::Connection& connection,
                                                                             const Scope& scope, PeopleKind kind,
                                                                             std::string_view id,
                                                                             const json::JsonObject& body) {
  const std::string_view record_type = texts(kind).record_type;
  std::vector<GroupEdit> edits;
  for (std::string_view group : editable_groups(kind)) {
    std::optional<json::JsonValue> candidate;
    if (kind == PeopleKind::driver && group == "short_name") {
      // A blank short name, or one that is not text, makes no edit, so this route cannot clear a
      // short name.
      const json::JsonValue* value = body.find(group);
      if (value && value->as_string() && !library::json_value_is_blank(*value)) candidate = *value;
    } else if (kind == PeopleKind::driver && group == "name") {
      if (!body.contains("first_name") && !body.contains("middle_names") && !body.contains("last_name")) continue;
      auto current = current_group_value(connection, scope, record_type, id, group);
      if (!current) return std::unexpected(std::move(current.error()));
      // The name is one group, so sent parts are laid over the stored ones: with "Ann" and "Lee"
      // stored, a body holding only last_name "Ray" gives "Ann" and "Ray". Without a stored object
      // the name starts empty.
      json::JsonObject name = current->as_object() ? *current->as_object() : json::JsonObject();
      for (std::string_view part : {"first_name", "middle_names", "last_name"}) {
        if (const json::JsonValue* value = body.find(part)) name.insert_or_assign(std::string(part), *value);
      }
      candidate = json::JsonValue(std::move(name));
    } else if (const json::JsonValue* value = body.find(group)) {
      // A null that was sent is a candidate and can clear the group; only an absent member leaves
      // the group alone.
      candidate = *value;
    }
    if (!candidate) continue;
    auto current = current_group_value(connection, scope, record_type, id, group);
    if (!current) return std::unexpected(std::move(current.error()));
    // Compared by the journal's own rule for the group, so a value that only looks different makes
    // no edit, and sending an unchanged record back yields no group edits.
    if (!journal::people_values_equal(record_type, group, *current, *candidate)) {
      edits.push_back({group, std::move(*candidate)});
    }
  }
  return edits;
}

// While the switch is on, a driver's guarded details are refused unless blank, and then not edited.
std::expected<void, SeamAnswer> drop_hidden_driver_detail_edits(db::Connection& connection,
                                                                std::vector<GroupEdit>& edits, Date today) {
  auto hidden = seam_driver_details_switch(connection, today);
  if (!hidden) return std::unexpected(std::move(hidden.error()));
  if (!*hidden) return {};
  const auto guarded = [](const GroupEdit& edit) {
    return std::ranges::find(guarded_driver_members(), edit.group) != guarded_driver_members().end();
  };
  // All edits are looked at before any is removed, so one filled-in guarded detail refuses the
  // whole request.
  for (const GroupEdit& edit : edits) {
    if (guarded(edit) && !library::json_value_is_blank(edit.value)) {
      return std::unexpected(answer_error(422, library::age_rule_sentence(library::AgeRule::hidden_for_now)));
    }
  }
  // Only blank guarded edits can be left here. They go, so that a blank does not clear a value
  // that is merely hidden for now; the other edits stay.
  std::erase_if(edits, guarded);
  return {};
}

}  // namespace

SeamAnswer seam_update_person(db::Connection& connection, std::string_view id, Body body, PeopleKind kind, Date today) {
  const KindTexts& t = texts(kind);
  auto object = parse_seam_json_body(body, t.word);
  if (!object) return object.error();
  auto scope = people_scope(connection);
  if (!scope) return scope.error();
  if (!*scope) return answer_error(404, t.not_found);
  auto canonical = library::canonical_people_id(connection, **scope, t.record_type, id);
  if (!canonical) return answer_library_failure(canonical.error());
  if (!*canonical) return answer_error(404, t.not_found);
  std::optional<library::AgeAnswerCheck> ages;
  if (kind == PeopleKind::driver) {
    // Trims the body in place, so it has to run before the edits are collected from it.
    auto checked = check_driver_update_age_answers(connection, *object, **scope, **canonical, today);
    if (!checked) return checked.error();
    ages = std::move(*checked);
  }
  auto edits = collect_people_group_edits(connection, **scope, kind, **canonical, *object);
  if (!edits) return edits.error();
  if (kind == PeopleKind::driver) {
    if (auto dropped = drop_hidden_driver_detail_edits(connection, *edits, today); !dropped) return dropped.error();
  }
  // One time evidence for all the edits of the request.
  const auto now = edit_evidence_now();
  const auto apply = [&](const GroupEdit& edit) -> std::expected<void, SeamAnswer> {
    auto edited = journal::edit_people_record(connection, **scope, t.record_type, **canonical, edit.group, edit.value, now);
    if (!edited) return std::unexpected(answer_people_edit_error(edited.error(), t.not_found));
    return {};
  };
  SeamAnswer written = answer_in_one_transaction(connection, [&] {
    // Set only when the body carried an age group or a date of birth. Otherwise neither the group
    // nor the restricted values are touched.
    if (ages) {
      // The date of birth first, then the age group, then the erase of what the group may not hold.
      if (auto birth = std::ranges::find(*edits, std::string_view("date_of_birth"), &GroupEdit::group);
          birth != edits->end()) {
        if (auto applied = apply(*birth); !applied) return std::move(applied.error());
        // Taken out once applied, or the loop below would write the date a second time.
        edits->erase(birth);
      }
      if (auto edited = library::edit_driver_age_group(connection, **scope, **canonical, *ages, now); !edited) {
        return answer_people_edit_error(edited.error(), t.not_found);
      }
      if (auto erased = library::erase_driver_age_restricted_values(connection, **scope, **canonical,
                                                                    ages->erase_body_values, ages->erase_photo_and_bio,
                                                                    now);
          !erased) {
        return answer_people_edit_error(erased.error(), t.not_found);
      }
    }
    // The remaining edits run in the order of editable_groups, and the first failure ends the step
    // with its answer.
    for (const GroupEdit& edit : *edits) {
      if (auto applied = apply(edit); !applied) return std::move(applied.error());
    }
    return answer_no_content();
  });
  if (written.status >= 300) return written;
  // Read after the transaction step, so the answer shows the stored record, with a driver's values
  // hidden by the new age group.
  auto stored = people_record_answer(connection, **scope, kind, **canonical, today);
  if (!stored) return stored.error();
  return answer_json(200, *stored);
}

SeamAnswer seam_create_person(db::Connection& connection, Body body, PeopleKind kind, Date today) {
  const KindTexts& t = texts(kind);
  auto object = parse_seam_json_body(body, t.word);
  if (!object) return object.error();
  // Looked at before the account, so with the switch on a filled-in detail is refused with 422
  // even when nobody is signed in.
  if (kind == PeopleKind::driver) {
    auto hidden = seam_driver_details_switch(connection, today);
    if (!hidden) return hidden.error();
    if (*hidden) {
      if (const auto refusal = strip_hidden_driver_fields(*object, guarded_driver_members())) return answer_error(422, *refusal);
    }
  }
  auto scope = people_scope(connection);
  if (!scope) return scope.error();
  // A create has no record to miss, so a missing account is a 400 that asks for the sign-in, where
  // the other writes answer 404.
  if (!*scope) return answer_error(400, t.sign_in);
  library::AgeAnswer answers;
  if (kind == PeopleKind::driver) {
    auto checked = check_driver_create_age_answers(connection, *object, today);
    if (!checked) return checked.error();
    answers = *checked;
  }
  // Has to follow the age checks, which drop members from the body and put the checked age group
  // into it.
  const json::JsonObject record = new_record(*object, kind);
  if (kind == PeopleKind::driver) {
    // Read from the body, since new_record does not copy it. Only the exact text "ask" asks; with
    // anything else a live namesake gets the plain refusal.
    const json::JsonValue* on_same_name = object->find("on_same_name");
    const bool ask = on_same_name && on_same_name->as_string() && *on_same_name->as_string() == "ask";
    auto revived = revive_namesake(connection, **scope, record, answers, ask, today);
    if (!revived) return revived.error();
    // A revived driver ends the request with 201 like a new one. The two extra members tell the
    // page that an archived driver came back and no second one was made.
    if (*revived) {
      auto card = people_record_answer(connection, **scope, kind, **revived, today);
      if (!card) return card.error();
      if (json::JsonObject* fields = card->as_object()) {
        fields->insert_or_assign("revived", true);
        fields->insert_or_assign("archived", false);
      }
      return answer_json(201, *card);
    }
  }
  // Kart profiles come straight here; drivers only when there was nobody to revive.
  auto created = journal::create_people_record(connection, t.record_type, record, **scope, edit_evidence_now());
  if (!created) return answer_people_edit_error(created.error(), t.not_found);
  auto stored = people_record_answer(connection, **scope, kind, created->first, today);
  if (!stored) return stored.error();
  return answer_json(201, *stored);
}

SeamAnswer seam_delete_person(db::Connection& connection, std::string_view id, PeopleKind kind) {
  const KindTexts& t = texts(kind);
  auto scope = people_scope(connection);
  if (!scope) return scope.error();
  if (!*scope) return answer_error(404, t.not_found);
  // The id goes to the journal as given, and the kind of a successful outcome is not looked at, so
  // a record that was already deleted gives the same 204. The weight route tells the two apart.
  auto deleted = journal::delete_people_record(connection, **scope, t.record_type, id, edit_evidence_now());
  if (!deleted) return answer_people_edit_error(deleted.error(), t.not_found);
  return answer_no_content();
}

SeamAnswer seam_delete_driver(db::Connection& connection, std::string_view id) {
  SeamAnswer answer = seam_delete_person(connection, id, PeopleKind::driver);
  // A failure passes unchanged; the 204 of a success is replaced by a 200 with a body that says
  // the driver is archived.
  if (answer.status >= 300) return answer;
  return answer_json(200, json::JsonObject({{"archived", true}}));
}

namespace {

// The payload of "make-drivers-progress": the phase and, once the sessions are read, how many of
// them were looked at.
std::string make_drivers_payload(std::string_view phase, std::size_t done, std::size_t total) {
  json::JsonObject payload({{"phase", std::string(phase)}});
  // Without a total the counts are left out, which also holds for the closing event: "finished"
  // with 0 and 0 gives only the phase, while 3 of 10 adds both numbers.
  if (total > 0) {
    payload.insert_or_assign("sessions_done", static_cast<std::int64_t>(done));
    payload.insert_or_assign("sessions_total", static_cast<std::int64_t>(total));
  }
  return json::write_value(json::JsonValue(std::move(payload)));
}

// Where making drivers stands, sent to every page: each new phase, within one at most every 100 ms.
journal::BackfillProgressSink make_drivers_progress(const RouteEvents& events) {
  // Nobody listens, so the backfill gets an empty sink.
  if (!events) return {};
  struct Last {
    std::string phase;
    std::chrono::steady_clock::time_point at;
  };
  // The state is shared, so copies of the sink keep one common limit on the rate. The events are
  // held by reference, so the sink must not outlive them; seam_backfill_drivers uses it only for
  // the length of one call.
  return [&events, last = std::make_shared<Last>()](const journal::BackfillProgress& progress) {
    const auto now = std::chrono::steady_clock::now();
    // Reports of one phase at 0, 40 and 120 ms send the first and the third. The last count of a
    // phase can be dropped this way, so a page should not wait for done to reach total.
    if (progress.phase == last->phase && now - last->at < std::chrono::milliseconds(100)) return;
    *last = Last{std::string(progress.phase), now};
    events(events::kMakeDriversProgress, make_drivers_payload(progress.phase, progress.done, progress.total));
  };
}

}  // namespace

SeamAnswer seam_backfill_drivers(db::Connection& connection, const RouteEvents& events) {
  auto scope = people_scope(connection);
  if (!scope) return scope.error();
  if (!*scope) return answer_error(400, texts(PeopleKind::driver).sign_in);
  auto outcome =
      journal::backfill_drivers_from_pilots(connection, **scope, edit_evidence_now(), make_drivers_progress(events));
  // The last word, so that a page waiting for the library knows the run is over.
  if (events) events(events::kMakeDriversProgress, make_drivers_payload(outcome ? "finished" : "failed", 0, 0));
  // Answered only after the closing event, so the pages learn of a failed run too.
  if (!outcome) return answer_people_edit_error(outcome.error(), "Driver not found");
  json::JsonObject made({{"drivers", static_cast<std::int64_t>(outcome->drivers)},
                         {"sessions_linked", static_cast<std::int64_t>(outcome->sessions_linked)}});
  // The sessions whose pilot made no driver, each with its sentence.
  if (!outcome->left_out.empty()) {
    // The member is present only when at least one session was left out.
    made.insert_or_assign("left_out", json::JsonArray(outcome->left_out.begin(), outcome->left_out.end()));
  }
  return answer_json(200, std::move(made));
}

SeamAnswer put_session_driver(db::Connection& connection, std::string_view id, Body body, Date today) {
  const KindTexts& t = texts(PeopleKind::driver);
  auto object = parse_seam_json_body(body, t.word);
  if (!object) return object.error();
  auto driver = read_person_id(*object, t);
  if (!driver) return driver.error();
  // The check, the erase of weights and the change of driver run in one transaction, so they
  // belong to one step.
  return answer_in_one_transaction(connection, [&] {
    if (*driver) {
      // The scope belongs to the session here, not to the current account as in the bulk route.
      auto scope = library::session_people_scope(connection, id);
      if (!scope) return answer_library_failure(scope.error());
      auto known = person_known_in_scope(connection, *scope, "driver", **driver);
      if (!known) return std::move(known.error());
      if (!*known) return answer_error(404, kSessionNotFound);
      const std::string sessions[] = {std::string(id)};
      // Runs before the driver is set and may erase weights that the session holds; a failure here
      // means that the driver is not set.
      if (auto checked = check_driver_for_session(connection, *scope, **driver, sessions, today); !checked) {
        return std::move(checked.error());
      }
    }
    // No driver in the body writes null, which takes the driver off the session.
    const json::JsonValue value = *driver ? json::JsonValue(**driver) : json::JsonValue();
    if (auto edited = edit_session_group_answer(connection, id, "driver", value); !edited) return std::move(edited.error());
    return answer_no_content();
  });
}

SeamAnswer bulk_assign_person(db::Connection& connection, Body body, PeopleKind kind, Date today) {
  const KindTexts& t = texts(kind);
  auto object = parse_seam_json_body(body, t.word);
  if (!object) return object.error();
  // Read before the person, so a bad list of sessions is reported first when both are wrong.
  auto ids = read_bulk_session_ids(*object, t.word);
  if (!ids) return ids.error();
  auto person = read_person_id(*object, t);
  if (!person) return person.error();
  return answer_in_one_transaction(connection, [&] {
    if (*person) {
      auto scope = people_scope(connection);
      if (!scope) return std::move(scope.error());
      auto known = person_known_in_scope(connection, *scope, t.record_type, **person);
      if (!known) return std::move(known.error());
      // The person comes from the body and not from the path, so an unknown one is a 400 and not a
      // 404.
      if (!*known) return answer_error(400, t.unknown_person);
      if (kind == PeopleKind::driver) {
        // Only drivers have age rules, and one call covers all the listed sessions.
        if (auto checked = check_driver_for_session(connection, *scope, **person, *ids, today); !checked) {
          return std::move(checked.error());
        }
      }
    }
    const json::JsonValue value = *person ? json::JsonValue(**person) : json::JsonValue();
    // The record type serves as the name of the session group as well, so one call handles both
    // kinds; null clears the group on all the listed sessions.
    auto count = bulk_edit_session_group(connection, *ids, t.record_type, value);
    if (!count) return std::move(count.error());
    return answer_json(200, json::JsonObject({{"updated", *count}}));
  });
}

}  // namespace corvale_desktop::seam
