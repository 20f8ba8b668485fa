/*
 * Checks, stores, reads and removes the gates of a track in the gates table, and fetches and evens
 * out schema text. check_gate only looks at values and returns text to show; store_gate does not
 * call it, so callers run it first. The two queries share one column list, which read_gate_row
 * reads by position. Database failures are passed up as errors.
 */
#include "library/gates.hpp"

#include <unicode/utf8.h>

#include <cmath>

#include "base/text.hpp"
#include "geo.hpp"
#include "library/queries.hpp"
#include "library/read.hpp"

namespace corvale_core::library {

namespace {

constexpr double kLeastWidthM = 1.0;
constexpr double kLargestWidthM = 200.0;

// The order here fixes the indexes in read_gate_row, so change both together. The closing newline
// keeps the appended WHERE apart from the table name.
constexpr std::string_view kGateColumns =
    "SELECT id, track_id, name, lat, lon, heading_deg, width_m FROM gates\n";

}  // namespace

std::expected<void, std::string> check_gate(const Gate& gate) {
  using Refusal = std::unexpected<std::string>;
  // A name made only of white space counts as empty; store_gate trims in the same way before it
  // stores.
  if (trim_white_space(gate.name).empty()) return Refusal("A gate needs a name.");
  // Runs before the range checks, so an infinite or NaN heading or width gets this text and not
  // the one about its range.
  if (!on_globe(gate.lat, gate.lon) || !std::isfinite(gate.heading_deg) || !std::isfinite(gate.width_m))
    return Refusal("The gate's position is not a place on the map.");
  if (!is_heading(gate.heading_deg))
    return Refusal("The gate's direction must be at least 0 and less than 360 degrees.");
  if (!finite_within(gate.width_m, kLeastWidthM, kLargestWidthM))
    return Refusal("The gate's width must be at least 1 m and at most 200 m.");
  return {};
}

std::expected<void, db::LibraryError> store_gate(db::Connection& connection, const Gate& gate) {
  const std::string id = to_string(gate.id);
  const std::string track_id = to_string(gate.track_id);
  // An existing id turns the insert into an update. track_id is not in the update, so a stored
  // gate stays with its first track whatever the caller passes. updated_at is set only on this
  // update path.
  auto stored = connection.execute(
      "INSERT INTO gates (id, track_id, name, lat, lon, heading_deg, width_m)\n"
      "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
      "         ON CONFLICT(id) DO UPDATE SET\n"
      "             name = excluded.name,\n"
      "             lat = excluded.lat,\n"
      "             lon = excluded.lon,\n"
      "             heading_deg = excluded.heading_deg,\n"
      "             width_m = excluded.width_m,\n"
      "             updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now')",
      {id, track_id, trim_white_space(gate.name), gate.lat, gate.lon, gate.heading_deg, gate.width_m});
  if (!stored) return std::unexpected(std::move(stored.error()));
  return {};
}

std::expected<Gate, db::Error> read_gate_row(const db::Row& row) {
  Gate gate;
  ColumnFields fields;
  fields(get_uuid_column(row, 0), gate.id);
  fields(get_uuid_column(row, 1), gate.track_id);
  fields(row.text(2), gate.name);
  fields(row.real(3), gate.lat);
  fields(row.real(4), gate.lon);
  fields(row.real(5), gate.heading_deg);
  fields(row.real(6), gate.width_m);
  // Errors are looked at once, after all seven columns; a failed read discards the partly filled
  // gate.
  if (auto& failed = fields.error()) return std::unexpected(std::move(*failed));
  return gate;
}

std::expected<std::optional<Gate>, db::LibraryError> find_gate(db::Connection& connection, const Uuid& id) {
  const std::string sql = std::string(kGateColumns) + "         WHERE id = ?1";
  return query_one(connection, sql, {to_string(id)}, read_gate_row);
}

std::expected<std::vector<Gate>, db::LibraryError> list_track_gates(db::Connection& connection,
                                                                    const Uuid& track_id) {
  // The id settles the order of gates with equal names, so the list comes out the same each time.
  const std::string sql = std::string(kGateColumns) + "         WHERE track_id = ?1 ORDER BY name, id";
  return query_all(connection, sql, {to_string(track_id)}, read_gate_row);
}

std::expected<bool, db::LibraryError> remove_gate(db::Connection& connection, const Uuid& id) {
  auto removed = connection.execute("DELETE FROM gates WHERE id = ?1", {to_string(id)});
  if (!removed) return std::unexpected(std::move(removed.error()));
  // An unknown id gives false, not an error.
  return *removed > 0;
}

std::expected<std::optional<std::string>, db::LibraryError> stored_schema_sql(db::Connection& connection,
                                                                              std::string_view type,
                                                                              std::string_view name) {
  // SQLite keeps a CREATE statement's text largely as typed, line breaks included.
  auto sql = db::optional_row(connection.query_row("SELECT sql FROM sqlite_schema WHERE type = ?1 AND name = ?2",
                                                   {type, name}, [](const db::Row& row) { return row.text(0); }));
  if (!sql) return std::unexpected(std::move(sql.error()));
  return std::move(*sql);
}

std::string collapse_sql_whitespace(std::string_view sql) {
  std::string out;
  bool pending_blank = false;
  for (std::size_t at = 0; at < sql.size();) {
    const std::size_t start = at;
    UChar32 c = 0;
    // Moves `at` past one character. Ill-formed UTF-8 gives a negative c, and its bytes are copied
    // unchanged.
    U8_NEXT(sql.data(), at, sql.size(), c);
    if (c >= 0 && is_white_space(static_cast<char32_t>(c))) {
      // A blank is only noted here and written before the next character, so "  a \n b  " becomes
      // "a b" with nothing at either end. Quoted text is collapsed too.
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    out.append(sql.substr(start, at - start));
  }
  return out;
}

}  // namespace corvale_core::library
