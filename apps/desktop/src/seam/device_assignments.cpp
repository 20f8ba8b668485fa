#include "seam/device_assignments.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "library/people.hpp"
#include "seam/writes.hpp"

namespace corvale_desktop::seam {

namespace db = corvale_core::db;
namespace library = corvale_core::library;

namespace {

// The texts are read as bytes, so that one row that a library edited elsewhere holds in another
// encoding is answered readable (each byte that is not UTF-8 as U+FFFD) instead of failing them all.
// A driver is deleted when the current account holds drivers of that name and every one of them
// is archived, as the library marks the sessions of a deleted driver.
constexpr const char* kAssignmentsSql =
    "SELECT CAST(a.device_kind AS BLOB), CAST(a.device_serial AS BLOB), CAST(a.driver_name AS BLOB), "
    "CAST(a.kart_profile_id AS BLOB), CAST(a.valid_from AS BLOB), CAST(a.valid_to AS BLOB), "
    "EXISTS (SELECT 1 FROM drivers d WHERE d.base_url = ?1 AND d.account_user_id = ?2 AND d.name = a.driver_name) "
    "AND NOT EXISTS (SELECT 1 FROM drivers d WHERE d.base_url = ?1 AND d.account_user_id = ?2 AND "
    "d.name = a.driver_name AND d.archived = 0) "
    "FROM device_assignments a ORDER BY a.device_kind, a.device_serial, a.valid_from, a.rowid";

// Each logger once, from the index on the sessions' loggers and days, then kept when a session of it
// stands outside the trash (a seek of the same index); read as bytes, as the assignments are.
constexpr const char* kLoggersSql =
    "SELECT CAST(l.device_id AS BLOB) FROM (SELECT DISTINCT device_id FROM sessions "
    "WHERE device_id IS NOT NULL AND device_id <> '') l "
    "WHERE EXISTS (SELECT 1 FROM sessions s WHERE s.device_id = l.device_id "
    "AND s.deleted_at IS NULL) ORDER BY l.device_id";

// The members of the answer's text columns, in the statement's order.
constexpr std::array<const char*, 6> kTextMembers{"device_kind", "device_serial", "driver_name",
                                                  "kart_profile_id", "valid_from", "valid_to"};

struct AssignmentRow {
  std::array<std::optional<std::vector<std::uint8_t>>, kTextMembers.size()> texts;
  bool driver_deleted = false;
};

json::JsonValue readable_or_null(const std::optional<std::vector<std::uint8_t>>& bytes) {
  if (!bytes) return json::JsonValue();
  return json::JsonValue(corvale_core::utf8_lossy(std::span<const std::uint8_t>(*bytes)));
}

}  // namespace

SeamAnswer answer_device_assignments(db::Connection& connection) {
  auto scope = library::current_people_scope(connection);
  if (!scope) return answer_library_failure(std::move(scope.error()));
  const db::Param base_url = *scope ? db::Param((*scope)->base_url) : db::Param(nullptr);
  const db::Param user = *scope ? db::Param((*scope)->account_user_id) : db::Param(nullptr);
  auto statement = connection.prepare(kAssignmentsSql);
  if (!statement) return answer_library_failure(db::LibraryError(std::move(statement.error())));
  auto rows = statement->query({base_url, user}, [](const db::Row& row) -> std::expected<AssignmentRow, db::Error> {
    AssignmentRow out;
    for (std::size_t i = 0; i < kTextMembers.size(); ++i) {
      auto bytes = row.opt_blob(static_cast<int>(i));
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      out.texts[i] = std::move(*bytes);
    }
    auto deleted = row.flag(static_cast<int>(kTextMembers.size()));
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    out.driver_deleted = *deleted;
    return out;
  });
  if (!rows) return answer_library_failure(db::LibraryError(std::move(rows.error())));
  json::JsonArray out;
  for (const AssignmentRow& row : *rows) {
    json::JsonObject object;
    for (std::size_t i = 0; i < kTextMembers.size(); ++i) object.insert_or_assign(kTextMembers[i], readable_or_null(row.texts[i]));
    object.insert_or_assign("driver_deleted", row.driver_deleted);
    out.emplace_back(std::move(object));
  }
  return answer_json(200, json::JsonValue(std::move(out)));
}

SeamAnswer answer_loggers(db::Connection& connection) {
  auto statement = connection.prepare(kLoggersSql);
  if (!statement) return answer_library_failure(db::LibraryError(std::move(statement.error())));
  auto serials = statement->query({}, [](const db::Row& row) { return row.blob(0); });
  if (!serials) return answer_library_failure(db::LibraryError(std::move(serials.error())));
  json::JsonArray out;
  for (const std::vector<std::uint8_t>& serial : *serials) {
    out.emplace_back(corvale_core::utf8_lossy(std::span<const std::uint8_t>(serial)));
  }
  return answer_json(200, json::JsonValue(std::move(out)));
}

}  // namespace corvale_desktop::seam
