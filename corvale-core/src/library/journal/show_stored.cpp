#include "library/journal/show_stored.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "library/journal/evidence.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/laps.hpp"
#include "library/journal/row_readers.hpp"
#include "library/journal/server_images.hpp"
#include "library/journal/session_groups.hpp"
#include "library/journal/session_values.hpp"
#include "library/queries.hpp"
#include "library/values.hpp"

namespace corvale_core::library::journal {

namespace {

constexpr std::string_view kShowStoredLogTarget = "corvale_core::library::journal::show_stored";

// A stored cloud value of the session with whether a local edit of its group waits in the journal.
struct StoredGroup {
  json::JsonValue value;
  std::optional<std::string> stamp;  // its JSON text, read only where it is needed
  bool pending = false;
};
using StoredGroups = std::map<std::string, StoredGroup, std::less<>>;

// The session's stored cloud values, read at once: showing them writes neither the images nor the
// journal, so each group finds them as a read of its own would.
std::expected<StoredGroups, LibraryError> stored_session_groups(db::Connection& connection, const Scope& scope,
                                                                std::string_view cloud_id,
                                                                std::string_view session_id) {
  auto statement = connection.prepare_cached(
      "SELECT i.group_name, i.value, i.stamp, EXISTS (SELECT 1 FROM sync_journal j WHERE j.session_id = ?4 AND "
      "j.group_name = i.group_name) FROM sync_server_images i WHERE i.base_url = ?1 AND i.account_user_id = ?2 AND "
      "i.record_type = 'session' AND i.record_id = ?3");
  if (!statement) return std::unexpected(LibraryError(std::move(statement.error())));
  auto rows = (*statement)->query({scope.base_url, scope.account_user_id, cloud_id, session_id}, [](const db::Row& row) {
    return row.columns<std::string, std::string, std::optional<std::string>, std::int64_t>();
  });
  if (!rows) return std::unexpected(LibraryError(std::move(rows.error())));
  StoredGroups groups;
  for (auto& [group, value, stamp, pending] : *rows) {
    groups.insert_or_assign(std::move(group), StoredGroup{json_text_or_null(value), std::move(stamp), pending != 0});
  }
  return groups;
}

void log_not_shown(const SessionEditError& error, std::string_view group, std::string_view session_id) {
  log::warn(kShowStoredLogTarget, "a pulled value was not shown",
            {{"error", to_string(error)}, {"group", group}, {"session_id", session_id}});
}

// Values of groups that only set columns of the session row, gathered into one write of the row,
// each group with its value before and the value it reads after the write.
struct GatheredGroups {
  struct Group {
    std::string_view name;
    json::JsonValue before;
    json::JsonValue after;
  };
  SessionColumnWrites writes;
  std::vector<Group> groups;
};

// The gathered values written; a history row for each that changed the group's value. Answers
// how many did.
std::expected<std::size_t, LibraryError> write_gathered(db::Connection& connection, std::string_view session_id,
                                                        GatheredGroups& gathered, SessionGroupValues& values,
                                                        PulledHistory& history) {
  if (gathered.writes.empty()) return 0;
  if (auto written = gathered.writes.write(connection, session_id); !written) {
    return std::unexpected(std::move(written.error()));
  }
  values.forget();
  std::size_t shown = 0;
  for (const GatheredGroups::Group& group : gathered.groups) {
    if (session_values_equal(group.name, group.after, group.before)) continue;
    history.add(session_id, group.name, group.before);
    ++shown;
  }
  gathered.groups.clear();
  return shown;
}

// One group: answers how many values were shown, its own and those gathered before it that had to
// be written first. A value that only sets columns of the session row is gathered, to be written
// with the others.
std::expected<std::size_t, LibraryError> show_one_group(db::Connection& connection, const Scope& scope,
                                                        std::string_view session_id, std::string_view group,
                                                        const StoredGroup& stored, SessionGroupValues& values,
                                                        GatheredGroups& gathered, PulledHistory& history) {
  if (stored.pending) return 0;
  auto before = values.read(connection, group);
  if (!before) return std::unexpected(std::move(before.error()));
  if (!*before) return 0;
  const std::optional<Scope> people_scope = scope;
  auto equal = group_values_equal_via_aliases(connection, people_scope, group, **before, stored.value);
  if (!equal) return std::unexpected(std::move(equal.error()));
  if (*equal) return 0;
  auto collected = gather_session_column_writes(group, stored.value, true, gathered.writes);
  if (!collected) {
    if (collected.error().is_library()) {
      return std::unexpected(std::get<LibraryError>(std::move(collected.error().error)));
    }
    log_not_shown(collected.error(), group, session_id);
    return 0;
  }
  if (*collected) {
    gathered.groups.push_back({group, std::move(**before), std::move(**collected)});
    return 0;
  }
  // This apply may read the session row: what was gathered is written before it.
  auto shown = write_gathered(connection, session_id, gathered, values, history);
  if (!shown) return shown;
  const std::optional<std::string> trash_time =
      evidence_edit_time(stored.stamp ? json_text_or_null(*stored.stamp) : json::JsonValue());
  auto applied =
      apply_session_group_value(connection, session_id, group, stored.value, true, trash_time, people_scope);
  values.forget();
  if (!applied) {
    if (applied.error().is_library()) return std::unexpected(std::get<LibraryError>(std::move(applied.error().error)));
    log_not_shown(applied.error(), group, session_id);
    return shown;
  }
  auto after = values.read(connection, group);
  if (!after) return std::unexpected(std::move(after.error()));
  auto unchanged =
      group_values_equal_via_aliases(connection, people_scope, group, after->value_or(nullptr), **before);
  if (!unchanged) return std::unexpected(std::move(unchanged.error()));
  if (*unchanged) return shown;
  history.add(session_id, group, **before);
  return *shown + 1;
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

void PulledHistory::add(std::string_view session_id, std::string_view group, const json::JsonValue& before) {
  rows_.push_back({std::string(session_id), std::string(group), json::write_value(before)});
}

std::expected<void, LibraryError> PulledHistory::write(db::Connection& connection) {
  static const ScopedRowsSql kSql(
      "INSERT INTO sync_history (base_url, account_user_id, session_id, group_name, value, reason) VALUES ", 3,
      ", 'pull')", "");
  for (std::size_t at = 0; at < rows_.size();) {
    const std::size_t count = rows_in_next_statement(rows_.size() - at);
    std::vector<db::Param> params{scope_.base_url, scope_.account_user_id};
    params.reserve(2 + 3 * count);
    for (std::size_t i = 0; i < count; ++i) {
      const Row& row = rows_[at + i];
      params.insert(params.end(), {row.session_id, row.group, row.value});
    }
    auto written = connection.execute_cached(kSql.of(count), params);
    if (!written) return std::unexpected(LibraryError(std::move(written.error())));
    at += count;
  }
  rows_.clear();
  return {};
}

std::expected<std::size_t, LibraryError> show_pulled_group_value(db::Connection& connection, const Scope& scope,
                                                                 std::string_view cloud_id,
                                                                 std::string_view session_id,
                                                                 std::span<const std::string_view> groups,
                                                                 PulledHistory& history) {
  auto stored = stored_session_groups(connection, scope, cloud_id, session_id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  SessionGroupValues values(session_id);
  GatheredGroups gathered;
  std::size_t shown = 0;
  for (std::string_view group : groups) {
    const auto image = stored->find(group);
    if (image == stored->end()) continue;
    auto one = show_one_group(connection, scope, session_id, group, image->second, values, gathered, history);
    if (!one) return std::unexpected(std::move(one.error()));
    shown += *one;
  }
  auto last = write_gathered(connection, session_id, gathered, values, history);
  if (!last) return std::unexpected(std::move(last.error()));
  return shown + *last;
}

std::expected<std::size_t, LibraryError> show_pulled_group_value(db::Connection& connection, const Scope& scope,
                                                                 std::string_view cloud_id,
                                                                 std::string_view session_id,
                                                                 std::span<const std::string_view> groups) {
  PulledHistory history(scope);
  auto shown = show_pulled_group_value(connection, scope, cloud_id, session_id, groups, history);
  if (!shown) return shown;
  if (auto written = history.write(connection); !written) return std::unexpected(std::move(written.error()));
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
  auto rows = (*statement)->query({cloud_id}, read_cloud_id_session_row);
  if (!rows) return std::unexpected(LibraryError(std::move(rows.error())));
  std::ranges::stable_sort(*rows, [](const CloudIdSessionRow& a, const CloudIdSessionRow& b) {
    if (a.trashed != b.trashed) return !a.trashed;
    return a.created_at > b.created_at;
  });
  std::vector<std::pair<std::string, bool>> holders;
  holders.reserve(rows->size());
  for (CloudIdSessionRow& row : *rows) holders.emplace_back(std::move(row.id), row.trashed);
  return holders;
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
