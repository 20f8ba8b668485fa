/*
 * Writes event payloads and chat messages as JSON text and hands events to the shell. Records go
 * through their codecs, with "null" as the fallback text, while chat messages are written member
 * by member so that `kind` comes first. The `to_text` functions supply the words used for states
 * and error codes. The chat functions only return their text; sending it is left to the caller.
 */
#include "context/events.hpp"

#include "base/log.hpp"

#include <array>

namespace corvale_desktop::events {

namespace log = corvale_core::log;

namespace {

constexpr std::string_view kTarget = "corvale_desktop::events";

// Writes one object member by member, in the order given.
template <class Members>
std::string write_object(Members members) {
  // The inner block ends the writer's life before `out` is returned.
  std::string out;
  {
    json::Writer writer(out);
    writer.begin_object();
    members(writer);
    writer.end_object();
  }
  return out;
}

}  // namespace

void emit_json(shell::Shell& app, std::string_view event, std::string payload_json) {
  // The function returns nothing, so a caller cannot tell that an event was lost; only the debug
  // log shows it.
  if (auto sent = app.emit(event, std::move(payload_json)); !sent) {
    log::debug(kTarget, "an event was not sent", {{"event", event}, {"error", sent.error()}});
  }
}

void drop_unwritten(std::string_view event, std::string_view error) {
  log::warn(kTarget, "an event payload could not be written; the event is not sent", {{"event", event}, {"error", error}});
}

std::string write_video_drive_status(const VideoDriveStatus& status) {
  // Texts, flags and null only: the writing cannot fail.
  return json::to_json(status).value_or("null");
}

std::string_view to_text(ConnectionState state) {
  switch (state) {
    case ConnectionState::online:
      return "online";
    case ConnectionState::offline:
      return "offline";
    // Leaves the switch for the final return, so a value outside the enumeration also reads as
    // "signed_out".
    case ConnectionState::signed_out:
      break;
  }
  return "signed_out";
}

std::string write_cloud_status(ConnectionState state) {
  // A word only: the writing cannot fail.
  return json::to_json(CloudReach{state}).value_or("null");
}

std::string_view to_text(ServerCompatVerdict state) {
  switch (state) {
    case ServerCompatVerdict::ok:
      return "ok";
    case ServerCompatVerdict::too_old:
      return "too_old";
    case ServerCompatVerdict::app_too_old:
      return "app_too_old";
    case ServerCompatVerdict::unknown:
      // Shares the final return with values outside the enumeration.
      break;
  }
  return "unknown";
}

std::string write_server_compat_payload(const ServerCompatRecord& record) {
  // Words, texts and a count only: the writing cannot fail.
  return json::to_json(record).value_or("null");
}

namespace {

// The position of a word is its code's number, so this list and `ChatErrorCode` must change
// together, in the same order.
constexpr std::array<std::string_view, 6> kChatErrorWords{"not_signed_in", "sign_in_expired", "not_synced",
                                                          "no_connection", "unavailable",     "cloud"};

}  // namespace

// Code 5 gives "cloud"; code 6 equals the list's size and gives none.
std::optional<std::string_view> write_chat_error_code(unsigned code) {
  if (code >= kChatErrorWords.size()) return std::nullopt;
  return kChatErrorWords[code];
}

// Indexes without a range test, so the code must be one of the enumerators.
std::string_view to_text(ChatErrorCode code) { return kChatErrorWords[static_cast<unsigned>(code)]; }

std::string chat_bytes_message(std::span<const std::uint8_t> data) {
  return write_object([&](json::Writer& w) {
    w.plain_key("kind");
    w.string("bytes");
    w.plain_key("data");
    w.begin_array();
    // Bytes are written as numbers, so data need not be valid text: the bytes of "Hi" become
    // [72,105].
    for (const std::uint8_t byte : data) w.integer(byte);
    w.end_array();
  });
}

std::string chat_error_message(ChatErrorCode code, std::string_view message) {
  return write_object([&](json::Writer& w) {
    w.plain_key("kind");
    w.string("error");
    w.plain_key("code");
    w.string(to_text(code));
    w.plain_key("message");
    w.string(message);
  });
}

// Leaves the `message` key out altogether instead of writing it empty or null.
std::string chat_error_message(ChatErrorCode code) {
  return write_object([&](json::Writer& w) {
    w.plain_key("kind");
    w.string("error");
    w.plain_key("code");
    w.string(to_text(code));
  });
}

std::string chat_end_message() {
  return write_object([](json::Writer& w) {
    w.plain_key("kind");
    w.string("end");
  });
}

}  // namespace corvale_desktop::events
