/*
 * Decides from a driver's age which personal details may be shown or entered, checks a new answer
 * about the age group, and erases details that the group may not hold. The rules work on plain
 * facts with the day passed in, and effective_age_group is the common step by which a birth date
 * overrides the stored group. check_driver_age_answer only computes; edit_driver_age_group writes
 * its group, and erase_driver_age_restricted_values does the erasing, which a caller must ask for
 * separately. Erasing covers the record itself and the copies in the journal, history, conflicts
 * and server images, so a new place that keeps such values must be added there.
 */
#include "library/driver_age.hpp"

#include <algorithm>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/time_text.hpp"
#include "library/journal/people_edits.hpp"
#include "library/journal/people_rows.hpp"
#include "library/journal/session_values.hpp"
#include "library/people_aliases.hpp"

namespace corvale_core::library {

namespace chr = std::chrono;

// The views point at string literals, so they stay valid after the call. The switch has no
// default, which lets a compiler warn when a rule is added without its sentence.
std::string_view age_rule_sentence(AgeRule rule) {
  switch (rule) {
    case AgeRule::hidden_for_now:
      return "Photo links, biographies, heights and weights cannot be entered for now.";
    case AgeRule::age_group_first:
      return "Choose the age group of this driver first.";
    case AgeRule::under_14:
      return "Corvale holds no height, weight, photo link or biography for a driver under 14.";
    case AgeRule::under_18:
      return "Corvale holds no height or weight for a driver under 18.";
  }
  return "";
}

namespace {

// Completed years on the reference date; a 29 February birthday counts on 1 March in other years.
int completed_years(Date birth, Date reference) {
  unsigned month = static_cast<unsigned>(birth.month());
  unsigned day = static_cast<unsigned>(birth.day());
  if (month == 2 && day == 29 && !reference.year().is_leap()) {
    month = 3;
    day = 1;
  }
  int years = static_cast<int>(reference.year()) - static_cast<int>(birth.year());
  const unsigned ref_month = static_cast<unsigned>(reference.month());
  const unsigned ref_day = static_cast<unsigned>(reference.day());
  // Born on 2012-02-29 and asked on 2026-02-28, the years differ by 14, but the birthday counts as
  // 1 March and has not come, so the answer is 13; a day later it is 14.
  if (ref_month < month || (ref_month == month && ref_day < day)) --years;
  return years;
}

// A birth date after the reference day gives a negative number of years, which falls in under_14,
// the strictest group.
AgeGroup group_of_years(int years) {
  if (years < 14) return AgeGroup::under_14;
  if (years < 18) return AgeGroup::from_14_to_17;
  return AgeGroup::adult;
}

}  // namespace

AgeGroup age_group_on_date(Date date_of_birth, Date reference) {
  return group_of_years(completed_years(date_of_birth, reference));
}

// Without a stored group the answer is none even when the birth date is known: the date refines an
// answer but does not replace it. With both, the date wins, so a driver stored as from_14_to_17
// and born on 2008-05-10 counts as adult from 2026-05-10 without any edit.
std::optional<AgeGroup> effective_age_group(std::optional<AgeGroup> stored, std::optional<Date> date_of_birth,
                                            Date reference) {
  if (!stored) return std::nullopt;
  if (!date_of_birth) return stored;
  return age_group_on_date(*date_of_birth, reference);
}

std::expected<std::optional<AgeGroup>, std::string> match_age_group_to_birth_date(std::optional<AgeGroup> chosen,
                                                                                  std::optional<Date> date_of_birth,
                                                                                  Date reference) {
  // Without a birth date there is nothing to compare, and the choice is returned as it is, also
  // when it is none.
  if (!date_of_birth) return chosen;
  const AgeGroup derived = age_group_on_date(*date_of_birth, reference);
  // A choice that contradicts the date is refused rather than corrected; when nothing was chosen,
  // the group of the date is the answer.
  if (chosen && *chosen != derived) return std::unexpected(std::string(kAgeGroupMismatch));
  return derived;
}

// The arrays are static because the returned span only points at them. A record type not named
// here gives an empty span, which age_rule_for_field takes as having no guarded fields.
std::span<const std::string_view> guarded_detail_fields(std::string_view record_type) {
  static constexpr std::string_view session[] = {"setup_driver_weight"};
  static constexpr std::string_view weight[] = {"weight_kg"};
  static constexpr std::string_view driver[] = {"photo_url", "bio", "height_cm"};
  if (record_type == "session") return session;
  if (record_type == "driver_weight") return weight;
  if (record_type == "driver") return driver;
  return {};
}

std::optional<AgeRule> age_rule_for_field(std::string_view record_type, std::string_view field,
                                          const DriverAgeFacts& facts) {
  const auto guarded = guarded_detail_fields(record_type);
  // This comes before the hidden check, so that fields outside the guarded ones stay free of a
  // rule even while details are hidden.
  if (std::ranges::find(guarded, field) == guarded.end()) return std::nullopt;
  // Photo links and biographies are held from 14; every other guarded field is a body value.
  const bool body = field != "photo_url" && field != "bio";
  // Hiding outranks the age: even an adult gets this rule, and the group is not asked for.
  if (facts.details_hidden) return AgeRule::hidden_for_now;
  const auto group = effective_age_group(facts.age_group, facts.date_of_birth, facts.today);
  if (!group) return AgeRule::age_group_first;
  switch (*group) {
    case AgeGroup::under_14:
      return AgeRule::under_14;
    case AgeGroup::from_14_to_17:
      // From 14 to 17 the two kinds part: "height_cm" gets the rule, while "bio" gets none.
      return body ? std::optional(AgeRule::under_18) : std::nullopt;
    case AgeGroup::adult:
      return std::nullopt;
  }
  return std::nullopt;
}

// The height stands for the strictest case: as a body value it is free only for an adult, so each
// of the four rules can come back from it.
std::optional<AgeRule> age_rule_for_driver(const DriverAgeFacts& facts) {
  return age_rule_for_field("driver", "height_cm", facts);
}

// Tells apart what may be shown from what may be entered. While details are hidden all flags keep
// their defaults.
DriverDetailFlags driver_age_flags(const DriverAgeFacts& facts) {
  if (facts.details_hidden) return {};
  const auto group = effective_age_group(facts.age_group, facts.date_of_birth, facts.today);
  DriverDetailFlags flags;
  if (group) {
    flags.photo_and_bio_shown = *group != AgeGroup::under_14;
  } else {
    // With no group answered, photo and biography already held stay visible unless the birth date
    // shows a driver under 14. Effective_age_group gives none in this case, so the years are
    // counted directly: born on 2014-01-01 and asked on 2026-06-01 makes 12, and nothing is shown.
    flags.photo_and_bio_shown = !facts.date_of_birth || completed_years(*facts.date_of_birth, facts.today) >= 14;
  }
  // An empty group compares unequal to each value, so a driver without an answered group gets
  // false in these three without a check of its own.
  flags.body_values_shown = group == AgeGroup::adult;
  flags.photo_and_bio_accepted = group == AgeGroup::from_14_to_17 || group == AgeGroup::adult;
  flags.body_values_accepted = group == AgeGroup::adult;
  return flags;
}

// The first of the pair is whether the weight is shown, the second whether it is accepted. A
// session without a known driver has no age to go by, so only the hiding counts; with a driver,
// both the argument and the driver's own facts can hide it.
std::pair<bool, bool> session_driver_weight_flags(bool details_hidden, const std::optional<DriverAgeFacts>& driver) {
  if (!driver) return {!details_hidden, !details_hidden};
  const DriverDetailFlags flags = driver_age_flags(*driver);
  return {!details_hidden && flags.body_values_shown, !details_hidden && flags.body_values_accepted};
}

// Only null and texts of nothing but white space are blank. A number is not, 0 included, nor is an
// empty array or object.
bool json_value_is_blank(const json::JsonValue& value) {
  if (value.is_null()) return true;
  const std::string* text = value.as_string();
  return text && trim_white_space(*text).empty();
}

// A text that is no day becomes none, so a driver whose stored birth date cannot be read is
// treated like one without a birth date.
std::optional<Date> parse_iso_date(std::string_view text) {
  auto day = parse_day(trim_white_space(text));
  if (!day) return std::nullopt;
  return *day;
}

// There are three outcomes to keep apart: an error, an empty optional when the scope has no such
// driver, and the state. The id is matched as given, without looking up its aliases.
std::expected<std::optional<DriverAgeState>, LibraryError> read_driver_age_state(db::Connection& connection,
                                                                                 const Scope& scope,
                                                                                 std::string_view driver_id) {
  auto row = db::optional_row(connection.query_row(
      "SELECT age_group, date_of_birth, guardian_confirmed_at IS NOT NULL FROM drivers WHERE base_url = ?1 AND "
      "account_user_id = ?2 AND id = ?3",
      {scope.base_url, scope.account_user_id, driver_id},
      [](const db::Row& r) { return r.columns<std::optional<std::string>, std::optional<std::string>, bool>(); }));
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::nullopt;
  const auto& [group, birth, guardian] = **row;
  DriverAgeState state;
  if (group) state.age_group = parse_age_group(*group);
  if (birth) state.date_of_birth = parse_iso_date(*birth);
  state.guardian_confirmed = guardian;
  return state;
}

std::expected<std::optional<DriverAgeFacts>, LibraryError> read_driver_age_facts(db::Connection& connection,
                                                                                 const Scope& scope,
                                                                                 std::string_view driver_id,
                                                                                 bool details_hidden, Date today) {
  auto state = read_driver_age_state(connection, scope, driver_id);
  if (!state) return std::unexpected(std::move(state.error()));
  if (!*state) return std::nullopt;
  // The members are filled by position, so this line must follow the order in which DriverAgeFacts
  // declares them; two of them are dates.
  return DriverAgeFacts{(*state)->date_of_birth, today, (*state)->age_group, details_hidden};
}

// Works out what an answer would change without writing anything. A driver not yet stored is
// treated as an empty state, and the refusals are sentences rather than library errors.
std::expected<AgeAnswerCheck, std::string> check_driver_age_answer(const std::optional<DriverAgeState>& stored,
                                                                   const AgeAnswer& answer, Date today) {
  const DriverAgeState s = stored.value_or(DriverAgeState{});
  AgeAnswerCheck check;
  check.date_of_birth = answer.date_of_birth ? *answer.date_of_birth : s.date_of_birth;
  // Taken from the stored values alone, before the answer is mixed in, because both the guardian
  // question and the erasing compare the group before with the group after.
  check.current_group = effective_age_group(s.age_group, s.date_of_birth, today);

  if (answer.age_group) {
    // The chosen group is checked against the birth date as it will be after this answer, so a
    // group and a date sent together must agree with each other and not with the old date.
    auto matched = match_age_group_to_birth_date(answer.age_group, check.date_of_birth, today);
    if (!matched) return std::unexpected(std::move(matched.error()));
    check.age_group = *matched;
  } else if (!s.age_group) {
    // A birth date alone does not create a group: a driver who never had one stays without one
    // until it is chosen.
    check.age_group = std::nullopt;
  } else if (check.date_of_birth) {
    // The stored group follows the date: stored as from_14_to_17 and now given the birth date
    // 2014-03-01, the driver is 12 on 2026-06-01 and becomes under_14.
    check.age_group = age_group_on_date(*check.date_of_birth, today);
  } else {
    check.age_group = s.age_group;
  }

  const auto effective = effective_age_group(check.age_group, check.date_of_birth, today);
  // The tick is asked for only on the way into under_14. A driver who was already in that group
  // can be edited again without it.
  if (effective == AgeGroup::under_14 && check.current_group != AgeGroup::under_14 && !answer.guardian_confirmed) {
    return std::unexpected(std::string(kGuardianTickNeeded));
  }

  if (stored && effective) {
    // A driver without a group counts as an adult here, since values may have been entered with no
    // limit. A first answer of from_14_to_17 is therefore a step down and erases the body values.
    const AgeGroup before = check.current_group.value_or(AgeGroup::adult);
    // This rests on AgeGroup being declared from the youngest to the oldest; reordering the values
    // would turn the erasing round.
    const bool younger = *effective < before;
    check.erase_body_values = younger;
    // Photo and biography go only on a step into under_14. From adult to from_14_to_17 the body
    // values are erased and these two stay.
    check.erase_photo_and_bio = younger && *effective == AgeGroup::under_14;
  }

  // A new confirmation is taken over only for a driver under 14. One that is already stored stays,
  // also when the driver grows older or the answer leaves the tick out.
  const bool guardian =
      effective == AgeGroup::under_14 && !s.guardian_confirmed ? answer.guardian_confirmed : s.guardian_confirmed;
  check.value = age_group_value_json(check.age_group, guardian);
  // Compared with the stored group and not the effective one, so the change is also seen when only
  // time has passed: stored as from_14_to_17 but 18 by the birth date, the value becomes adult and
  // has to be written.
  check.changed = !stored || check.value != age_group_value_json(s.age_group, s.guardian_confirmed);
  return check;
}

// Group and confirmation travel as one value, so neither can be changed without the other. Without
// a group the value is null and the confirmation is not carried.
json::JsonValue age_group_value_json(std::optional<AgeGroup> group, bool guardian_confirmed) {
  if (!group) return nullptr;
  return json::JsonObject({{"age_group", to_text(*group)}, {"guardian_confirmed", guardian_confirmed}});
}

// Writes the group and the confirmation only. The new birth date and the two erase flags of the
// check are left to the caller.
std::expected<void, journal::SessionEditError> edit_driver_age_group(db::Connection& connection, const Scope& scope,
                                                                     std::string_view driver_id,
                                                                     const AgeAnswerCheck& check,
                                                                     const TimeEvidence& now) {
  if (!check.changed) return {};
  auto edited = journal::edit_people_record(connection, scope, "driver", driver_id, "age_group", check.value, now);
  if (!edited) return std::unexpected(std::move(edited.error()));
  return {};
}

namespace {

using journal::SessionEditError;

// An object counts as empty when its members are all blank, so {"age_group": null} holds nothing,
// and neither does {}. The look goes one level deep: a member that is itself an object counts as a
// value whatever is in it.
bool json_holds_value(const json::JsonValue& value) {
  if (value.is_null()) return false;
  if (const std::string* text = value.as_string()) return !trim_white_space(*text).empty();
  if (const json::JsonObject* object = value.as_object()) {
    return std::ranges::any_of(*object, [](const auto& member) { return !json_value_is_blank(member.second); });
  }
  return true;
}

// Hands the rows back as a finished vector, so callers can delete from the table they have just
// read without a SELECT still running over it.
template <typename Row, typename Read>
std::expected<std::vector<Row>, LibraryError> rows_of(db::Connection& connection, std::string_view sql,
                                                      std::initializer_list<db::Param> params, Read read) {
  auto statement = connection.prepare_cached(sql);
  if (!statement) return std::unexpected(LibraryError(std::move(statement.error())));
  auto rows = (*statement)->query(params, read);
  if (!rows) return std::unexpected(LibraryError(std::move(rows.error())));
  return std::move(*rows);
}

// A journal row may not be updated: the create edit is replaced by an identical row with the
// groups' members set to null, keeping its seq and edit id.
std::expected<void, LibraryError> rewrite_create_edit(db::Connection& connection, std::string_view edit_id,
                                                      const std::string& value,
                                                      std::span<const std::string_view> groups) {
  // A text that is not a JSON object has no members to clear, and its row is left as it stands.
  auto read = json::parse_json_value(value);
  if (!read || !read->is_object()) return {};
  for (std::string_view group : groups) {
    // Only members that are present are set to null; a missing one is not added, so the edit does
    // not begin to speak of fields it never had.
    if (json::JsonValue* member = read->as_object()->find(group)) *member = nullptr;
  }
  // The order matters twice: the value is the seventh name, which is why index 6 is replaced
  // below, and the 19 names must match the 19 placeholders of the INSERT. A column added to the
  // table has to be added here too, or the copy loses it.
  constexpr std::string_view kColumns =
      "seq, edit_id, session_id, record_type, record_id, group_name, value, evidence, base, delete_base, source, "
      "created_at, base_url, account_user_id, sent_evidence, state, last_error, sent_base_stamp, lap";
  auto values = connection.query_row(fill_sql("SELECT {} FROM sync_journal WHERE edit_id = ?1", {kColumns}),
                                     {edit_id}, [](const db::Row& row) -> std::expected<std::vector<db::Value>, db::Error> {
                                       std::vector<db::Value> out;
                                       for (int i = 0; i < row.column_count(); ++i) {
                                         auto v = row.value(i);
                                         if (!v) return std::unexpected(std::move(v.error()));
                                         out.push_back(std::move(*v));
                                       }
                                       return out;
                                     });
  if (!values) return std::unexpected(LibraryError(std::move(values.error())));
  (*values)[6] = json::write_value(*read);
  // The text parameters are views into the values read above, which must therefore stay alive and
  // unchanged until the INSERT has run.
  std::vector<db::Param> params;
  for (const db::Value& v : *values) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) params.emplace_back(*i);
    else if (const auto* d = std::get_if<double>(&v)) params.emplace_back(*d);
    else if (const auto* t = std::get_if<std::string>(&v)) params.emplace_back(std::string_view(*t));
    else params.emplace_back(nullptr);
  }
  // Deleted first because the new row bears the same edit id: in the other order this statement
  // would remove both. Between the two the edit is gone, so callers need a savepoint or
  // transaction around them.
  if (auto removed = db::run_cached(connection, "DELETE FROM sync_journal WHERE edit_id = ?1", {edit_id});
      !removed)
    return removed;
  auto inserted = connection.execute(
      fill_sql("INSERT INTO sync_journal ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
               "?15, ?16, ?17, ?18, ?19)",
               {kColumns}),
      db::Params(params));
  if (!inserted) return std::unexpected(LibraryError(std::move(inserted.error())));
  return {};
}

