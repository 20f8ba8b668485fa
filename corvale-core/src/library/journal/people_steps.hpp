#pragma once

// Multi-statement journal steps of people records, each in a savepoint named after it: a driver's
// weight on a day (`journal_weight_reading`), and the removal of the values that a driver's age
// group may not hold (`driver_age_erase`).

#include <expected>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/json/value.hpp"
#include "clock.hpp"
#include "library/journal/journal.hpp"
#include "scope.hpp"

namespace corvale_core::library::journal {

// Stores a driver's weight of a day: the day's reading is revived and changed where needed, a
// reading the cloud refused is replaced, and a missing one created. The values are as the local
// API received them. Returns the id of the reading that holds the weight.
std::expected<std::string, SessionEditError> journal_weight_reading(db::Connection& connection, const Scope& scope,
                                                                    std::string_view driver_id,
                                                                    const json::JsonValue& weight,
                                                                    const json::JsonValue& recorded_on,
                                                                    const TimeEvidence& now);

}  // namespace corvale_core::library::journal
