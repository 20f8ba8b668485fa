#include "seam/device_assignments.hpp"

#include <optional>
#include <string>
#include <tuple>

#include "seam/writes.hpp"

namespace corvale_desktop::seam {

namespace db = corvale_core::db;

SeamAnswer answer_device_assignments(db::Connection& connection) {
  using OptText = std::optional<std::string>;
  using Row = std::tuple<std::string, std::string, std::string, OptText, std::string, OptText>;
  auto statement = connection.prepare(
      "SELECT device_kind, device_serial, driver_name, kart_profile_id, valid_from, valid_to FROM device_assignments "
      "ORDER BY device_kind, device_serial, valid_from, rowid");
  if (!statement) return answer_library_failure(db::LibraryError(std::move(statement.error())));
  auto rows = statement->query({}, [](const db::Row& row) {
    return row.columns<std::string, std::string, std::string, OptText, std::string, OptText>();
  });
  if (!rows) return answer_library_failure(db::LibraryError(std::move(rows.error())));
  json::JsonArray out;
  for (Row& row : *rows) {
    auto& [kind, serial, driver, kart, from, to] = row;
    out.emplace_back(json::JsonObject({{"device_kind", std::move(kind)},
                                       {"device_serial", std::move(serial)},
                                       {"driver_name", std::move(driver)},
                                       {"kart_profile_id", text_or_null(std::move(kart))},
                                       {"valid_from", std::move(from)},
                                       {"valid_to", text_or_null(std::move(to))}}));
  }
  return answer_json(200, json::JsonValue(std::move(out)));
}

}  // namespace corvale_desktop::seam
