#pragma once

// Steps of the library reads.

#include <cstdint>
#include <span>
#include <vector>

namespace corvale_core::library {

// Where a lap lies on its session's time line: seconds from the start of the first lap.
struct LapWindow {
  double start = 0.0;
  double end = 0.0;

  friend bool operator==(const LapWindow&, const LapWindow&) = default;
};

// One window per lap time (milliseconds, in lap-number order), each lap starting where the one
// before it ended. A negative lap time gives a window that ends before it starts.
std::vector<LapWindow> lap_windows_from_times(std::span<const std::int64_t> lap_times_ms);

}  // namespace corvale_core::library
