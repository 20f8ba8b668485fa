#include "chart_selection.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string_view>

#include "base/numeric.hpp"
#include "base/parallel.hpp"
#include "parser.hpp"

namespace corvale_core::chart_selection {

// The selection's parts, named so that the scans begun ahead can hold them.
namespace scanning {

constexpr double kEpsilon = 2.220446049250313e-16;
constexpr std::uint32_t kOutsideWindow = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kUnset = std::numeric_limits<std::uint32_t>::max();

bool in_window(const ChartTimeWindow& window, double t) { return window.start <= t && t <= window.end; }

// A kept sample: its value (or time, for the trackers) and where it lies. Unset while `lap` is
// kUnset.
struct Entry {
  double key = 0.0;
  std::uint32_t lap = kUnset;
  std::uint32_t position = 0;

  bool set() const { return lap != kUnset; }
};

// What every pass of one selection shares: the time range, the channels and each lap's times.
struct Selection {
  std::span<const LapSeriesRefs> laps;
  const ChartTimeWindow& window;
  std::vector<const SeriesRef*> times;  // per lap; null without "time"
  std::vector<bool> ascending;                    // per lap: times strictly rising, no NaN
  std::vector<std::string_view> channels;
  double tmin = std::numeric_limits<double>::infinity();
  double tmax = -std::numeric_limits<double>::infinity();

  bool has_range() const { return std::isfinite(tmin) && tmin <= tmax; }
};

void find_time_range(Selection& s) {
  for (const SeriesRef* times : s.times) {
    if (times == nullptr) continue;
    for (std::size_t j = 0; j < times->size(); ++j) {
      const double t = (*times)[j];
      if (std::isnan(t) || (s.window.enabled && !in_window(s.window, t))) continue;
      s.tmin = std::min(s.tmin, t);
      s.tmax = std::max(s.tmax, t);
    }
  }
}

constexpr std::string_view kLongitudeKey = "gps_lon";

// Whether a selection of every channel scans the channel of `key`: not the times, nor the
// longitude, which takes the positions chosen for the latitude.
bool scanned_among_all(std::string_view key) { return key != kTimeChannelKey && key != kLongitudeKey; }

void choose_channels(Selection& s, const std::optional<ChannelKeySet>& requested) {
  std::vector<std::string_view> keys;
  for (const LapSeriesRefs& lap : s.laps) {
    for (const auto& entry : lap.channels) {
      if (entry.first == kTimeChannelKey) continue;
      if (requested && !requested->contains(entry.first)) continue;
      keys.push_back(entry.first);
    }
  }
  std::ranges::sort(keys);
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  // The positions chosen for the latitude serve the longitude as well.
  if (!requested || requested->contains("gps_lat")) std::erase(keys, kLongitudeKey);
  s.channels = std::move(keys);
}

// Whether the times rise strictly, without a NaN.
bool strictly_rising(const SeriesRef& times) {
  for (std::size_t j = 0; j < times.size(); ++j) {
    if (std::isnan(times[j]) || (j > 0 && times[j - 1] >= times[j])) return false;
  }
  return true;
}

Selection prepare(std::span<const LapSeriesRefs> laps, const ChartTimeWindow& window,
                  const std::optional<ChannelKeySet>& requested) {
  Selection s{.laps = laps, .window = window, .times = {}, .channels = {}};
  s.times.reserve(laps.size());
  for (const LapSeriesRefs& lap : laps) {
    const SeriesRef* times = lap.find(kTimeChannelKey);
    s.times.push_back(times);
    s.ascending.push_back(times != nullptr && strictly_rising(*times));
  }
  find_time_range(s);
  if (s.has_range()) choose_channels(s, requested);
  return s;
}

// The time slice of every sample of a lap, or kOutsideWindow for a time the window leaves out.
std::vector<std::uint32_t> bucket_indexes(const Selection& s, const SeriesRef& times,
                                          std::size_t bucket_count) {
  const double range = std::max(s.tmax - s.tmin, kEpsilon);
  const double count = static_cast<double>(bucket_count);
  const std::uint64_t last = bucket_count - 1;
  std::vector<std::uint32_t> out(times.size());
  for (std::size_t j = 0; j < times.size(); ++j) {
    const double t = times[j];
    if (s.window.enabled && !in_window(s.window, t)) {  // also true for a NaN time
      out[j] = kOutsideWindow;
      continue;
    }
    const auto k = numeric::saturating_cast<std::uint64_t>((t - s.tmin) / range * count);
    out[j] = static_cast<std::uint32_t>(std::min(k, last));
  }
  return out;
}

// A sample one lap's scan keeps: its value (or time, for the trackers) and its position. Unset
// while `position` is kUnset.
struct LapEntry {
  double key = 0.0;
  std::uint32_t position = kUnset;

