/*
 * Shapes the requests that go to the cloud and interprets what comes back around the body:
 * failures, Retry-After and the Date header. A run's CloudClient supplies the address and token,
 * cloud_request turns them into a request, and the answer's head goes through note_cloud_answer
 * into the server clock. That clock is one process-wide reading behind a mutex, so runs on
 * different threads share it. Most other functions here depend on their arguments alone.
 */
#include "cloud/client.hpp"

#include "base/text.hpp"
#include "base/time_text.hpp"
#include "context/config.hpp"
#include "context/status.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <mutex>

namespace corvale_desktop::cloud {

namespace {

namespace runtime = corvale_core::runtime;

// `latest` is read and written only with `mutex` held, and stays empty until an answer brings a
// readable Date.
struct ServerClockCell {
  std::mutex mutex;
  std::optional<corvale_core::Measurement> latest;
};

// A function-local static is built once even when several threads make the first call together.
ServerClockCell& server_clock_cell() {
  static ServerClockCell cell;
  return cell;
}

bool is_tab_or_printable_ascii(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return false;
  }
  return true;
}

}  // namespace

// A non-ASCII byte fails whether char is signed (below 0x21) or unsigned (above 0x7E). An empty
// token gives true, since all_of holds over nothing.
bool is_sendable_token(std::string_view token) {
  return std::all_of(token.begin(), token.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

namespace {

// Works on bytes, not characters: "é" in UTF-8 becomes "%C3%A9". "%" is encoded as well, so text
// must be passed in unencoded; "%2F" would come out as "%252F".
std::string percent_encode(std::string_view text, bool keep_dots) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Without the cast a negative char would index outside kHex below.
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '~' ||
                       (keep_dots && byte == '.');
    if (plain) {
      out.push_back(c);
      continue;
    }
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
  }
  return out;
}

}  // namespace

std::string encode_url_component(std::string_view text) { return percent_encode(text, true); }

std::string encode_path_segment(std::string_view id) { return percent_encode(id, false); }

std::string trim_base_url(std::string_view base_url) {
  // White space goes first, because a trailing space would hide the slashes from the loop: "host//
  // " ends as "host". Text of slashes alone ends empty.
  std::string_view trimmed = corvale_core::trim_white_space(base_url);
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  return std::string(trimmed);
}

CloudClient build_cloud_client(std::string_view base_url, std::string access_token, std::string account_user_id,
                               CloudTimeouts timeouts) {
  return CloudClient{trim_base_url(base_url), std::move(access_token), std::move(account_user_id),
                     http::Client(http::ClientConfig{timeouts.connect, timeouts.total, http::Redirects::follow})};
}

// The two process-wide clients are never destroyed: background tasks use them until the end. They
// keep no connections, which would stay open as long as the process.
const http::Client& check_client() {
  static const http::Client* const client =
      new http::Client(http::ClientConfig{kCheckTimeouts.connect, kCheckTimeouts.total, http::Redirects::none, false});
  return *client;
}

const http::Client& ping_client() {
  static const http::Client* const client =
      new http::Client(http::ClientConfig{kPingTimeouts.connect, kPingTimeouts.total, http::Redirects::follow, false});
  return *client;
}

http::Request cloud_request(const CloudClient& client, std::string method, std::string_view path,
                            RequestFamily family, std::string json_body) {
  http::Request request{std::move(method), client.base_url + std::string(path), {}, std::move(json_body), {}};
  // Tested by exclusion: a family added to the enum carries the token unless it is named here.
  if (family != RequestFamily::unauthenticated) {
    request.headers.emplace_back("Authorization", "Bearer " + client.access_token);
  }
  if (family == RequestFamily::catalogue) request.headers.emplace_back(kAppVersionHeader, kAppVersion);
  // Reads request.body because json_body has already been moved from.
  if (!request.body.empty()) request.headers.emplace_back("Content-Type", "application/json");
  request.body_limit = kJsonAnswerLimit;
  return request;
}

std::string cloud_request_error_text(const http::Failure& failure) {
  if (failure.is_timeout()) return "the request to the cloud timed out";
  return failure.description;
}

bool is_offline_cloud_error(const http::Failure& failure) {
  switch (failure.stage) {
    case http::Stage::build:
    case http::Stage::redirect:
      return false;
    // Every failure to connect counts as offline, a time-out included.
    case http::Stage::connect:
      return true;
    case http::Stage::send:
    case http::Stage::body:
      // At these stages a time-out or an oversized answer is not taken as offline; other failures,
      // such as a broken connection, are.
      return failure.kind != http::FailureKind::timeout && failure.kind != http::FailureKind::too_large;
  }
  return true;
}

std::optional<std::chrono::seconds> read_retry_after(const http::Head& head) {
  if (head.status != 503 && head.status != 429) return std::nullopt;
  auto value = head.header("Retry-After");
  if (!value) return std::nullopt;
  const auto printable = [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); };
  if (!std::all_of(value->begin(), value->end(), printable)) return std::nullopt;
  std::string_view text = *value;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Tests for empty before front() is read, and refuses a second sign or a space after the "+", as
  // in "+-5" or "+ 5".
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;  // a "-" is refused
  std::uint64_t seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The number must use up the whole text: "120" gives 120, while "1.5" stops at the point and
  // gives none.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Far beyond any hold: kept as the largest duration rather than wrapped.
  constexpr auto kLongest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The minimum is taken before the cast, since 9223372036854775808 would otherwise turn negative;
  // it becomes 9223372036854775807.
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, kLongest)));
}

// The reach record is updated whatever the status, and even when the Date header is missing or
// unreadable.
void note_cloud_answer(const http::Head& head) {
  cloud_reach_clock().note_answered();
  note_server_clock(head.headers);
}

void note_server_clock(const http::Headers& headers) { note_server_clock(headers, *runtime::system_clock()); }

void note_server_clock(const http::Headers& headers, const runtime::Clock& clock) {
  // Read before the parsing and the wait for the lock, so that neither adds to the gap between the
  // answer's arrival and these readings.
  const std::int64_t wall_ms = clock.wall_ms();
  const std::int64_t monotonic_ms = clock.monotonic_ms();
  const std::string boot_id = clock.boot_id();
  const auto date = http::find_header(headers, "Date");
  if (!date || !is_tab_or_printable_ascii(*date)) return;
  const auto server_ms = corvale_core::parse_http_date_ms(*date);
  if (!server_ms) return;
  auto& cell = server_clock_cell();
  std::lock_guard lock(cell.mutex);
  // An HTTP date has whole seconds, so the real time lies up to a second later; the middle halves
  // the largest error: 12:00:07 is kept as 12:00:07.500. Each new reading replaces the last, even
  // when its time is earlier.
  cell.latest = corvale_core::Measurement{*server_ms + 500, wall_ms, monotonic_ms,
                                          boot_id.empty() ? std::nullopt : std::optional<std::string>(boot_id)};
}

std::optional<corvale_core::Measurement> read_server_clock() {
  auto& cell = server_clock_cell();
  std::lock_guard lock(cell.mutex);
  // The copy is made before the lock is released, so the caller holds a complete reading that
  // later answers do not change.
  return cell.latest;
}

}  // namespace corvale_desktop::cloud
