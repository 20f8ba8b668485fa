#pragma once

// The age of a driver and what the library holds for young drivers. Body values (height, weight
// readings, a session's driver weight) are held for adults only; photo links and biographies for
// drivers of 14 and over. The age groups, the group of a date of birth (a 29 February birthday
// falls on 1 March in other years), the refusal level of each restricted value, the flags of the
// driver card, the check of an age answer, and its journal edit.
//
// Pure functions, except the two reads of `drivers` and the edit, which run in the caller's
// library step.

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <vector>
#include <string>
#include <string_view>
#include <utility>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/value.hpp"
#include "clock.hpp"
#include "library/journal/journal.hpp"
#include "library/record_helpers.hpp"
#include "scope.hpp"

namespace corvale_core::library {

using db::LibraryError;
using Date = std::chrono::year_month_day;

enum class AgeRule { hidden_for_now, age_group_first, under_14, under_18 };

// The sentence the people routes answer a refused value with.
std::string_view age_rule_sentence(AgeRule rule);

inline constexpr std::string_view kAgeGroupMismatch = "The age group does not match the date of birth.";
inline constexpr std::string_view kGuardianTickNeeded = "Tick the box for a driver under 14 to save.";

struct DriverAgeState {
  std::optional<Date> date_of_birth;
  std::optional<AgeGroup> age_group;
  bool guardian_confirmed = false;

  bool operator==(const DriverAgeState&) const = default;
};

struct DriverAgeFacts {
  std::optional<Date> date_of_birth;
  Date today;
  std::optional<AgeGroup> age_group;  // as stored
  bool details_hidden = false;        // the driver-details switch is in force
};

struct DriverDetailFlags {
  bool photo_and_bio_shown = false;
  bool body_values_shown = false;
  bool photo_and_bio_accepted = false;
  bool body_values_accepted = false;

  bool operator==(const DriverDetailFlags&) const = default;
};

struct AgeAnswer {
  std::optional<std::optional<Date>> date_of_birth;  // outer none: keep the stored date
  std::optional<AgeGroup> age_group;
  bool guardian_confirmed = false;
};

struct AgeAnswerCheck {
  json::JsonValue value;  // the new value of the driver's `age_group` journal group
  std::optional<Date> date_of_birth;
  std::optional<AgeGroup> current_group;
  std::optional<AgeGroup> age_group;
  bool erase_body_values = false;
  bool erase_photo_and_bio = false;
  bool changed = false;
};

// The group on the reference date from the completed years (14 and 18 the limits; a birth date
// after the reference date is under 14).
AgeGroup age_group_on_date(Date date_of_birth, Date reference);

// No stored group: none; a stored group without a date of birth: the stored group; both: the group
// of the date of birth.
std::optional<AgeGroup> effective_age_group(std::optional<AgeGroup> stored, std::optional<Date> date_of_birth,
                                            Date reference);

// The group of the date of birth when one is known (a chosen group that differs is refused), else
// the chosen group.
std::expected<std::optional<AgeGroup>, std::string> match_age_group_to_birth_date(std::optional<AgeGroup> chosen,
                                                                                  std::optional<Date> date_of_birth,
                                                                                  Date reference);

// The fields of a record type that the age rules guard, in the order they are examined: a
// session's `setup_driver_weight`, a weight reading's `weight_kg`, a driver's `photo_url`, `bio`
// and `height_cm`; none for other types.
std::span<const std::string_view> guarded_detail_fields(std::string_view record_type);

// The rule of a (record type, field) pair; only the guarded pairs have one.
std::optional<AgeRule> age_rule_for_field(std::string_view record_type, std::string_view field,
                                          const DriverAgeFacts& facts);
// The rule of the body values.
std::optional<AgeRule> age_rule_for_driver(const DriverAgeFacts& facts);

DriverDetailFlags driver_age_flags(const DriverAgeFacts& facts);

// (driver_weight_shown, driver_weight_accepted) of a session setup.
std::pair<bool, bool> session_driver_weight_flags(bool details_hidden, const std::optional<DriverAgeFacts>& driver);

// True for null and for a string that is empty once trimmed.
bool json_value_is_blank(const json::JsonValue& value);

// A trimmed "YYYY-MM-DD" text of a day that exists.
std::optional<Date> parse_iso_date(std::string_view text);

// The stored age state of a driver of the scope (no alias resolution), or none.
std::expected<std::optional<DriverAgeState>, LibraryError> read_driver_age_state(db::Connection& connection,
                                                                                 const Scope& scope,
                                                                                 std::string_view driver_id);
std::expected<std::optional<DriverAgeFacts>, LibraryError> read_driver_age_facts(db::Connection& connection,
                                                                                 const Scope& scope,
                                                                                 std::string_view driver_id,
                                                                                 bool details_hidden, Date today);

// What the library holds of a driver's body values: a height, a non-blank photo link and biography,
// the live weight readings under the driver's id and alias ids, and the live sessions of the driver
// whose setup holds a driver weight. All false and zero when the driver has no row in the scope.
struct DriverBodyValues {
  bool height = false;
  bool photo_url = false;
  bool bio = false;
  std::int64_t weight_readings = 0;
  std::int64_t session_driver_weights = 0;

