/*
 * Answers two GET requests about tracks from two sources, asked in opposite orders. Both go
 * through one helper that works to an absolute deadline: waiting for the cloud state uses some of
 * it, and the forwarded request gets the rest. A cloud reply counts only with status 200, so its
 * error statuses never reach the caller. The library's own wait, kLibraryWait, is not charged to
 * the cloud's budget.
 */
#include "seam/cloud_tracks.hpp"

#include "base/log.hpp"
#include "base/uuid.hpp"
#include "seam/cloud_forward.hpp"

namespace corvale_desktop::seam {

namespace log = corvale_core::log;

namespace {

SeamAnswer library_answer(std::string_view path, std::string_view query, const ApiCells& cells,
                          const WaitClock& wait) {
  return wait_for_library_then_route(cells.library, "GET", path, query, {}, kLibraryWait, wait);
}

// The cloud's answer to a GET of `cloud_path` within what is left of the budget: none when the
// cloud state or the sign-in is missing, the budget is spent, or the timer ran out (logged with
// `late_message`).
std::optional<SeamAnswer> ask_cloud_within(std::int64_t deadline_ms, std::chrono::milliseconds budget,
                                           std::string cloud_path, std::string query, const ApiCells& cells,
                                           const WaitClock& wait, std::string_view late_message) {
  auto state = wait_for_cloud_state(cells.cloud, deadline_ms, wait);
  if (!state || !cloud::current_sign_in(**state)) return std::nullopt;
  // The wait above may have used part of the budget, so the clock is read again: with a deadline
  // of 5000 and the clock at 3800, 1200 ms are left. Past the deadline this gives 0, not a
  // negative time.
  const std::chrono::milliseconds left{std::max<std::int64_t>(0, deadline_ms - wait.clock->monotonic_ms())};
  if (left.count() == 0) return std::nullopt;
  const corvale_core::runtime::StopFlag stop;
  // Everything is captured by value, so the task holds no reference to this frame's locals.
  auto answer = run_within(
      [state = *state, library = cells.library.get(), compat = cells.compat, cloud_path = std::move(cloud_path),
       query = std::move(query), left, stop] {
        return forward_seam_request_to_cloud(*state, library, *compat, "GET", cloud_path, query, {}, left, &stop);
      },
      left, stop);
  if (!answer) {
    log::info(kCloudLogTarget, late_message, {{"budget_ms", budget.count()}});
    return std::nullopt;
  }
  return answer;
}

}  // namespace

SeamAnswer answer_track_search(std::string_view path, std::string_view query, std::chrono::milliseconds budget,
                               const ApiCells& cells, const WaitClock& wait) {
  const std::int64_t deadline = wait.clock->monotonic_ms() + budget.count();
  auto cloud = ask_cloud_within(deadline, budget, "/tracks", std::string(query), cells, wait,
                                "the cloud's track search did not answer in time; the search answers the cached tracks");
  if (cloud && cloud->status == 200) return std::move(*cloud);
  return library_answer(path, query, cells, wait);
}

SeamAnswer answer_track_info_from_cloud(std::string_view path, std::string_view query, std::string_view track_id,
                                        std::chrono::milliseconds budget, const ApiCells& cells,
                                        const WaitClock& wait) {
  auto local = library_answer(path, query, cells, wait);
  if (local.status != 404) return local;
  // The cloud's path is built from the parsed id written back as text, so the caller's raw text
  // never gets into it.
  const auto id = corvale_core::parse_uuid(track_id);
  if (!id) return local;
  // The deadline starts after the library has answered, so a slow library does not shorten the
  // cloud's time.
  const std::int64_t deadline = wait.clock->monotonic_ms() + budget.count();
  auto cloud = ask_cloud_within(deadline, budget, "/tracks/" + corvale_core::to_string(*id) + "/info", {}, cells, wait,
                                "the cloud's track facts did not answer in time; the seam answers the cache");
  if (cloud && cloud->status == 200) return std::move(*cloud);
  return local;
}

}  // namespace corvale_desktop::seam
