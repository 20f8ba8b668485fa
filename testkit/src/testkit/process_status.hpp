#pragma once

// Figures of the running process, for the benchmarks that report memory.

#include <string>

namespace testkit {

// A field of /proc/self/status in bytes ("VmRSS" the resident size, "VmHWM" its peak); 0 when
// the field is missing.
double process_status_bytes(const std::string& field);

// Lets the peak resident size start again from the current resident size.
void reset_peak_resident_size();

}  // namespace testkit
