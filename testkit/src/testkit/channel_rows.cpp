/*
 * Builds channel tables from literal row specs, and swaps a lap's table for an edited copy.
 */
#include "testkit/channel_rows.hpp"

namespace testkit {

corvale_core::ChannelTable channel_table(const std::vector<RowSpec>& rows) {
  corvale_core::ChannelTable table;
  for (const RowSpec& spec : rows) {
    const std::size_t row = table.add_row(spec.time, spec.timestamp);
    for (const auto& [slot, value] : spec.slots) table.set(row, slot, value);
    for (const auto& [name, value] : spec.extras) table.set_extra(row, name, value);
  }
  return table;
}

corvale_core::LapRows lap_rows(const std::vector<RowSpec>& rows) { return corvale_core::LapRows(channel_table(rows)); }

void edit_lap_rows(corvale_core::ParsedLap& lap,
                   const std::function<void(corvale_core::ChannelTable&, std::size_t first)>& change) {
  // Editing a copy leaves other holders of the old table untouched; a lap without a table starts
  // from an empty one. First index and row count carry over, so rows appended by `change` don't
  // lengthen the lap.
  corvale_core::ChannelTable table = lap.rows.table() ? *lap.rows.table() : corvale_core::ChannelTable{};
  change(table, lap.rows.first());
  lap.rows = corvale_core::LapRows(std::make_shared<const corvale_core::ChannelTable>(std::move(table)),
                                   lap.rows.first(), lap.rows.size());
}

}  // namespace testkit
