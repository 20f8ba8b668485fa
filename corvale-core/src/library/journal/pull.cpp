/*
 * Applies pages of the change feed to the local database and keeps the settings that decide where
 * the next pull starts. `plan_change_feed_pull` reads those settings, and `pull_change_feed_page`
 * applies a page in one transaction: aliases, records, lap roles, people links, tombstones, then
 * the horizon of a complete page. A record's groups are stored as server images before they are
 * shown in the library. Files of purged sessions go after the transaction. `cut_pull_page` splits
 * a large page into parts that must be applied in order, since the first carries the aliases and
 * the last the tombstones.
 */
#include "library/journal/pull.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/time_text.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/laps.hpp"
#include "library/journal/people_pull.hpp"
#include "library/journal/people_tombstone.hpp"
#include "library/journal/row_readers.hpp"
#include "library/journal/server_images.hpp"
#include "library/journal/session_groups.hpp"
#include "library/journal/session_values.hpp"
#include "library/journal/show_stored.hpp"
#include "library/people_aliases.hpp"
#include "library/queries.hpp"
#include "library/session_weather.hpp"
#include "library/track_log_pull.hpp"
#include "library/tracks.hpp"
#include "library/trash.hpp"
#include "library/values.hpp"

namespace corvale_core::library::journal {

namespace {

constexpr std::string_view kPullLogTarget = "corvale_desktop::sync_journal";
constexpr std::string_view kRemovedPermanentlyNote = "The cloud removed this session permanently.";
// Starts a setting that holds the time of an attempt instead of a result. The time follows
// directly, as in "tried 1700000000000".
constexpr std::string_view kTriedPrefix = "tried ";

// Puts the server and the account into the setting's name, so that two accounts on one computer
// keep separate pull states.
std::string scope_key(std::string_view word, const Scope& scope) {
  return std::string(word) + " " + scope.base_url + " " + scope.account_user_id;
}

// A setting that was not written yet comes back as an empty optional, which callers treat
// differently from a stored text.
std::expected<std::optional<std::string>, LibraryError> read_setting(db::Connection& connection,
                                                                     std::string_view key) {
  auto value = db::optional_row(query_setting_value(connection, key));
  if (!value) return std::unexpected(LibraryError(std::move(value.error())));
  return std::move(*value);
}

// now - then, saturating.
std::int64_t elapsed_ms(std::int64_t now, std::int64_t then) {
  std::int64_t out = 0;
  // The difference can leave the range upwards only for a negative `then`, and downwards only for
  // a positive one, so the sign of `then` tells which limit to return.
  if (__builtin_sub_overflow(now, then, &out)) {
    return then < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

// A "tried " time within the last day.
bool tried_recently(std::string_view value, std::int64_t now_ms) {
  if (!value.starts_with(kTriedPrefix)) return false;
  auto time = parse_feed_time(value.substr(kTriedPrefix.size()));
  // A time that cannot be read counts as not recent, which lets the caller try again. A time ahead
  // of `now_ms` gives a negative difference and counts as recent.
  return time && elapsed_ms(now_ms, *time) < kOneDayMs;
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
// Callers that count pieces have to skip those.
std::vector<std::string> split_commas(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    pieces.emplace_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return pieces;
    start = comma + 1;
  }
}

bool holds(std::span<const std::string> list, std::string_view kind) {
  return std::ranges::find(list, kind) != list.end();
}

// A group's JSON as {value, stamp}; anything else is the value itself.
FeedGroup feed_group_of(const json::JsonValue& raw) {
  // An object that does not read as a `FeedGroup` falls through and becomes the value itself, with
  // a null stamp.
  if (raw.is_object()) {
    if (auto group = json::from_value<FeedGroup>(raw)) return std::move(*group);
  }
  return FeedGroup{raw, nullptr};
}

std::expected<void, LibraryError> apply_alias(db::Connection& connection, const Scope& scope, const FeedAlias& alias,
                                              PullPageResult& result) {
  // Removing an alias deletes its row and changes nothing that is shown.
  if (alias.removed) {
    return db::run_cached(connection,
               "DELETE FROM sync_aliases WHERE base_url = ?1 AND account_user_id = ?2 AND session_cloud_id = ?3",
               {scope.base_url, scope.account_user_id, alias.session_id});
  }
  if (auto stored = db::run_cached(connection,
                        "INSERT INTO sync_aliases (base_url, account_user_id, session_cloud_id, alias_of) VALUES (?1, "
                        "?2, ?3, ?4) ON CONFLICT (base_url, account_user_id, session_cloud_id) DO UPDATE SET alias_of "
                        "= excluded.alias_of",
                        {scope.base_url, scope.account_user_id, alias.session_id, alias.alias_of});
      !stored) {
    return stored;
  }
  // The alias row is stored first; then the local session is looked up from both cloud ids.
  // Without one there is nothing to show.
  auto moved = find_session_by_cloud_id(connection, alias.session_id, alias.alias_of);
  if (!moved) return std::unexpected(std::move(moved.error()));
  if (!*moved) return {};
  // The groups and lap roles shown are those stored under `alias_of`, the id that the session goes
  // by from now on.
  auto shown = show_pulled_group_value(connection, scope, alias.alias_of, **moved, session_record_groups());
  if (!shown) return std::unexpected(std::move(shown.error()));
  auto roles = show_pulled_lap_roles(connection, scope, alias.alias_of, **moved);
  if (!roles) return std::unexpected(std::move(roles.error()));
  result.shown += *shown + *roles;
  return {};
}

// What the page's records left to do after them.
struct PageRecords {
  explicit PageRecords(const Scope& scope) : history(scope) {}
  // Cloud ids of the sessions that got lap keys. The set lets `apply_page` show a session's lap
  // roles once, after the records, however many laps the page holds.
  std::set<std::string> lap_sessions;
  // Set once a people record was stored, so that `apply_page` looks for waiting people links when
  // there may be new ones.
  bool people_handled = false;
  // The session records' shown values: their history rows are written together, before a record
  // of another type is handled and after the last record, so the rows keep their order.
  PulledHistory history;
  // The old passed acknowledgements go at the first session record: a later one would find none
  // (those this page marks are new).
  bool old_passes_dropped = false;
};

// The sessions (by cloud id) with acknowledged edits the cloud has not passed on yet. Showing a
// session record neither adds nor passes any, so a run of records reads them once.
std::expected<std::set<std::string, std::less<>>, LibraryError> sessions_with_unpassed_acks(
    db::Connection& connection, const Scope& scope) {
  auto ids = query_all(connection,
                       "SELECT DISTINCT session_cloud_id FROM sync_acked_edits WHERE base_url = ?1 AND "
                       "account_user_id = ?2 AND passed_at IS NULL",
                       {scope.base_url, scope.account_user_id}, read_text_row);
  if (!ids) return std::unexpected(std::move(ids.error()));
  return std::set<std::string, std::less<>>(std::make_move_iterator(ids->begin()), std::make_move_iterator(ids->end()));
}

std::expected<void, LibraryError> apply_session_record(db::Connection& connection, const Scope& scope,
                                                       const FeedRecord& record,
                                                       const std::set<std::string, std::less<>>& unpassed,
                                                       PulledSessionRun& run, PageRecords& after,
                                                       PullPageResult& result) {
  // The set spares the update for sessions without open acknowledgements.
  if (unpassed.contains(record.record_id)) {
    // A record passes the acknowledged edits it already contains. An edit acknowledged at revision
    // 7 is passed by a record of revision 7 or 8 but stays open at 6; one without a revision is
    // passed by whichever record comes first.
    if (auto passed = db::run_cached(connection,
                          "UPDATE sync_acked_edits SET passed_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE "
                          "base_url = ?1 AND account_user_id = ?2 AND session_cloud_id = ?3 AND passed_at IS NULL AND "
                          "(record_revision IS NULL OR record_revision <= ?4)",
                          {scope.base_url, scope.account_user_id, record.record_id, record.record_revision});
        !passed) {
      return passed;
    }
  }
  if (!after.old_passes_dropped) {
    if (auto dropped = db::run_cached(connection,
                           "DELETE FROM sync_acked_edits WHERE passed_at IS NOT NULL AND passed_at < "
                           "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-30 days')",
                           {});
        !dropped) {
      return dropped;
    }
    after.old_passes_dropped = true;
  }
  auto shown =
      show_pulled_run_record(connection, scope, record.record_id, session_record_groups(), run, after.history);
  if (!shown) return std::unexpected(std::move(shown.error()));
  result.shown += *shown;
  return {};
}

// A record's groups as server images.
struct RecordGroups {
  explicit RecordGroups(const FeedRecord& record) {
    // Reserving the full size keeps the elements of `values` in place while `images` is built from
    // them.
    values.reserve(record.groups.size());
    images.reserve(record.groups.size());
    for (const auto& [group, raw] : record.groups) {
      const FeedGroup& value = values.emplace_back(feed_group_of(raw));
      images.push_back({group, value.value, value.stamp});
    }
  }
  RecordImages of(const FeedRecord& record) const {
    // An empty session id means that the record belongs to no session and is handed on as an
    // absent id.
    const std::optional<std::string_view> session_cloud_id =
        record.session_id.empty() ? std::optional<std::string_view>() : std::string_view(record.session_id);
    return {record.record_type, record.record_id, session_cloud_id, images, record.record_revision};
  }
  std::vector<FeedGroup> values;
  std::vector<GroupImage> images;
};

// A record other than a session record: stores its groups as server images, then moves what it
// carries into the library.
std::expected<void, LibraryError> apply_record(db::Connection& connection, const Scope& scope,
                                               const FeedRecord& record, const PulledPeople& people,
                                               PageRecords& after, PullPageResult& result) {
  // Counted before the checks, so `records` includes those that are left out below.
  ++result.records;
  const bool people_level = record.record_type != "lap" && people_record_table(record.record_type).has_value();
  if (record.record_type != "lap" && !people_level) {
    log::warn(kPullLogTarget, "a record of an unknown type was left out", {{"record_type", record.record_type}});
    return {};
  }
  // Writes the history collected from earlier session records before this record adds anything of
  // its own.
  if (auto written = after.history.write(connection); !written) return written;
  // A people record that fails its check is skipped without an error and before its images are
  // stored, so the rest of the page still applies.
  if (people_level && !check_pulled_people_record(record, people.page)) return {};
  const RecordGroups groups(record);
  const RecordImages images = groups.of(record);
  if (auto stored = store_record_images(connection, scope, std::span(&images, 1)); !stored) return stored;
  if (people_level) {
    after.people_handled = true;
    // The step may be unset. The images are stored by then, but nothing is shown from them here.
    const auto& show = people_pull_steps().show_pulled_people_record;
    if (!show) return {};
    auto shown = show(connection, scope, record, people.page);
    if (!shown) return std::unexpected(std::move(shown.error()));
    result.shown += *shown;
    return {};
  }
  // A lap record without lap data leaves just its images behind: there is no key to store and no
  // role to show for it.
  if (!record.lap) return {};
  if (auto stored = store_pulled_lap_key(connection, scope, record.record_id, record.session_id, *record.lap);
      !stored) {
    return stored;
  }
  after.lap_sessions.insert(record.session_id);
  return {};
}

// The end of the run of session records from `first`, each of another session: showing a session
// record reads only its own session's images, so the run's images can all be stored before the
// first is shown.
std::size_t session_run_end(std::span<const FeedRecord> records, std::size_t first) {
  std::set<std::string_view> ids;
  std::size_t end = first;
  // A repeated id fails to insert and ends the run. For the sessions A, B, A followed by a lap,
  // the first run is A, B and the second is the later A. When `first` is not a session record, the
  // result is `first` itself.
  while (end < records.size() && records[end].record_type == "session" && ids.insert(records[end].record_id).second) {
    ++end;
  }
  return end;
}

// A run of session records: their groups stored as server images, then what each carries moved
// into the library, from what the run's shows read at once.
std::expected<void, LibraryError> apply_session_run(db::Connection& connection, const Scope& scope,
                                                    std::span<const FeedRecord> run, PageRecords& after,
                                                    PullPageResult& result) {
  std::vector<RecordGroups> groups;
  // `groups` has to live until the images are stored, and the reserve keeps its earlier elements
  // in place while later ones are added, so that whatever an image refers to in its group stays
  // valid.
  groups.reserve(run.size());
  std::vector<RecordImages> images;
  images.reserve(run.size());
  for (const FeedRecord& record : run) images.push_back(groups.emplace_back(record).of(record));
  if (auto stored = store_record_images(connection, scope, images); !stored) return stored;
  // Read once for the whole run and handed to each record, instead of one query per session.
  auto unpassed = sessions_with_unpassed_acks(connection, scope);
  if (!unpassed) return std::unexpected(std::move(unpassed.error()));
  std::vector<std::string_view> cloud_ids;
  cloud_ids.reserve(run.size());
  for (const FeedRecord& record : run) cloud_ids.push_back(record.record_id);
  auto shows = PulledSessionRun::start(connection, scope, cloud_ids);
  if (!shows) return std::unexpected(std::move(shows.error()));
  for (const FeedRecord& record : run) {
    ++result.records;
    if (auto applied = apply_session_record(connection, scope, record, *unpassed, *shows, after, result); !applied) {
      return applied;
    }
  }
  // Reached once the whole run has been shown; an error in between returns without finishing the
  // run.
  return shows->finish(connection);
}

std::expected<void, LibraryError> apply_records(db::Connection& connection, const Scope& scope,
                                                std::span<const FeedRecord> records, const PulledPeople& people,
                                                PageRecords& after, PullPageResult& result) {
  for (std::size_t at = 0; at < records.size();) {
    const std::size_t end = session_run_end(records, at);
    // An empty run means that the record at `at` is not a session record, so it is applied alone.
    // Both branches move `at` forward, which ends the loop.
    if (end > at) {
      if (auto applied = apply_session_run(connection, scope, records.subspan(at, end - at), after, result);
          !applied) {
        return applied;
      }
      at = end;
      continue;
    }
    if (auto applied = apply_record(connection, scope, records[at], people, after, result); !applied) return applied;
    ++at;
  }
  return {};
}

std::expected<void, LibraryError> apply_people_tombstones(db::Connection& connection, const Scope& scope,
                                                          const PulledPeople& people) {
  // Track-log entries go first, from the full list of tombstones; what to do with other record
  // types is left to the called function.
  for (const FeedRecordTombstone& tombstone : people.page.tombstones) {
    if (auto applied = apply_track_log_tombstone(connection, scope, tombstone); !applied) {
      return std::unexpected(std::move(applied.error()));
    }
  }
  // Two passes over the same list put drivers before weight readings, whatever order the page has
  // them in.
  for (std::string_view type : {"driver", "driver_weight"}) {
    for (const FeedRecordTombstone& tombstone : people.page.tombstones) {
      if (tombstone.record_type != type) continue;
      if (auto applied = run_people_tombstone(connection, scope, tombstone); !applied) {
        return std::unexpected(std::move(applied.error()));
      }
    }
  }
  return {};
}

// Handles a session that the cloud erased for good. A local copy in the trash is deleted, a live
// one moves to the trash, and one that was restored locally after the erasure stays. The cloud
// bookkeeping under the id is cleared afterwards in each of these cases.
std::expected<void, LibraryError> apply_session_tombstone(db::Connection& connection, const Scope& scope,
                                                          const FeedTombstone& tombstone,
                                                          std::vector<std::string>& purged_files,
                                                          PullPageResult& result) {
  auto holders = sessions_with_cloud_id(connection, tombstone.session_id);
  if (!holders) return std::unexpected(std::move(holders.error()));
  for (const auto& [session_id, trashed] : *holders) {
    if (trashed) {
      auto waits = line_proposal_waits(connection, session_id);
      if (!waits) return std::unexpected(std::move(waits.error()));
      // A trashed session with a waiting line proposal keeps its rows. Its upload state is reset,
      // since the cloud's copy is gone.
      if (*waits) {
        if (auto reset = reset_session_upload(connection, session_id); !reset) return reset;
        continue;
      }
      auto path = delete_session_rows(connection, session_id);
      if (!path) return std::unexpected(std::move(path.error()));
      // The file's path is just collected here. Removing the file at once could not be undone if
      // the transaction failed later.
      if (*path) purged_files.push_back(std::move(**path));
      ++result.purged;
      continue;
    }
    // Read before the upload state is reset, and decides between keeping the session and moving it
    // to the trash.
    auto undeleted = local_undelete_state(connection, session_id, tombstone.deleted_at);
    if (!undeleted) return std::unexpected(std::move(undeleted.error()));
    if (auto reset = reset_session_upload(connection, session_id); !reset) return reset;
    if (*undeleted) {
      // The cloud has no deleted session left to restore, so the waiting edits of `deleted` are
      // dropped while the session itself stays live.
      if (auto dropped = db::run_cached(connection, "DELETE FROM sync_journal WHERE session_id = ?1 AND group_name = 'deleted'",
                             {session_id});
          !dropped) {
        return dropped;
      }
      continue;
    }
    if (auto trashed_now = db::run_cached(connection,
                               "UPDATE sessions SET deleted_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id = ?1 "
                               "AND deleted_at IS NULL",
                               {session_id});
        !trashed_now) {
      return trashed_now;
    }
    // The history row keeps `false` as the value before the change, together with a note that
    // tells the user why the session is in the trash.
    if (auto noted = insert_session_history(connection, {scope, session_id, "deleted", false, nullptr,
                                                         HistoryReason::pull, std::nullopt,
                                                         std::string(kRemovedPermanentlyNote)});
        !noted) {
      return noted;
    }
  }
  // Reached also when no local session holds the id, because images and revisions can be stored
  // for a session that is not here.
  const std::string& cloud_id = tombstone.session_id;
  if (auto forgotten = forget_session_lap_keys(connection, scope, cloud_id); !forgotten) return forgotten;
  for (std::string_view sql : {
           "DELETE FROM sync_server_images WHERE base_url = ?1 AND account_user_id = ?2 AND session_cloud_id = ?3",
           "DELETE FROM sync_records WHERE base_url = ?1 AND account_user_id = ?2 AND record_id = ?3",
           "DELETE FROM sync_acked_edits WHERE base_url = ?1 AND account_user_id = ?2 AND session_cloud_id = ?3",
       }) {
    if (auto done = db::run_cached(connection, sql, {scope.base_url, scope.account_user_id, cloud_id}); !done) return done;
  }
  auto weather = delete_session_weather(connection, scope, cloud_id);
  if (!weather) return std::unexpected(std::move(weather.error()));
  return {};
}

// Whether the page's kinds say the feed carries both drivers and kart profiles.
bool feed_kinds_hold_people(const std::optional<std::vector<std::string>>& kinds) {
  // A page that does not state its kinds counts as carrying neither.
  return kinds && holds(*kinds, "driver") && holds(*kinds, "kart_profile");
}

// Runs for a complete page, inside the page's transaction, so the horizon is stored together with
// the changes it stands for. If it were stored without them, the next pull would start behind
// changes that were not applied.
std::expected<void, LibraryError> store_horizon(db::Connection& connection, const PullPage& page,
                                                const PulledPeople& people) {
  const Scope& scope = *page.scope;
  if (auto stored = db::run_cached(connection,
                        "INSERT INTO sync_pull_state (base_url, account_user_id, horizon, pulled_at) VALUES (?1, ?2, "
                        "?3, strftime('%Y-%m-%dT%H:%M:%fZ','now')) ON CONFLICT (base_url, account_user_id) DO UPDATE "
                        "SET horizon = excluded.horizon, pulled_at = excluded.pulled_at",
                        {scope.base_url, scope.account_user_id, page.horizon});
      !stored) {
    return stored;
  }
  if (people.restart) {
    const auto& set_aside = people_pull_steps().set_aside_undelivered_people;
    // Records the feed did not deliver in a full pull are set aside only when it says that it
    // carries people. Without that, their absence says nothing about them.
    if (set_aside && feed_kinds_hold_people(people.page.kinds)) {
      if (auto done = set_aside(connection, scope, people.started_ms); !done) {
        return std::unexpected(std::move(done.error()));
      }
    }
    return record_feed_kinds(connection, scope, people.asked_kinds, people.page.kinds, people.started_ms);
  }
  // A pull from a stored horizon cannot add kinds, because their earlier records were not fetched;
  // it can just narrow the stored list to what was asked for.
  if (people.asked_kinds) return note_feed_kinds_pulled(connection, scope, *people.asked_kinds);
  return {};
}

std::expected<PullPageResult, LibraryError> apply_page(db::Connection& connection, const PullPage& page,
                                                       const PulledPeople& people,
                                                       std::vector<std::string>& purged_files) {
  const Scope& scope = *page.scope;
  PullPageResult result;
  // Aliases come first, so that the records after them are applied with the session ids already
  // moved.
  for (const FeedAlias& alias : page.aliases) {
    if (auto applied = apply_alias(connection, scope, alias, result); !applied) {
      return std::unexpected(std::move(applied.error()));
    }
  }
  PageRecords after(scope);
  if (auto applied = apply_records(connection, scope, page.records, people, after, result); !applied) {
    return std::unexpected(std::move(applied.error()));
  }
  // Writes the history of a run that ends the page; `apply_record` covers the runs that are
  // followed by another type.
  if (auto written = after.history.write(connection); !written) return std::unexpected(std::move(written.error()));
  for (const std::string& cloud_id : after.lap_sessions) {
    auto session = local_session_for_cloud_id(connection, scope, cloud_id);
    if (!session) return std::unexpected(std::move(session.error()));
    // No local session for this cloud id yet. The lap keys are stored, so nothing is lost by
    // skipping the roles.
    if (!*session) continue;
    auto roles = show_pulled_lap_roles(connection, scope, cloud_id, **session);
    if (!roles) return std::unexpected(std::move(roles.error()));
    result.shown += *roles;
  }
  if (after.people_handled) {
    auto links = show_waiting_people_links(connection, scope);
    if (!links) return std::unexpected(std::move(links.error()));
    result.shown += *links;
  }
  // Tombstones follow the records, so an erasure has the last word over a record of the same page.
  if (auto applied = apply_people_tombstones(connection, scope, people); !applied) {
    return std::unexpected(std::move(applied.error()));
  }
  for (const FeedTombstone& tombstone : page.tombstones) {
    if (auto applied = apply_session_tombstone(connection, scope, tombstone, purged_files, result); !applied) {
      return std::unexpected(std::move(applied.error()));
    }
  }
  if (page.complete) {
    if (auto stored = store_horizon(connection, page, people); !stored) return std::unexpected(stored.error());
    result.horizon_stored = true;
  }
  // Noted in the page's own commit, so that a process ended before the files go leaves them to
  // the trash purge of its next start.
  if (auto noted = note_purged_files(connection, purged_files); !noted) return std::unexpected(noted.error());
  return result;
}

// `unchanged` and `shown` both keep what was written, while `refused` makes the caller roll back.
// Only `shown` is counted.
enum class TrackChoice { unchanged, shown, refused };

std::expected<TrackChoice, LibraryError> show_one_track_choice(db::Connection& connection, const Scope& scope,
                                                        std::string_view session_id, const json::JsonValue& value,
                                                        const std::optional<std::string>& track_id,
                                                        std::string_view confidence) {
  if (confidence == "manual") {
    if (const auto* object = value.as_object()) {
      const auto* id = object->find("track_id");
      if (id != nullptr && id->is_string()) {
        // The track may have been replaced by another, so the cloud's id is resolved before it is
        // compared with the session's own. If they match and the choice is already manual, nothing
        // is written.
        auto resolved = resolve_track_alias(connection, *id->as_string());
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        if (track_id && *track_id == *resolved) return TrackChoice::unchanged;
      }
    }
  }
  auto before = read_session_group_value(connection, session_id, "track");
  if (!before) return std::unexpected(std::move(before.error()));
  if (!*before) return TrackChoice::unchanged;
  auto applied = apply_session_group_value(connection, session_id, "track", value, true, std::nullopt, scope);
  if (!applied) {
    // A database error ends the whole step. A value that is refused for another reason is logged,
    // and the remaining sessions are still handled.
    if (applied.error().is_library()) return std::unexpected(std::get<LibraryError>(std::move(applied.error().error)));
    log::warn(kPullLogTarget, "a track choice was not shown",
              {{"error", to_string(applied.error())}, {"session_id", session_id}});
    return TrackChoice::refused;
  }
  // The value is read again because an accepted value need not change what is stored; a history
  // row is written only for a real difference.
  auto after = read_session_group_value(connection, session_id, "track");
  if (!after) return std::unexpected(std::move(after.error()));
  if (session_values_equal("track", after->value_or(nullptr), **before)) return TrackChoice::unchanged;
  if (auto written = insert_session_history(connection, {scope, std::string(session_id), "track", **before, nullptr,
                                                         HistoryReason::pull, std::nullopt, std::nullopt});
      !written) {
    return std::unexpected(std::move(written.error()));
  }
  return TrackChoice::shown;
}

// One choice in a savepoint of its own: a refused value rolls back whatever its apply wrote.
std::expected<TrackChoice, LibraryError> show_track_choice_alone(db::Connection& connection, const Scope& scope,
                                                                 std::string_view session_id,
                                                                 const json::JsonValue& value,
                                                                 const std::optional<std::string>& track_id,
                                                                 std::string_view confidence) {
  auto savepoint = db::Savepoint::begin(connection, "journal_waiting_track");
  if (!savepoint) return std::unexpected(LibraryError(std::move(savepoint.error())));
  auto choice = show_one_track_choice(connection, scope, session_id, value, track_id, confidence);
  // An error takes the same way as a refusal. The result of the rollback is ignored, so that the
  // caller receives the original error.
  if (!choice || *choice == TrackChoice::refused) {
    (void)savepoint->rollback();
    return choice;
  }
  if (auto released = savepoint->release(); !released) return std::unexpected(LibraryError(std::move(released.error())));
  return choice;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::expected<PullPlan, LibraryError> plan_change_feed_pull(db::Connection& connection, const Scope& scope,
                                                            std::span<const std::string> wanted_kinds,
                                                            std::int64_t now_ms) {
  auto restart = read_feed_kinds(connection, scope, wanted_kinds, now_ms);
  if (!restart) return std::unexpected(std::move(restart.error()));
  // No horizon means a pull from the start of the feed. The flag tells the later steps that the
  // pull is a restart, which lets them record the feed's kinds anew.
  if (*restart) return PullPlan{std::nullopt, true};
  auto horizon = read_pull_horizon(connection, scope, now_ms);
  if (!horizon) return std::unexpected(std::move(horizon.error()));
  return PullPlan{std::move(*horizon), false};
}

// Answers whether the feed must be pulled from the start because kinds are missing locally. With
// "session,lap" stored and "driver" also wanted, the answer is true unless such a restart was
// tried within the last day.
std::expected<bool, LibraryError> read_feed_kinds(db::Connection& connection, const Scope& scope,
                                                  std::span<const std::string> wanted_kinds, std::int64_t now_ms) {
  auto kinds = read_setting(connection, scope_key("sync_kinds", scope));
  if (!kinds) return std::unexpected(std::move(kinds.error()));
  if (!*kinds) return true;
  // An attempt that brought no list of kinds is repeated once it is at least a day old.
  if ((*kinds)->starts_with(kTriedPrefix)) return !tried_recently(**kinds, now_ms);
  const auto pieces = split_commas(**kinds);
  if (std::ranges::all_of(wanted_kinds, [&](const std::string& kind) { return holds(pieces, kind); })) return false;
  // Some wanted kind is missing from the list. The separate time of the last try keeps a feed that
  // does not offer the kind from causing a full pull each time.
  auto tried = read_setting(connection, scope_key("sync_kinds_tried", scope));
  if (!tried) return std::unexpected(std::move(tried.error()));
  if (!*tried) return true;
  auto time = parse_feed_time(**tried);
  // An unreadable time counts as no try at all and restarts the pull.
  return !time || elapsed_ms(now_ms, *time) >= kOneDayMs;
}

// Returns no horizon, and so asks for a full pull, until the lap keys are known to be complete.
// After a pull that still lacked a key, the stored horizon is used for a day before the next full
// attempt.
std::expected<std::optional<std::string>, LibraryError> read_pull_horizon(db::Connection& connection,
                                                                          const Scope& scope, std::int64_t now_ms) {
  auto state = read_setting(connection, scope_key("sync_lap_keys", scope));
  if (!state) return std::unexpected(std::move(state.error()));
  if (!*state) return std::nullopt;
  if (**state == "ready" || tried_recently(**state, now_ms)) return read_pull_state_horizon(connection, scope);
  return std::nullopt;
}

std::expected<std::optional<std::string>, LibraryError> read_pull_state_horizon(db::Connection& connection,
                                                                                const Scope& scope) {
  auto horizon =
      db::optional_row(query_pull_state_horizon_row(connection, scope.base_url, scope.account_user_id));
  if (!horizon) return std::unexpected(LibraryError(std::move(horizon.error())));
  return std::move(*horizon);
}

std::expected<void, LibraryError> note_lap_keys_state(db::Connection& connection, const Scope& scope,
                                                      bool lap_key_missing, std::int64_t now_ms) {
  // Writes one of the two forms that `read_pull_horizon` understands: "ready", or the prefix with
  // the time in milliseconds.
  return upsert_journal_setting(connection, scope_key("sync_lap_keys", scope),
                                lap_key_missing ? std::string(kTriedPrefix) + std::to_string(now_ms) : "ready");
}

// Drops from the stored kinds those that this pull did not ask for. The horizon has moved past
// their changes, so a later pull that wants them must start over. With "session,lap,driver" stored
// and "session,lap" asked, "session,lap" remains. Kinds that were asked for but not stored are not
// added.
std::expected<void, LibraryError> note_feed_kinds_pulled(db::Connection& connection, const Scope& scope,
                                                         std::span<const std::string> asked_kinds) {
  const std::string key = scope_key("sync_kinds", scope);
  auto kinds = read_setting(connection, key);
  if (!kinds) return std::unexpected(std::move(kinds.error()));
  // Without a list of kinds there is nothing to narrow, and a "tried" time has to stay readable as
  // one.
  if (!*kinds || (*kinds)->starts_with(kTriedPrefix)) return {};
  std::size_t non_empty = 0;
  std::string kept;
  for (const std::string& piece : split_commas(**kinds)) {
    if (piece.empty()) continue;
    ++non_empty;
    if (!holds(asked_kinds, piece)) continue;
    if (!kept.empty()) kept += ',';
    kept += piece;
  }
  const auto kept_count = kept.empty() ? 0 : static_cast<std::size_t>(std::ranges::count(kept, ',')) + 1;
  // Equal counts mean that nothing was dropped, since pieces are just filtered and empty ones are
  // not counted. The setting is then left as it is.
  if (kept_count == non_empty) return {};
  return upsert_journal_setting(connection, key, kept);
}

std::expected<bool, LibraryError> feed_carries_people_kinds(db::Connection& connection, const Scope& scope) {
  auto kinds = read_setting(connection, scope_key("sync_kinds", scope));
  if (!kinds) return std::unexpected(std::move(kinds.error()));
  // A feed whose kinds are unknown, or were just tried for, counts as not carrying people.
  if (!*kinds || (*kinds)->starts_with(kTriedPrefix)) return false;
  const auto pieces = split_commas(**kinds);
  return holds(pieces, "driver") && holds(pieces, "kart_profile");
}

std::expected<PullPageResult, LibraryError> pull_change_feed_page(db::Connection& connection, const PullPage& page,
                                                                  const PulledPeople& people) {
  // `apply_page` dereferences the scope without a test, so a page without one has to be stopped
  // here.
  if (!page.scope) return std::unexpected(LibraryError::schema("a pull page needs its account scope"));
  std::vector<std::string> purged_files;
  // The list is filled inside the transaction and used after it. On an error the function returns
  // before the loop, and no file is touched for rows that still exist.
  auto result = run_in_transaction(connection, "journal_pull",
                                 [&] { return apply_page(connection, page, people, purged_files); });
  if (!result) return result;
  for (const std::string& file : purged_files) {
    auto removed = remove_noted_stored_file(connection, file);
    // The page is committed by now, so a file that cannot be removed is logged and does not turn
    // the pull into a failure.
    if (!removed) {
      log::warn(kPullLogTarget, "a purged session's file stayed",
                {{"error", library_error_display(removed.error())}, {"file", file}});
      continue;
    }
    if (*removed) ++result->files_removed;
  }
  return result;
}

std::vector<PullPagePart> cut_pull_page(PullPage page, PulledPeople people, std::size_t records) {
  // A limit of zero is raised to one; otherwise a part could hold no records and the loop would
  // make no progress.
  const std::size_t limit = std::max<std::size_t>(records, 1);
  std::vector<PullPagePart> parts;
  std::size_t begin = 0;
  while (page.records.size() - begin > limit) {
    std::size_t end = begin + limit;
    // Keeps neighbouring records of one session in one part. With a limit of 2 and the sessions a,
    // a, a, b, c, the first cut moves from 2 to 3, and b and c form the last part. Since `end`
    // lies behind `begin`, `at - 1` does not reach a record that was already moved out.
    const auto same_session = [&](std::size_t at) {
      return !page.records[at].session_id.empty() && page.records[at].session_id == page.records[at - 1].session_id;
    };
    while (end < page.records.size() && same_session(end)) ++end;
    // The rest belongs together, so it stays in `page` and becomes the last part.
    if (end == page.records.size()) break;
    PullPagePart part{PullPage{}, people};
    part.page.scope = page.scope;
    part.page.horizon = page.horizon;
    // Taken out of `page`, so that just the first part applies the aliases, before the records of
    // the later parts.
    if (parts.empty()) part.page.aliases = std::exchange(page.aliases, {});
    part.page.records.assign(std::make_move_iterator(page.records.begin() + static_cast<std::ptrdiff_t>(begin)),
                             std::make_move_iterator(page.records.begin() + static_cast<std::ptrdiff_t>(end)));
    // People tombstones wait for the last part, or they could run before records that the page
    // lists ahead of them.
    part.people.page.tombstones.clear();
    parts.push_back(std::move(part));
    begin = end;
  }
  // Removes the records that were moved out above. What is left of `page`, with its session
  // tombstones and its completion flag, goes last, so the horizon is not stored before the other
  // parts are applied.
  if (begin > 0) page.records.erase(page.records.begin(), page.records.begin() + static_cast<std::ptrdiff_t>(begin));
  parts.push_back({std::move(page), std::move(people)});
  return parts;
}

// Tells whether a local restore outlives the cloud's erasure: either one still waits in the
// journal, whatever its time, or the last local edit of `deleted` is later than the erasure.
std::expected<bool, LibraryError> local_undelete_state(db::Connection& connection, std::string_view session_id,
                                                       std::string_view deleted_at) {
  auto waiting = connection.exists(
      "SELECT 1 FROM sync_journal WHERE session_id = ?1 AND group_name = 'deleted' AND value = 'false' LIMIT 1",
      {session_id});
  if (!waiting) return std::unexpected(LibraryError(std::move(waiting.error())));
  if (*waiting) return true;
  auto stamp = query_one(connection,
                         "SELECT edit_time FROM sync_local_stamps WHERE base_url = '' AND account_user_id = '' AND "
                         "record_type = 'session' AND record_key = ?1 AND group_name = 'deleted'",
                         {session_id}, read_text_row);
  if (!stamp) return std::unexpected(std::move(stamp.error()));
  if (!*stamp) return false;
  auto edited = parse_rfc3339_to_unix_ms(**stamp);
  auto deleted = parse_rfc3339_to_unix_ms(deleted_at);
  // Equal times let the erasure win, and so does a time that cannot be read.
  return edited && deleted && *edited > *deleted;
}

// Shows track choices that arrived before their track did. The images keep the choice, so once the
// track exists here it can be applied without another pull. The rows are read in full before the
// first write, and the count covers just the choices that changed a session.
std::expected<std::uint64_t, LibraryError> show_waiting_track_choices(db::Connection& connection,
                                                                      const Scope& scope) {
  struct Waiting {
    std::string session_id;
    std::string value;
    std::optional<std::string> track_id;
    std::string confidence;
  };
  // `IS NOT` also matches a session without a track, where `<>` would give NULL and leave it out.
  // Sessions with a waiting local edit of `track` are skipped, so that the cloud's value does not
  // replace it.
  auto rows = query_all(
      connection,
      "SELECT s.id, i.value, s.track_id, coalesce(s.track_confidence, '') FROM sync_server_images i JOIN sessions s "
      "ON s.cloud_id = i.record_id WHERE i.base_url = ?1 AND i.account_user_id = ?2 AND i.record_type = 'session' "
      "AND i.group_name = 'track' AND json_extract(i.value, '$.track_id') IS NOT NULL AND (s.track_id IS NOT "
      "json_extract(i.value, '$.track_id') OR s.track_confidence IS NOT 'manual') AND EXISTS (SELECT 1 FROM tracks "
      "t WHERE t.id = json_extract(i.value, '$.track_id')) AND NOT EXISTS (SELECT 1 FROM sync_journal j WHERE "
      "j.session_id = s.id AND j.group_name = 'track')",
      {scope.base_url, scope.account_user_id}, [](const db::Row& row) -> std::expected<Waiting, db::Error> {
        auto c = row.columns<std::string, std::string, std::optional<std::string>, std::string>();
        if (!c) return std::unexpected(std::move(c.error()));
        auto& [id, value, track_id, confidence] = *c;
        return Waiting{std::move(id), std::move(value), std::move(track_id), std::move(confidence)};
      });
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::uint64_t shown = 0;
  for (const Waiting& row : *rows) {
    const json::JsonValue value = json_text_or_null(row.value);
    auto choice = show_track_choice_alone(connection, scope, row.session_id, value, row.track_id, row.confidence);
    if (!choice) return std::unexpected(std::move(choice.error()));
    if (*choice == TrackChoice::shown) ++shown;
  }
  return shown;
}

// Links sessions to drivers and kart profiles that were not held here when the session was pulled.
// Everything runs in one savepoint, and the count covers the links that were applied.
std::expected<std::uint64_t, LibraryError> show_waiting_people_links(db::Connection& connection,
                                                                     const Scope& scope) {
  return run_in_savepoint(connection, "journal_waiting_people", [&]() -> std::expected<std::uint64_t, LibraryError> {
    std::uint64_t shown = 0;
    for (std::string_view group : {"driver", "kart_profile"}) {
      auto rows = query_all(connection, *waiting_person_links_sql(group), {scope.base_url, scope.account_user_id, group},
                            read_waiting_person_link_row);
      if (!rows) return std::unexpected(std::move(rows.error()));
      for (const auto& [session_id, linked, cloud_person] : *rows) {
        auto local = resolve_people_alias(connection, scope, group, cloud_person);
        if (!local) return std::unexpected(std::move(local.error()));
        // Skipped when the person is still missing here, or when the session already links to the
        // local record that the cloud's id resolves to. The second test keeps repeated calls from
        // adding history rows.
        if (!*local || (linked && *linked == (*local)->id)) continue;
        auto before = read_session_group_value(connection, session_id, group);
        if (!before) return std::unexpected(std::move(before.error()));
        if (!*before) continue;
        // The value handed on is the cloud's id, not the local one resolved above, which serves
        // just for the comparison.
        auto applied =
            apply_session_group_value(connection, session_id, group, cloud_person, true, std::nullopt, scope);
        if (!applied) {
          // A database error ends the step, while a refused link is logged and the next session is
          // tried.
          if (applied.error().is_library()) {
            return std::unexpected(std::get<LibraryError>(std::move(applied.error().error)));
          }
          log::warn(kPullLogTarget, "a link was not shown",
                    {{"error", to_string(applied.error())}, {"session_id", session_id}, {"group", group}});
          continue;
        }
        if (auto written = insert_session_history(connection, {scope, session_id, std::string(group), **before,
                                                               nullptr, HistoryReason::pull, std::nullopt,
                                                               std::nullopt});
            !written) {
          return std::unexpected(std::move(written.error()));
        }
        ++shown;
      }
    }
    return shown;
  });
}

}  // namespace corvale_core::library::journal
