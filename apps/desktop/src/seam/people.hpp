#pragma once

// The people routes of the local API that read: the drivers and kart profiles of the current
// account, one driver's card with what the library holds of its body values, and whether driver
// details are switched off. A driver card shows what the age rules allow: the photo and biography
// from 14 years, the height and weights for adults only, nothing while the switch is on.
//
// Each runs in the router's library step on its connection; `today` is the UTC date the age rules
// and the switch are judged on.

#include <chrono>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "library/people.hpp"
#include "preferences/driver_privacy.hpp"
#include "seam/answer.hpp"
#include "seam/query.hpp"

namespace corvale_desktop::seam {

// The driver-details switch for a route; the 500 answer, with a warning, when it cannot be read.
std::expected<bool, SeamAnswer> seam_driver_details_switch(corvale_core::db::Connection& connection, Date today);

// The drivers as the cards the driver list shows; the 500 answer when the switch cannot be read.
std::expected<std::vector<corvale_core::json::JsonValue>, SeamAnswer> driver_card_to_json(
    corvale_core::db::Connection& connection, const std::vector<corvale_core::library::DriverRow>& drivers, Date today);

// GET /drivers: every listed driver's card, by name. With `limit` (1 to 500) in the query, a part of
// them instead: {"drivers": [cards], "total": n} of the drivers whose name holds `search` (any case),
// `limit` of them after the first `offset`.
SeamAnswer answer_drivers(corvale_core::db::Connection& connection, Date today, const ApiQuery& query = {});
// GET /drivers/{id}: the card with the body value counts, the erase answers and whether the driver
// was deleted ("archived"), also for a driver the list leaves out.
SeamAnswer answer_driver(corvale_core::db::Connection& connection, std::string_view id, Date today);
SeamAnswer answer_driver_details_state(corvale_core::db::Connection& connection, Date today);
SeamAnswer answer_kart_profiles(corvale_core::db::Connection& connection);
SeamAnswer answer_kart_profile(corvale_core::db::Connection& connection, std::string_view id);

}  // namespace corvale_desktop::seam
