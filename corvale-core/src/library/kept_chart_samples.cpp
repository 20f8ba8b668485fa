#include "library/kept_chart_samples.hpp"

#include <algorithm>
#include <cstdint>
#include <list>
#include <mutex>
#include <utility>

#include "base/db/guards.hpp"
#include "library/kept_values.hpp"
#include "library/queries.hpp"

namespace corvale_core::library {

namespace {

// Sessions whose choices are kept: the one on the screen and the few shown before it.
constexpr std::size_t kSessionsKept = 4;

struct Kept {
  ChartSamplesKey key;
  std::shared_ptr<const ChosenChartSamples> chosen;
};

// The kept choices, the one used last first.
struct Store {
  std::mutex mutex;
  std::list<Kept> kept;
};

Store& store() {
  static Store* const kStore = new Store;  // used by reads until the program ends
  return *kStore;
}

bool same_window(const std::optional<session_telemetry::TimeWindow>& a,
                 const std::optional<session_telemetry::TimeWindow>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->from_s == b->from_s && a->to_s == b->to_s);
}

// The way this program chooses a session's chart samples: a choice kept under another number (made
// by a program that chose with other slices, another budget or another selection) is made again.
// Any change to how the samples are chosen takes the next number.
constexpr std::int64_t kChosenBy = 1;

std::string joined_ids(std::span<const Uuid> laps) {
  std::string out;
  for (const Uuid& lap : laps) {
    if (!out.empty()) out += ',';
    out += to_string(lap);
  }
  return out;
}

// The lists as the library keeps them: per lap its number of positions, then the positions, each a
// 32-bit unsigned integer, least significant byte first.
void put_u32(std::vector<std::uint8_t>& out, std::size_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::vector<std::uint8_t> encoded(const ChosenChartSamples& chosen) {
  std::vector<std::uint8_t> out;
  for (const chart_selection::SamplePositions& lap : chosen) {
    put_u32(out, lap.size());
    for (const std::size_t position : lap) put_u32(out, position);
  }
  return out;
}

// The lists of the bytes; none unless they are whole and each list rises strictly.
std::optional<ChosenChartSamples> decoded(std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  const auto take = [&]() -> std::optional<std::size_t> {
    if (bytes.size() - at < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
    at += 4;
    return value;
  };
  ChosenChartSamples chosen;
  while (at < bytes.size()) {
    const std::optional<std::size_t> count = take();
    if (!count || *count > (bytes.size() - at) / 4) return std::nullopt;
    chart_selection::SamplePositions& lap = chosen.emplace_back();
    lap.reserve(*count);
    for (std::size_t i = 0; i < *count; ++i) {
      const std::size_t position = *take();
      if (!lap.empty() && position <= lap.back()) return std::nullopt;
      lap.push_back(position);
    }
  }
  return chosen;
}

// The number of stored series of the session's laps.
std::optional<std::int64_t> series_count(db::Connection& connection, std::string_view session_id) {
  auto count = query_one(
      connection,
      "SELECT count(*) FROM lap_telemetry WHERE lap_id IN (SELECT id FROM laps WHERE session_id = ?1)",
      {session_id}, [](const db::Row& row) { return row.int64(0); });
  if (!count || !*count) return std::nullopt;
  return **count;
}

}  // namespace

bool ChartSamplesKey::operator==(const ChartSamplesKey& other) const {
  return file == other.file && mark == other.mark && laps == other.laps && same_window(window, other.window);
}

std::optional<ChartSamplesKey> chart_samples_key(db::Connection& connection, std::vector<Uuid> laps,
                                                 std::optional<session_telemetry::TimeWindow> window) {
  if (connection.in_transaction()) return std::nullopt;
  auto file = connection.file_path();
  if (!file) return std::nullopt;
  const std::optional<db::KeptMark> mark = kept_value_mark(connection, KeptValue::chart_samples);
  if (!mark) return std::nullopt;
  return ChartSamplesKey{std::move(*file), *mark, std::move(laps), window};
}

std::shared_ptr<const ChosenChartSamples> kept_chart_samples(const ChartSamplesKey& key) {
  Store& s = store();
  const std::lock_guard lock(s.mutex);
  const auto found = std::ranges::find(s.kept, key, &Kept::key);
  if (found == s.kept.end()) return nullptr;
  s.kept.splice(s.kept.begin(), s.kept, found);
  return found->chosen;
}

std::shared_ptr<const ChosenChartSamples> keep_chart_samples(ChartSamplesKey key, ChosenChartSamples chosen) {
  auto value = std::make_shared<const ChosenChartSamples>(std::move(chosen));
  Store& s = store();
  const std::lock_guard lock(s.mutex);
  // A choice of the same laps at an earlier mark is of no more use.
  std::erase_if(s.kept,
                [&](const Kept& kept) { return kept.key.file == key.file && kept.key.laps == key.laps; });
  s.kept.push_front({std::move(key), value});
  if (s.kept.size() > kSessionsKept) s.kept.pop_back();
  return value;
}

std::optional<StoredChartChoice> stored_chart_choice(db::Connection& connection, std::string_view session_id,
                                                     bool all_laps) {
  auto row = query_one(
      connection,
      "SELECT laps, series, positions FROM kept_chart_choices WHERE session_id = ?1 AND all_laps = ?2 "
      "AND chosen_by = ?3",
      {session_id, all_laps, kChosenBy},
      [](const db::Row& row) { return row.columns<std::string, std::int64_t, std::vector<std::uint8_t>>(); });
  if (!row || !*row) return std::nullopt;
  auto& [laps, series, positions] = **row;
  std::optional<ChosenChartSamples> chosen = decoded(positions);
  if (!chosen || series_count(connection, session_id) != series) return std::nullopt;
  return StoredChartChoice{std::move(laps), series, std::move(*chosen)};
}

bool held_for(const StoredChartChoice& stored, std::span<const Uuid> laps) {
  return stored.chosen.size() == laps.size() && stored.laps == joined_ids(laps);
}

void store_chart_choice(db::Connection& connection, std::string_view session_id, bool all_laps,
                        std::span<const Uuid> laps, const ChosenChartSamples& chosen,
                        const db::KeptMark& made_at) {
  auto savepoint = db::Savepoint::begin(connection, "kept_chart_choice");
  if (!savepoint || kept_value_mark(connection, KeptValue::chart_samples) != made_at) return;
  const std::optional<std::int64_t> series = series_count(connection, session_id);
  if (!series) return;
  const std::vector<std::uint8_t> positions = encoded(chosen);
  auto kept = db::run_cached(
      connection,
      "INSERT OR REPLACE INTO kept_chart_choices (session_id, all_laps, laps, series, chosen_by, "
      "positions) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      {session_id, all_laps, joined_ids(laps), *series, kChosenBy, db::Blob{positions}});
  if (kept) (void)savepoint->release();
}

}  // namespace corvale_core::library