  bool set() const { return position != kUnset; }
};

// Marks a kept sample in a lap's bytes. Scans of other channels on other threads mark the same
// bytes: each mark is one atomic store of 1.
void mark(std::uint8_t& byte) { std::atomic_ref<std::uint8_t>(byte).store(1, std::memory_order_relaxed); }

// What the scans of one pass share: the slice of every sample of each lap, which slices hold
// samples of more than one lap, and each lap's kept samples, marked a byte per sample.
struct Pass {
  std::vector<std::vector<std::uint32_t>> buckets;  // per lap; none for a lap without times
  std::vector<std::uint8_t> shared;                 // per slice
  std::vector<std::vector<std::uint8_t>> chosen;    // per lap
};

// One lap's part of a channel's scan: what the channel's earliest and latest samples may become,
// and each run of samples in one slice with the run's extremes, in the order the runs come. Laps
// are scanned each on its own and taken in lap order, the earliest extreme kept (comparisons are
// strict), which keeps what one scan across the laps keeps. In a lap whose times rise strictly a
// slice is one run, so where no other lap has samples in it the run's extremes are the slice's:
// they are marked kept at once, and only the runs of the slices the laps share are left to take.
struct LapScan {
  struct Run {
    std::uint32_t bucket = 0;
    LapEntry low;
    LapEntry high;
  };
  std::vector<Run> runs;
  LapEntry lead;      // the first sample tracked
  LapEntry earliest;  // the first smallest time that is not NaN
  LapEntry latest;    // the first largest time that is not NaN

  void clear() {
    runs.clear();
    lead = earliest = latest = LapEntry{};
  }

  void track(double t, std::uint32_t j) {
    if (!lead.set()) lead = {t, j};
    if (std::isnan(t)) return;
    if (!earliest.set() || t < earliest.key) earliest = {t, j};
    if (!latest.set() || t > latest.key) latest = {t, j};
  }

