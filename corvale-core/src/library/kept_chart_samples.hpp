#pragma once

// The samples a session's chart draws, kept from one read to the next while the laps' stored series
// stand still: choosing them scans every series of every lap, and the session page asks for the
// same laps again and again. A few sessions' choices are kept for the whole program, each with the
// library file, the mark of the stored series it was chosen at and what the read asked for.
//
// The choice for a whole session (no time window) is also kept in the library beside the series it
// was made from, so that the first read after a start finds it: in kept_chart_choices, a row per
// session and lap roles read (every lap, or the racing laps), with the laps it was made for in the
// order read, the number of their stored series then and the way it was made. Removing or rewriting
// a stored series removes its session's rows, and changing a channel's key or width removes every
// row (triggers); a series added moves the number. A library written before keeps none: its first
// read of a session makes the choice and keeps it.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
// Keeps `chosen` under `key`, letting go of the choice used least lately beyond a few; gives it as
// kept.
std::shared_ptr<const ChosenChartSamples> keep_chart_samples(ChartSamplesKey key, ChosenChartSamples chosen);

// A whole-session choice as the library keeps it, not yet held against the series read.
struct StoredChartChoice {
  std::string laps;         // the ids of the laps it was made for, in the order read
  std::int64_t series = 0;  // the number of stored series of the session's laps when it was made
  ChosenChartSamples chosen;
};

// The session's kept choice for the read of every lap (`all_laps`) or of its racing laps, when one
// is kept, was made the way this program makes it and the session's laps hold as many stored series
// as then. Read before the series, it is the series' choice only when the chart samples' mark has
// not moved from before it until after them, and when it was made for the laps read, in their order
// (held_for).
std::optional<StoredChartChoice> stored_chart_choice(db::Connection& connection, std::string_view session_id,
                                                     bool all_laps);
bool held_for(const StoredChartChoice& stored, std::span<const Uuid> laps);

// Keeps in the library the choice made from the series of `laps` (in the order read) as they stood
// at `made_at`, the chart samples' mark taken before they were read; nothing is kept when the mark
// has moved since. Keeping is not needed for the answer: a failure leaves the library as it was.
void store_chart_choice(db::Connection& connection, std::string_view session_id, bool all_laps,
                        std::span<const Uuid> laps, const ChosenChartSamples& chosen,
                        const db::KeptMark& made_at);

}  // namespace corvale_core::library