  bool operator==(const DriverBodyValues&) const = default;
};
std::expected<DriverBodyValues, LibraryError> count_driver_body_values(db::Connection& connection, const Scope& scope,
                                                                       std::string_view driver_id);

// Checks an answer against the stored state (none when the driver has no row): the refusal
// sentence, or what to store and erase.
std::expected<AgeAnswerCheck, std::string> check_driver_age_answer(const std::optional<DriverAgeState>& stored,
                                                                   const AgeAnswer& answer, Date today);

// Null without a group; else {"age_group", "guardian_confirmed"}.
json::JsonValue age_group_value_json(std::optional<AgeGroup> group, bool guardian_confirmed);

// Records the checked answer as one journal edit of the driver's `age_group` group (in its own
// savepoint) when it changed; nothing when it did not.
std::expected<void, journal::SessionEditError> edit_driver_age_group(db::Connection& connection, const Scope& scope,
                                                                     std::string_view driver_id,
                                                                     const AgeAnswerCheck& check,
                                                                     const TimeEvidence& now);

// ---------------------------------------------------------------------------------------------
// Erase of the values a younger age group may not hold

// Whether a stored JSON text holds a value: unreadable text does; null, a blank string and an object
// whose members are all null or blank do not.
bool json_text_holds_value(std::string_view text);

// Whether a stored JSON object text has one of the keys with a value other than null or a blank
// string.
bool json_text_has_member_value(const std::optional<std::string>& text, std::span<const std::string_view> keys);

// Removes the named driver groups' values from the pending journal edits (a "create" edit is
// rewritten with those members null), the conflicts and the history of each driver id.
std::expected<void, LibraryError> purge_driver_group_records(db::Connection& connection, const Scope& scope,
                                                             std::span<const std::string> driver_ids,
                                                             std::span<const std::string_view> groups);

// The sessions driven by any of the ids (no scope condition), each once, sorted by bytes when there
// are several ids.
std::expected<std::vector<std::string>, LibraryError> read_driver_age_sessions(db::Connection& connection,
                                                                               std::span<const std::string> driver_ids,
                                                                               bool include_deleted);

// The weight readings of any of the drivers, per driver by id.
std::expected<std::vector<std::string>, LibraryError> list_driver_weight_ids(db::Connection& connection,
                                                                             const Scope& scope,
                                                                             std::span<const std::string> driver_ids,
                                                                             bool live_only);

// Clears the driver weight of each session's setup (a journal edit to null on a live session, a
// direct clear in the trash) with every trace of it in the journal, conflicts, history and the
// cloud's image: the number of sessions whose weight was cleared.
std::expected<std::int64_t, journal::SessionEditError> erase_driver_session_weights(
    db::Connection& connection, std::span<const std::string> session_ids, bool include_deleted,
    const TimeEvidence& now);

// `erase_driver_session_weights` of live sessions in the savepoint "driver_age_session_weights".
std::expected<std::int64_t, journal::SessionEditError> run_driver_age_session_weights(
    db::Connection& connection, std::span<const std::string> session_ids, const TimeEvidence& now);

// Erases on this computer what the driver's age group may not hold, in the savepoint
// "driver_age_erase": heights and weights (`body_values`), photo links and biographies
// (`photo_and_bio`). With both false it does nothing.
std::expected<void, journal::SessionEditError> erase_driver_age_restricted_values(
    db::Connection& connection, const Scope& scope, std::string_view driver_id, bool body_values,
    bool photo_and_bio, const TimeEvidence& now);

}  // namespace corvale_core::library
