/*
 * Pulls an account's session weather page by page and stores each page before asking for the next.
 * The horizon is read once at the start and repeated in every request, while the page token moves
 * on with each stored page. The library lock is taken separately for the horizon read and for each
 * store, not around the requests. Each way out of the loop returns the same outcome record, so
 * pages and rows stored before an early end stay counted.
 */
#include "sync/weather.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "library/journal/journal.hpp"
#include "library/session_weather.hpp"
#include "library/upload_state.hpp"
#include "sync/language.hpp"

namespace corvale_desktop::sync {

namespace db = corvale_core::db;
namespace json = corvale_core::json;
namespace log = corvale_core::log;
namespace library = corvale_core::library;
using corvale_core::Scope;

namespace {

// What one answered page led to.
enum class PageStep { next, done };

// Stores one answer and tells the loop whether to ask again. The token changes only together with
// `next`; on every `done` path it keeps its old value and the outcome says why the pull ended.
PageStep take_page(const library::LibraryConnection& lib, const Scope& scope, const JournalAnswer::Answered& answered,
                   WeatherPullOutcome& outcome, std::optional<std::string>& page_token) {
  // Starts out as an error, so a status outside the success range and a body that does not parse
  // both land in the branch below.
  std::expected<library::WeatherPage, json::JsonError> page = std::unexpected(json::JsonError{});
  if (is_success_status(answered.status)) page = json::parse<library::WeatherPage>(answered.body);
  if (!page) {
    std::string text = library::truncate_at_char_boundary(
        "the weather pull was refused with status " + http::status_with_reason(answered.status),
        library::kSyncErrorLimit);
    log::warn(kWeatherLogTarget, "the weather feed could not be read", {{"error", text}});
    outcome.error = std::move(text);
    return PageStep::done;
  }
  // Two results are nested here: the outer one fails when the lock could not be had, the inner one
  // when the store itself failed.
  auto stored = library::with_library_lock(
      lib, [&](db::Connection& c) { return library::store_session_weather_page(c, scope, *page); });
  if (!stored) return PageStep::done;  // poisoned: end quietly with what is stored
  if (!*stored) {
    std::string text = stored->error().to_string();
    log::warn(kWeatherLogTarget, "could not store a page of the weather feed", {{"error", text}});
    outcome.error = std::move(text);
    return PageStep::done;
  }
  outcome.pages += 1;
  outcome.rows += (*stored)->rows;
  // Checked before the next token, so a page that says complete ends the pull even if it also
  // names another page.
  if ((*stored)->complete) {
    outcome.complete = true;
    return PageStep::done;
  }
  // No token and not complete: the pull ends without an error, and `complete` stays false.
  if (!page->next_page) return PageStep::done;
  page_token = std::move(page->next_page);
  return PageStep::next;
}

}  // namespace

// The first parameter present gets the question mark, whichever it is: horizon "5" with page "7"
// ends in "?horizon=5&page=7", page "7" alone in "?page=7".
std::string weather_feed_path(const std::optional<std::string>& horizon, const std::optional<std::string>& page) {
  std::vector<std::string> parameters;
  if (horizon) parameters.push_back("horizon=" + encode_url_component(*horizon));
  if (page) parameters.push_back("page=" + encode_url_component(*page));
  std::string path(kWeatherRoute);
  for (std::size_t i = 0; i < parameters.size(); ++i) path += (i == 0 ? "?" : "&") + parameters[i];
  return path;
}

WeatherPullOutcome pull_weather_feed(const library::LibraryConnection& lib, cloud::ServerCompatState& compat,
                                     const cloud::CloudClient& client, const KeepGoing& keep_going) {
  WeatherPullOutcome outcome;
  if (client.account_user_id.empty()) return outcome;
  const Scope scope = library::journal::make_sync_scope(client.base_url, client.account_user_id);
  auto horizon = library::with_library_lock(
      lib, [&](db::Connection& c) { return library::read_session_weather_horizon(c, scope); });
  if (!horizon) return outcome;
  if (!*horizon) {
    std::string text = horizon->error().to_string();
    log::warn(kWeatherLogTarget, "could not read the horizon of the weather feed", {{"error", text}});
    outcome.error = std::move(text);
    return outcome;
  }
  std::optional<std::string> page_token;
  // The limit bounds a feed that keeps naming another page. Reaching it returns with neither an
  // error nor `complete` set.
  for (std::uint64_t requests = 0; requests < kWeatherRequestLimit; ++requests) {
    if (!keep_going()) {
      outcome.stopped = true;
      return outcome;
    }
    // The two dereferences pass the lock result and the read result, both checked above; what
    // remains is an optional horizon, and without one the parameter is left out.
    const auto request = cloud::cloud_request(client, "GET", weather_feed_path(**horizon, page_token), cloud::RequestFamily::catalogue);
    JournalAnswer answer = send_journal_request(compat, client, request);
    if (std::holds_alternative<JournalAnswer::Unauthorized>(answer.outcome)) {
      outcome.unauthorized = true;
      return outcome;
    }
    if (const auto* none = std::get_if<JournalAnswer::NoAnswer>(&answer.outcome)) {
      log::info(kWeatherLogTarget, "the cloud gave no answer; the weather pull waits", {{"error", none->text}});
      outcome.offline = true;
      return outcome;
    }
    if (const auto* unsent = std::get_if<JournalAnswer::NotSent>(&answer.outcome)) {
      log::warn(kWeatherLogTarget, "the weather feed could not be requested", {{"error", unsent->text}});
      outcome.error = unsent->text;
      return outcome;
    }
    // The other kinds of answer have returned by now; std::get would throw on any of them.
    const auto& answered = std::get<JournalAnswer::Answered>(answer.outcome);
    // Must come before take_page, which would record a 404 as an error because it is not a success
    // status.
    if (answered.status == 404) {
      note_missing_weather_feed(scope);
      outcome.missing = true;
      return outcome;
    }
    if (take_page(lib, scope, answered, outcome, page_token) == PageStep::done) return outcome;
  }
  return outcome;
}

}  // namespace corvale_desktop::sync