bool in_groups(std::span<const std::string_view> groups, std::string_view group) {
  return std::ranges::find(groups, group) != groups.end();
}

using TextRow3 = std::tuple<std::string, std::string, std::optional<std::string>>;

// The traces of one session's setup weight, in all scopes.
std::expected<void, LibraryError> purge_session_weight_records(db::Connection& connection,
                                                               std::string_view session_id) {
  auto edits = rows_of<std::tuple<std::string, std::string>>(
      connection,
      "SELECT edit_id, value FROM sync_journal WHERE session_id = ?1 AND record_type = 'session' AND group_name = "
      "'setup_driver_weight'",
      {session_id}, [](const db::Row& row) { return row.columns<std::string, std::string>(); });
  if (!edits) return std::unexpected(std::move(edits.error()));
  for (const auto& [edit_id, value] : *edits) {
    // An edit that clears the weight is kept. That is how the null edit made by
    // erase_driver_session_weights outlives the second purge that follows it.
    if (!json_text_holds_value(value)) continue;
    if (auto done = db::run_cached(connection, "DELETE FROM sync_journal WHERE edit_id = ?1", {edit_id});
        !done)
      return done;
  }
  // Conflicts go without a look at their values, unlike the edits above and the history below.
  if (auto done = db::run_cached(
          connection,
          "DELETE FROM sync_conflicts WHERE session_id = ?1 AND record_type = 'session' AND group_name = "
          "'setup_driver_weight'",
          {session_id});
      !done)
    return done;
  auto history = rows_of<std::tuple<std::int64_t, std::string>>(
      connection,
      "SELECT id, value FROM sync_history WHERE session_id = ?1 AND record_type = 'session' AND group_name = "
      "'setup_driver_weight'",
      {session_id}, [](const db::Row& row) { return row.columns<std::int64_t, std::string>(); });
  if (!history) return std::unexpected(std::move(history.error()));
  for (const auto& [id, value] : *history) {
    // The same rule as for the edits: a history row that records a cleared weight tells no weight
    // and stays.
    if (!json_text_holds_value(value)) continue;
    if (auto done = db::run_cached(connection, "DELETE FROM sync_history WHERE id = ?1", {id}); !done)
      return done;
  }
  return {};
}

