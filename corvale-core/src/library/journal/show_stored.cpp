#include "library/journal/show_stored.hpp"

#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <utility>

#include "base/log.hpp"
#include "library/journal/evidence.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/laps.hpp"
#include "library/journal/row_readers.hpp"
#include "library/journal/server_images.hpp"
#include "library/journal/session_groups.hpp"
#include "library/journal/session_values.hpp"
#include "library/queries.hpp"

namespace corvale_core::library::journal {

namespace {

constexpr std::string_view kShowStoredLogTarget = "corvale_core::library::journal::show_stored";

// One group: true when its image was shown.
std::expected<bool, LibraryError> show_one_group(db::Connection& connection, const Scope& scope,
                                                 std::string_view cloud_id, std::string_view session_id,
                                                 std::string_view group) {
  auto image = read_server_image(connection, scope, "session", cloud_id, group);
  if (!image) return std::unexpected(std::move(image.error()));
  if (!*image) return false;
  auto pending = has_pending_session_edit(connection, session_id, group);
  if (!pending) return std::unexpected(std::move(pending.error()));
  if (*pending) return false;
  auto before = read_session_group_value(connection, session_id, group);
  if (!before) return std::unexpected(std::move(before.error()));
  if (!*before) return false;
  const std::optional<Scope> people_scope = scope;
  auto equal = group_values_equal_via_aliases(connection, people_scope, group, **before, (*image)->value);
  if (!equal) return std::unexpected(std::move(equal.error()));
  if (*equal) return false;
  const std::optional<std::string> trash_time = evidence_edit_time((*image)->stamp);
  auto applied =
      apply_session_group_value(connection, session_id, group, (*image)->value, true, trash_time, people_scope);
  if (!applied) {
    if (applied.error().is_library()) return std::unexpected(std::get<LibraryError>(std::move(applied.error().error)));
    log::warn(kShowStoredLogTarget, "a pulled value was not shown",
              {{"error", to_string(applied.error())}, {"group", group}, {"session_id", session_id}});
    return false;
  }
  auto after = read_session_group_value(connection, session_id, group);
  if (!after) return std::unexpected(std::move(after.error()));
  auto unchanged =
      group_values_equal_via_aliases(connection, people_scope, group, after->value_or(nullptr), **before);
  if (!unchanged) return std::unexpected(std::move(unchanged.error()));
  if (*unchanged) return false;
  auto written = insert_session_history(connection, {scope, std::string(session_id), std::string(group), **before,
                                                     nullptr, HistoryReason::pull, std::nullopt, std::nullopt});
  if (!written) return std::unexpected(std::move(written.error()));
  return true;
}

// The groups of the cloud session that have a server image, read at once so that the groups
// without one cost no lookup of their own.
std::expected<std::set<std::string, std::less<>>, LibraryError> imaged_session_groups(db::Connection& connection,
                                                                                      const Scope& scope,
                                                                                      std::string_view cloud_id) {
  auto statement = connection.prepare_cached(
      "SELECT group_name FROM sync_server_images WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = "
      "'session' AND record_id = ?3");
  if (!statement) return std::unexpected(LibraryError(std::move(statement.error())));
  auto names = (*statement)->query({scope.base_url, scope.account_user_id, cloud_id}, read_text_row);
  if (!names) return std::unexpected(LibraryError(std::move(names.error())));
  return std::set<std::string, std::less<>>(std::make_move_iterator(names->begin()),
                                            std::make_move_iterator(names->end()));
}

std::size_t extent_size(GroupExtent extent) {
  switch (extent) {
    case GroupExtent::values:
      return 23;
    case GroupExtent::with_archived:
      return 24;
    case GroupExtent::with_deleted:
      return 25;
  }
  return 23;
}

}  // namespace

std::expected<std::size_t, LibraryError> show_pulled_group_value(db::Connection& connection, const Scope& scope,
                                                                 std::string_view cloud_id,
                                                                 std::string_view session_id,
                                                                 std::span<const std::string_view> groups) {
  auto imaged = imaged_session_groups(connection, scope, cloud_id);
  if (!imaged) return std::unexpected(std::move(imaged.error()));
  std::size_t shown = 0;
  for (std::string_view group : groups) {
    if (!imaged->contains(group)) continue;
    auto one = show_one_group(connection, scope, cloud_id, session_id, group);
    if (!one) return std::unexpected(std::move(one.error()));
    if (*one) ++shown;
  }
  return shown;
}

std::expected<std::size_t, LibraryError> show_stored_session_values(db::Connection& connection, const Scope& scope,
                                                                    std::string_view session_id, GroupExtent extent) {
  auto cloud_id = db::optional_row(query_session_cloud_id_row(connection, session_id));
  if (!cloud_id) return std::unexpected(LibraryError(std::move(cloud_id.error())));
  if (!*cloud_id || !**cloud_id) return 0;
  const std::string& id = ***cloud_id;
  return run_in_savepoint(connection, "journal_show_stored", [&]() -> std::expected<std::size_t, LibraryError> {
    auto values = show_pulled_group_value(connection, scope, id, session_id,
                                          session_record_groups().first(extent_size(extent)));
    if (!values) return values;
    auto roles = show_pulled_lap_roles(connection, scope, id, session_id);
    if (!roles) return roles;
    return *values + *roles;
  });
}

std::expected<std::vector<std::pair<std::string, bool>>, LibraryError> sessions_with_cloud_id(
    db::Connection& connection, std::string_view cloud_id) {
  auto statement = connection.prepare_cached(kCloudIdSessions);
  if (!statement) return std::unexpected(LibraryError(std::move(statement.error())));
  auto holders = (*statement)->query({cloud_id}, read_cloud_id_session_row);
  if (!holders) return std::unexpected(LibraryError(std::move(holders.error())));
  return std::move(*holders);
}

std::expected<std::optional<std::string>, LibraryError> local_session_for_cloud_id(db::Connection& connection,
                                                                                   const Scope& scope,
                                                                                   std::string_view cloud_id) {
  auto holders = sessions_with_cloud_id(connection, cloud_id);
  if (!holders) return std::unexpected(std::move(holders.error()));
  if (!holders->empty()) return std::move(holders->front().first);
  auto aliases = query_all(connection, kAliasCloudIds, {scope.base_url, scope.account_user_id, cloud_id},
                           read_text_row);
  if (!aliases) return std::unexpected(std::move(aliases.error()));
  for (const std::string& alias : *aliases) {
    if (auto moved = find_session_by_cloud_id(connection, alias, cloud_id); !moved) {
      return std::unexpected(std::move(moved.error()));
    }
  }
  holders = sessions_with_cloud_id(connection, cloud_id);
  if (!holders) return std::unexpected(std::move(holders.error()));
  if (holders->empty()) return std::nullopt;
  return std::move(holders->front().first);
}

}  // namespace corvale_core::library::journal
