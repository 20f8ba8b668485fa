/*
 * Turns a request of the page into one response, on a blocking-pool thread. Size is checked first;
 * then the path and method choose between the cloud routes, which receive the cells and the wait
 * clock, and the library road, which waits for the library and runs the router under its lock.
 * Both roads pass through the same exception guard and are logged before the HTTP response is
 * built. The cells are shared by the requests, while each request owns its copied parts.
 */
#include "seam/handler.hpp"

#include <exception>
#include <thread>

#include "base/log.hpp"
#include "context/runtime.hpp"
#include "library/connection.hpp"
#include "seam/analysis.hpp"
#include "seam/cloud_forward.hpp"
#include "seam/cloud_tracks.hpp"
#include "seam/dashboard_tiles.hpp"
#include "seam/router.hpp"
#include "seam/session_weather.hpp"

namespace corvale_desktop::seam {

namespace log = corvale_core::log;
namespace db = corvale_core::db;

namespace {

constexpr std::string_view kHandlerLogTarget = "corvale_desktop::seam";
constexpr std::string_view kCloudTarget = "corvale_desktop::seam::cloud";
constexpr std::string_view kPanicked = "the seam panicked while answering a request";

// The route as the step runs it: a transaction a route leaves open, by a bug or by a failure that
// got past its guards, is rolled back before the lock is released.
SeamAnswer route_leaving_no_transaction(Router router, db::Connection& c, std::string_view method,
                                        std::string_view path, std::string_view query,
                                        std::span<const std::uint8_t> body) {
  // The rollback sits in a destructor so that it runs on a normal return and on an exception
  // alike. Since this function is called inside the lock's callback, the connection is still held
  // at that moment, and the next request cannot find the transaction open.
  struct RollBack {
    db::Connection& c;
    ~RollBack() {
      if (!c.in_transaction()) return;
      log::error(kHandlerLogTarget, "a route left a transaction open; rolling it back");
      (void)c.execute("ROLLBACK");
    }
  } roll_back{c};
  return router(c, method, path, query, body);
}

// Runs a route body and turns an unexpected failure into the 500 answer.
template <class F>
SeamAnswer guarded(std::string_view target, F&& body) {
  // The exception's text goes to the log only; the page gets the same fixed 500 text whatever was
  // thrown. The second handler catches thrown values that are not standard exceptions, which have
  // no text to log.
  try {
    return body();
  } catch (const std::exception& e) {
    log::error(target, kPanicked, {{"panic", e.what()}});
  } catch (...) {
    log::error(target, kPanicked);
  }
  return answer_error(500, kCouldNotAnswer);
}

// The routes the cloud answers.
SeamAnswer answer_task_route(const ApiRoute& route, const ApiRequest& request, const ApiCells& cells,
                             const WaitClock& wait) {
  switch (route.code) {
    case route::dashboard:
      return answer_dashboard_with_cloud(request.path, request.query, kDashboardCloudBudget, cells, wait);
    case route::track_search:
      return answer_track_search(request.path, request.query, kTrackCloudBudget, cells, wait);
    case route::track_info:
      return answer_track_info_from_cloud(request.path, request.query, route.id, kTrackCloudBudget, cells, wait);
    case route::cloud_pass:
    case route::radar_frame:
      return forward_seam_request_task(request.method, route.cloud_path, request.query, request.body, cells, wait);
    case route::session_weather_action:
      // The sub code is cast without a check, so the numbers the route table gives must stay in
      // step with the enum; the same holds for the analysis kind below.
      return answer_session_weather_action(static_cast<WeatherAction>(route.sub_code), route.id, request.body, cells,
                                           wait);
    case route::analysis:
      return answer_analysis_request(static_cast<AnalysisKind>(route.sub_code), route.id, request.query, request.body,
                                     cells, wait);
    default:
      return answer_error(503, kSignInFirst);
  }
}

}  // namespace

std::optional<LibraryHandle> wait_for_cell(const LibraryCell& cell, std::chrono::milliseconds limit,
                                           const WaitClock& wait) {
  // The deadline is on the monotonic clock, so a change of the system time neither shortens nor
  // stretches the wait.
  const std::int64_t deadline = wait.clock->monotonic_ms() + limit.count();
  while (true) {
    // The cell is looked at before the deadline, so a limit of zero still gives one look and a
    // library that opened during the last sleep is found. With a limit of 5000 ms and sleeps of
    // exactly 50 ms, the looks fall at 0, 50, ... 5000.
    if (auto library = cell.get()) return library;
    if (wait.clock->monotonic_ms() >= deadline) return std::nullopt;
    wait.sleep(kLibraryWaitStep);
  }
}

std::string raw_path_of(std::string_view uri) {
  std::string_view rest = uri;
  if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
    // Stopping at "?" and "#" too keeps a slash inside the query from being taken for the start of
    // the path: after the scheme, "h?next=/b" leaves "?next=/b", which does not begin with a
    // slash, so the path is "/".
    const auto slash = rest.find_first_of("/?#");
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash);
    if (rest.empty() || rest.front() != '/') rest = rest.substr(0, 0);
    if (rest.empty()) return "/";
  }
  // Without "?" or "#" the search gives npos and the whole rest is kept; "/a%20b?q=1" gives
  // "/a%20b", with the escape untouched.
  rest = rest.substr(0, rest.find_first_of("?#"));
  return std::string(rest);
}