  // Visits the lap's samples that hold a value, in order. A slice's extremes are held in locals
  // while the samples stay in it. In a lap whose times rise strictly, its first and last kept
  // samples are the only ones that can move the trackers. The values are read at their own width:
  // a single-precision value compares as the double it decodes to.
  template <bool kAscending, typename Value>
  void scan(const Value* values, const SeriesRef& times, const std::uint32_t* buckets, std::uint32_t n,
            const std::uint8_t* shared, std::uint8_t* chosen) {
    std::uint32_t current = kOutsideWindow;
    LapEntry low;
    LapEntry high;
    std::uint32_t first_kept = kUnset;
    std::uint32_t last_kept = kUnset;
    const auto end_run = [&] {
      if (kAscending && shared[current] == 0) {
        mark(chosen[low.position]);
        mark(chosen[high.position]);
      } else {
        runs.push_back({current, low, high});
      }
    };
    for_each_present(values, n, [&](std::size_t at) {
      const auto j = static_cast<std::uint32_t>(at);
      const double v = static_cast<double>(values[j]);
      const std::uint32_t k = buckets[j];
      if (k == kOutsideWindow) return;
      if constexpr (kAscending) {
        if (first_kept == kUnset) first_kept = j;
        last_kept = j;
      } else {
        track(times[j], j);
      }
      if (k != current) {
        if (current != kOutsideWindow) end_run();
        current = k;
        low = high = {v, j};
        return;
      }
      if (v < low.key) low = {v, j};
      if (v > high.key) high = {v, j};
    });
    if (current != kOutsideWindow) end_run();
    if (kAscending && first_kept != kUnset) {
      track(times[first_kept], first_kept);
      track(times[last_kept], last_kept);
    }
  }
};

// Scans lap i's series of a channel into `out`, marking in the pass what it keeps at once.
void scan_lap(const Selection& s, Pass& pass, std::size_t i, const SeriesRef& series, LapScan& out) {
  out.clear();
  const SeriesRef& times = *s.times[i];
  // Positions are held in 32 bits (a session holds at most 8,000,000 samples).
  const auto n = static_cast<std::uint32_t>(
      std::min({series.size(), times.size(), static_cast<std::size_t>(kUnset - 1)}));
  const std::uint32_t* buckets = pass.buckets[i].data();
  series.visit([&](const auto* values) {
    if (s.ascending[i]) {
      out.scan<true>(values, times, buckets, n, pass.shared.data(), pass.chosen[i].data());
    } else {
      out.scan<false>(values, times, buckets, n, pass.shared.data(), pass.chosen[i].data());
    }
  });
}

// One channel's slice extremes and its earliest and latest samples, across the laps. Only the
// slices the channel has samples in are set, and only those are cleared for the next channel.
struct ChannelScan {
  std::vector<Entry> minima;
  std::vector<Entry> maxima;
  std::vector<std::uint32_t> set_buckets;
  Entry earliest;
  Entry latest;

  explicit ChannelScan(std::size_t bucket_count) : minima(bucket_count), maxima(bucket_count) {}

  void reset() {
    for (const std::uint32_t bucket : set_buckets) {
      minima[bucket] = Entry{};
      maxima[bucket] = Entry{};
    }
    set_buckets.clear();
    earliest = Entry{};
    latest = Entry{};
  }

  // Takes the scan of the next lap: what it finds first stays where the two are equal.
  void take(const LapScan& scan, std::uint32_t lap) {
    for (const LapScan::Run& run : scan.runs) {
      Entry& low = minima[run.bucket];
      Entry& high = maxima[run.bucket];
      if (!low.set()) {
        set_buckets.push_back(run.bucket);
        low = {run.low.key, lap, run.low.position};
        high = {run.high.key, lap, run.high.position};
        continue;
      }
      if (run.low.key < low.key) low = {run.low.key, lap, run.low.position};
      if (run.high.key > high.key) high = {run.high.key, lap, run.high.position};
    }
    if (!scan.lead.set()) return;
    // A tracker first set to a NaN time stays there; after a time that is not NaN, a NaN time never
    // wins.
    const auto take_tracker = [&](Entry& tracker, const LapEntry& best, auto beats) {
      if (!tracker.set()) {
        const LapEntry& first = std::isnan(scan.lead.key) ? scan.lead : best;
        tracker = {first.key, lap, first.position};
      } else if (!std::isnan(tracker.key) && best.set() && beats(best.key, tracker.key)) {
        tracker = {best.key, lap, best.position};
      }
    };
    take_tracker(earliest, scan.earliest, std::less<double>{});
    take_tracker(latest, scan.latest, std::greater<double>{});
  }