// A weight reading and everything this computer holds of it, without a journal edit.
std::expected<void, LibraryError> remove_weight_reading(db::Connection& connection, const Scope& scope,
                                                        std::string_view reading_id) {
  const std::string_view b = scope.base_url;
  const std::string_view a = scope.account_user_id;
  // The reading itself must go last: the statements on server images and sync records look up its
  // cloud_id in driver_weight_readings, and would find none once the row is gone. Each statement
  // takes the same three parameters.
  for (std::string_view sql : {
           "DELETE FROM sync_journal WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = 'driver_weight' "
           "AND record_id = ?3",
           "DELETE FROM sync_local_stamps WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = "
           "'driver_weight' AND record_key = ?3",
           "DELETE FROM sync_history WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = 'driver_weight' "
           "AND record_id = ?3",
           "DELETE FROM sync_conflicts WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = "
           "'driver_weight' AND record_id = ?3",
           "DELETE FROM sync_server_images WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = "
           "'driver_weight' AND record_id IN (SELECT ?3 UNION SELECT cloud_id FROM driver_weight_readings WHERE "
           "base_url = ?1 AND account_user_id = ?2 AND id = ?3)",
           "DELETE FROM sync_records WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = 'driver_weight' "
           "AND record_id IN (SELECT ?3 UNION SELECT cloud_id FROM driver_weight_readings WHERE base_url = ?1 AND "
           "account_user_id = ?2 AND id = ?3)",
           "DELETE FROM people_aliases WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = "
           "'driver_weight' AND (id = ?3 OR alias_id = ?3)",
           "DELETE FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
       }) {
    if (auto done = db::run_cached(connection, sql, {b, a, reading_id}); !done) return done;
  }
  log::info("corvale_core::library::driver_age", "a record that the cloud erased was removed on this computer",
            {{"record_type", "driver_weight"}});
  return {};
}

