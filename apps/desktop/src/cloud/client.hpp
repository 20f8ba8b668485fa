#pragma once

// Talking to the cloud account's API: the client of one run of a cloud operation (its base
// address, the sign-in's token and user id, and an HTTP client with the run's time-outs), the
// headers each family of requests carries, the texts of a failed request, the test that tells an
// unreachable cloud from other failures, and the server clock that every answer's Date header
// keeps up to date.
//
//   auto client = build_cloud_client(sign_in.base_url, sign_in.access_token, sign_in.user_id,
//                                     kPassTimeouts);
//   auto sent = client.http.send(cloud_request(client, "GET", "/setup-fields", RequestFamily::catalogue));
//   if (sent) note_cloud_answer(sent->head);     // the reach record, then the server clock
//
// A request never carries the password, and its token only in "Authorization".

#include "base/runtime/clock.hpp"
#include "clock.hpp"
#include "cloud/http_client.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvale_desktop::cloud {

// The version header and its value, this build's release.
inline constexpr std::string_view kAppVersionHeader = "X-Corvale-App-Version";

// The time-outs of the callers (connect, whole request).
struct CloudTimeouts {
  std::chrono::milliseconds connect;
  std::chrono::milliseconds total;
};
inline constexpr CloudTimeouts kPassTimeouts{std::chrono::seconds(10), std::chrono::seconds(600)};
inline constexpr CloudTimeouts kLoginTimeouts{std::chrono::seconds(10), std::chrono::seconds(30)};
inline constexpr CloudTimeouts kCheckTimeouts{std::chrono::seconds(5), std::chrono::seconds(10)};
inline constexpr CloudTimeouts kPingTimeouts{std::chrono::seconds(5), std::chrono::seconds(8)};

// The client of one run: built at the run's start, dropped at its end.
struct CloudClient {
  std::string base_url;  // trimmed, without trailing "/"
  std::string access_token;
  std::string account_user_id;
  http::Client http;
};

// Whether a token from the cloud can be sent as the bearer token: visible ASCII only (bytes 0x21
// to 0x7E). A token with anything else (a space, CR, LF, a control or a non-ASCII byte) is
// refused where the cloud's answer is read, and never stored.
bool is_sendable_token(std::string_view token);

// Every byte but ASCII letters, digits and "-._~" as "%XX" (upper-case hex): a cursor or a
// horizon as one value of a query.
std::string encode_url_component(std::string_view text);
// The same with "." encoded too: a stored id as one segment of a request path, which can then
// never be "." or "..", nor hold "/", "?" or "#", whatever the cloud or the page gave.
std::string encode_path_segment(std::string_view id);

// White space trimmed at both ends, then every trailing "/" removed.
std::string trim_base_url(std::string_view base_url);

CloudClient build_cloud_client(std::string_view base_url, std::string access_token, std::string account_user_id,
                               CloudTimeouts timeouts);

// The process-wide clients of the server release check (no redirect followed) and of the status
// ping, built on first use.
const http::Client& check_client();
const http::Client& ping_client();

// Which headers a request carries besides its JSON body's "Content-Type".
enum class RequestFamily {
  unauthenticated,  // the login and the health checks: neither token nor version
  catalogue,        // catalogues, journal, assistant, passed-on requests: token and version
  account,          // uploads, reviews, session files, dashboard, first password: token only
};

// The most bytes of a JSON answer that a request keeps, unless its caller sets a bound of its own.
inline constexpr std::uint64_t kJsonAnswerLimit = 8 * 1024 * 1024;

// A request under the client's base address (`path` begins with "/"). A non-empty body is sent as
// JSON; the answer's body is kept up to kJsonAnswerLimit bytes.
http::Request cloud_request(const CloudClient& client, std::string method, std::string_view path,
                            RequestFamily family, std::string json_body = {});

// The log text of a failed request: "the request to the cloud timed out" for a time-out, else the
// client's own description (which never holds the address).
std::string cloud_request_error_text(const http::Failure& failure);

// Whether a failure means the cloud cannot be reached: false for a request that could not be
// built, a redirect that failed, a time-out after the connection was made or an answer past its
// bound; true otherwise.
bool is_offline_cloud_error(const http::Failure& failure);

// The Retry-After of a 503 or 429 answer in whole seconds: white space around the digits and one
// leading "+" allowed; a date, a fraction, a sign alone, a negative number, a unit or control bytes
// give none, and so does a number of more than 64 bits (an overflow); a number that fits 64 bits
// but not the duration is kept as the largest duration.
std::optional<std::chrono::seconds> read_retry_after(const http::Head& head);

// Notes an answer of the cloud: the reach record, then the server clock from its Date header.
// Every cloud request but the two health checks calls it as soon as an answer's head arrived.
void note_cloud_answer(const http::Head& head);

// Updates the server clock from the first Date header: its time plus 500 ms, set against this
// computer's clocks read first. A missing, non-ASCII or unreadable date changes nothing.
void note_server_clock(const http::Headers& headers);
// The same with the clocks given, for tests.
void note_server_clock(const http::Headers& headers, const corvale_core::runtime::Clock& clock);

// The latest reading of the cloud's clock; none before the first dated answer.
std::optional<corvale_core::Measurement> read_server_clock();

}  // namespace corvale_desktop::cloud