  // Marks the kept samples in `chosen` (per lap, a byte per sample).
  void keep(std::vector<std::vector<std::uint8_t>>& chosen) const {
    const auto keep_entry = [&](const Entry& e) {
      if (e.set()) mark(chosen[e.lap][e.position]);
    };
    for (const std::uint32_t bucket : set_buckets) {
      keep_entry(minima[bucket]);
      keep_entry(maxima[bucket]);
    }
    keep_entry(earliest);
    keep_entry(latest);
  }
};

// The scan of lap i's series of a channel, made in `room` or taken from a scan made before; none
// when the lap has no such series or no times.
using LapScanOf = std::function<const LapScan*(std::size_t lap, std::string_view channel, LapScan& room)>;

// The samples one channel keeps, across the laps.
void scan_channel(const Selection& s, std::string_view channel, const LapScanOf& lap_scan_of, ChannelScan& scan,
                  LapScan& room, std::vector<std::vector<std::uint8_t>>& chosen) {
  scan.reset();
  for (std::size_t i = 0; i < s.laps.size(); ++i) {
    if (const LapScan* lap = lap_scan_of(i, channel, room)) scan.take(*lap, static_cast<std::uint32_t>(i));
  }
  scan.keep(chosen);
}

// A pass with `bucket_count` slices over the laps of `s`, nothing kept yet.
Pass begin_pass(const Selection& s, std::size_t bucket_count) {
  Pass pass{.buckets = std::vector<std::vector<std::uint32_t>>(s.laps.size()),
            .shared = std::vector<std::uint8_t>(bucket_count, 0),
            .chosen = std::vector<std::vector<std::uint8_t>>(s.laps.size())};
  constexpr std::uint32_t kNoLap = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> lap_of(bucket_count, kNoLap);
  for (std::size_t i = 0; i < s.laps.size(); ++i) {
    if (s.times[i] == nullptr) continue;
    pass.buckets[i] = bucket_indexes(s, *s.times[i], bucket_count);
    pass.chosen[i].assign(s.times[i]->size(), 0);
    const auto lap = static_cast<std::uint32_t>(i);
    for (const std::uint32_t k : pass.buckets[i]) {
      if (k == kOutsideWindow) continue;
      if (lap_of[k] == kNoLap) {
        lap_of[k] = lap;
      } else if (lap_of[k] != lap) {
        pass.shared[k] = 1;
      }
    }
  }
  return pass;
}

// The scans of the laps' series made as the pass needs them.
LapScanOf scans_on_the_way(const Selection& s, Pass& pass) {
  return [&s, &pass](std::size_t i, std::string_view channel, LapScan& room) -> const LapScan* {
    const SeriesRef* series = s.laps[i].find(channel);
    if (series == nullptr || s.times[i] == nullptr) return nullptr;
    scan_lap(s, pass, i, *series, room);
    return &room;
  };
}

// One pass: each channel's kept samples from the laps' scans, marked per lap in the pass beside
// those the scans marked at once.
std::vector<SamplePositions> run_pass(const Selection& s, Pass& pass, const LapScanOf& lap_scan_of) {
  std::vector<SamplePositions> result(s.laps.size());
  if (!s.has_range() || s.channels.empty()) return result;

  // The channels are scanned in groups on a few threads at once, each group with its own scan.
  // There are a few groups per thread, so that a thread whose channels hold fewer values takes
  // another group rather than waiting for the others.
  const std::size_t groups = std::min(s.channels.size(), 4 * parallel::wide_threads());
  parallel::for_each_part(groups, [&](std::size_t g) {
    ChannelScan scan(pass.shared.size());
    LapScan room;
    for (std::size_t c = g; c < s.channels.size(); c += groups) {
      scan_channel(s, s.channels[c], lap_scan_of, scan, room, pass.chosen);
    }
  }, parallel::wide_threads());

  const std::vector<std::vector<std::uint8_t>>& chosen = pass.chosen;
  for (std::size_t i = 0; i < s.laps.size(); ++i) {
    result[i].reserve(static_cast<std::size_t>(std::ranges::count(chosen[i], std::uint8_t{1})));
    for (std::size_t j = 0; j < chosen[i].size(); ++j) {
      if (chosen[i][j] != 0) result[i].push_back(j);
    }
  }
  return result;
}

std::vector<SamplePositions> run_pass(const Selection& s, std::size_t bucket_count) {
  if (!s.has_range() || s.channels.empty()) return std::vector<SamplePositions>(s.laps.size());
  Pass pass = begin_pass(s, bucket_count);
  return run_pass(s, pass, scans_on_the_way(s, pass));
}

// A lap's scans of its series by key, as the read handed them over.
using ScansByKey = std::vector<std::pair<std::string_view, const LapScan*>>;

std::size_t total_positions(const std::vector<SamplePositions>& lists) {
  std::size_t total = 0;
  for (const SamplePositions& list : lists) total += list.size();
  return total;
}

// At least one slice; bucket indexes are held in 32 bits below the window mark.
std::size_t usable_bucket_count(std::size_t bucket_count) {
  return std::clamp<std::size_t>(bucket_count, 1, kOutsideWindow);
}

double first_time(const ChannelSeriesMap& lap) {
  const std::vector<double>* times = lap.find(kTimeChannelKey);
  if (times == nullptr || times->empty()) return std::numeric_limits<double>::max();
  return times->front();
}

}  // namespace scanning

using namespace scanning;

struct ChartScanAhead::State {
  // One series handed over, and its scan.
  struct Item {
    std::size_t lap = 0;
    std::string key;
    SeriesRef series;
    LapScan scan;
  };
  // One helper scans while the series are read: more slow the read itself, which holds the
  // library lock. The other threads join for what is left once the read is done.
  static constexpr std::size_t kHelpersWhileRead = 1;
  // Series scanned as one part: a few, so that few are left to scan once the read is done, and
  // enough that handing them over seldom wakes a thread.
  static constexpr std::size_t kSeriesPerPart = 8;
  using Part = std::vector<Item>;

