/*
 * Works out how far the cloud's copy of a session has moved, and whether that movement came from
 * elsewhere. Both public functions find the current account and the session's cloud id through one
 * helper, because revisions and acknowledged edits are looked up by that pair. The comparison then
 * sets the size of the revision gap against the number of steps in it that this computer's own
 * edits account for.
 */
#include "seam/session_revision.hpp"

#include "library/journal/server_images.hpp"
#include "library/people.hpp"

namespace corvale_desktop::seam {

namespace db = corvale_core::db;
namespace library = corvale_core::library;
using corvale_core::Scope;

namespace {

// Both parts are needed together: a cloud id is looked up only within the account it is paired
// with here.
struct SessionCloud {
  Scope scope;
  std::string cloud_id;
};

// The current account and the session's cloud id, when both are there.
std::expected<std::optional<SessionCloud>, db::LibraryError> session_cloud(db::Connection& connection,
                                                                           std::string_view session_id) {
  auto scope = library::current_people_scope(connection);
  if (!scope) return std::unexpected(std::move(scope.error()));
  if (!*scope) return std::nullopt;
  auto cloud_id = connection.query_row("SELECT cloud_id FROM sessions WHERE id = ?1", {session_id},
                                       [](const db::Row& row) { return row.opt_text(0); });
  if (!cloud_id) {
    // An id without a row counts as "no cloud copy", the same as a row whose cloud_id is null;
    // only other query errors are passed on as failures.
    if (cloud_id.error().is_no_rows()) return std::nullopt;
    return std::unexpected(db::LibraryError(std::move(cloud_id.error())));
  }
  if (!*cloud_id) return std::nullopt;
  return SessionCloud{std::move(**scope), std::move(**cloud_id)};
}

}  // namespace

std::expected<std::int64_t, db::LibraryError> session_record_revision(db::Connection& connection,
                                                                      std::string_view session_id) {
  auto cloud = session_cloud(connection, session_id);
  if (!cloud) return std::unexpected(std::move(cloud.error()));
  if (!*cloud) return 0;
  auto revision = library::journal::read_record_revision(connection, (*cloud)->scope, "session", (*cloud)->cloud_id);
  if (!revision) return std::unexpected(std::move(revision.error()));
  return revision->value_or(0);
}

std::expected<std::optional<std::int64_t>, db::LibraryError> compare_base_revision(db::Connection& connection,
                                                                                   std::string_view session_id,
                                                                                   std::int64_t base) {
  auto current = session_record_revision(connection, session_id);
  if (!current) return std::unexpected(std::move(current.error()));
  if (*current <= base) return std::nullopt;
  auto cloud = session_cloud(connection, session_id);
  if (!cloud) return std::unexpected(std::move(cloud.error()));
  // Stays 0 when the second lookup finds no account or cloud id, so the whole gap then counts as a
  // change.
  std::int64_t own = 0;
  if (*cloud) {
    // DISTINCT because several edits acknowledged with the same revision fill only one step. The
    // range leaves out the base, which the caller already has, and takes in the current revision.
    auto counted = connection.query_row(
        "SELECT count(DISTINCT record_revision) FROM sync_acked_edits WHERE base_url = ?1 AND account_user_id = ?2 "
        "AND session_cloud_id = ?3 AND record_revision > ?4 AND record_revision <= ?5",
        {(*cloud)->scope.base_url, (*cloud)->scope.account_user_id, (*cloud)->cloud_id, base, *current},
        [](const db::Row& row) { return row.int64(0); });
    if (!counted) return std::unexpected(db::LibraryError(std::move(counted.error())));
    own = *counted;
  }
  // With base 5 and current 8 there are three steps. Own edits at 6 and 8 give 2 < 3, so 8 is
  // returned; own edits at 6, 7 and 8 give 3, so nothing is reported.
  if (own < *current - base) return *current;
  return std::nullopt;
}

}  // namespace corvale_desktop::seam
