#include "library/read.hpp"

namespace corvale_core::library {

std::vector<LapWindow> lap_windows_from_times(std::span<const std::int64_t> lap_times_ms) {
  std::vector<LapWindow> out;
  out.reserve(lap_times_ms.size());
  double elapsed = 0.0;
  for (const std::int64_t ms : lap_times_ms) {
    const double start = elapsed;
    elapsed += static_cast<double>(ms) / 1000.0;
    out.push_back({start, elapsed});
  }
  return out;
}

}  // namespace corvale_core::library
