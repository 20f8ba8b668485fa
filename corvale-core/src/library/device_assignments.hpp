#pragma once

// Who drove with a data logger or a camera on a given day. Each device (kind and serial) keeps its
// assignments as a chain of day spans; the last one is open (no end day). A closed span ends on the
// day its successor begins, so both contain the change-over day, and there the newer one answers.
// Both calls run inside the caller's library step.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/uuid.hpp"

namespace corvale_core::library {

using db::LibraryError;

// The driver assigned to a device on one day.
struct AssignedDriver {
  std::string driver_name;
  std::optional<Uuid> kart_profile_id;  // none when not stored or not a UUID text

  friend bool operator==(const AssignedDriver&, const AssignedDriver&) = default;
};

// The assignment of the device ("mychron" or "camera", and its serial, matched exactly) on the day,
// or none. Of several rows that hold the day, the one beginning last wins; among rows beginning the
// same day, the open row, then the one added last.
std::expected<std::optional<AssignedDriver>, LibraryError> find_device_assignment(
    db::Connection& connection, std::string_view device_kind, std::string_view device_serial,
    std::chrono::year_month_day day);

// Starts a new open assignment of the device from `first_day` and closes the open one on that day.
// Refuses (schema kind, nothing written) when the open row begins after `first_day`, since
// backdating past it would erase it, and when the serial or the driver name is not UTF-8. All or
// nothing: runs in its own savepoint.
std::expected<void, LibraryError> assign_device(db::Connection& connection, std::string_view device_kind,
                                                std::string_view device_serial, std::string_view driver_name,
                                                const std::optional<Uuid>& kart_profile_id,
                                                std::chrono::year_month_day first_day);

}  // namespace corvale_core::library
