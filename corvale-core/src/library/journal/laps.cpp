#include "library/journal/laps.hpp"

#include <algorithm>

#include "lap_identity.hpp"
#include "library/journal/row_readers.hpp"
#include "library/queries.hpp"
#include "library/telemetry.hpp"

namespace corvale_core::library::journal {

namespace {

using Decode = std::optional<std::vector<double>> (*)(std::span<const std::uint8_t>);

// The one value of a piece of exactly `width` bytes.
std::optional<double> one_value(const std::optional<std::vector<std::uint8_t>>& piece, std::size_t width,
                                Decode decode) {
  if (!piece || piece->size() != width) return std::nullopt;
  return decode(*piece)->front();
}

std::optional<LapTimeSpan> span_of(const std::optional<std::vector<std::uint8_t>>& first,
                                   const std::optional<std::vector<std::uint8_t>>& last, std::size_t width,
                                   Decode decode) {
  const auto a = one_value(first, width, decode);
  const auto b = one_value(last, width, decode);
  if (!a || !b) return std::nullopt;
  return LapTimeSpan{*a, *b};
}

std::optional<LapTimeSpan> lap_time_span(const LapSpanRow& row) {
  if (row.first_f8) return span_of(row.first_f8, row.last_f8, 8, telemetry::decode_values_f8);
  return span_of(row.first_f4, row.last_f4, 4, telemetry::decode_values_f4);
}

}  // namespace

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

std::expected<std::vector<LocalLapKey>, db::LibraryError> read_local_lap_keys(db::Connection& connection,
                                                                              std::string_view session_id) {
  auto rows = query_all(connection, kLocalLapTimeEnds, {session_id, "time"}, read_local_lap_time_ends_row);
  if (!rows) return std::unexpected(std::move(rows.error()));
  const auto spans = lap_time_span_from_blobs(*rows);
  const auto starts = lap_identity::compute_lap_file_starts(spans);
  const auto count = static_cast<std::int64_t>(rows->size());
  std::vector<LocalLapKey> keys;
  keys.reserve(rows->size());
  for (std::size_t i = 0; i < rows->size(); ++i) {
    LapSpanRow& row = (*rows)[i];
    const std::optional<std::int64_t> start = starts[i] ? std::optional<std::int64_t>(*starts[i]) : std::nullopt;
    keys.push_back({std::move(row.id), FeedLap{row.lap_number, row.lap_time_ms, start, count}});
  }
  return keys;
}

std::vector<std::optional<std::size_t>> match_lap_key_lists(std::span<const CloudLapKey> cloud,
                                                            std::span<const LocalLapKey> local) {
  auto key_of = [](const FeedLap& lap) { return lap_identity::make_lap_key(lap.file_start_ms, lap.lap_time_ms); };
  std::vector<lap_identity::LapKey> cloud_keys;
  std::vector<lap_identity::LapKey> local_keys;
  for (const CloudLapKey& key : cloud) cloud_keys.push_back(key_of(key.lap));
  for (const LocalLapKey& key : local) local_keys.push_back(key_of(key.lap));
  return lap_identity::match_lap_keys(cloud_keys, local_keys);
}

std::expected<std::optional<std::string>, db::LibraryError> match_session_lap_keys(db::Connection& connection,
                                                                                   const Scope& scope,
                                                                                   std::string_view session_cloud_id,
                                                                                   std::string_view session_id,
                                                                                   std::string_view lap_id) {
  auto cloud = read_cloud_lap_keys(connection, scope, session_cloud_id);
  if (!cloud) return std::unexpected(std::move(cloud.error()));
  if (cloud->empty()) return std::nullopt;
  auto local = read_local_lap_keys(connection, session_id);
  if (!local) return std::unexpected(std::move(local.error()));
  const auto at = std::ranges::find(*local, lap_id, &LocalLapKey::lap_id);
  if (at == local->end()) return std::nullopt;
  const auto position = static_cast<std::size_t>(at - local->begin());
  const auto pairs = match_lap_key_lists(*cloud, *local);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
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
  if (at == local->end()) return std::nullopt;
  return at->lap;
}

}  // namespace corvale_core::library::journal
