/*
 * Builds the local API's answers and turns them into responses for the web view. The builders with
 * a body funnel into answer_text, which copies the bytes, and the error builders go through
 * answer_json first, so their messages are escaped by the JSON writer. log_seam_answer later reads
 * the "error" member back out of that same body. Nothing here runs body_after_lock, so an answer
 * that carries one has to pass through finish_answer before it is sent or logged.
 */
#include "seam/answer.hpp"

#include "base/log.hpp"

namespace corvale_desktop::seam {

namespace log = corvale_core::log;

namespace {

constexpr std::string_view kTarget = "corvale_desktop::seam";

}  // namespace

SeamAnswer answer_text(std::uint16_t status, std::string_view body) {
  return SeamAnswer{status, std::vector<std::uint8_t>(body.begin(), body.end())};
}

SeamAnswer answer_json(std::uint16_t status, const json::JsonValue& value) {
  return answer_text(status, json::write_value(value));
}

SeamAnswer answer_json_list(std::uint16_t status, const std::vector<json::JsonValue>& values) {
  std::string out = "[";
  // The brackets and commas are written by hand around each value's own text: 1 and 2 give [1,2],
  // and an empty list gives [].
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += json::write_value(values[i]);
  }
  out += ']';
  return answer_text(status, out);
}

SeamAnswer answer_error(std::uint16_t status, std::string_view message) {
  return answer_json(status, json::JsonObject({{"error", json::JsonValue(message)}}));
}

SeamAnswer answer_error_with_code(std::uint16_t status, std::string_view message, std::string_view code) {
  return answer_json(status, json::JsonObject({{"code", json::JsonValue(code)}, {"error", json::JsonValue(message)}}));
}

SeamAnswer answer_error_with_reason(std::uint16_t status, std::string_view message, std::string_view reason) {
  return answer_json(status,
                     json::JsonObject({{"error", json::JsonValue(message)}, {"reason", json::JsonValue(reason)}}));
}

SeamAnswer answer_library_failure(const corvale_core::db::LibraryError& error) {
  log::warn(kTarget, "the seam could not read the library", {{"error", error.to_string()}});
  return answer_error(500, kOperationFailed);
}

SeamAnswer answer_no_content() { return SeamAnswer{204, {}}; }

std::string SeamAnswer::whole_text() const { return shell::joined_body(body, body_tail); }

shell::SchemeResponse build_seam_http_response(SeamAnswer answer, std::string_view content_type) {
  shell::SchemeResponse response;
  response.status = answer.status;
  response.headers = {{"Content-Type", std::string(content_type)},
                      {"Access-Control-Allow-Origin", "*"},
                      {"Access-Control-Allow-Headers", "Authorization, Content-Type"},
                      {"Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS"}};
  response.body = std::move(answer.body);
  // The parts stay separate here, so a long body is not joined into a second copy.
  response.body_tail = std::move(answer.body_tail);
  return response;
}

shell::SchemeResponse build_seam_image_response(SeamAnswer answer) {
  if (answer.status != 200) return build_seam_http_response(std::move(answer), "application/json");
  auto response = build_seam_http_response(std::move(answer), "image/png");
  // 10800 seconds are three hours. Answers other than 200 have returned above, so a passing
  // failure such as a 503 does not get this header.
  response.headers.emplace_back("Cache-Control", "public, max-age=10800, immutable");
  return response;
}

void append_to_body(std::vector<std::uint8_t>& body, std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // `text` must not point into `body` itself, because inserting a vector's own range into it is
  // undefined.
  body.insert(body.end(), bytes, bytes + text.size());
}

std::string seam_answer_error_text(std::string_view body) {
  auto value = json::parse_json_value_bytes(
      std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  // Text that does not parse, a value that is no object, a missing "error" and an "error" that is
  // no string all end as the empty text.
  if (!value) return {};
  const auto* object = value->as_object();
  const json::JsonValue* error = object ? object->find("error") : nullptr;
  const std::string* text = error ? error->as_string() : nullptr;
  return text ? *text : std::string();
}

void log_seam_answer(std::string_view method, std::string_view path, const SeamAnswer& answer) {
  log::Level level;
  std::string_view message;
  std::optional<std::string> error_text;
  switch (answer.status) {
    case 500:
    case 503:
      level = log::Level::warn;
      message = "the seam answered with a failure";
      // A cloud route asked while this computer has no sign-in, or after it expired, is refused
      // as the page expects: a normal state, not a failure.
      error_text = seam_answer_error_text(answer.text());
      // The text itself decides the level, so 500 and 503 bodies are parsed before the level check
      // below. The match is exact: a reworded message that no longer equals these constants is
      // logged as a warning.
      if (*error_text == kSignInFirst || *error_text == kSignInExpired) {
        level = log::Level::debug;
        message = "the seam refused a request";
      }
      break;
    case 400:
    case 404:
    case 501:
      level = log::Level::debug;
      message = "the seam refused a request";
      break;
    default:
      return;
  }
  if (!log::enabled(level, kTarget)) return;
  // Only the 400, 404 and 501 group arrives here without its text, so those bodies are not parsed
  // while debug logging is off.
  if (!error_text) error_text = seam_answer_error_text(answer.text());
  log::write(level, kTarget, message, {{"method", method}, {"path", path}, {"message", *error_text}});
}

}  // namespace corvale_desktop::seam