  State(std::vector<LapSeriesRefs> times_of_laps, const ChartTimeWindow& chart_window, std::size_t buckets_wanted)
      : times(std::move(times_of_laps)),
        window(chart_window),
        bucket_count(buckets_wanted),
        selection(prepare(times, window, std::nullopt)),
        stream(kHelpersWhileRead) {}

  void hand_over() {
    if (gathering.empty()) return;
    Part* part = parts.emplace_back(std::make_unique<Part>(std::move(gathering))).get();
    gathering.clear();
    gathering.reserve(kSeriesPerPart);
    stream.add([this, part] {
      // Scanned in a room of the thread's own, then kept at its size: one allocation a series.
      thread_local LapScan room;
      begin_pass_once();
      for (Item& item : *part) {
        scan_lap(selection, pass, item.lap, item.series, room);
        item.scan = room;
      }
    });
  }

  // The pass's slices are worked out by the first part that runs, off the read's thread.
  void begin_pass_once() {
    std::call_once(pass_begun, [this] { pass = begin_pass(selection, bucket_count); });
  }

  // The pass the scans marked their kept samples in, its laps in the order `order` gives (as
  // read_order found them); taken once the scans have ended.
  Pass take_pass(std::span<const std::size_t> order) {
    begin_pass_once();
    Pass out{.buckets = std::vector<std::vector<std::uint32_t>>(order.size()),
             .shared = std::move(pass.shared),
             .chosen = std::vector<std::vector<std::uint8_t>>(order.size())};
    for (std::size_t i = 0; i < order.size(); ++i) {
      out.buckets[i] = std::move(pass.buckets[order[i]]);
      out.chosen[i] = std::move(pass.chosen[order[i]]);
    }
    return out;
  }

