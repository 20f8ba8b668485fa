#include "library/dashboard.hpp"

namespace corvale_core::library {

std::vector<Uuid> ids_that_parse_as_uuid(std::vector<std::string> texts) {
  std::vector<Uuid> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) {
    if (auto uuid = parse_uuid(text)) out.push_back(*uuid);
  }
  return out;
}

}  // namespace corvale_core::library
