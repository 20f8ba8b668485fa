/*
 * Works out a session's stored cloud revision and cloud identity, and judges whether the session
 * moved on since a given base. Revision questions first resolve the current scope and the
 * session's cloud id together, because revisions and acknowledged edits are looked up under both.
 * Missing rows turn into ordinary answers, while database failures travel up as LibraryError.
 * Nothing is written here, and the two identity lookups need no account.
 */
#include "library/journal/revisions.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include "library/journal/row_readers.hpp"
#include "library/journal/server_images.hpp"
#include "library/people.hpp"

namespace corvale_core::library::journal {

namespace {

// The current scope and the session's cloud id as stored; none when either is missing.
struct SessionInScope {
  Scope scope;
  std::string cloud_id;
};

std::expected<std::optional<SessionInScope>, LibraryError> session_in_scope(db::Connection& connection,
                                                                           std::string_view session_id) {
  auto scope = current_people_scope(connection);
  if (!scope) return std::unexpected(std::move(scope.error()));
  auto cloud_id = db::optional_row(query_session_cloud_id_row(connection, session_id));
  if (!cloud_id) return std::unexpected(LibraryError(std::move(cloud_id.error())));
  // The layers of cloud_id are a failed read, no session row and a NULL column. The first has
  // returned above; the other two end here like a missing scope, so a filled result has both
  // parts.
  if (!*scope || !*cloud_id || !**cloud_id) return std::nullopt;
  return SessionInScope{std::move(**scope), std::move(***cloud_id)};
}

// The second text of the row decides between local only and synced, so both queries that feed this
// turn an empty cloud id into NULL first.
SessionCloudIdentity identity_of(std::optional<SessionCloudIds> row) {
  if (!row) return {SessionCloudIdentity::Missing{}};
  if (!row->second) return {SessionCloudIdentity::LocalOnly{}};
  return {SessionCloudIdentity::Synced{std::move(row->first), std::move(*row->second)}};
}

}  // namespace

std::expected<std::int64_t, LibraryError> session_record_revision(db::Connection& connection,
                                                                  std::string_view session_id) {
  auto session = session_in_scope(connection, session_id);
  if (!session) return std::unexpected(std::move(session.error()));
  if (!*session) return 0;
  auto revision = read_record_revision(connection, (*session)->scope, "session", (*session)->cloud_id);
  if (!revision) return std::unexpected(std::move(revision.error()));
  return revision->value_or(0);
}

std::expected<BaseRevisionCheck, LibraryError> compare_base_revision(db::Connection& connection,
                                                                     std::string_view session_id,
                                                                     std::int64_t base_revision) {
  auto current = session_record_revision(connection, session_id);
  if (!current) return std::unexpected(std::move(current.error()));
  // A base level with or ahead of the stored revision is no change; returning here also keeps the
  // later subtraction from wrapping.
  if (*current <= base_revision) return BaseRevisionCheck{};
  // session_record_revision hands back a bare number, so the scope and cloud id needed for
  // counting are looked up once more.
  auto session = session_in_scope(connection, session_id);
  if (!session) return std::unexpected(std::move(session.error()));
  std::int64_t own = 0;
  if (*session) {
    auto counted = query_acked_revision_count_row(connection, (*session)->scope.base_url,
                                                  (*session)->scope.account_user_id, (*session)->cloud_id,
                                                  base_revision, *current);
    if (!counted) return std::unexpected(LibraryError(std::move(counted.error())));
    own = *counted;
  }
  // current > base here, so the steps between them fit an unsigned count even where the signed
  // difference would not (a base far below zero).
  const std::uint64_t steps = static_cast<std::uint64_t>(*current) - static_cast<std::uint64_t>(base_revision);
  // With base 5 and current 8 there are 3 steps: own edits at 6, 7 and 8 count 3 and report no
  // change, while 6 and 8 alone count 2 and report a change at revision 8.
  if (static_cast<std::uint64_t>(own) < steps) return BaseRevisionCheck{true, *current};
  return BaseRevisionCheck{};
}

std::expected<SessionCloudIdentity, LibraryError> read_session_cloud_ids(db::Connection& connection,
                                                                         std::string_view session_id) {
  auto row = db::optional_row(query_session_cloud_ids_row(connection, session_id));
  if (!row) return std::unexpected(LibraryError(std::move(row.error())));
  return identity_of(std::move(*row));
}

std::expected<SessionCloudIdentity, LibraryError> read_lap_session_cloud_ids(db::Connection& connection,
                                                                             std::string_view lap_id) {
  auto row = db::optional_row(query_lap_session_cloud_ids_row(connection, lap_id));
  if (!row) return std::unexpected(LibraryError(std::move(row.error())));
  return identity_of(std::move(*row));
}

}  // namespace corvale_core::library::journal
