/*
 * One grouped query over the laps finds the ids, and the kept variant wraps that same read.
 */
#include "library/long_sessions.hpp"

#include <utility>

#include "library/kept_values.hpp"
#include "library/queries.hpp"

namespace corvale_core::library {

std::expected<LongSessions, LibraryError> read_long_sessions(db::Connection& connection) {
  // A session without laps forms no group and is not listed. The comparison is strict: a sum of
  // exactly 86,400,000 ms is left out, 86,400,001 is in.
  auto ids = query_all(connection,
                       "SELECT session_id FROM laps GROUP BY session_id HAVING SUM(lap_time_ms) > ?1 ORDER BY session_id",
                       {kLongSessionMs}, [](const db::Row& row) { return row.text(0); });
  if (!ids) return std::unexpected(std::move(ids.error()));
  return LongSessions{std::move(*ids)};
}

std::expected<std::shared_ptr<const LongSessions>, LibraryError> kept_long_sessions(db::Connection& connection) {
  return kept_until_change<LongSessions>(connection, KeptValue::long_sessions,
                                         [&] { return read_long_sessions(connection); });
}

}  // namespace corvale_core::library