  // Where each of `laps` was in the read; none when these are not the laps, times, window and
  // slices the scans were begun with.
  std::optional<std::vector<std::size_t>> read_order(std::span<const LapSeriesRefs> laps,
                                                     const ChartTimeWindow& pass_window,
                                                     std::size_t pass_buckets) const {
    if (pass_buckets != bucket_count || pass_window.enabled != window.enabled ||
        pass_window.start != window.start || pass_window.end != window.end) {
      return std::nullopt;
    }
    std::vector<std::size_t> order;
    std::vector<bool> found(times.size(), false);
    for (const LapSeriesRefs& lap : laps) {
      const auto read = std::ranges::find(times, lap.lap_id, &LapSeriesRefs::lap_id);
      if (read == times.end()) return std::nullopt;
      const auto r = static_cast<std::size_t>(read - times.begin());
      const SeriesRef* own = selection.times[r];
      const SeriesRef* given = lap.find(kTimeChannelKey);
      if ((own == nullptr) != (given == nullptr) || (own != nullptr && own->size() != given->size())) {
        return std::nullopt;
      }
      found[r] = true;
      order.push_back(r);
    }
    for (std::size_t r = 0; r < times.size(); ++r) {
      if (selection.times[r] != nullptr && !found[r]) return std::nullopt;
    }
    return order;
  }

  // The selection of `laps` (in read order `order`) from what the scans found of their times.
  Selection selection_of(std::span<const LapSeriesRefs> laps, const ChartTimeWindow& pass_window,
                         std::span<const std::size_t> order) const {
    Selection s{.laps = laps, .window = pass_window, .times = {}, .channels = {}};
    for (std::size_t i = 0; i < laps.size(); ++i) {
      s.times.push_back(laps[i].find(kTimeChannelKey));
      s.ascending.push_back(selection.ascending[order[i]]);
    }
    s.tmin = selection.tmin;
    s.tmax = selection.tmax;
    if (s.has_range()) choose_channels(s, std::nullopt);
    return s;
  }

  // Each lap's scans by key, in the laps' order; none when a series of theirs was not scanned.
  std::optional<std::vector<ScansByKey>> scans_for(const Selection& s, std::span<const std::size_t> order) const {
    std::vector<ScansByKey> by_lap(times.size());
    for (const std::unique_ptr<Part>& part : parts) {
      for (const Item& item : *part) by_lap[item.lap].emplace_back(item.key, &item.scan);
    }
    for (ScansByKey& scans : by_lap) std::ranges::sort(scans, {}, &ScansByKey::value_type::first);
    std::vector<ScansByKey> out(s.laps.size());
    for (std::size_t i = 0; i < s.laps.size(); ++i) {
      const std::size_t r = order[i];
      if (s.times[i] == nullptr) continue;
      for (const auto& [key, series] : s.laps[i].channels) {
        if (!scanned_among_all(key)) continue;
        const auto scan = std::ranges::lower_bound(by_lap[r], key, {}, &ScansByKey::value_type::first);
        if (scan == by_lap[r].end() || scan->first != key) return std::nullopt;
      }
      out[i] = std::move(by_lap[r]);
    }
    return out;
  }

