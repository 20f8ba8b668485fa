#pragma once

// Records of assistant_chat: the conversation so far (`messages`, ChatMessage turns) and what the
// page shows (`context`, optional), and the body of the request that passes them on to the
// cloud's assistant: {"context": null or the present members only, "messages": [...]}, a JSON
// value whose members come in byte order of the keys.

#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"

namespace corvale_desktop::commands {

namespace json = corvale_core::json;

// One turn of the conversation; both texts are passed on unchanged.
struct ChatMessage {
  std::string role;
  std::string content;

  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

constexpr auto json_record(json::For<ChatMessage>) {
  return json::record<ChatMessage>("ChatMessage", json::field("role", &ChatMessage::role),
                                   json::field("content", &ChatMessage::content));
}

// What the page shows; plain texts, identifiers not checked. Every member may be missing or null,
// also at the end of the array form.
struct PageContext {
  std::optional<std::string> session_id;
  std::optional<std::string> lap_id;
  std::optional<std::string> track_id;
  std::optional<std::string> track_name;
  std::optional<std::string> session_name;

  friend bool operator==(const PageContext&, const PageContext&) = default;
};

constexpr auto json_record(json::For<PageContext>) {
  using R = PageContext;
  return json::record<R>("PageContext", json::field("session_id", &R::session_id).defaulted().omitted_when_absent(),
                         json::field("lap_id", &R::lap_id).defaulted().omitted_when_absent(),
                         json::field("track_id", &R::track_id).defaulted().omitted_when_absent(),
                         json::field("track_name", &R::track_name).defaulted().omitted_when_absent(),
                         json::field("session_name", &R::session_name).defaulted().omitted_when_absent());
}

// The assistant request's body.
json::JsonValue assistant_request_body(const std::vector<ChatMessage>& messages,
                                       const std::optional<PageContext>& context);

}  // namespace corvale_desktop::commands
