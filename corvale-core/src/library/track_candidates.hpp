#pragma once

// Helpers of the library's track decisions: which sessions the missing-tracks pass has already
// decided against the same candidate tracks.

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace corvale_core::library {

// The session ids that `decided` holds (exact bytes) and those it does not, each list in the given
// order.
std::pair<std::vector<std::string>, std::vector<std::string>> split_decided_sessions(
    std::vector<std::string> session_ids, const std::set<std::string, std::less<>>& decided);

}  // namespace corvale_core::library
