/*
 * Serves a session's weather from the library's copy and runs the three actions that go through
 * the cloud. An action first checks the session in the library, then sends the request with one
 * captured sign-in, and stores the result only if that sign-in is still current. The cloud knows
 * the session by its cloud id and the page by its local id, so the id is swapped on the way out
 * and back again in the answer.
 */
#include "seam/session_weather.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "cloud/records/weather.hpp"
#include "cloud/server_check.hpp"
#include "library/connection.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/revisions.hpp"
#include "library/session_weather.hpp"
#include "seam/cloud_forward.hpp"

namespace corvale_desktop::seam {

namespace log = corvale_core::log;
namespace db = corvale_core::db;
namespace library = corvale_core::library;
namespace journal = corvale_core::library::journal;
namespace lookup = corvale_core::library::weather_lookup;

namespace {

constexpr std::string_view kWeatherTarget = "corvale_desktop::seam::session_weather";

// What sets one action apart from the others. The label is used only in log lines; the suffix ends
// the request path.
struct ActionRow {
  std::string_view label;
  std::string_view method;
  std::string_view suffix;
  std::chrono::milliseconds timeout;
};

// The enum value is the index, so the rows must stay in the order fetch, retry, correct, and a new
// action needs its row at its own number. The table is static, so the returned reference stays
// valid.
const ActionRow& row_of(WeatherAction action) {
  static constexpr ActionRow kRows[] = {
      {"weather fetch", "POST", "/fetch-weather", std::chrono::seconds(40)},
      {"weather retry", "POST", "/retry-weather", std::chrono::seconds(40)},
      {"weather correction", "PATCH", "/weather", std::chrono::seconds(10)},
  };
  return kRows[static_cast<std::size_t>(action)];
}

SeamAnswer weather_offline() { return answer_error_with_code(503, kWeatherOffline, "weather_offline"); }
SeamAnswer weather_not_synced() { return answer_error_with_code(400, kWeatherNotSynced, "weather_not_synced"); }

// The stored record answered as the page reads it: with the local session id.
SeamAnswer answer_weather_record(library::CloudWeather row, std::string_view local_session_id) {
  // The row is taken by value, so only this copy gets the local id; the caller's record keeps the
  // cloud id it was stored under.
  row.session_id = std::string(local_session_id);
  return answer_json(200, library::session_weather_row_json(row));
}

// Stores the cloud's record while the request's sign-in is still the current one.
SeamAnswer store_weather(const LibraryHandle& library, cloud::CloudState& state, const cloud::CloudSignIn& sign_in,
                         const library::CloudWeather& row, std::string_view session_id, std::string_view label) {
  // The scope comes from the sign-in that made the request, not from whichever account is current
  // now, so one account's weather cannot be filed under another.
  const auto scope = journal::make_sync_scope(sign_in.base_url, sign_in.user_id);
  // Three results are nested here: the library step can fail, the signed-in check can decline to
  // run the store, and the store itself can fail. They are unwrapped below in that order.
  auto stored = run_library_step(library, [&](db::Connection& c) {
    return cloud::run_signed_in(state, sign_in, [&] { return library::store_session_weather_row(c, scope, row); });
  });
  if (!stored) return stored.error();
  if (!*stored) {
    log::info(kWeatherTarget, "the account changed during a weather request; the copy stays", {{"request", label}});
    return weather_offline();
  }
  if (!**stored) return answer_library_failure((**stored).error());
  return answer_weather_record(row, session_id);
}

}  // namespace

SeamAnswer answer_session_weather(db::Connection& connection, std::string_view session_id) {
  auto found = library::read_session_weather_for_seam(connection, session_id);
  if (!found) return answer_library_failure(found.error());
  if (std::holds_alternative<lookup::SessionMissing>(*found) || std::holds_alternative<lookup::SessionDeleted>(*found)) {
    return answer_error(404, kSessionNotFound);
  }
  if (std::holds_alternative<lookup::NotSynced>(*found)) return weather_not_synced();
  // A synced session without weather is no error: it answers 200 with JSON null, which the page
  // can tell from the 400 for a session that is not synced.
  if (std::holds_alternative<lookup::NoWeather>(*found)) return answer_json(200, json::JsonValue());
  return answer_json(200, std::get<json::JsonValue>(*found));
}

std::expected<std::string, SeamAnswer> check_weather_session_synced(db::Connection& connection,
                                                                    std::string_view session_id) {
  // Only the refusals matter in this read. A session without stored weather passes, since fetching
  // it is what the actions are for.
  auto found = library::read_session_weather_for_seam(connection, session_id);
  if (!found) return std::unexpected(answer_library_failure(found.error()));
  if (std::holds_alternative<lookup::SessionMissing>(*found) || std::holds_alternative<lookup::SessionDeleted>(*found)) {
    return std::unexpected(answer_error(404, kSessionNotFound));
  }
  if (std::holds_alternative<lookup::NotSynced>(*found)) return std::unexpected(weather_not_synced());
  auto ids = journal::read_session_cloud_ids(connection, session_id);
  if (!ids) return std::unexpected(answer_library_failure(ids.error()));
  if (std::holds_alternative<journal::SessionCloudIdentity::Missing>(ids->identity)) {
    return std::unexpected(answer_error(404, kSessionNotFound));
  }
  // The identity is read separately from the weather, so a missing session and a missing cloud id
  // are both handled again here.
  const auto* synced = std::get_if<journal::SessionCloudIdentity::Synced>(&ids->identity);
  if (synced == nullptr) return std::unexpected(weather_not_synced());
  return synced->cloud_id;
}

std::expected<std::string, SeamAnswer> read_cloud_weather_body(std::span<const std::uint8_t> body) {
  auto value = json::parse_json_value_bytes(body);
  // Arrays, numbers and null are valid JSON but are refused too, so the cloud is only ever sent an
  // object.
  if (!value || !value->is_object()) return std::unexpected(answer_error(400, "The weather could not be read."));
  return json::write_value(*value);
}

std::string format_session_weather_path(WeatherAction action, std::string_view cloud_id) {
  return "/sessions/" + cloud::encode_path_segment(cloud_id) + std::string(row_of(action).suffix);
}

SeamAnswer answer_cloud_error_body(std::uint16_t status, std::string_view body) {
  // A status outside the error range must not reach the page as it is: 404 stays 404, while 302
  // becomes 502.
  const std::uint16_t answered = status >= 400 && status <= 599 ? status : 502;
  auto value = json::parse_json_value(body);
  const auto* error = value && value->as_object() ? value->as_object()->find("error") : nullptr;
  // Trimming serves only the blank test; the cloud's text is passed on with its own spacing. A
  // body that is not JSON, or whose "error" is not a string, gets the fixed text.
  if (error && error->as_string() && !corvale_core::trim_white_space(*error->as_string()).empty()) {
    return answer_error(answered, *error->as_string());
  }
  return answer_error(answered, kCloudCouldNotAnswer);
}

bool same_session_id(std::string_view a, std::string_view b) {
  const auto ua = corvale_core::parse_uuid(a);
  const auto ub = corvale_core::parse_uuid(b);
  // Both are written again in one form, so case and hyphens drop out. If only one of them parses,
  // the texts are compared byte by byte.
  if (ua && ub) return corvale_core::to_string(*ua) == corvale_core::to_string(*ub);
  return a == b;
}

SeamAnswer answer_session_weather_action(WeatherAction action, std::string_view session_id,
                                         std::span<const std::uint8_t> body, const ApiCells& cells,
                                         const WaitClock& wait) {
  const ActionRow& row = row_of(action);
  // Taken before the library wait, so time spent waiting for the library comes off the wait for
  // the cloud state and the two do not add up.
  const std::int64_t deadline = wait.clock->monotonic_ms() + kLibraryWait.count();
  auto library = wait_for_cell(cells.library, kLibraryWait, wait);
  if (!library) return answer_error(503, kLibraryNotOpen);
  auto state = wait_for_cloud_state(cells.cloud, deadline, wait);

  // Runs before the sign-in is looked at, so a missing or unsynced session gets its own refusal
  // even when the computer is offline. The outer error is the library step's, the inner one the
  // check's; both are ready answers.
  auto cloud_id = run_library_step(*library, [&](db::Connection& c) { return check_weather_session_synced(c, session_id); });
  if (!cloud_id) return cloud_id.error();
  if (!*cloud_id) return cloud_id->error();
  std::string sent_body;
  // Only a correction carries a body; fetch and retry send an empty one, and whatever the page
  // sent with them is ignored.
  if (action == WeatherAction::correct) {
    if (auto refused = refuse_oversize_forwarded_body(body)) return *refused;
    auto read = read_cloud_weather_body(body);
    if (!read) return read.error();
    sent_body = std::move(*read);
  }
  // This one sign-in is used for the request, for marking it expired and for storing the result,
  // so a change of account meanwhile cannot mix two accounts.
  auto sign_in = state ? cloud::current_sign_in(**state) : std::nullopt;
  if (!sign_in) return weather_offline();

  const auto client = cloud::build_cloud_client(sign_in->base_url, sign_in->access_token, sign_in->user_id,
                                         forwarded_timeouts(row.timeout));
  const auto request = cloud::cloud_request(client, std::string(row.method), format_session_weather_path(action, **cloud_id),
                                     cloud::RequestFamily::catalogue, std::move(sent_body));
  // The exchange runs between library steps, not inside one, as the cloud may take up to the row's
  // timeout (40 seconds for a fetch).
  const auto exchange = exchange_with_cloud(*cells.compat, client.http, request);
  if (exchange.outcome == CloudExchange::Outcome::held_by_gate) {
    log::info(kWeatherTarget, cloud::kReleaseMismatch, {{"request", row.label}});
    return weather_offline();
  }
  if (exchange.outcome == CloudExchange::Outcome::no_answer) {
    log::info(kWeatherTarget, "a weather request got no usable answer from the cloud",
              {{"request", row.label}, {"error", exchange.error}});
    return weather_offline();
  }
  // Handled ahead of the body check because the status alone is enough: the sign-in is marked
  // expired even when the body did not arrive.
  if (exchange.status == 401) {
    log::info(kWeatherTarget, "the cloud refused the sign-in on a weather request", {{"request", row.label}});
    mark_seam_sign_in_expired(*library, **state, *sign_in);
    return weather_offline();
  }
  if (!exchange.body) {
    log::info(kWeatherTarget, "the answer to a weather request did not arrive",
              {{"request", row.label}, {"error", exchange.error}});
    return weather_offline();
  }
  if (exchange.status < 200 || exchange.status > 299) {
    log::info(kWeatherTarget, "the cloud answered a weather request with an error",
              {{"request", row.label}, {"status", exchange.status}});
    return answer_cloud_error_body(exchange.status, *exchange.body);
  }
  // For fetch and retry a JSON null means that the cloud has no weather. It is answered as 200
  // with null and nothing is stored, so an earlier copy stays. A correction has no such case and
  // goes on to the record check.
  if (action != WeatherAction::correct) {
    auto value = json::parse_json_value(*exchange.body);
    if (value && value->is_null()) {
      log::info(kWeatherTarget, "the cloud has no weather for this session", {{"request", row.label}});
      return answer_json(200, json::JsonValue());
    }
  }
  // A view of the body's bytes, not a copy, so the exchange must outlive the parse.
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(exchange.body->data()), exchange.body->size());
  auto record = cloud::parse_cloud_weather(bytes);
  // The id is compared before storing, so weather that names another session is never kept under
  // this one.
  if (!record || !same_session_id(record->session_id, **cloud_id)) {
    log::warn(kWeatherTarget, "the cloud's weather answer does not name the session", {{"request", row.label}});
    return answer_error(502, kCloudCouldNotAnswer);
  }
  // Kept under the session's own cloud id, whatever case or form the cloud wrote it in, so that the
  // library's read finds it.
  record->session_id = **cloud_id;
  // The page gets the record only after it was stored; a failed store or a changed account answers
  // with a refusal instead.
  return store_weather(*library, **state, *sign_in, *record, session_id, row.label);
}

}  // namespace corvale_desktop::seam
