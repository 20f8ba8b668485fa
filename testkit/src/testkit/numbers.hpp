#pragma once

// The non-finite numbers that tests feed to readers and records.

#include <limits>

namespace testkit {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace testkit
