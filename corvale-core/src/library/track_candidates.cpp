#include "library/track_candidates.hpp"

namespace corvale_core::library {

std::pair<std::vector<std::string>, std::vector<std::string>> split_decided_sessions(
    std::vector<std::string> session_ids, const std::set<std::string, std::less<>>& decided) {
  std::pair<std::vector<std::string>, std::vector<std::string>> split;
  for (auto& id : session_ids) {
    auto& into = decided.contains(id) ? split.first : split.second;
    into.push_back(std::move(id));
  }
  return split;
}

}  // namespace corvale_core::library
