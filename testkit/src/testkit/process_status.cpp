#include "testkit/process_status.hpp"

#include <fstream>

namespace testkit {

double process_status_bytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) * 1024.0;
  }
  return 0.0;
}

void reset_peak_resident_size() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace testkit
