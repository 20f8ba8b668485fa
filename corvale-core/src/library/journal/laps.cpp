/*
 * Pairs the laps of a cloud session with those of a local session and carries pulled lap roles
 * over to the paired ones. Both sides are reduced to a file start and a lap time: the cloud side
 * from sync_lap_keys, the local side from the first and last time values of each lap. The role of
 * a paired lap is applied as a session group value, while a role without a partner opens a
 * conflict that is resolved once the role is no longer unpaired. The cloud keys must be stored
 * before matching, since an empty key list ends the work early. Nothing here opens a savepoint, so
 * after an error earlier writes stand until the caller rolls back.
 */
#include "library/journal/laps.hpp"

#include <algorithm>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "lap_identity.hpp"
#include "library/journal/conflicts.hpp"
#include "library/journal/evidence.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/server_images.hpp"
#include "library/journal/session_groups.hpp"
#include "library/journal/session_values.hpp"
#include "library/journal/row_readers.hpp"
#include "library/queries.hpp"
#include "library/telemetry.hpp"

namespace corvale_core::library::journal {

namespace {

using Decode = std::optional<std::vector<double>> (*)(std::span<const std::uint8_t>);

// The one value of a piece of exactly `width` bytes.
std::optional<double> one_value(const std::optional<std::vector<std::uint8_t>>& piece, std::size_t width,
                                Decode decode) {
  // The exact width guarantees one whole value, which the next line relies on when it takes the
  // front of the decoded list without a check. A missing piece, or one of 7 bytes where 8 are due,
  // gives no value.
  if (!piece || piece->size() != width) return std::nullopt;
  return decode(*piece)->front();
}

std::optional<LapTimeSpan> span_of(const std::optional<std::vector<std::uint8_t>>& first,
                                   const std::optional<std::vector<std::uint8_t>>& last, std::size_t width,
                                   Decode decode) {
  const auto a = one_value(first, width, decode);
  const auto b = one_value(last, width, decode);
  // A span needs both ends; one missing or odd-sized end leaves the lap without a span.
  if (!a || !b) return std::nullopt;
  return LapTimeSpan{*a, *b};
}

std::optional<LapTimeSpan> lap_time_span(const LapSpanRow& row) {
  // The first 8-byte piece alone decides the format. If it is there but its last piece is missing,
  // the lap has no span, and the 4-byte pieces are not tried, so the two formats never mix in one
  // span.
  if (row.first_f8) return span_of(row.first_f8, row.last_f8, 8, telemetry::decode_values_f8);
  return span_of(row.first_f4, row.last_f4, 4, telemetry::decode_values_f4);
}

constexpr std::string_view kLapsLogTarget = "corvale_core::library::journal::laps";

// A pulled role of a cloud lap that pairs with no local lap: (lap number, the value's JSON text).
using UnpairedRole = std::pair<std::int64_t, std::string>;

// Shows one paired role; true when it was shown.
std::expected<bool, db::LibraryError> show_paired_role(db::Connection& connection, const Scope& scope,
                                                       std::string_view session_id, std::string_view lap_id,
                                                       const json::JsonValue& pulled) {
  // For the lap id "L7" the group is "lap_role:L7", the form that lap_id_of_group takes apart
  // again.
  const std::string group = std::string(kLapRoleGroupPrefix) + std::string(lap_id);
  auto pending = has_pending_session_edit(connection, session_id, group);
  if (!pending) return std::unexpected(std::move(pending.error()));
  // A pending edit of this very group comes first: the function leaves before the local value is
  // read or replaced.
  if (*pending) return false;
  auto local = read_session_group_value(connection, session_id, group);
  if (!local) return std::unexpected(std::move(local.error()));
  // No local value means there is nothing to replace. An equal value also stops here, so pulling a
  // role that is already shown adds no history row.
  if (!*local || session_values_equal(group, **local, pulled)) return false;
  auto applied = apply_session_group_value(connection, session_id, group, pulled, true, std::nullopt, scope);
  if (!applied) {
    // Only a failure of the library ends the whole run. Another error concerns this one role, so
    // it is logged and counted as not shown, and the caller goes on with the next lap.
    if (applied.error().is_library()) return std::unexpected(std::get<db::LibraryError>(std::move(applied.error().error)));
    log::warn(kLapsLogTarget, "a pulled lap role was not shown",
              {{"error", to_string(applied.error())}, {"session_id", session_id}});
    return false;
  }
  // The row keeps the value read before the apply, which is the one the pull replaced. Its null
  // stamp is stored as NULL.
  auto written = insert_session_history(
      connection, {scope, std::string(session_id), group, **local, nullptr, HistoryReason::pull, std::nullopt, std::nullopt});
  if (!written) return std::unexpected(std::move(written.error()));
  return true;
}

// Opens the unmatched-lap conflict of a pulled role unless an equal one is open.
std::expected<void, db::LibraryError> note_unpaired_role(db::Connection& connection, const Scope& scope,
                                                         std::string_view session_id, std::int64_t lap_number,
                                                         const ServerImage& image, const std::string& value_text) {
  // The search compares the value as text, so value_text has to come from json::write_value, the
  // same writer that insert_session_history uses for the value column.
  auto open = db::optional_row(query_unmatched_lap_conflict_row(connection, session_id, "lap_role", lap_number,
                                                                value_text, scope.base_url, scope.account_user_id));
  if (!open) return std::unexpected(db::LibraryError(std::move(open.error())));
  // An equal conflict is still open, so a repeated pull adds neither a history row nor a second
  // conflict.
  if (*open) return {};
  // The group is the bare "lap_role" because no local lap id is known; the lap number goes into
  // the note instead, such as "lap 3".
  auto written = insert_session_history(connection, {scope, std::string(session_id), "lap_role", image.value,
                                                     image.stamp, HistoryReason::unmatched_lap, std::nullopt,
                                                     "lap " + std::to_string(lap_number)});
  if (!written) return std::unexpected(std::move(written.error()));
  auto device_id = get_or_create_device_id(connection);
  if (!device_id) return std::unexpected(std::move(device_id.error()));
  auto conflict = insert_session_conflict(
      connection, {scope, session_id, "lap_role", "unmatched_lap", std::nullopt,
                   classify_edit_evidence(image.value, image.stamp, *device_id), lap_number});
  if (!conflict) return std::unexpected(std::move(conflict.error()));
  return {};
}

// Resolves the open unmatched-lap conflicts of the session whose role is no longer unpaired.
std::expected<void, db::LibraryError> close_settled_conflicts(db::Connection& connection, const Scope& scope,
                                                              std::string_view session_id,
                                                              const std::vector<UnpairedRole>& unpaired) {
  auto open = query_all(connection, kUnmatchedLapConflicts,
                        {session_id, "lap_role", scope.base_url, scope.account_user_id},
                        read_unmatched_lap_conflict_row);
  if (!open) return std::unexpected(std::move(open.error()));
  for (const UnmatchedLapConflictRow& row : *open) {
    // A conflict stays open only while its exact pair of lap number and value text is still
    // unpaired. If lap 3 now carries another role, the conflict with the old text is resolved and
    // the one for the new text stays. A conflict without a lap number is resolved as well.
    if (row.lap_number && std::ranges::find(unpaired, UnpairedRole{*row.lap_number, row.replaced_value}) !=
                              unpaired.end()) {
      continue;
    }
    // The row is kept and only gets its time of resolution.
    auto resolved = connection.execute_cached(
        "UPDATE sync_conflicts SET resolved_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id = ?1", {row.id});
    if (!resolved) return std::unexpected(db::LibraryError(std::move(resolved.error())));
  }
  return {};
}

}  // namespace

// Gives one entry per row in the same order, with an empty one where no span can be read, because
// read_local_lap_keys uses the position to find the lap.
std::vector<std::optional<LapTimeSpan>> lap_time_span_from_blobs(std::span<const LapSpanRow> rows) {
  std::vector<std::optional<LapTimeSpan>> out;
  out.reserve(rows.size());
  for (const LapSpanRow& row : rows) out.push_back(lap_time_span(row));
  return out;
}

std::expected<std::vector<CloudLapKey>, db::LibraryError> read_cloud_lap_keys(db::Connection& connection,
                                                                              const Scope& scope,
                                                                              std::string_view session_cloud_id) {
  auto rows = query_all(connection, kSessionLapKeys, {scope.base_url, scope.account_user_id, session_cloud_id},
                        read_session_lap_key_row);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<CloudLapKey> keys;
  keys.reserve(rows->size());
  for (SessionLapKeyRow& row : *rows) {
    keys.push_back({std::move(row.record_id), FeedLap{row.lap_number, row.lap_time_ms, row.file_start_ms, row.lap_count}});
  }
  return keys;
}

// Builds the local counterpart of the cloud keys. The file starts are computed from the spans of
// all laps together, so this reads the whole session even when a caller wants a single lap.
std::expected<std::vector<LocalLapKey>, db::LibraryError> read_local_lap_keys(db::Connection& connection,
                                                                              std::string_view session_id) {
  auto rows = query_all(connection, kLocalLapTimeEnds, {session_id, "time"}, read_local_lap_time_ends_row);
  if (!rows) return std::unexpected(std::move(rows.error()));
  const auto spans = lap_time_span_from_blobs(*rows);
  const auto starts = lap_identity::compute_lap_file_starts(spans);
  // Counts every row, laps without a readable span included, and each key carries this same
  // number.
  const auto count = static_cast<std::int64_t>(rows->size());
  std::vector<LocalLapKey> keys;
  keys.reserve(rows->size());
  for (std::size_t i = 0; i < rows->size(); ++i) {
    LapSpanRow& row = (*rows)[i];
    // A lap without a computed start keeps an empty one instead of 0, which would read as a real
    // start at the beginning of the file.
    const std::optional<std::int64_t> start = starts[i] ? std::optional<std::int64_t>(*starts[i]) : std::nullopt;
    // Moves the id out of the row, so the rows must not be used for their ids after this loop.
    keys.push_back({std::move(row.id), FeedLap{row.lap_number, row.lap_time_ms, start, count}});
  }
  return keys;
}

// Compares laps by file start and lap time only; lap number and lap count take no part. The result
// has the cloud list's order and holds positions in the local list: {1, none} pairs the first
// cloud lap with the second local one and leaves the second cloud lap alone.
std::vector<std::optional<std::size_t>> match_lap_key_lists(std::span<const CloudLapKey> cloud,
                                                            std::span<const LocalLapKey> local) {
  auto key_of = [](const FeedLap& lap) { return lap_identity::make_lap_key(lap.file_start_ms, lap.lap_time_ms); };
  std::vector<lap_identity::LapKey> cloud_keys;
  std::vector<lap_identity::LapKey> local_keys;
  for (const CloudLapKey& key : cloud) cloud_keys.push_back(key_of(key.lap));
  for (const LocalLapKey& key : local) local_keys.push_back(key_of(key.lap));
  return lap_identity::match_lap_keys(cloud_keys, local_keys);
}

// Finds the cloud record id of one local lap. It matches the complete lists, as
// show_pulled_lap_roles does, and then looks up the result backwards, because the pairs lead from
// cloud to local.
std::expected<std::optional<std::string>, db::LibraryError> match_session_lap_keys(db::Connection& connection,
                                                                                   const Scope& scope,
                                                                                   std::string_view session_cloud_id,
                                                                                   std::string_view session_id,
                                                                                   std::string_view lap_id) {
  auto cloud = read_cloud_lap_keys(connection, scope, session_cloud_id);
  if (!cloud) return std::unexpected(std::move(cloud.error()));
  // Without cloud keys no pair is possible, so the local laps are not read at all.
  if (cloud->empty()) return std::nullopt;
  auto local = read_local_lap_keys(connection, session_id);
  if (!local) return std::unexpected(std::move(local.error()));
  const auto at = std::ranges::find(*local, lap_id, &LocalLapKey::lap_id);
  if (at == local->end()) return std::nullopt;
  const auto position = static_cast<std::size_t>(at - local->begin());
  const auto pairs = match_lap_key_lists(*cloud, *local);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // An empty entry never equals a position, so unpaired cloud laps are passed over. With pairs
    // {none, 2, 0} and position 0, the id of the third cloud lap is returned.
    if (pairs[i] == position) return (*cloud)[i].record_id;
  }
  return std::nullopt;
}

