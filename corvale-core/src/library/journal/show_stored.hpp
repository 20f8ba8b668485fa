#pragma once

// Showing the cloud's stored values on a local session. The cloud's value of every synced session
// group is kept as a server image; it becomes the session's visible value only when nothing of this
// computer speaks against it: no local edit of the group waits in the journal, and the value
// differs from the local one. Each shown value writes a 'pull' history row holding the value it
// replaced. Also the lookups that find the local session of a cloud id.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/value.hpp"
#include "library/journal/row_readers.hpp"
#include "library/journal/session_groups.hpp"
#include "scope.hpp"

namespace corvale_core::library::journal {

using db::LibraryError;

// The 'pull' history rows of shown values, each holding the value it replaced: gathered, then
// written many rows a statement, in the order they were gathered.
class PulledHistory {
 public:
  explicit PulledHistory(Scope scope) : scope_(std::move(scope)) {}
  void add(std::string_view session_id, std::string_view group, const json::JsonValue& before);
  std::expected<void, LibraryError> write(db::Connection& connection);

 private:
  struct Row {
    std::string session_id;
    std::string group;
    std::string value;  // the value before, as JSON text
  };
  Scope scope_;
  std::vector<Row> rows_;
};

// Shows the stored images of the groups, in the given order, on the session; answers how many
// values were shown. A value the apply refuses is logged and skipped. Runs in the caller's
// savepoint.
std::expected<std::size_t, LibraryError> show_pulled_group_value(db::Connection& connection, const Scope& scope,
                                                                 std::string_view cloud_id,
                                                                 std::string_view session_id,
                                                                 std::span<const std::string_view> groups);
// The same, its history rows gathered into `history` for the caller to write.
std::expected<std::size_t, LibraryError> show_pulled_group_value(db::Connection& connection, const Scope& scope,
                                                                 std::string_view cloud_id,
                                                                 std::string_view session_id,
                                                                 std::span<const std::string_view> groups,
                                                                 PulledHistory& history);

// A stored cloud value of a session's group, with whether a local edit of the group waits in the
// journal.
struct StoredGroup {
  json::JsonValue value;
  std::optional<std::string> stamp;  // its JSON text, read only where it is needed
  bool pending = false;
};
using StoredGroups = std::map<std::string, StoredGroup, std::less<>>;

// A run of session records being shown. What their shows read is read at once for the whole run,
// once its images are stored: each cloud id's local session (the first of `sessions_with_cloud_id`)
// with its group columns, and the cloud id's stored images with the groups of the session waiting
// in the journal. The values that only set columns of a session's row are written at the end of
// the run, many rows a statement. A record whose values all only set columns of its own session's
// row leaves everything as the other records read it; after a record whose show did more (an apply
// that reaches further, a cloud id taken over through an alias), the rows put off are written and
// the later records read and write their own, as a record alone does.
class PulledSessionRun {
 public:
  static std::expected<PulledSessionRun, LibraryError> start(db::Connection& connection, const Scope& scope,
                                                             std::span<const std::string_view> cloud_ids);
  // Writes the rows put off; after the run's last record.
  std::expected<void, LibraryError> finish(db::Connection& connection);

 private:
  struct Session {
    std::string id;
    SessionGroupColumns columns;
    StoredGroups groups;
  };
  friend std::expected<std::size_t, LibraryError> show_pulled_run_record(db::Connection& connection,
                                                                         const Scope& scope,
                                                                         std::string_view cloud_id,
                                                                         std::span<const std::string_view> groups,
                                                                         PulledSessionRun& run,
                                                                         PulledHistory& history);
  std::map<std::string, Session, std::less<>> sessions_;  // by cloud id, for the cloud ids with a session
  bool read_ahead_ = true;  // whether what was read at the start still holds
  SessionRowWrites put_off_;
};

// Shows the stored images of the groups on the local session of a cloud id of the run (as
// `local_session_for_cloud_id` finds it), as `show_pulled_group_value` shows them; answers how
// many values were shown. Each cloud id is shown once a run.
std::expected<std::size_t, LibraryError> show_pulled_run_record(db::Connection& connection, const Scope& scope,
                                                                std::string_view cloud_id,
                                                                std::span<const std::string_view> groups,
                                                                PulledSessionRun& run, PulledHistory& history);

// How many of the session groups a caller shows: all but archived and deleted, with archived, or
// all 25.
enum class GroupExtent : std::uint8_t { values = 0, with_archived = 1, with_deleted = 2 };

// Shows the stored values (the groups of the extent) and lap roles of the session's cloud id, in
// the savepoint "journal_show_stored"; 0 without a session or cloud id.
std::expected<std::size_t, LibraryError> show_stored_session_values(db::Connection& connection, const Scope& scope,
                                                                    std::string_view session_id, GroupExtent extent);

// The sessions holding the cloud id as (id, in the trash): live ones first, newest first.
std::expected<std::vector<std::pair<std::string, bool>>, LibraryError> sessions_with_cloud_id(
    db::Connection& connection, std::string_view cloud_id);

// The local session of a cloud id: the first of `sessions_with_cloud_id`; without one, a live
// session holding an alias of the cloud id takes it over (unless some session holds it already).
std::expected<std::optional<std::string>, LibraryError> local_session_for_cloud_id(db::Connection& connection,
                                                                                   const Scope& scope,
                                                                                   std::string_view cloud_id);

}  // namespace corvale_core::library::journal
