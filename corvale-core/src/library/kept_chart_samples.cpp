#include "library/kept_chart_samples.hpp"

#include <algorithm>
#include <list>
#include <mutex>
#include <utility>

#include "library/kept_values.hpp"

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

void keep_chart_samples(ChartSamplesKey key, ChosenChartSamples chosen) {
  auto value = std::make_shared<const ChosenChartSamples>(std::move(chosen));
  Store& s = store();
  const std::lock_guard lock(s.mutex);
  // A choice of the same laps at an earlier mark is of no more use.
  std::erase_if(s.kept,
                [&](const Kept& kept) { return kept.key.file == key.file && kept.key.laps == key.laps; });
  s.kept.push_front({std::move(key), std::move(value)});
  if (s.kept.size() > kSessionsKept) s.kept.pop_back();
}

}  // namespace corvale_core::library