std::expected<std::optional<FeedLap>, db::LibraryError> local_lap_key(db::Connection& connection,
                                                                      std::string_view session_id,
                                                                      std::string_view lap_id) {
  auto local = read_local_lap_keys(connection, session_id);
  if (!local) return std::unexpected(std::move(local.error()));
  const auto at = std::ranges::find(*local, lap_id, &LocalLapKey::lap_id);
  // An unknown lap id is not an error; it gives an empty result.
  if (at == local->end()) return std::nullopt;
  return at->lap;
}

// Returns how many roles really changed: of three paired laps, one with a pending edit and one
// already equal, the count is 1.
std::expected<std::size_t, db::LibraryError> show_pulled_lap_roles(db::Connection& connection, const Scope& scope,
                                                                   std::string_view session_cloud_id,
                                                                   std::string_view session_id) {
  auto cloud = read_cloud_lap_keys(connection, scope, session_cloud_id);
  if (!cloud) return std::unexpected(std::move(cloud.error()));
  // Leaves before the closing step too, so without stored keys the open conflicts of the session
  // stay as they are.
  if (cloud->empty()) return 0;
  auto local = read_local_lap_keys(connection, session_id);
  if (!local) return std::unexpected(std::move(local.error()));
  const auto pairs = match_lap_key_lists(*cloud, *local);
  std::size_t shown = 0;
  std::vector<UnpairedRole> unpaired;
  for (std::size_t i = 0; i < cloud->size(); ++i) {
    const CloudLapKey& key = (*cloud)[i];
    auto image = read_server_image(connection, scope, "lap", key.record_id, "lap_role");
    if (!image) return std::unexpected(std::move(image.error()));
    // A cloud lap without a role image is neither shown nor listed as unpaired.
    if (!*image) continue;
    if (pairs[i]) {
      auto was_shown = show_paired_role(connection, scope, session_id, (*local)[*pairs[i]].lap_id, (*image)->value);
      if (!was_shown) return std::unexpected(std::move(was_shown.error()));
      if (*was_shown) ++shown;
      continue;
    }
    // Only a text role can become a conflict. A null on an unpaired lap is skipped and stays off
    // the unpaired list, so an older conflict for that lap can be resolved below. Paired laps get
    // their value whatever its type.
    if (!(*image)->value.is_string()) continue;
    std::string value_text = json::write_value((*image)->value);
    if (auto noted = note_unpaired_role(connection, scope, session_id, key.lap.lap_number, **image, value_text);
        !noted) {
      return std::unexpected(std::move(noted.error()));
    }
    // Added whether the conflict is new or was already open, since the list tells the closing step
    // what to keep. The text is moved only here, after the call above has used it.
    unpaired.emplace_back(key.lap.lap_number, std::move(value_text));
  }
  // Must wait for the end of the loop: with a half-filled list, conflicts that still hold would be
  // resolved.
  if (auto closed = close_settled_conflicts(connection, scope, session_id, unpaired); !closed) {
    return std::unexpected(std::move(closed.error()));
  }
  return shown;
}