// Removes the values of one driver in a fixed order: old traces, the values themselves by edits to
// null, the traces again, the server images, and for body values also the weights. It writes step
// by step and returns at the first failure, so it has to run inside the savepoint that
// erase_driver_age_restricted_values opens.
std::expected<void, SessionEditError> erase_body(db::Connection& connection, const Scope& scope,
                                                 std::string_view driver_id, bool body_values, bool photo_and_bio,
                                                 const TimeEvidence& now) {
  auto fail = [](LibraryError e) { return std::unexpected(SessionEditError::library(std::move(e))); };
  // The same driver may be recorded under several ids, so the traces, sessions and readings are
  // looked for under each of them.
  auto ids = list_people_alias_ids(connection, scope, "driver", driver_id);
  if (!ids) return fail(std::move(ids.error()));
  std::vector<std::string_view> groups;
  if (body_values) groups.push_back("height_cm");
  if (photo_and_bio) {
    groups.push_back("photo_url");
    groups.push_back("bio");
  }
  if (auto purged = purge_driver_group_records(connection, scope, *ids, groups); !purged) return fail(purged.error());
  for (std::string_view group : groups) {
    auto value = journal::read_people_group_value_resolved(connection, scope, "driver", driver_id, group);
    if (!value) return fail(std::move(value.error()));
    // A field that is missing or already blank gets no edit, so erasing twice does not fill the
    // journal with empty changes.
    if (!*value || json_value_is_blank(**value)) continue;
    auto edited = journal::edit_people_record(connection, scope, "driver", driver_id, group, nullptr, now);
    if (!edited) return std::unexpected(std::move(edited.error()));
  }
  // Purged once more to cover what the edits above may have written. The edits to null hold no
  // value and so pass this purge untouched.
  if (auto purged = purge_driver_group_records(connection, scope, *ids, groups); !purged) return fail(purged.error());
  // The server images keep the last known server value for each group, so they would still hold
  // what was just erased; they are removed for each id and each group.
  for (const std::string& id : *ids) {
    for (std::string_view group : groups) {
      if (auto done = db::run_cached(
              connection,
              "DELETE FROM sync_server_images WHERE base_url = ?1 AND account_user_id = ?2 AND record_type "
              "= 'driver' AND record_id = ?3 AND group_name = ?4",
              {scope.base_url, scope.account_user_id, id, group});
          !done)
        return fail(done.error());
    }
  }
  if (body_values) {
    // Sessions already deleted are included, since their rows still hold the weight; for the same
    // reason the readings below are listed with the deleted ones.
    auto sessions = read_driver_age_sessions(connection, *ids, true);
    if (!sessions) return fail(std::move(sessions.error()));
    auto cleared = erase_driver_session_weights(connection, *sessions, true, now);
    if (!cleared) return std::unexpected(std::move(cleared.error()));
    auto readings = list_driver_weight_ids(connection, scope, *ids, false);
    if (!readings) return fail(std::move(readings.error()));
    for (const std::string& reading : *readings) {
      if (auto removed = remove_weight_reading(connection, scope, reading); !removed) return fail(removed.error());
    }
  }
  // The log names the two kinds that were erased, but neither the driver nor a value.
  log::info("corvale_core::library::driver_age",
            "the values that the age group of a driver may not hold were erased on this computer",
            {{"body_values", body_values}, {"photo_and_bio", photo_and_bio}});
  return {};
}

}  // namespace

