#pragma once

// Records of assistant_chat: the conversation so far (`messages`, ChatMessage turns) and what the
// page shows (`context`, optional), and the body of the request that passes them on to the
// cloud's assistant: {"context": null or the present members only, "messages": [...]}, a JSON
// value whose members come in byte order of the keys.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/db/connection.hpp"
#include "base/json/json.hpp"
#include "scope.hpp"

namespace corvale_core::library {
class LibraryConnection;
}

namespace corvale_desktop {
class AssistantChats;
namespace cloud {
class ServerCompatState;
struct CloudState;
}  // namespace cloud
}  // namespace corvale_desktop

namespace corvale_desktop::commands {

class CommandTable;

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

// ---- The chat -----------------------------------------------------------------------------------
//
// `assistant_chat` sends the conversation and the page's context (its local session and lap ids
// turned into the cloud's) to the cloud's assistant and relays the streamed answer to the page's
// channel piece by piece, as it arrives: {"kind":"bytes","data":[...]} per piece, then
// {"kind":"end"}; a failure sends {"kind":"error","code":...[,"message":...]} and then the end.
// The chat is registered under its request id while it runs: a cancel (the command
// `assistant_chat_cancel`, or a page load) stops it at once, the transfer included, and nothing
// more is sent. The answer's head, and each next piece, must come within the idle gap. The answer
// is never collected: while the page has not taken kChatQueueBound bytes already read, reading
// waits. An error answer's body is read up to the bound of a JSON answer (cloud::kJsonAnswerLimit);
// a longer one is not read on and counts as an empty body.

inline constexpr std::chrono::milliseconds kChatIdleGap{60'000};
inline constexpr std::size_t kChatQueueBound = 4 * 1024 * 1024;

// Sends one channel message; false when the page can no longer receive it. A message counts as taken
// by the page once this returns.
using ChatSink = std::function<bool(std::string message)>;

struct AssistantChatStates {
  std::shared_ptr<corvale_core::library::LibraryConnection> library;
  std::shared_ptr<cloud::CloudState> cloud;
  std::shared_ptr<AssistantChats> chats;
  cloud::ServerCompatState* compat = nullptr;
  std::chrono::milliseconds idle_gap = kChatIdleGap;
};

// One chat, from registration to unregistration; returns when the chat is over.
void run_assistant_chat(const AssistantChatStates& states, const std::string& request_id,
                        const std::vector<ChatMessage>& messages, const std::optional<PageContext>& context,
                        const ChatSink& send);

// The message of a cloud error answer: its "error" text when that holds more than white space.
std::optional<std::string> cloud_error_message(std::string_view body);

// The outcome of reading the page's context: the context with cloud ids (or none), or why not.
struct ContextNotSynced {};
struct ContextUnavailable {};
using AssistantContext = std::variant<std::optional<PageContext>, ContextNotSynced, ContextUnavailable>;

// Under the library lock: the page context with the cloud ids of its session and lap.
AssistantContext read_assistant_context(const corvale_core::Scope& scope,
                                        corvale_core::library::LibraryConnection& library,
                                        const std::optional<PageContext>& context);

// `assistant_chat` on the page's channel.
void add_assistant_commands(CommandTable& table);

}  // namespace corvale_desktop::commands
