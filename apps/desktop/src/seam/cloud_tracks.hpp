#pragma once

// The track search (GET /tracks) and the track facts (GET /tracks/{id}/info): both prefer the
// cloud's answer but never depend on it. The cloud gets a budget (3 seconds from the route task);
// whatever it cannot answer in that time, or answers with anything but 200, the library answers.
//
//   - The search asks the cloud first and falls back to the library's cached tracks.
//   - The facts ask the library first and turn to the cloud only when the library answers 404 for
//     a track id that is a UUID.
//
// Nothing the cloud answers is written to the library here.

#include <chrono>
#include <string_view>

#include "seam/answer.hpp"
#include "seam/handler.hpp"

namespace corvale_desktop::seam {

inline constexpr std::chrono::milliseconds kTrackCloudBudget{3'000};

SeamAnswer answer_track_search(std::string_view path, std::string_view query, std::chrono::milliseconds budget,
                               const ApiCells& cells, const WaitClock& wait);

SeamAnswer answer_track_info_from_cloud(std::string_view path, std::string_view query, std::string_view track_id,
                                        std::chrono::milliseconds budget, const ApiCells& cells,
                                        const WaitClock& wait);

}  // namespace corvale_desktop::seam
