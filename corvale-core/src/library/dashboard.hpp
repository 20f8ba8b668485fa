#pragma once

// Steps of the local dashboard: the ready imports placed in time, and the lap ids that are UUIDs.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time_text.hpp"
#include "base/uuid.hpp"

namespace corvale_core::library {

// The rows whose import state is exactly "ready", each with the time that `time_of` gives it, in
// row order and borrowed from the rows. A ready row that gives no time is left out; the rows after
// it still count.
template <typename Row, typename StateOf, typename TimeOf>
std::vector<std::pair<DateTime, std::reference_wrapper<const Row>>> ready_rows_to_times(
    std::span<const Row> rows, StateOf&& state_of, TimeOf&& time_of) {
  std::vector<std::pair<DateTime, std::reference_wrapper<const Row>>> out;
  for (const Row& row : rows) {
    if (std::string_view(state_of(row)) != "ready") continue;
    std::optional<DateTime> time = time_of(row);
    if (!time) continue;
    out.emplace_back(*time, std::cref(row));
  }
  return out;
}

// The UUIDs of the texts that read as one (in any form that `parse_uuid` accepts), in order; the
// other texts are left out.
std::vector<Uuid> ids_that_parse_as_uuid(std::vector<std::string> texts);

}  // namespace corvale_core::library
