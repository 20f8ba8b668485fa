#pragma once

// The entry of the "api" scheme. Every request is copied out of the shell's request (method, the
// path as it arrived, the query, the body) and answered exactly once:
//
//   - the routes the cloud answers (dashboard, track search and facts, weather passes, radar
//     frames, session weather actions, analysis) by their route bodies;
//   - every other request, paths outside "/api/v1" included, by the router, after waiting for the
//     library to open (looking every 50 ms, up to 5 seconds, then 503) and under the library lock;
//     a route that holds the lock for long sends its progress to the window as events.
//
// An unexpected failure inside a route is answered 500 "The library could not answer this
// request."; on the library road it also poisons the library lock, so later requests answer 500
// "The library is not available." until the program restarts. Whatever the failure, no transaction
// stays open on the connection: guards roll back as the failure unwinds them, and the road rolls
// back what a route left open.
//
// The cloud routes answer through the signed-in account when there is one, and otherwise as the
// library alone can (the local answer where there is one, else the sign-in refusal).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/runtime/clock.hpp"
#include "cloud/server_compat.hpp"
#include "context/events.hpp"
#include "context/library_handle.hpp"
#include "seam/answer.hpp"
#include "seam/route_table.hpp"
#include "seam/router.hpp"
#include "shell/shell.hpp"

namespace corvale_desktop::seam {

// One request as the handler keeps it.
struct ApiRequest {
  std::string method;
  std::string path;   // without the query, not decoded; "/" when empty
  std::string query;  // after the first "?", not decoded
  std::vector<std::uint8_t> body;
  bool body_too_large = false;
};

// The request's parts out of the shell's request. The path is taken from the address as the page
// wrote it, so percent escapes stay as they arrived.
ApiRequest api_request_from_scheme(shell::SchemeRequest request);

// The path part of an address: after the scheme and authority, before "?" (and "#").
std::string raw_path_of(std::string_view uri);

struct ApiCells {
  LibraryCell library;
  CloudStateCell cloud;
  // The release gate's record the cloud-backed routes send through; tests give their own.
  cloud::ServerCompatState* compat = &cloud::server_compat_state();
  // The window the routes' events go to, once it exists.
  events::ShellCell shell = {};
};

// The time the library waits read, and the sleep between its looks. Tests pass a manual clock and a
// sleep that moves it.
struct WaitClock {
  std::shared_ptr<corvale_core::runtime::Clock> clock;
  std::function<void(std::chrono::milliseconds)> sleep;
};
WaitClock system_wait_clock();

inline constexpr std::chrono::milliseconds kLibraryWait{5'000};
inline constexpr std::chrono::milliseconds kLibraryWaitStep{50};

// Waits until the cell holds the library, looking every 50 ms, or until the limit has passed.
std::optional<LibraryHandle> wait_for_cell(const LibraryCell& cell, std::chrono::milliseconds limit,
                                           const WaitClock& wait);

// What answers a request under the library lock: the router, or a stand-in in tests.
using Router = std::function<SeamAnswer(corvale_core::db::Connection&, std::string_view method,
                                        std::string_view path, std::string_view query,
                                        std::span<const std::uint8_t> body)>;

// The router, its routes' events sent to the window of the cell (none while the cell is empty).
Router router_to_window(events::ShellCell shell = {});

// Waits for the library, takes its lock and routes the request while holding it; a body the route
// left for after the lock is made once the lock is released.
SeamAnswer wait_for_library_then_route(const LibraryCell& cell, std::string_view method, std::string_view path,
                                       std::string_view query, std::span<const std::uint8_t> body,
                                       std::chrono::milliseconds limit, const WaitClock& wait,
                                       Router router = router_to_window());

// The library road: the 5-second wait and the route, an unexpected failure turned into 500, and
// the answer logged.
SeamAnswer answer_seam_request_guarded(const ApiRequest& request, const LibraryCell& cell, const WaitClock& wait,
                                       Router router = router_to_window());

// The whole answer of one request, as the page receives it: the road, the answer, its log line and
// its HTTP form. Runs where it is called; the scheme handler calls it off the window's thread.
shell::SchemeResponse answer_api_request(const ApiRequest& request, const ApiCells& cells, const WaitClock& wait);

// The scheme handler: copies the request and answers it on the runtime's blocking pool.
shell::SchemeHandler api_protocol(ApiCells cells, WaitClock wait = system_wait_clock());

}  // namespace corvale_desktop::seam
