/*
 * Gathers the cloud ids that have a stored session image in at least one of the groups, then hands
 * each id's first local holder to show_pulled_group_value and adds up the counts it returns. The
 * scope is read before the savepoint is entered; the lookup and the showing both run inside it. An
 * error at any step ends the run and goes up to the caller.
 */
#include "library/journal/show_stored_groups.hpp"

#include <set>
#include <string>
#include <utility>

#include "library/journal/journal.hpp"
#include "library/journal/row_readers.hpp"
#include "library/journal/show_stored.hpp"
#include "library/people.hpp"
#include "library/queries.hpp"

namespace corvale_core::library::journal {

namespace {

// The cloud ids of the scope's sessions that have an image of one of the groups, each once, in
// ascending order.
std::expected<std::set<std::string>, LibraryError> cloud_ids_with_images(db::Connection& connection,
                                                                        const Scope& scope,
                                                                        std::span<const std::string_view> groups) {
  std::set<std::string> ids;
  for (std::string_view group : groups) {
    auto found = query_all(connection,
                           "SELECT DISTINCT record_id FROM sync_server_images WHERE base_url = ?1 AND account_user_id = "
                           "?2 AND record_type = 'session' AND group_name = ?3",
                           {scope.base_url, scope.account_user_id, group}, read_text_row);
    if (!found) return std::unexpected(std::move(found.error()));
    // DISTINCT works within one group only. An id with images in two groups comes back from two
    // queries but is held once here, so its session is shown once, not twice.
    for (std::string& id : *found) ids.insert(std::move(id));
  }
  return ids;
}

}  // namespace

std::expected<std::size_t, db::LibraryError> show_stored_groups_after_migration(
    db::Connection& connection, std::span<const std::string_view> groups) {
  auto scope = current_people_scope(connection);
  if (!scope) return std::unexpected(std::move(scope.error()));
  // No scope is not an error: the answer is 0 before any savepoint is opened.
  if (!*scope) return 0;
  return run_in_savepoint(connection, "journal_show_stored_groups",
                          [&]() -> std::expected<std::size_t, LibraryError> {
                            // The set is complete before the first session is shown, so nothing
                            // done in the loop changes which ids it visits. With no groups it is
                            // empty and the sum stays 0.
                            auto ids = cloud_ids_with_images(connection, **scope, groups);
                            if (!ids) return std::unexpected(std::move(ids.error()));
                            std::size_t shown = 0;
                            for (const std::string& cloud_id : *ids) {
                              auto holders = sessions_with_cloud_id(connection, cloud_id);
                              if (!holders) return std::unexpected(std::move(holders.error()));
                              // An image may be stored for a cloud id that no local session holds;
                              // front() below needs at least one holder.
                              if (holders->empty()) continue;
                              auto count = show_pulled_group_value(connection, **scope, cloud_id,
                                                                   holders->front().first, groups);
                              // The sum so far is dropped: the caller gets the error, not a
                              // partial count.
                              if (!count) return count;
                              shown += *count;
                            }
                            return shown;
                          });
}

}  // namespace corvale_core::library::journal