// Text that cannot be parsed counts as holding a value, so the purges delete such a row instead of
// keeping something they cannot read.
bool json_text_holds_value(std::string_view text) {
  auto value = json::parse_json_value(text);
  if (!value) return true;
  return json_holds_value(*value);
}

// Here text that cannot be parsed, or is no object, answers false, since no member can be found in
// it. {"bio": " ", "height_cm": 150} answers true for "height_cm" and false for "bio".
bool json_text_has_member_value(const std::optional<std::string>& text, std::span<const std::string_view> keys) {
  if (!text) return false;
  auto value = json::parse_json_value(*text);
  if (!value || !value->is_object()) return false;
  return std::ranges::any_of(keys, [&](std::string_view key) {
    const json::JsonValue* member = value->as_object()->find(key);
    return member != nullptr && !json_value_is_blank(*member);
  });
}

// Goes through journal, conflicts and history for each id. A row about one of the groups is
// deleted, while a row about the creation of the driver holds many fields at once and needs its
// own handling in each table. The rows are read by record and sorted out here, because the
// decision depends on the JSON inside them.
std::expected<void, LibraryError> purge_driver_group_records(db::Connection& connection, const Scope& scope,
                                                             std::span<const std::string> driver_ids,
                                                             std::span<const std::string_view> groups) {
  for (const std::string& id : driver_ids) {
    auto edits = rows_of<std::tuple<std::string, std::string, std::string>>(
        connection,
        "SELECT edit_id, group_name, value FROM sync_journal WHERE base_url = ?1 AND account_user_id = ?2 AND "
        "record_type = 'driver' AND record_id = ?3",
        {scope.base_url, scope.account_user_id, id},
        [](const db::Row& row) { return row.columns<std::string, std::string, std::string>(); });
    if (!edits) return std::unexpected(std::move(edits.error()));
    for (const auto& [edit_id, group, value] : *edits) {
      // Edits to null stay in the journal, which lets the erasing itself remain recorded there.
      if (in_groups(groups, group) && json_text_holds_value(value)) {
        if (auto done = db::run_cached(connection, "DELETE FROM sync_journal WHERE edit_id = ?1", {edit_id});
            !done)
          return done;
      } else if (group == journal::kCreateGroup && json_text_has_member_value(value, groups)) {
        // The create edit also carries the fields that may stay, so only the members of the groups
        // are emptied and the edit is kept.
        if (auto done = rewrite_create_edit(connection, edit_id, value, groups); !done) return done;
      }
    }
    auto conflicts = rows_of<std::tuple<std::string, std::string, std::optional<std::string>, std::string>>(
        connection,
        "SELECT id, group_name, kept_value, replaced_value FROM sync_conflicts WHERE base_url = ?1 AND "
        "account_user_id = ?2 AND record_type = 'driver' AND record_id = ?3",
        {scope.base_url, scope.account_user_id, id}, [](const db::Row& row) {
          return row.columns<std::string, std::string, std::optional<std::string>, std::string>();
        });
    if (!conflicts) return std::unexpected(std::move(conflicts.error()));
    for (const auto& [conflict_id, group, kept, replaced] : *conflicts) {
      // A conflict about one of the groups goes whatever it holds. A conflict about the creation
      // goes as a whole when either of its two sides has a value for a group; the kept side may be
      // absent, which counts as having none.
      const bool restricted = in_groups(groups, group) ||
                              (group == journal::kCreateGroup &&
                               (json_text_has_member_value(kept, groups) || json_text_has_member_value(replaced, groups)));
      if (!restricted) continue;
      if (auto done = db::run_cached(connection, "DELETE FROM sync_conflicts WHERE id = ?1", {conflict_id});
          !done)
        return done;
    }
    auto history = rows_of<std::tuple<std::int64_t, std::string, std::string>>(
        connection,
        "SELECT id, group_name, value FROM sync_history WHERE base_url = ?1 AND account_user_id = ?2 AND record_type "
        "= 'driver' AND record_id = ?3",
        {scope.base_url, scope.account_user_id, id},
        [](const db::Row& row) { return row.columns<std::int64_t, std::string, std::string>(); });
    if (!history) return std::unexpected(std::move(history.error()));
    for (const auto& [history_id, group, value] : *history) {
      // Unlike the journal, a history row of the creation is not rewritten but deleted whole as
      // soon as it has a value for one of the groups.
      const bool restricted = (in_groups(groups, group) && json_text_holds_value(value)) ||
                              (group == journal::kCreateGroup && json_text_has_member_value(value, groups));
      if (!restricted) continue;
      if (auto done = db::run_cached(connection, "DELETE FROM sync_history WHERE id = ?1", {history_id});
          !done)
        return done;
    }
  }
  return {};
}

