#include "clock.hpp"

namespace corvale_core {

std::string serialize_time_evidence(const TimeEvidence& evidence) {
  // Integers and texts only: writing cannot fail.
  return json::to_json(evidence).value();
}

}  // namespace corvale_core
