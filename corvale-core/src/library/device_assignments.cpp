/*
 * Looks up and changes who is assigned to a device on a day, over rows that each hold a span of
 * days. Days are stored and compared as "YYYY-MM-DD" texts, whose byte order is the order of the
 * days, and day_text refuses those that cannot be written so. assign_device makes its checks
 * first, then closes the open row and adds the new one in a savepoint; the lookup settles by its
 * ordering which row answers where spans meet.
 */
#include "library/device_assignments.hpp"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/db/guards.hpp"
#include "base/text.hpp"
#include "base/time_text.hpp"

namespace corvale_core::library {
namespace {

// "YYYY-MM-DD", or the schema-kind refusal of a day that has no such text.
std::expected<std::string, LibraryError> day_text(std::chrono::year_month_day day) {
  if (auto text = format_day(day)) return std::move(*text);
  return std::unexpected(LibraryError::schema("a device assignment day must be a real day of the years 0 to 9999"));
}

}  // namespace

std::expected<std::optional<AssignedDriver>, LibraryError> find_device_assignment(
    db::Connection& connection, std::string_view device_kind, std::string_view device_serial,
    std::chrono::year_month_day day) {
  // A span from 2024-01-01 to 2024-06-01 and an open one from 2024-06-01 both hold 2024-06-01; the
  // descending valid_from puts the second first, and LIMIT 1 keeps it. No matching row is an empty
  // answer and not an error.
  auto day_str = day_text(day);
  if (!day_str) return std::unexpected(std::move(day_str.error()));
  // The texts are read as bytes: a row written before the write refused bytes that are not UTF-8,
  // or edited elsewhere, answers its name readable (each such byte as U+FFFD), as the Loggers list
  // shows it, instead of failing every import of the device's files.
  auto statement = connection.prepare_cached(
      "SELECT CAST(driver_name AS BLOB), CAST(kart_profile_id AS BLOB) FROM device_assignments WHERE device_kind = ?1 AND "
      "device_serial = ?2 AND valid_from <= ?3 AND (valid_to IS NULL OR valid_to >= ?3) "
      "ORDER BY valid_from DESC, valid_to IS NULL DESC, rowid DESC LIMIT 1");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto found = db::optional_row((*statement)->query_row(
      {device_kind, device_serial, *day_str}, [](const db::Row& row) -> std::expected<AssignedDriver, db::Error> {
        auto columns = row.columns<std::vector<std::uint8_t>, std::optional<std::vector<std::uint8_t>>>();
        if (!columns) return std::unexpected(std::move(columns.error()));
        auto& [name, kart] = *columns;
        AssignedDriver answer{utf8_lossy(std::span<const std::uint8_t>(name)), std::nullopt};
        if (kart) {
          // A kart text that is no UUID is passed over, so the driver's name still answers.
          if (auto id = parse_uuid(utf8_lossy(std::span<const std::uint8_t>(*kart)))) answer.kart_profile_id = *id;
        }
        return answer;
      }));
  if (!found) return std::unexpected(std::move(found.error()));
  return std::move(*found);
}

std::expected<void, LibraryError> assign_device(db::Connection& connection, std::string_view device_kind,
                                                std::string_view device_serial, std::string_view driver_name,
                                                const std::optional<Uuid>& kart_profile_id,
                                                std::chrono::year_month_day first_day) {
  // What is stored here is read back as text by every later read: bytes that are not UTF-8 never go in.
  for (const auto& [text, what] : {std::pair{device_serial, "device serial"}, std::pair{driver_name, "driver name"}}) {
    if (!is_valid_utf8(text)) {
      return std::unexpected(LibraryError::schema("the " + std::string(what) + " of a " + std::string(device_kind) +
                                                  " assignment is not UTF-8 text"));
    }
  }
  auto day = day_text(first_day);
  if (!day) return std::unexpected(std::move(day.error()));

  // Only a start strictly after the new day refuses. With an open row from the same day the call
  // goes on: that row is closed on the day it began, and the new open row answers for it.
  auto later = db::optional_row(connection.query_row(
      "SELECT valid_from FROM device_assignments WHERE device_kind = ?1 AND device_serial = ?2 AND "
      "valid_to IS NULL AND valid_from > ?3",
      {device_kind, device_serial, *day}, [](const db::Row& row) { return row.text(0); }));
  if (!later) return std::unexpected(std::move(later.error()));
  if (*later) {
    return std::unexpected(LibraryError::schema(
        "an open " + std::string(device_kind) + " assignment for " + std::string(device_serial) +
        " already starts on " + **later + ", after the new assignment's " + *day +
        " - backdating past it would erase it"));
  }

  auto savepoint = db::Savepoint::begin(connection, "device_assignment");
  if (!savepoint) return std::unexpected(std::move(savepoint.error()));
  // The closing must come before the INSERT: it takes each open row of the device, so run
  // afterwards it would close the new row as well.
  auto closed = connection.execute(
      "UPDATE device_assignments SET valid_to = ?1 WHERE device_kind = ?2 AND device_serial = ?3 AND "
      "valid_to IS NULL",
      {*day, device_kind, device_serial});
  if (!closed) return std::unexpected(std::move(closed.error()));

  // Without a kart profile the column is stored as NULL, which the lookup answers as none.
  std::optional<std::string> kart;
  if (kart_profile_id) kart = to_string(*kart_profile_id);
  auto added = connection.execute(
      "INSERT INTO device_assignments (id, device_kind, device_serial, driver_name, kart_profile_id, "
      "valid_from) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      {to_string(new_uuid_v4()), device_kind, device_serial, driver_name, kart, *day});
  if (!added) return std::unexpected(std::move(added.error()));
  // Until this release the two writes are provisional; a return above it leaves the savepoint
  // unreleased, so that the old row is not closed without a successor.
  if (auto kept = savepoint->release(); !kept) return std::unexpected(std::move(kept.error()));
  return {};
}

}  // namespace corvale_core::library
