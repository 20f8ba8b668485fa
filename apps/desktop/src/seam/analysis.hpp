#pragma once

// The AI panel's requests, passed on to the cloud: a session summary, a health analysis, the
// session's alerts, a lap summary, corner coaching and the dismissal of one alert. The library's
// session and lap ids in the path (and a coaching body's reference lap) are replaced by the
// cloud's; the cloud's answer comes back unchanged. Answers with status 200 are kept for the
// signed-in account for less than 300 seconds (at most 64); a successful dismissal empties them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cloud/state.hpp"
#include "seam/answer.hpp"
#include "seam/handler.hpp"

namespace corvale_desktop::seam {

// The route table's sub-codes of the analysis routes.
enum class AnalysisKind : std::uint8_t {
  session_summary = 0,
  health_analysis = 1,
  session_alerts = 2,
  lap_summary = 3,
  corner_coaching = 4,
  alert_dismiss = 5,
};

inline constexpr std::string_view kNoMatchingCloudLap = "The cloud has no lap that matches this lap.";
inline constexpr std::size_t kAnalysisCacheLimit = 64;

// Never fails: every outcome is an answer.
SeamAnswer answer_analysis_request(AnalysisKind kind, std::string_view id, std::string_view query,
                                   std::span<const std::uint8_t> body, const ApiCells& cells, const WaitClock& wait);

// "<METHOD> <path>?<query>\n<body>"
std::string format_analysis_cache_key(std::string_view method, std::string_view path, std::string_view query,
                                      std::string_view body);

// The cache as the request's sign-in sees it: none when that sign-in is no longer the current one.
struct CachedAnalysisRead {
  std::optional<std::string> body;
  std::uint64_t generation = 0;
};
std::optional<CachedAnalysisRead> read_cached_analysis_answer(cloud::CloudState& state, const cloud::CloudSignIn& sign_in,
                                                              const std::string& key, std::int64_t now_ms);
// Stores nothing when the cache was emptied since `generation` was read.
void store_cached_analysis_answer(cloud::CloudState& state, const cloud::CloudSignIn& sign_in, const std::string& key,
                                  std::string body, std::uint64_t generation, std::int64_t now_ms);
// Empties the analysis answers and the cached cloud answer.
void clear_cached_analysis_answers(cloud::CloudState& state, const cloud::CloudSignIn& sign_in);

}  // namespace corvale_desktop::seam