// Sessions are found by driver id alone, without a scope, so the ids passed in decide whose
// sessions are touched.
std::expected<std::vector<std::string>, LibraryError> read_driver_age_sessions(db::Connection& connection,
                                                                               std::span<const std::string> driver_ids,
                                                                               bool include_deleted) {
  std::vector<std::string> out;
  const std::string_view sql = include_deleted
                                   ? "SELECT id FROM sessions WHERE driver_id = ?1 ORDER BY id"
                                   : "SELECT id FROM sessions WHERE driver_id = ?1 AND deleted_at IS NULL ORDER BY id";
  for (const std::string& id : driver_ids) {
    auto sessions = rows_of<std::string>(connection, sql, {id}, [](const db::Row& row) { return row.text(0); });
    if (!sessions) return std::unexpected(std::move(sessions.error()));
    for (std::string& session : *sessions) {
      // Keeps a session from being listed twice when the same driver id is passed more than once.
      if (std::ranges::find(out, session) == out.end()) out.push_back(std::move(session));
    }
  }
  // Each query returns its ids in order, but the lists of several drivers set end to end are not,
  // so they are sorted again; with one driver the order already holds.
  if (driver_ids.size() > 1) std::ranges::sort(out);
  return out;
}

// The result is ordered within each driver id and not across them, and a driver id passed twice
// lists its readings twice.
std::expected<std::vector<std::string>, LibraryError> list_driver_weight_ids(db::Connection& connection,
                                                                             const Scope& scope,
                                                                             std::span<const std::string> driver_ids,
                                                                             bool live_only) {
  std::vector<std::string> out;
  const std::string_view sql =
      live_only ? "SELECT id FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 AND driver_id = "
                  "?3 AND deleted = 0 ORDER BY id"
                : "SELECT id FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 AND driver_id = "
                  "?3 ORDER BY id";
  for (const std::string& id : driver_ids) {
    auto readings = rows_of<std::string>(connection, sql, {scope.base_url, scope.account_user_id, id},
                                         [](const db::Row& row) { return row.text(0); });
    if (!readings) return std::unexpected(std::move(readings.error()));
    out.insert(out.end(), readings->begin(), readings->end());
  }
  return out;
}

