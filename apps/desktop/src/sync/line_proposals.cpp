#include "sync/line_proposals.hpp"

#include <utility>
#include <variant>

#include "base/log.hpp"
#include "base/text.hpp"
#include "cloud/records/line_proposals.hpp"
#include "cloud/server_check.hpp"
#include "library/upload_state.hpp"

namespace corvale_desktop::sync {

namespace db = corvale_core::db;
namespace json = corvale_core::json;
namespace log = corvale_core::log;
namespace library = corvale_core::library;
using corvale_core::Uuid;
using library::LibraryConnection;
using library::LineProposalRow;
using library::with_library_lock;

std::string write_line_proposal_upload(const corvale_core::LineProposalEvidence& evidence, const Uuid& session_cloud_id) {
  // Nothing in the evidence can fail to be written; a float that is not finite becomes null.
  return json::to_json(LineProposalUpload{evidence, session_cloud_id}).value();
}

namespace {

// How one delivery ended.
struct Acknowledged {
  cloud::ProposalAcknowledgement answer;
};
struct Refused {
  std::string reason;
};
struct Held {
  std::string reason;
};
struct SignInRefused {};
struct NoAnswer {
  std::string reason;
};
using Delivery = std::variant<Acknowledged, Refused, Held, SignInRefused, NoAnswer>;

// A failure without a usable answer: no answer when the cloud cannot be reached, else held.
Delivery failed_transfer(const http::Failure& failure, std::string reason) {
  if (cloud::is_offline_cloud_error(failure)) return NoAnswer{std::move(reason)};
  return Held{std::move(reason)};
}

bool is_known_state(std::string_view state) { return state == "open" || state == "applied" || state == "dismissed"; }

Delivery read_acknowledgement(const LineProposalRow& proposal, std::string_view text) {
  auto answer = cloud::parse_proposal_acknowledgement(text);
  if (!answer) {
    return Refused{"the cloud's proposal acknowledgement was not understood: " + json::to_string(answer.error())};
  }
  if (answer->id != proposal.id) return Refused{"the cloud acknowledged a different line proposal"};
  if (!is_known_state(answer->state)) return Refused{"the cloud acknowledged an invalid proposal state: " + answer->state};
  return Acknowledged{std::move(*answer)};
}

Delivery read_refusal(std::uint16_t status, std::string_view text) {
  std::string reason = proposal_error_text(status, text);
  if (status == 408 || status == 429 || (status >= 500 && status <= 599)) return Held{std::move(reason)};
  if (status == 409) {
    auto body = cloud::parse_proposal_error_body(text);
    if (body && body->code == "source_session_pending") return Held{std::move(reason)};
  }
  return Refused{std::move(reason)};
}

// Sends the proposal; reads at most kProposalAnswerLimit bytes of the answer.
Delivery send_proposal(cloud::ServerCompatState& compat, const cloud::CloudClient& client, const LineProposalRow& proposal) {
  const std::string path = "/tracks/" + corvale_core::to_string(proposal.track_id) + "/line-proposals";
  const std::string body = write_line_proposal_upload(proposal.evidence, *proposal.source_session_cloud_id);
  const http::Request request = cloud::cloud_request(client, "POST", path, cloud::RequestFamily::account, body);
  if (!cloud::await_server_release_check(compat, request.url)) return NoAnswer{std::string(cloud::kReleaseMismatch)};

  std::optional<http::Head> head;
  std::string kept;
  bool full = false;
  auto ended = client.http.stream(
      request, [&](const http::Head& arrived) { head = arrived; },
      [&](std::string_view piece) {
        if (head && head->status == 401) return false;
        const std::size_t room = kProposalAnswerLimit - kept.size();
        kept.append(piece.substr(0, room));
        full = kept.size() == kProposalAnswerLimit;
        return !full;
      });
  if (!head) {
    if (ended) {
      head = *ended;
    } else if (ended.error().head) {
      head = ended.error().head;
    } else {
      return failed_transfer(ended.error(), cloud::cloud_request_error_text(ended.error()));
    }
  }
  cloud::note_cloud_answer(*head);
  if (head->status == 401) return SignInRefused{};
  if (!ended && !full) {
    return failed_transfer(ended.error(), "could not read the proposal response: " + cloud::cloud_request_error_text(ended.error()));
  }
  const std::string text = corvale_core::utf8_lossy(kept) + (full ? "..." : "");
  if (is_success_status(head->status)) return read_acknowledgement(proposal, text);
  return read_refusal(head->status, text);
}

// Counts for a store that changed the row; a store that failed is logged as given.
void count_store(const std::expected<bool, std::string>& stored, std::uint64_t& counted, std::uint64_t& held,
                 std::string_view failure, const LineProposalRow& proposal) {
  if (!stored) {
    log::warn(kProposalLogTarget, failure, {{"proposal_id", corvale_core::to_string(proposal.id)}, {"error", stored.error()}});
    held += 1;
    return;
  }
  if (*stored) counted += 1;
}

void hold(const LibraryConnection& lib, const LineProposalRow& proposal, std::string_view reason,
          ProposalDeliveryResult& result) {
  (void)note_proposal_waiting(lib, proposal.id, reason);
  result.proposal_held += 1;
}

// The proposal belongs to the account the client speaks for.
bool is_clients_account(const LineProposalRow& proposal, const cloud::CloudClient& client) {
  return proposal.submitted_user_id.value_or("") == client.account_user_id && proposal.submitted_base_url &&
         *proposal.submitted_base_url == client.base_url;
}

template <class Step>
std::expected<bool, std::string> store(const LibraryConnection& lib, Step&& step) {
  auto stored = with_library_lock(lib, std::forward<Step>(step));
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::unexpected(stored->error().to_string());
  return **stored;
}

}  // namespace

std::string proposal_error_text(std::uint16_t status, std::string_view text) {
  if (auto body = cloud::parse_proposal_error_body(text); body && body->error) return *body->error;
  return "proposal delivery failed with status " + http::status_with_reason(status) + ": " + std::string(text);
}

std::expected<std::vector<LineProposalRow>, std::string> read_pending_line_proposals(const LibraryConnection& lib) {
  auto read = with_library_lock(lib, [](db::Connection& c) -> std::expected<std::vector<LineProposalRow>, std::string> {
    if (auto filled = library::fill_line_proposal_cloud_ids(c); !filled) return std::unexpected(filled.error().to_string());
    auto pending = library::pending_line_proposals(c);
    if (!pending) return std::unexpected(pending.error().to_string());
    return std::move(*pending);
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return std::move(*read);
}

std::expected<bool, std::string> store_proposal_acknowledgement(const LibraryConnection& lib, const Uuid& id,
                                                                std::string_view state,
                                                                const std::optional<Uuid>& cloud_track_id) {
  return store(lib, [&](db::Connection& c) { return library::mark_line_proposal_submitted(c, id, state, cloud_track_id); });
}

std::expected<bool, std::string> store_proposal_rejection(const LibraryConnection& lib, const Uuid& id,
                                                          std::string_view reason) {
  const std::string cut = library::truncate_at_char_boundary(reason, library::kSyncErrorLimit);
  return store(lib, [&](db::Connection& c) { return library::mark_line_proposal_failed(c, id, cut); });
}

std::expected<bool, std::string> note_proposal_waiting(const LibraryConnection& lib, const Uuid& id,
                                                       std::string_view reason) {
  const std::string cut = library::truncate_at_char_boundary(reason, library::kSyncErrorLimit);
  return store(lib, [&](db::Connection& c) { return library::note_line_proposal_error(c, id, cut); });
}

ProposalDeliveryResult deliver_line_proposals(const LibraryConnection& lib, cloud::ServerCompatState& compat,
                                              const cloud::CloudClient& client, const KeepGoing& keep_going) {
  ProposalDeliveryResult result;
  auto pending = read_pending_line_proposals(lib);
  if (!pending) {
    log::warn(kProposalLogTarget, "could not read pending line proposals", {{"error", pending.error()}});
    return result;
  }
  for (const LineProposalRow& proposal : *pending) {
    if (!keep_going()) {
      result.stopped = true;
      return result;
    }
    if (!is_clients_account(proposal, client)) {
      hold(lib, proposal, kProposalOtherAccount, result);
      continue;
    }
    if (!proposal.source_session_cloud_id) {
      hold(lib, proposal, kProposalSourcePending, result);
      continue;
    }
    const Delivery delivery = send_proposal(compat, client, proposal);
    if (const auto* ack = std::get_if<Acknowledged>(&delivery)) {
      count_store(store_proposal_acknowledgement(lib, proposal.id, ack->answer.state, ack->answer.track_id),
                  result.proposal_sent, result.proposal_held, "could not save proposal acknowledgement", proposal);
    } else if (const auto* refused = std::get_if<Refused>(&delivery)) {
      count_store(store_proposal_rejection(lib, proposal.id, refused->reason), result.proposal_failed,
                  result.proposal_held, "could not save proposal rejection", proposal);
    } else if (const auto* held = std::get_if<Held>(&delivery)) {
      hold(lib, proposal, held->reason, result);
    } else if (std::holds_alternative<SignInRefused>(delivery)) {
      hold(lib, proposal, kProposalSignInExpired, result);
      result.unauthorized = true;
      return result;
    } else {
      hold(lib, proposal, std::get<NoAnswer>(delivery).reason, result);
      result.offline = true;
      return result;
    }
  }
  return result;
}

}  // namespace corvale_desktop::sync
