#pragma once

// The answers of the local API: a status and a body of bytes (`SeamAnswer`), the builders every
// route uses to make one, the error bodies, the HTTP response that goes back to the web view with
// its CORS headers, and the log line of refused and failed answers.
//
// Bodies built from JSON values list object members in byte order of the keys, so a coded error
// reads {"code":...,"error":...}. A library error's own text never reaches the page: it is logged
// and the page sees {"error":"Operation failed"}.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "answers/messages.hpp"
#include "base/db/error.hpp"
#include "base/json/json.hpp"
#include "shell/shell.hpp"

namespace corvale_desktop::seam {

namespace json = corvale_core::json;

// A body made once the library lock is released: its first bytes, and the parts that follow them
// in order where it is long and written in parts.
struct SeamBody {
  std::vector<std::uint8_t> head;
  std::vector<std::string> tail;
};

// How a route that holds the library for long tells every page where it stands: an event's name
// and its JSON payload. Empty where no page listens (the tests of a route alone).
using RouteEvents = std::function<void(std::string_view event, std::string payload_json)>;

struct SeamAnswer {
  std::uint16_t status = 200;
  std::vector<std::uint8_t> body;
  // A long body written in parts goes on with these, in order, handed on as they are rather than
  // joined (see SchemeResponse). None for most answers.
  std::vector<std::string> body_tail;
  // An answer made from what a route read under the library lock can leave its body to be made
  // once the lock is released (by finish_answer); none for an answer made whole.
  std::shared_ptr<const std::function<SeamBody()>> body_after_lock;

  // The body of an answer without a tail; whole_text() for any answer.
  std::string_view text() const { return {reinterpret_cast<const char*>(body.data()), body.size()}; }
  std::string whole_text() const;
  friend bool operator==(const SeamAnswer&, const SeamAnswer&) = default;
};

// The answer whole: a body left for after the library lock is made now.
inline SeamAnswer finish_answer(SeamAnswer answer) {
  if (answer.body_after_lock) {
    SeamBody made = (*answer.body_after_lock)();
    answer.body = std::move(made.head);
    answer.body_tail = std::move(made.tail);
    answer.body_after_lock.reset();
  }
  return answer;
}

// Fixed messages used across the API.
inline constexpr std::string_view kOperationFailed = "Operation failed";
inline constexpr std::string_view kCouldNotAnswer = "The library could not answer this request.";
using answers::kLibraryNotAvailable;
inline constexpr std::string_view kLibraryLock = "library lock";
inline constexpr std::string_view kSignInFirst = "Sign in to the cloud on this computer to use this.";
inline constexpr std::string_view kSignInExpired =
    "The sign-in to the cloud has expired. Sign in again on the Cloud screen.";
inline constexpr std::string_view kDriverNotFound = "Driver not found";
inline constexpr std::string_view kLibraryNotOpen = "The library is not open yet.";
inline constexpr std::string_view kNotOnThisComputer = "Not available on this computer";
inline constexpr std::string_view kEditingNotAvailable = "Editing is not available on this computer yet.";
inline constexpr std::string_view kAfterCloudSync = "Available after this session has synced to the cloud.";
inline constexpr std::string_view kSessionNotFound = "Session not found";
inline constexpr std::string_view kLapNotFound = "Lap not found";

SeamAnswer answer_text(std::uint16_t status, std::string_view body);
SeamAnswer answer_json(std::uint16_t status, const json::JsonValue& value);
// The values as one JSON array.
SeamAnswer answer_json_list(std::uint16_t status, const std::vector<json::JsonValue>& values);
// {"error": message}
SeamAnswer answer_error(std::uint16_t status, std::string_view message);
// {"code": code, "error": message}
SeamAnswer answer_error_with_code(std::uint16_t status, std::string_view message, std::string_view code);
// {"error": message, "reason": reason}
SeamAnswer answer_error_with_reason(std::uint16_t status, std::string_view message, std::string_view reason);
// Logs the error (WARN, never shown to the page) and answers 500 "Operation failed".
SeamAnswer answer_library_failure(const corvale_core::db::LibraryError& error);
// 204 with an empty body.
SeamAnswer answer_no_content();

// A typed record written in its declared member order; "{}" with the same status when the record
// cannot be written.
template <class T>
SeamAnswer answer_record(std::uint16_t status, const T& record) {
  std::string out;
  out.reserve(128);
  if (!json::append_json(out, record)) out = "{}";
  return answer_text(status, out);
}

// The answer with the API's headers: Content-Type, then the three CORS headers.
// The body is moved into the response.
shell::SchemeResponse build_seam_http_response(SeamAnswer answer, std::string_view content_type);
// A radar frame: with status 200 a PNG with a long cache header, otherwise JSON.
shell::SchemeResponse build_seam_image_response(SeamAnswer answer);

// The text's bytes added at the end of an answer's body.
void append_to_body(std::vector<std::uint8_t>& body, std::string_view text);

// The "error" string of a JSON object body, or the empty text.
std::string seam_answer_error_text(std::string_view body);

// Logs 500 and 503 at WARN, 400, 404 and 501 at DEBUG, nothing else. The body is read only when
// the event is written.
void log_seam_answer(std::string_view method, std::string_view path, const SeamAnswer& answer);

}  // namespace corvale_desktop::seam
