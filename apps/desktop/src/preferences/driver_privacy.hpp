#pragma once

// The driver-details rules of this computer. Two things decide whether a driver's photo link,
// biography, height and weights may be shown or entered: the switch of the cloud account (a day
// from which these details are hidden for every driver, kept in the setting
// "driver_details_hidden_from") and the age rules of the library (nothing of the kind under 14, no
// height or weight under 18, nothing while the age group is unknown).
//
// This module stores and reads the switch, gathers the age facts of the driver behind a session, a
// driver record, a weight reading or a conflict card, and applies both outside the driver forms:
// the setup of a session, the conflict cards and the restore of a conflict. Everything runs in the
// caller's library step; `today` is the UTC day the rules are judged on.

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/value.hpp"
#include "library/conflicts.hpp"
#include "library/driver_age.hpp"

namespace corvale_desktop {

using Date = std::chrono::year_month_day;
using corvale_core::db::LibraryError;
using corvale_core::library::AgeRule;
using corvale_core::library::DriverAgeFacts;
using corvale_core::library::SyncConflict;

inline constexpr std::string_view kDriverDetailsSwitchKey = "driver_details_hidden_from";

// The UTC day now.
Date utc_today();

// A "YYYY-MM-DD" day, white space around it allowed; none for anything else.
std::optional<Date> parse_switch_date(std::string_view text);

// Stores the switch as the account answer gives it: nothing for an absent member (a null pointer),
// the empty text (off) for null, the bare day for a text that reads as one. A text that does not
// read keeps what is stored and logs a warning.
std::expected<void, LibraryError> store_driver_details_switch(corvale_core::db::Connection& connection,
                                                              const corvale_core::json::JsonValue* field);

// True when details are hidden today: a stored day that reads and is today or earlier.
std::expected<bool, LibraryError> read_driver_details_switch(corvale_core::db::Connection& connection, Date today);

// The age facts of a driver of the current account by id (aliases followed). A driver that cannot
// be found has unknown age: no date of birth and no group.
std::expected<DriverAgeFacts, LibraryError> driver_age_facts(corvale_core::db::Connection& connection,
                                                             std::string_view driver_id, bool hidden, Date today);

// The facts of the session's driver in the session's account; none when the session has no driver.
std::expected<std::optional<DriverAgeFacts>, LibraryError> session_driver_age_facts(
    corvale_core::db::Connection& connection, std::string_view session_id, bool hidden, Date today);

// The facts of the driver behind a conflict card: the session's driver, the driver record, or the
// driver of a weight reading; none for a record type that has no driver.
std::expected<std::optional<DriverAgeFacts>, LibraryError> conflict_card_age_facts(
    corvale_core::db::Connection& connection, const SyncConflict& card, bool hidden, Date today);

// (weight shown, weight accepted) of a session's setup: both off while the switch is on, both on
// for a session without a driver, else as the driver's body values.
std::expected<std::pair<bool, bool>, LibraryError> session_driver_age_gate(corvale_core::db::Connection& connection,
                                                                           std::string_view session_id, bool hidden,
                                                                           Date today);

// The rule that holds back a driver weight of the session's setup: any while the switch is on,
// none for a session without a driver or with an adult one.
std::expected<std::optional<AgeRule>, LibraryError> session_driver_weight_gate(
    corvale_core::db::Connection& connection, std::string_view session_id, bool hidden, Date today);

// While the switch is on: the sentence when one of the keys carries a value that is not blank (the
// body left as it was), else the keys removed from the body.
std::optional<std::string_view> strip_hidden_driver_fields(corvale_core::json::JsonObject& body,
                                                           std::span<const std::string_view> keys);

// Why the value of an open conflict may not be restored, as the user's sentence; none when it may
// (or when no such conflict is open: the restore reports that itself).
std::expected<std::optional<std::string>, LibraryError> check_conflict_restore_privacy(
    corvale_core::db::Connection& connection, std::string_view conflict_id, Date today);

// Replaces by {"hidden": true} the card values that the switch and the age of the card's driver do
// not let show. Only a failing read of the switch fails; a card whose facts cannot be read has its
// guarded values hidden.
std::expected<void, LibraryError> hide_conflict_card_details(corvale_core::db::Connection& connection,
                                                             std::vector<SyncConflict>& cards, Date today);

}  // namespace corvale_desktop
