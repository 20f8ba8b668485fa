/*
 * Compares the stored cloud values of a session's groups with its local values and puts those that
 * differ on the session, keeping the replaced values as history. Stored images pass through
 * show_stored_groups to show_one_group, which skips a group, gathers its column writes, or applies
 * it at once. Gathered writes are flushed before an apply and at the end of each session, because
 * an apply may read the row they change. A single session reads its images for itself, while a
 * PulledSessionRun reads ahead for many cloud ids and stops relying on those reads once a show may
 * have reached beyond its own session row.
 */
#include "library/journal/show_stored.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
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

// The session's stored cloud values, read at once: showing them writes neither the images nor the
// journal, so each group finds them as a read of its own would.
std::expected<StoredGroups, LibraryError> stored_session_groups(db::Connection& connection, const Scope& scope,
                                                                std::string_view cloud_id,
                                                                std::string_view session_id) {
  // Two ids are needed here: the images are keyed by the cloud id (?3), while the journal is asked
  // by the local session id (?4). EXISTS yields 0 or 1 for each image, so several waiting edits of
  // one group still give a single row.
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

// Used for refusals of a value, as opposed to library errors. The callers log it and carry on with
// the next group, so one unusable cloud value does not stop the rest of the session.
void log_not_shown(const SessionEditError& error, std::string_view group, std::string_view session_id) {
  log::warn(kShowStoredLogTarget, "a pulled value was not shown",
            {{"error", to_string(error)}, {"group", group}, {"session_id", session_id}});
}

// Values of groups that only set columns of the session row, gathered into one write of the row,
// each group with its value before and the value it reads after the write.
struct GatheredGroups {
  // The name is a view into the caller's list of groups, which must outlive the gathering. The two
  // values are owned, because they are compared later, when the gathered groups are written.
  struct Group {
    std::string_view name;
    json::JsonValue before;
    json::JsonValue after;
  };
  // These two are filled together by show_one_group: the columns to set, and the groups they came
  // from. One row write can therefore serve several groups while each still gets its own history
  // decision.
  SessionColumnWrites writes;
  std::vector<Group> groups;
};

// The gathered values written (or put off with the run's rows, when there are such); a history
// row for each that changed the group's value. Answers how many did.
std::expected<std::size_t, LibraryError> write_gathered(db::Connection& connection, std::string_view session_id,
                                                        GatheredGroups& gathered, SessionGroupValues& values,
                                                        PulledHistory& history, SessionRowWrites* put_off) {
  if (gathered.writes.empty()) return 0;
  if (put_off != nullptr) {
    // The exchange leaves an empty set behind, so groups gathered later for the same session start
    // afresh and do not put these columns off a second time.
    put_off->add(session_id, std::exchange(gathered.writes, {}));
  } else if (auto written = gathered.writes.write(connection, session_id); !written) {
    return std::unexpected(std::move(written.error()));
  }
  // Values read before the write no longer count. When the write was put off, the row itself is
  // still the old one here, so show_one_group must write the put-off rows before it reads a group
  // again.
  values.forget();
  std::size_t shown = 0;
  for (const GatheredGroups::Group& group : gathered.groups) {
    // The write has been issued for the whole set, but a group that reads the same afterwards gets
    // no history row and is not counted. With three gathered groups, one of them reading as
    // before, the answer is 2.
    if (session_values_equal(group.name, group.after, group.before)) continue;
    history.add(session_id, group.name, group.before);
    ++shown;
  }
  // Without this, the closing call in show_stored_groups would count these groups again and add
  // their history rows twice when an apply had already flushed them.
  gathered.groups.clear();
  return shown;
}

// One group: answers how many values were shown, its own and those gathered before it that had to
// be written first. A value that only sets columns of the session row is gathered, to be written
// with the others; `applied_more` turns on before an apply that does more.
std::expected<std::size_t, LibraryError> show_one_group(db::Connection& connection, const Scope& scope,
                                                        std::string_view session_id, std::string_view group,
                                                        const StoredGroup& stored, SessionGroupValues& values,
                                                        GatheredGroups& gathered, PulledHistory& history,
                                                        SessionRowWrites* put_off, bool& applied_more) {
  // A waiting local edit wins over the cloud value. This is tested first, so such a group costs no
  // read of the session and leaves the gathered writes alone.
  if (stored.pending) return 0;
  auto before = values.read(connection, group);
  if (!before) return std::unexpected(std::move(before.error()));
  // No local value to compare with means nothing to replace, which counts as 0 and is not an
  // error.
  if (!*before) return 0;
  const std::optional<Scope> people_scope = scope;
  auto equal = group_values_equal_via_aliases(connection, people_scope, group, **before, stored.value);
  if (!equal) return std::unexpected(std::move(equal.error()));
  // A value that already matches ends here, so showing the same image again neither writes the
  // session nor adds a history row.
  if (*equal) return 0;
  // There are three outcomes. An error is either a library failure, which ends the show, or a
  // refusal, which is logged. A value means the columns were gathered, and it is what the group
  // will read afterwards. No value means the group needs the full apply below.
  auto collected = gather_session_column_writes(group, stored.value, true, gathered.writes);
  if (!collected) {
    if (collected.error().is_library()) {
      return std::unexpected(std::get<LibraryError>(std::move(collected.error().error)));
    }
    log_not_shown(collected.error(), group, session_id);
    return 0;
  }
  if (*collected) {
    // Answers 0 because nothing is written yet; write_gathered counts this group later. The value
    // before is moved out, which is fine because this path returns at once.
    gathered.groups.push_back({group, std::move(**before), std::move(**collected)});
    return 0;
  }
  // This apply may read the session row, and others: what was gathered, and put off, is written
  // before it.
  auto shown = write_gathered(connection, session_id, gathered, values, history, put_off);
  // From here on the answer must include this count. If two gathered groups were just shown and
  // the present value is then refused, the result is 2, not 0.
  if (!shown) return shown;
  if (put_off != nullptr) {
    // In a run this writes more than the present session's row: rows put off by earlier records of
    // the run go out as well, since the apply may read other sessions too.
    if (auto written = put_off->write(connection); !written) return std::unexpected(std::move(written.error()));
  }
  const std::optional<std::string> trash_time =
      evidence_edit_time(stored.stamp ? json_text_or_null(*stored.stamp) : json::JsonValue());
  // Set before the call and never turned off here, so a refused or failed apply also makes the run
  // give up its early reads.
  applied_more = true;
  auto applied =
      apply_session_group_value(connection, session_id, group, stored.value, true, trash_time, people_scope);
  // Done before the result is looked at, so the following groups read afresh after a refusal as
  // well.
  values.forget();
  if (!applied) {
    if (applied.error().is_library()) return std::unexpected(std::get<LibraryError>(std::move(applied.error().error)));
    log_not_shown(applied.error(), group, session_id);
    return shown;
  }
  // The group is read back instead of trusting the cloud value, because the apply decides what the
  // session really holds. A group that reads as none is compared as JSON null, and if the value
  // did not change there is no history row.
  auto after = values.read(connection, group);
  if (!after) return std::unexpected(std::move(after.error()));
  auto unchanged =
      group_values_equal_via_aliases(connection, people_scope, group, after->value_or(nullptr), **before);
  if (!unchanged) return std::unexpected(std::move(unchanged.error()));
  if (*unchanged) return shown;
  // The rows of the groups gathered earlier were added by write_gathered above, so the history
  // keeps the order in which the groups were given.
  history.add(session_id, group, **before);
  return *shown + 1;
}

// The stored groups, in the given order, shown on the session whose values `values` reads, its
// column writes put off with the run's rows when there are such.
std::expected<std::size_t, LibraryError> show_stored_groups(db::Connection& connection, const Scope& scope,
                                                            std::string_view session_id,
                                                            std::span<const std::string_view> groups,
                                                            const StoredGroups& stored, SessionGroupValues& values,
                                                            PulledHistory& history, SessionRowWrites* put_off,
                                                            bool& applied_more) {
  // Lives for one session only. Take groups A, B and C, where A and C just set columns and B needs
  // an apply: A is written and counted during B's turn, and C by the closing write after the loop.
  GatheredGroups gathered;
  std::size_t shown = 0;
  for (std::string_view group : groups) {
    // The caller's list sets the order, not the map, which is sorted by name. A group without a
    // stored image is passed over.
    const auto image = stored.find(group);
    if (image == stored.end()) continue;
    auto one = show_one_group(connection, scope, session_id, group, image->second, values, gathered, history,
                              put_off, applied_more);
    if (!one) return std::unexpected(std::move(one.error()));
    shown += *one;
  }
  auto last = write_gathered(connection, session_id, gathered, values, history, put_off);
  if (!last) return std::unexpected(std::move(last.error()));
  return shown + *last;
}

// The order of a cloud id's sessions: live ones first, then the newest first (a stable sort keeps
// sessions alike in the order they were read).
bool holds_cloud_id_before(const CloudIdSessionRow& a, const CloudIdSessionRow& b) {
  // When the two differ, the live one comes first whatever its age. The times below are compared
  // as text, so newest first relies on their sharing one format that sorts by time.
  if (a.trashed != b.trashed) return !a.trashed;
  return a.created_at > b.created_at;
}

// Lets one bound parameter carry a list of any length, so the SQL text stays the same and its
// prepared statement can be reused. An empty list becomes an empty array, which json_each turns
// into no rows.
std::string json_text_array(std::span<const std::string_view> texts) {
  json::JsonArray array;
  array.reserve(texts.size());
  for (std::string_view text : texts) array.emplace_back(std::string(text));
  return json::write_value(json::JsonValue(std::move(array)));
}

// The sessions holding each of the cloud ids, ordered as `sessions_with_cloud_id` orders them,
// each with its group columns.
using CloudIdHolders = std::map<std::string, std::vector<std::pair<CloudIdSessionRow, SessionGroupColumns>>, std::less<>>;

// A cloud id without a session gets no entry, so every list in the result has at least one
// session; PulledSessionRun::start relies on this when it takes the front. A cloud id given twice
// repeats its sessions, which does not change which one is first.
std::expected<CloudIdHolders, LibraryError> read_cloud_id_holders(db::Connection& connection,
                                                                  std::string_view cloud_ids_json) {
  // The list leads (CROSS JOIN keeps that order), each of its cloud ids found by the index.
  static const std::string kSql = "SELECT s.cloud_id, s.id, s.deleted_at IS NOT NULL, s.created_at, " +
                                  std::string(kSessionGroupColumns) +
                                  " FROM json_each(?1) AS r CROSS JOIN sessions s ON s.cloud_id = r.value";
  using Holder = std::pair<std::string, std::pair<CloudIdSessionRow, SessionGroupColumns>>;
  auto statement = connection.prepare_cached(kSql);
  if (!statement) return std::unexpected(LibraryError(std::move(statement.error())));
  auto rows = (*statement)->query({cloud_ids_json}, [](const db::Row& row) -> std::expected<Holder, db::Error> {
    Holder holder;
    // Gathers the first failure across the fields, so one test after the last field is enough. The
    // four leading columns take indexes 0 to 3 and the group columns start at 4; a column added
    // before them must shift that number.
    ColumnFields take;
    take(row.text(0), holder.first);
    take(row.text(1), holder.second.first.id);
    take(row.flag(2), holder.second.first.trashed);
    take(row.text(3), holder.second.first.created_at);
    take(read_session_group_columns(row, 4), holder.second.second);
    if (take.failed()) return std::unexpected(std::move(*take.error()));
    return holder;
  });
  if (!rows) return std::unexpected(LibraryError(std::move(rows.error())));
  CloudIdHolders holders;
  for (Holder& row : *rows) holders[std::move(row.first)].push_back(std::move(row.second));
  for (auto& [cloud_id, sessions] : holders) {
    std::ranges::stable_sort(sessions, holds_cloud_id_before, &CloudIdHolders::mapped_type::value_type::first);
  }
  return holders;
}

// The number is the length of a prefix of session_record_groups(), so the order of that list
// matters: archived has to be the 24th group and deleted the 25th. Adding or moving a group there
// means changing these numbers too.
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

// The names are copied and the value is turned into text at once, so the caller may move or change
// its own afterwards.
void PulledHistory::add(std::string_view session_id, std::string_view group, const json::JsonValue& before) {
  rows_.push_back({std::string(session_id), std::string(group), json::write_value(before)});
}

std::expected<void, LibraryError> PulledHistory::write(db::Connection& connection) {
  // The time is read once for the statement's rows (as the column's default would read it for
  // each row, the same time within one statement).
  static const ScopedRowsSql kSql(
      "INSERT INTO sync_history (base_url, account_user_id, session_id, group_name, value, reason, created_at) "
      "SELECT column1, column2, column3, column4, column5, 'pull', (SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) "
      "FROM (VALUES ",
      3, ")", ")");
  // Each statement binds the two scope values once and three values a row, so 4 rows take 2 + 3 *
  // 4 = 14 parameters. The SQL must be built for the same count as the parameters.
  for (std::size_t at = 0; at < rows_.size();) {
    const std::size_t count = rows_in_next_statement(rows_.size() - at);
    std::vector<db::Param> params{scope_.base_url, scope_.account_user_id};
    params.reserve(2 + 3 * count);
    for (std::size_t i = 0; i < count; ++i) {
      const Row& row = rows_[at + i];
      params.insert(params.end(), {row.session_id, row.group, row.value});
    }
    auto written = connection.execute_cached(kSql.of(count), params);
    // On a failure rows_ keeps everything, including rows of statements that already ran, so
    // writing again is right only after those have been rolled back.
    if (!written) return std::unexpected(LibraryError(std::move(written.error())));
    at += count;
  }
  // Makes the object reusable: a second write without new rows executes nothing.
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
  bool applied_more = false;
  // The null pointer makes column writes go straight to the session row. The applied_more flag is
  // dropped, because no reads made ahead depend on it here.
  return show_stored_groups(connection, scope, session_id, groups, *stored, values, history, nullptr, applied_more);
}

std::expected<std::size_t, LibraryError> show_pulled_group_value(db::Connection& connection, const Scope& scope,
                                                                 std::string_view cloud_id,
                                                                 std::string_view session_id,
                                                                 std::span<const std::string_view> groups) {
  PulledHistory history(scope);
  auto shown = show_pulled_group_value(connection, scope, cloud_id, session_id, groups, history);
  if (!shown) return shown;
  // The history is written after all groups are shown. If the show or this write fails, the
  // session may already be changed, which is why the caller's savepoint has to cover both.
  if (auto written = history.write(connection); !written) return std::unexpected(std::move(written.error()));
  return shown;
}

std::expected<std::size_t, LibraryError> show_stored_session_values(db::Connection& connection, const Scope& scope,
                                                                    std::string_view session_id, GroupExtent extent) {
  auto cloud_id = db::optional_row(query_session_cloud_id_row(connection, session_id));
  if (!cloud_id) return std::unexpected(LibraryError(std::move(cloud_id.error())));
  // Two cases end quietly: no such session row, and a row whose cloud id is null. The first test
  // on the result above covered a failed query, hence the three dereferences below.
  if (!*cloud_id || !**cloud_id) return 0;
  const std::string& id = ***cloud_id;
  return run_in_savepoint(connection, "journal_show_stored", [&]() -> std::expected<std::size_t, LibraryError> {
    auto values = show_pulled_group_value(connection, scope, id, session_id,
                                          session_record_groups().first(extent_size(extent)));
    if (!values) return values;
    auto roles = show_pulled_lap_roles(connection, scope, id, session_id);
    if (!roles) return roles;
    // Groups and lap roles are added into one answer, so 3 groups and 1 role give 4. An error in
    // either is passed out of the savepoint's function.
    return *values + *roles;
  });
}

std::expected<std::vector<std::pair<std::string, bool>>, LibraryError> sessions_with_cloud_id(
    db::Connection& connection, std::string_view cloud_id) {
  auto statement = connection.prepare_cached(kCloudIdSessions);
  if (!statement) return std::unexpected(LibraryError(std::move(statement.error())));
  auto rows = (*statement)->query({cloud_id}, read_cloud_id_session_row);
  if (!rows) return std::unexpected(LibraryError(std::move(rows.error())));
  // Has to be the same order as in read_cloud_id_holders; otherwise a run and a single show could
  // pick different sessions for one cloud id.
  std::ranges::stable_sort(*rows, holds_cloud_id_before);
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
  // Aliases are not looked at when a session already holds the cloud id, even if that session is
  // in the trash.
  if (!holders->empty()) return std::move(holders->front().first);
  auto aliases = query_all(connection, kAliasCloudIds, {scope.base_url, scope.account_user_id, cloud_id},
                           read_text_row);
  if (!aliases) return std::unexpected(std::move(aliases.error()));
  for (const std::string& alias : *aliases) {
    // The answer is not used, just the error. Once one alias has handed its session over, the
    // cloud id is held, so the calls for the remaining aliases move nothing.
    if (auto moved = find_session_by_cloud_id(connection, alias, cloud_id); !moved) {
      return std::unexpected(std::move(moved.error()));
    }
  }
  // Read again because the loop may have moved the cloud id onto a session. If it is still held by
  // none, no alias had a live session to offer.
  holders = sessions_with_cloud_id(connection, cloud_id);
  if (!holders) return std::unexpected(std::move(holders.error()));
  if (holders->empty()) return std::nullopt;
  return std::move(holders->front().first);
}

std::expected<PulledSessionRun, LibraryError> PulledSessionRun::start(db::Connection& connection, const Scope& scope,
                                                                       std::span<const std::string_view> cloud_ids) {
  auto holders = read_cloud_id_holders(connection, json_text_array(cloud_ids));
  if (!holders) return std::unexpected(std::move(holders.error()));
  PulledSessionRun run;
  std::vector<std::string_view> held_ids;
  std::vector<std::string_view> session_ids;
  for (auto& [cloud_id, sessions] : *holders) {
    auto& [first, columns] = sessions.front();
    // The two lists below hold views into this entry. Map nodes stay where they are while more
    // entries are added, so the views remain valid until the JSON texts are built from them.
    const auto added = run.sessions_.emplace(cloud_id, Session{std::move(first.id), std::move(columns), {}});
    held_ids.push_back(added.first->first);
    session_ids.push_back(added.first->second.id);
  }
  auto waiting = query_all(connection,
                           "SELECT DISTINCT j.session_id, j.group_name FROM json_each(?1) AS r CROSS JOIN sync_journal "
                           "j ON j.session_id = r.value",
                           {json_text_array(session_ids)},
                           [](const db::Row& row) { return row.columns<std::string, std::string>(); });
  if (!waiting) return std::unexpected(std::move(waiting.error()));
  // Pairs of session id and group, gathered first so that each image below can be marked without a
  // query of its own.
  const std::set<std::tuple<std::string, std::string>> pending(waiting->begin(), waiting->end());
  auto statement = connection.prepare_cached(
      "SELECT i.record_id, i.group_name, i.value, i.stamp FROM json_each(?3) AS r CROSS JOIN sync_server_images i ON "
      "i.base_url = ?1 AND i.account_user_id = ?2 AND i.record_type = 'session' AND i.record_id = r.value");
  if (!statement) return std::unexpected(LibraryError(std::move(statement.error())));
  const std::string held = json_text_array(held_ids);
  auto images = (*statement)->query({scope.base_url, scope.account_user_id, held}, [](const db::Row& row) {
    return row.columns<std::string, std::string, std::string, std::optional<std::string>>();
  });
  if (!images) return std::unexpected(LibraryError(std::move(images.error())));
  for (auto& [cloud_id, group, value, stamp] : *images) {
    const auto session = run.sessions_.find(cloud_id);
    if (session == run.sessions_.end()) continue;
    // Must be worked out before the next statement, which moves the group name into the map and
    // leaves nothing dependable to look up.
    const bool waits = pending.contains({session->second.id, group});
    session->second.groups.insert_or_assign(std::move(group),
                                            StoredGroup{json_text_or_null(value), std::move(stamp), waits});
  }
  return run;
}

std::expected<void, LibraryError> PulledSessionRun::finish(db::Connection& connection) {
  // Until this runs, column values of shown records may exist just in memory, although they are
  // already counted and their history rows gathered. It is also called midway, when
  // show_pulled_run_record falls back to single reads.
  return put_off_.write(connection);
}

std::expected<std::size_t, LibraryError> show_pulled_run_record(db::Connection& connection, const Scope& scope,
                                                                std::string_view cloud_id,
                                                                std::span<const std::string_view> groups,
                                                                PulledSessionRun& run, PulledHistory& history) {
  const auto held = run.sessions_.find(cloud_id);
  if (run.read_ahead_ && held != run.sessions_.end()) {
    // Taking the entry out lets its columns be moved and keeps the session alive for this call.
    // Asking for the same cloud id again would find no entry and go through the lookup below.
    auto found = run.sessions_.extract(held);
    PulledSessionRun::Session& session = found.mapped();
    SessionGroupValues values(session.id, std::move(session.columns));
    bool applied_more = false;
    auto shown = show_stored_groups(connection, scope, session.id, groups, session.groups, values, history,
                                    &run.put_off_, applied_more);
    // Tested even when the show failed. Columns gathered after the apply may still be put off at
    // this point; they are written by the finish call below for a later record, or by the one that
    // ends the run.
    if (applied_more) run.read_ahead_ = false;
    return shown;
  }
  auto session = local_session_for_cloud_id(connection, scope, cloud_id);
  if (!session) return std::unexpected(std::move(session.error()));
  // None means no alias was taken over either, so nothing changed and the early reads stay valid
  // for the following records.
  if (!*session) return 0;
  // While the reads at the start hold, a session found here took the cloud id over through an
  // alias: it may be one the run showed already. The rows put off are written before it is read.
  run.read_ahead_ = false;
  if (auto written = run.finish(connection); !written) return std::unexpected(std::move(written.error()));
  return show_pulled_group_value(connection, scope, cloud_id, **session, groups, history);
}

}  // namespace corvale_core::library::journal
