#pragma once

// The samples a session's chart draws, kept from one read to the next while the laps' stored series
// stand still: choosing them scans every series of every lap, and the session page asks for the
// same laps again and again. A few sessions' choices are kept for the whole program, each with the
// library file, the mark of the stored series it was chosen at and what the read asked for.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/db/connection.hpp"
#include "base/uuid.hpp"
#include "chart_selection.hpp"
#include "session_telemetry.hpp"

namespace corvale_core::library {

using ChosenChartSamples = std::vector<chart_selection::SamplePositions>;

// What a choice is kept under: a read of the same laps of the same file, in the same order and
// window, at the same mark.
struct ChartSamplesKey {
  std::string file;
  db::KeptMark mark{};
  std::vector<Uuid> laps;
  std::optional<session_telemetry::TimeWindow> window;

  bool operator==(const ChartSamplesKey& other) const;
};

// The key of a read of `laps` in `window` on `connection` as its stored series stand now; none
// where a choice cannot be kept (a library in memory, a connection in a transaction, whose
// writes may yet be rolled back, a mark that cannot be read).
std::optional<ChartSamplesKey> chart_samples_key(db::Connection& connection, std::vector<Uuid> laps,
                                                 std::optional<session_telemetry::TimeWindow> window);

// The choice kept under `key`, or none.
std::shared_ptr<const ChosenChartSamples> kept_chart_samples(const ChartSamplesKey& key);
// Keeps `chosen` under `key`, letting go of the choice used least lately beyond a few.
void keep_chart_samples(ChartSamplesKey key, ChosenChartSamples chosen);

}  // namespace corvale_core::library
