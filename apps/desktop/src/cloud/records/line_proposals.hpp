#pragma once

// The cloud's answers to the delivery of a start/finish line proposal: the acknowledgement of an
// accepted proposal and the error body of a refused one. The proposal's id and track are read as
// UUIDs in any of their four text forms; the state is a text that the delivery checks.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/uuid.hpp"
#include "cloud/records/answer.hpp"

namespace corvale_desktop::cloud {

// The body of a refused delivery; in the array form both elements must be there.
struct ProposalErrorBody {
  std::optional<std::string> error;
  std::optional<std::string> code;

  friend bool operator==(const ProposalErrorBody&, const ProposalErrorBody&) = default;
};

constexpr auto json_record(json::For<ProposalErrorBody>) {
  using R = ProposalErrorBody;
  return json::record<R>("ProposalErrorBody", json::field("error", &R::error), json::field("code", &R::code));
}

// The body of an accepted delivery; a missing or null `track_id` keeps the stored cloud track.
struct ProposalAcknowledgement {
  corvale_core::Uuid id;
  std::string state;
  std::optional<corvale_core::Uuid> track_id;

  friend bool operator==(const ProposalAcknowledgement&, const ProposalAcknowledgement&) = default;
};

constexpr auto json_record(json::For<ProposalAcknowledgement>) {
  using R = ProposalAcknowledgement;
  return json::record<R>("ProposalAcknowledgement", json::field("id", &R::id), json::field("state", &R::state),
                         json::field("track_id", &R::track_id));
}

inline std::expected<ProposalErrorBody, json::JsonError> parse_proposal_error_body(std::string_view text) {
  return read_answer<ProposalErrorBody>(text);
}

inline std::expected<ProposalAcknowledgement, json::JsonError> parse_proposal_acknowledgement(
    std::string_view text) {
  return read_answer<ProposalAcknowledgement>(text);
}

}  // namespace corvale_desktop::cloud
