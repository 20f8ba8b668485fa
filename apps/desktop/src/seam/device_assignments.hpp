#pragma once

// The local API's lists of the devices screen: the loggers that the library's sessions came from,
// and every driver assignment the library holds, so that the screen shows each logger given a
// driver (also one typed by its serial, which no session names) with its drivers over time. Run
// under the library lock; only read.

#include "base/db/connection.hpp"
#include "seam/answer.hpp"

namespace corvale_desktop::seam {

// GET /device-assignments: [{"device_kind", "device_serial", "driver_name", "driver_deleted" (the
// current account's driver of that name was deleted), "kart_profile_id" (or null), "valid_from",
// "valid_to" (null while open)}], by kind and serial, then the earliest start first. A stored text
// that is not UTF-8 is answered with U+FFFD in place of each byte that does not read.
SeamAnswer answer_device_assignments(corvale_core::db::Connection& connection);

// GET /loggers: the serials of the loggers that the library's sessions outside the trash came
// from, each once, in order: ["MC-1", "MC-9"]. One indexed read whatever the library's size, so
// that the devices screen never waits for a listing of every session.
SeamAnswer answer_loggers(corvale_core::db::Connection& connection);

}  // namespace corvale_desktop::seam