  std::vector<LapSeriesRefs> times;
  ChartTimeWindow window;
  std::size_t bucket_count;
  Selection selection;
  std::once_flag pass_begun;
  Pass pass;
  std::vector<std::unique_ptr<Part>> parts;
  Part gathering;
  // Last, so that the scans end before what they read goes.
  parallel::PartStream stream;
};

std::unique_ptr<ChartScanAhead> ChartScanAhead::begin(std::vector<LapSeriesRefs> times, const ChartTimeWindow& window,
                                                      std::size_t bucket_count) {
  if (parallel::wide_threads() < 2 || times.empty()) return nullptr;
  auto state = std::make_unique<State>(std::move(times), window, usable_bucket_count(bucket_count));
  if (!state->selection.has_range()) return nullptr;
  state->gathering.reserve(State::kSeriesPerPart);
  return std::unique_ptr<ChartScanAhead>(new ChartScanAhead(std::move(state)));
}

ChartScanAhead::ChartScanAhead(std::unique_ptr<State> state) : state_(std::move(state)) {}

ChartScanAhead::~ChartScanAhead() = default;

void ChartScanAhead::add(std::size_t lap, std::string_view key, const SeriesRef& series) {
  State& state = *state_;
  if (!scanned_among_all(key) || lap >= state.times.size() ||
      state.selection.times[lap] == nullptr) {
    return;
  }
  state.gathering.push_back({lap, std::string(key), series, {}});
  if (state.gathering.size() == State::kSeriesPerPart) state.hand_over();
}

void ChartScanAhead::flush() { state_->hand_over(); }

void ChartScanAhead::stop() { state_->stream.stop(); }

std::vector<SamplePositions> select_chart_samples(std::span<const ChannelSeriesMap> laps,
                                                  const ChartTimeWindow& window, std::size_t bucket_count,
                                                  const std::optional<ChannelKeySet>& requested) {
  if (laps.empty()) return {};
  const std::vector<LapSeriesRefs> refs = lap_series_refs(laps);
  return run_pass(prepare(refs, window, requested), usable_bucket_count(bucket_count));
}

std::vector<SamplePositions> select_chart_samples_within_budget(std::span<const ChannelSeriesMap> laps,
                                                                const ChartTimeWindow& window,
                                                                std::size_t bucket_count,
                                                                const std::optional<ChannelKeySet>& requested,
                                                                std::size_t point_budget) {
  const std::vector<LapSeriesRefs> refs = lap_series_refs(laps);
  return select_chart_samples_from_refs(refs, window, bucket_count, requested, point_budget);
}

std::vector<SamplePositions> select_chart_samples_from_refs(std::span<const LapSeriesRefs> laps,
                                                                const ChartTimeWindow& window,
                                                                std::size_t bucket_count,
                                                                const std::optional<ChannelKeySet>& requested,
                                                                std::size_t point_budget,
                                                                ChartScanAhead* ahead) {
  if (ahead != nullptr) {
    const std::size_t threads = parallel::wide_threads();
    // The caller and the helpers already in the stream.
    const std::size_t beside = 1 + ChartScanAhead::State::kHelpersWhileRead;
    ahead->state_->stream.finish(threads > beside ? threads - beside : 0);
  }
  if (laps.empty()) return {};
  std::size_t b = usable_bucket_count(bucket_count);
  std::optional<std::vector<std::size_t>> order;
  if (ahead != nullptr && !requested) order = ahead->state_->read_order(laps, window, b);
  const Selection s = order ? ahead->state_->selection_of(laps, window, *order) : prepare(laps, window, requested);
  std::optional<std::vector<ScansByKey>> scans;
  if (order && s.has_range() && !s.channels.empty()) scans = ahead->state_->scans_for(s, *order);
  std::vector<SamplePositions> result;
  if (scans) {
    Pass pass = ahead->state_->take_pass(*order);
    result = run_pass(s, pass, [&](std::size_t i, std::string_view channel, LapScan&) -> const LapScan* {
      const ScansByKey& lap = (*scans)[i];
      const auto scan = std::ranges::lower_bound(lap, channel, {}, &ScansByKey::value_type::first);
      return scan == lap.end() || scan->first != channel ? nullptr : scan->second;
    });
  } else {
    result = run_pass(s, b);
  }
  for (;;) {
    const std::size_t total = total_positions(result);
    if (b < 2 || total <= point_budget) return result;
    const std::size_t share = std::max<std::size_t>(saturating_mul(point_budget, b) / total, 1);
    b = std::min(b - 1, share);
    result = run_pass(s, b);
  }
}

bool lap_starts_earlier(const ChannelSeriesMap& a, const ChannelSeriesMap& b) {
  return numeric::total_order_less(first_time(a), first_time(b));
}

}  // namespace corvale_core::chart_selection
