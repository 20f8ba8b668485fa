#include "library/driver_age.hpp"

#include "library/journal/people_edits.hpp"

#include "base/text.hpp"
#include "base/time_text.hpp"

namespace corvale_core::library {

namespace chr = std::chrono;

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
  if (ref_month < month || (ref_month == month && ref_day < day)) --years;
  return years;
}

AgeGroup group_of_years(int years) {
  if (years < 14) return AgeGroup::under_14;
  if (years < 18) return AgeGroup::from_14_to_17;
  return AgeGroup::adult;
}

}  // namespace

AgeGroup age_group_on_date(Date date_of_birth, Date reference) {
  return group_of_years(completed_years(date_of_birth, reference));
}

std::optional<AgeGroup> effective_age_group(std::optional<AgeGroup> stored, std::optional<Date> date_of_birth,
                                            Date reference) {
  if (!stored) return std::nullopt;
  if (!date_of_birth) return stored;
  return age_group_on_date(*date_of_birth, reference);
}

std::expected<std::optional<AgeGroup>, std::string> match_age_group_to_birth_date(std::optional<AgeGroup> chosen,
                                                                                  std::optional<Date> date_of_birth,
                                                                                  Date reference) {
  if (!date_of_birth) return chosen;
  const AgeGroup derived = age_group_on_date(*date_of_birth, reference);
  if (chosen && *chosen != derived) return std::unexpected(std::string(kAgeGroupMismatch));
  return derived;
}

std::optional<AgeRule> age_rule_for_field(std::string_view record_type, std::string_view field,
                                          const DriverAgeFacts& facts) {
  const bool body = (record_type == "driver_weight" && field == "weight_kg") ||
                    (record_type == "session" && field == "setup_driver_weight") ||
                    (record_type == "driver" && field == "height_cm");
  const bool photo_or_bio = record_type == "driver" && (field == "photo_url" || field == "bio");
  if (!body && !photo_or_bio) return std::nullopt;
  if (facts.details_hidden) return AgeRule::hidden_for_now;
  const auto group = effective_age_group(facts.age_group, facts.date_of_birth, facts.today);
  if (!group) return AgeRule::age_group_first;
  switch (*group) {
    case AgeGroup::under_14:
      return AgeRule::under_14;
    case AgeGroup::from_14_to_17:
      return body ? std::optional(AgeRule::under_18) : std::nullopt;
    case AgeGroup::adult:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<AgeRule> age_rule_for_driver(const DriverAgeFacts& facts) {
  return age_rule_for_field("driver", "height_cm", facts);
}

DriverDetailFlags driver_age_flags(const DriverAgeFacts& facts) {
  if (facts.details_hidden) return {};
  const auto group = effective_age_group(facts.age_group, facts.date_of_birth, facts.today);
  DriverDetailFlags flags;
  if (group) {
    flags.photo_and_bio_shown = *group != AgeGroup::under_14;
  } else {
    flags.photo_and_bio_shown = !facts.date_of_birth || completed_years(*facts.date_of_birth, facts.today) >= 14;
  }
  flags.body_values_shown = group == AgeGroup::adult;
  flags.photo_and_bio_accepted = group == AgeGroup::from_14_to_17 || group == AgeGroup::adult;
  flags.body_values_accepted = group == AgeGroup::adult;
  return flags;
}

std::pair<bool, bool> session_driver_weight_flags(bool details_hidden, const std::optional<DriverAgeFacts>& driver) {
  if (!driver) return {!details_hidden, !details_hidden};
  const DriverDetailFlags flags = driver_age_flags(*driver);
  return {!details_hidden && flags.body_values_shown, !details_hidden && flags.body_values_accepted};
}

bool json_value_is_blank(const json::JsonValue& value) {
  if (value.is_null()) return true;
  const std::string* text = value.as_string();
  return text && trim_white_space(*text).empty();
}

std::optional<Date> parse_iso_date(std::string_view text) {
  auto day = parse_day(trim_white_space(text));
  if (!day) return std::nullopt;
  return *day;
}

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
  return DriverAgeFacts{(*state)->date_of_birth, today, (*state)->age_group, details_hidden};
}

std::expected<AgeAnswerCheck, std::string> check_driver_age_answer(const std::optional<DriverAgeState>& stored,
                                                                   const AgeAnswer& answer, Date today) {
  const DriverAgeState s = stored.value_or(DriverAgeState{});
  AgeAnswerCheck check;
  check.date_of_birth = answer.date_of_birth ? *answer.date_of_birth : s.date_of_birth;
  check.current_group = effective_age_group(s.age_group, s.date_of_birth, today);

  if (answer.age_group) {
    auto matched = match_age_group_to_birth_date(answer.age_group, check.date_of_birth, today);
    if (!matched) return std::unexpected(std::move(matched.error()));
    check.age_group = *matched;
  } else if (!s.age_group) {
    check.age_group = std::nullopt;
  } else if (check.date_of_birth) {
    check.age_group = age_group_on_date(*check.date_of_birth, today);
  } else {
    check.age_group = s.age_group;
  }

  const auto effective = effective_age_group(check.age_group, check.date_of_birth, today);
  if (effective == AgeGroup::under_14 && check.current_group != AgeGroup::under_14 && !answer.guardian_confirmed) {
    return std::unexpected(std::string(kGuardianTickNeeded));
  }

  if (stored && effective) {
    const AgeGroup before = check.current_group.value_or(AgeGroup::adult);
    const bool younger = *effective < before;
    check.erase_body_values = younger;
    check.erase_photo_and_bio = younger && *effective == AgeGroup::under_14;
  }

  const bool guardian =
      effective == AgeGroup::under_14 && !s.guardian_confirmed ? answer.guardian_confirmed : s.guardian_confirmed;
  check.value = age_group_value_json(check.age_group, guardian);
  check.changed = !stored || check.value != age_group_value_json(s.age_group, s.guardian_confirmed);
  return check;
}

json::JsonValue age_group_value_json(std::optional<AgeGroup> group, bool guardian_confirmed) {
  if (!group) return nullptr;
  return json::JsonObject({{"age_group", to_text(*group)}, {"guardian_confirmed", guardian_confirmed}});
}

std::expected<void, journal::SessionEditError> edit_driver_age_group(db::Connection& connection, const Scope& scope,
                                                                     std::string_view driver_id,
                                                                     const AgeAnswerCheck& check,
                                                                     const TimeEvidence& now) {
  if (!check.changed) return {};
  auto edited = journal::edit_people_record(connection, scope, "driver", driver_id, "age_group", check.value, now);
  if (!edited) return std::unexpected(std::move(edited.error()));
  return {};
}

}  // namespace corvale_core::library
