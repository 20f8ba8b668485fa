/*
 * Scans a key table in order and answers the index of the first exact match.
 */
#include "record_keys.hpp"

namespace corvale_desktop {

std::optional<std::size_t> KeyTable::position(std::string_view key) const {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return i;
  }
  return std::nullopt;
}

}  // namespace corvale_desktop