ApiRequest api_request_from_scheme(shell::SchemeRequest request) {
  ApiRequest out;
  out.method = std::move(request.method);
  out.path = raw_path_of(request.uri);
  out.query = std::move(request.query);
  out.body = std::move(request.body);
  // The size is read from the moved-to body, as the request's own has been moved from. Either the
  // shell's flag or the size is enough; the bytes are then dropped, and the flag alone leads to
  // the 413.
  out.body_too_large = request.body_too_large || out.body.size() > shell::kMaxSchemeRequestBody;
  if (out.body_too_large) out.body.clear();
  return out;
}

Router router_to_window(events::ShellCell shell) {
  // The window is looked up at each event, not when the router is built: events sent before it
  // exists are dropped, and later ones reach it.
  RouteEvents sent = [shell](std::string_view event, std::string payload_json) {
    if (auto window = shell.get()) events::emit_json(**window, event, std::move(payload_json));
  };
  return [sent = std::move(sent)](db::Connection& c, std::string_view method, std::string_view path,
                                  std::string_view query, std::span<const std::uint8_t> body) {
    return route_api_request(c, method, path, query, body, sent);
  };
}

WaitClock system_wait_clock() {
  return WaitClock{corvale_core::runtime::system_clock(),
                   [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

SeamAnswer wait_for_library_then_route(const LibraryCell& cell, std::string_view method, std::string_view path,
                                       std::string_view query, std::span<const std::uint8_t> body,
                                       std::chrono::milliseconds limit, const WaitClock& wait, Router router) {
  auto library = wait_for_cell(cell, limit, wait);
  if (!library) return answer_error(503, kLibraryNotOpen);
  // The lock is held for the whole route, rollback included, so a slow route delays the other
  // library requests.
  auto answer = corvale_core::library::with_library_lock(**library, [&](db::Connection& c) {
    return route_leaving_no_transaction(router, c, method, path, query, body);
  });
  if (!answer) return answer_error(500, kLibraryNotAvailable);
  // Runs outside the callback, so a body finished here must not need the connection.
  return finish_answer(std::move(*answer));
}

SeamAnswer answer_seam_request_guarded(const ApiRequest& request, const LibraryCell& cell, const WaitClock& wait,
                                       Router router) {
  // The guard stands around the lock, not inside it: an exception has to leave the lock's callback
  // before it is caught here, or the lock would not learn of the failure. A failure while
  // finishing the body, after the lock is released, becomes a 500 as well.
  auto answer = guarded(kHandlerLogTarget, [&] {
    return wait_for_library_then_route(cell, request.method, request.path, request.query, request.body, kLibraryWait,
                                       wait, router);
  });
  log_seam_answer(request.method, request.path, answer);
  return answer;
}

shell::SchemeResponse answer_api_request(const ApiRequest& request, const ApiCells& cells, const WaitClock& wait) {
  // Checked before routing because the body has been cleared by now, and a route would take it for
  // an empty one.
  if (request.body_too_large) {
    auto answer = answer_error(413, kBodyTooLarge);
    log_seam_answer(request.method, request.path, answer);
    return build_seam_http_response(std::move(answer), "application/json");
  }
  // A path outside the API's prefix, or a route that is not a task route, falls through to the
  // library road below.
  if (auto rest = route_path_of(request.path)) {
    const ApiRoute route = route_api_path(request.method, *rest);
    if (is_task_route(route.code)) {
      auto answer = guarded(kCloudTarget, [&] { return answer_task_route(route, request, cells, wait); });
      log_seam_answer(request.method, request.path, answer);
      // Chosen by the route, not by the status, so a refused radar frame also goes through the
      // image builder.
      if (route.code == route::radar_frame) return build_seam_image_response(std::move(answer));
      return build_seam_http_response(std::move(answer), "application/json");
    }
  }
  auto answer = answer_seam_request_guarded(request, cells.library, wait, router_to_window(cells.shell));
  return build_seam_http_response(std::move(answer), "application/json");
}

shell::SchemeHandler api_protocol(ApiCells cells, WaitClock wait) {
  return [cells = std::move(cells), wait = std::move(wait)](shell::SchemeRequest request,
                                                             shell::SchemeResponder respond) {
    // The request is kept in shared ownership because the task outlives this call; cells and clock
    // are copied into each task for the same reason.
    auto parts = std::make_shared<ApiRequest>(api_request_from_scheme(std::move(request)));
    app_runtime().spawn_blocking([parts, cells, wait, respond = std::move(respond)] {
      respond(answer_api_request(*parts, cells, wait));
    });
  };
}

}  // namespace corvale_desktop::seam
