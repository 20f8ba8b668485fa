#include "commands/assistant.hpp"

namespace corvale_desktop::commands {

namespace {

struct AssistantRequest {
  std::optional<PageContext> context;
  std::vector<ChatMessage> messages;
};

constexpr auto json_record(json::For<AssistantRequest>) {
  return json::record<AssistantRequest>("AssistantRequest", json::field("context", &AssistantRequest::context),
                                        json::field("messages", &AssistantRequest::messages));
}

}  // namespace

json::JsonValue assistant_request_body(const std::vector<ChatMessage>& messages,
                                       const std::optional<PageContext>& context) {
  // Texts and nulls only: the body cannot fail to be built.
  return json::to_value(AssistantRequest{context, messages}).value();
}

}  // namespace corvale_desktop::commands
