#include "library/people.hpp"

#include "base/text.hpp"

namespace corvale_core::library {

std::vector<std::string> present_name_parts(std::optional<std::string_view> first_name,
                                            std::optional<std::string_view> middle_names,
                                            std::optional<std::string_view> last_name) {
  std::vector<std::string> out;
  for (const auto& part : {first_name, middle_names, last_name}) {
    if (!part) continue;
    const std::string_view trimmed = trim_white_space(*part);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

}  // namespace corvale_core::library
