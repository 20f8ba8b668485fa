#pragma once

// Lap rows written out row by row, for tests that need a handful of rows with chosen values.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "parser.hpp"

namespace testkit {

// One row: its time, its timestamp, and the values it holds.
struct RowSpec {
  double time = 0.0;
  corvale_core::Timestamp timestamp{};
  std::vector<std::pair<corvale_core::ChannelSlot, double>> slots;
  std::vector<std::pair<std::string, double>> extras;
};

// A table holding the rows in order.
corvale_core::ChannelTable channel_table(const std::vector<RowSpec>& rows);

// The rows as the rows of one lap.
corvale_core::LapRows lap_rows(const std::vector<RowSpec>& rows);

// Changes a lap's rows: `change` gets a copy of the lap's table and the index of the lap's first
// row in it, and the lap then reads the changed copy.
void edit_lap_rows(corvale_core::ParsedLap& lap,
                   const std::function<void(corvale_core::ChannelTable&, std::size_t first)>& change);

}  // namespace testkit