// Clears the driver's weight in each of the given sessions and returns how many of them held one.
// With three ids, of which one holds a weight, one has none and one is not in the library, the
// answer is 1. It opens no savepoint, so a failure keeps the sessions done before it cleared
// unless the caller undoes them.
std::expected<std::int64_t, SessionEditError> erase_driver_session_weights(db::Connection& connection,
                                                                           std::span<const std::string> session_ids,
                                                                           bool include_deleted,
                                                                           const TimeEvidence& now) {
  auto fail = [](LibraryError e) { return std::unexpected(SessionEditError::library(std::move(e))); };
  std::int64_t cleared = 0;
  for (const std::string& session_id : session_ids) {
    auto session = connection.query_row(
        "SELECT deleted_at IS NULL, cloud_id FROM sessions WHERE id = ?1", {session_id},
        [](const db::Row& row) { return row.columns<bool, std::optional<std::string>>(); });
    if (!session) {
      // A session that is no longer there has nothing to erase and is skipped; other errors end
      // the run.
      if (session.error().is_no_rows()) continue;
      return fail(LibraryError(std::move(session.error())));
    }
    const auto& [live, cloud_id] = *session;
    if (!live && !include_deleted) continue;
    // Done before asking whether a weight is held, because old edits or history may still tell a
    // weight that the setup no longer has.
    if (auto purged = purge_session_weight_records(connection, session_id); !purged) return fail(purged.error());
    auto held = connection.exists(
        "SELECT 1 FROM session_setups WHERE session_id = ?1 AND driver_weight_kg IS NOT NULL", {session_id});
    if (!held) return fail(LibraryError(std::move(held.error())));
    if (*held) {
      if (live) {
        // Only a live session gets a journal edit for the clearing. For a deleted one the column
        // is just emptied by the UPDATE below, which runs for both.
        auto edited = journal::edit_session_group(connection, session_id, "setup_driver_weight", nullptr, now);
        if (!edited) return std::unexpected(std::move(edited.error()));
      }
      if (auto done = db::run_cached(
              connection, "UPDATE session_setups SET driver_weight_kg = NULL WHERE session_id = ?1",
              {session_id});
          !done)
        return fail(done.error());
      // A second pass after the edit and the update, for a weight that these steps may have
      // written into the records; the edit to null stays.
      if (auto purged = purge_session_weight_records(connection, session_id); !purged) return fail(purged.error());
      ++cleared;
    }
    // Server images are filed under the cloud id and not the local one, so a session without a
    // cloud id has none to remove. This happens whether or not a weight was held here.
    if (cloud_id) {
      if (auto done = db::run_cached(
              connection,
              "DELETE FROM sync_server_images WHERE record_type = 'session' AND record_id = ?1 AND "
              "group_name = 'setup_driver_weight'",
              {*cloud_id});
          !done)
        return fail(done.error());
    }
  }
  return cleared;
}