// Stores or replaces the key of one pulled cloud lap after clearing out the records that the query
// reports as clashing with its lap number and lap count in this session.
std::expected<void, db::LibraryError> store_pulled_lap_key(db::Connection& connection, const Scope& scope,
                                                           std::string_view record_id,
                                                           std::string_view session_cloud_id, const FeedLap& lap) {
  auto stale = query_all(connection, kClashingLapKeys,
                         {scope.base_url, scope.account_user_id, session_cloud_id, record_id, lap.lap_number,
                          lap.lap_count},
                         read_text_row);
  if (!stale) return std::unexpected(std::move(stale.error()));
  for (const std::string& old : *stale) {
    // The key, the server images and the sync record of a stale lap go together, so none of them
    // outlives the others. The last two tables also hold other record types, hence the filter on
    // 'lap'. All three statements share one parameter list, so ?1 to ?3 must mean the same in
    // each.
    for (std::string_view sql : {
             "DELETE FROM sync_lap_keys WHERE base_url = ?1 AND account_user_id = ?2 AND record_id = ?3",
             "DELETE FROM sync_server_images WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = 'lap' "
             "AND record_id = ?3",
             "DELETE FROM sync_records WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = 'lap' AND "
             "record_id = ?3",
         }) {
      if (auto done = db::run_cached(connection, sql, {scope.base_url, scope.account_user_id, old}); !done) return done;
    }
  }
  // A known record id has its row overwritten in full. A lap that moved to another session
  // therefore moves its key, and an empty file start replaces an earlier one.
  return db::run_cached(connection,
             "INSERT INTO sync_lap_keys (base_url, account_user_id, record_id, session_cloud_id, lap_number, "
             "lap_time_ms, file_start_ms, lap_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT (base_url, "
             "account_user_id, record_id) DO UPDATE SET session_cloud_id = excluded.session_cloud_id, lap_number = "
             "excluded.lap_number, lap_time_ms = excluded.lap_time_ms, file_start_ms = excluded.file_start_ms, "
             "lap_count = excluded.lap_count",
             {scope.base_url, scope.account_user_id, record_id, session_cloud_id, lap.lap_number, lap.lap_time_ms,
              lap.file_start_ms, lap.lap_count});
}

std::expected<void, db::LibraryError> forget_session_lap_keys(db::Connection& connection, const Scope& scope,
                                                              std::string_view session_cloud_id) {
  // This has to run before the keys are deleted, because the inner select finds the records
  // through sync_lap_keys; in the other order, records known only by their key would stay behind.
  // The UNION adds laps that have a server image but no key. The images are only read here and
  // remain.
  if (auto records = db::run_cached(connection,
                         "DELETE FROM sync_records WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = "
                         "'lap' AND record_id IN ( SELECT record_id FROM sync_lap_keys WHERE base_url = ?1 AND "
                         "account_user_id = ?2 AND session_cloud_id = ?3 UNION SELECT record_id FROM "
                         "sync_server_images WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = 'lap' AND "
                         "session_cloud_id = ?3)",
                         {scope.base_url, scope.account_user_id, session_cloud_id});
      !records) {
    return records;
  }
  return db::run_cached(connection,
             "DELETE FROM sync_lap_keys WHERE base_url = ?1 AND account_user_id = ?2 AND session_cloud_id = ?3",
             {scope.base_url, scope.account_user_id, session_cloud_id});
}

}  // namespace corvale_core::library::journal