// Passes false for the deleted sessions, so those are skipped even when their ids are in the list.
// The savepoint makes the whole list one step.
std::expected<std::int64_t, SessionEditError> run_driver_age_session_weights(db::Connection& connection,
                                                                             std::span<const std::string> session_ids,
                                                                             const TimeEvidence& now) {
  return journal::run_in_savepoint(connection, "driver_age_session_weights", [&] {
    return erase_driver_session_weights(connection, session_ids, false, now);
  });
}

std::expected<void, SessionEditError> erase_driver_age_restricted_values(db::Connection& connection,
                                                                         const Scope& scope,
                                                                         std::string_view driver_id, bool body_values,
                                                                         bool photo_and_bio, const TimeEvidence& now) {
  // With nothing to erase no savepoint is opened; erase_body would otherwise still run and log an
  // erasure that did not happen.
  if (!body_values && !photo_and_bio) return {};
  // The erasing touches many tables in turn, and a stop half way would leave a value gone in one
  // place and present in another.
  return journal::run_in_savepoint(connection, "driver_age_erase", [&] {
    return erase_body(connection, scope, driver_id, body_values, photo_and_bio, now);
  });
}

}  // namespace corvale_core::library

namespace corvale_core::library {

// Counts what is held for a driver, without changing anything. The weights are those of live
// readings and live sessions only, whereas the erasing also reaches deleted ones, so more rows may
// be removed than are counted here.
std::expected<DriverBodyValues, LibraryError> count_driver_body_values(db::Connection& connection, const Scope& scope,
                                                                       std::string_view driver_id) {
  struct Facts {
    bool height, photo_url, bio;
  };
  auto facts = db::optional_row(connection.query_row(
      "SELECT height_cm IS NOT NULL, photo_url IS NOT NULL AND trim(photo_url) <> '', bio IS NOT NULL AND "
      "trim(bio) <> '' FROM drivers WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
      {scope.base_url, scope.account_user_id, driver_id}, [](const db::Row& row) -> std::expected<Facts, db::Error> {
        auto h = row.flag(0);
        auto p = row.flag(1);
        auto b = row.flag(2);
        // When several flags fail, the error of the first one in column order is returned.
        if (!h || !p || !b) return std::unexpected(!h ? h.error() : !p ? p.error() : b.error());
        return Facts{*h, *p, *b};
      }));
  if (!facts) return std::unexpected(std::move(facts.error()));
  DriverBodyValues out;
  // Without the driver's own row the answer is all defaults, and the ids under which it may also
  // be known are not searched.
  if (!*facts) return out;
  out.height = (*facts)->height;
  out.photo_url = (*facts)->photo_url;
  out.bio = (*facts)->bio;
  auto ids = list_people_alias_ids(connection, scope, "driver", driver_id);
  if (!ids) return std::unexpected(std::move(ids.error()));
  const auto count = [&](std::string_view sql, std::initializer_list<db::Param> params) {
    return connection.query_row(sql, params, [](const db::Row& row) { return row.int64(0); });
  };
  for (const auto& id : *ids) {
    auto readings = count(
        "SELECT count(*) FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 AND driver_id = ?3 "
        "AND deleted = 0",
        {scope.base_url, scope.account_user_id, id});
    if (!readings) return std::unexpected(std::move(readings.error()));
    auto weights = count(
        "SELECT count(*) FROM sessions s JOIN session_setups st ON st.session_id = s.id WHERE s.driver_id = ?1 AND "
        "s.deleted_at IS NULL AND st.driver_weight_kg IS NOT NULL",
        {id});
    if (!weights) return std::unexpected(std::move(weights.error()));
    // Added up over the ids: 3 readings under one id and 1 under another make 4.
    out.weight_readings += *readings;
    out.session_driver_weights += *weights;
  }
  return out;
}

}  // namespace corvale_core::library
