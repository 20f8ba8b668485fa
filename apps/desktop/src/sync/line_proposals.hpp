#pragma once

// Line-proposal delivery: every start/finish line proposal that waits in the state "pending" goes,
// one at a time, to the account that submitted it (POST "/tracks/{track}/line-proposals"), and the
// cloud's answer is stored on it: "submitted" on an acknowledgement, "failed" on a refusal for
// good, or still "pending" with the reason it waits. A store acts only on a row that is still
// "pending", so a late answer changes nothing.
//
// Log target corvale_desktop::sync_line_proposals.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.hpp"
#include "base/uuid.hpp"
#include "cloud/client.hpp"
#include "cloud/server_compat.hpp"
#include "library/connection.hpp"
#include "library/line_proposals.hpp"
#include "line_evidence.hpp"
#include "sync/journal_push.hpp"

namespace corvale_desktop::sync {

inline constexpr std::string_view kProposalLogTarget = "corvale_desktop::sync_line_proposals";
inline constexpr std::string_view kProposalOtherAccount = "This proposal is waiting for the account that submitted it.";
inline constexpr std::string_view kProposalSourcePending = "This proposal is waiting for its source session to upload.";
inline constexpr std::string_view kProposalSignInExpired = "The cloud sign-in expired.";
inline constexpr std::size_t kProposalAnswerLimit = 2000;

struct ProposalDeliveryResult {
  std::uint64_t proposal_sent = 0;
  std::uint64_t proposal_held = 0;
  std::uint64_t proposal_failed = 0;
  bool unauthorized = false;
  bool stopped = false;
  bool offline = false;
};

// Delivers the pending proposals of the library, asking `keep_going` before each.
ProposalDeliveryResult deliver_line_proposals(const corvale_core::library::LibraryConnection& library,
                                              cloud::ServerCompatState& compat, const cloud::CloudClient& client,
                                              const KeepGoing& keep_going);

// The pending proposals, after giving those without a source session cloud id the one their
// session has gained; the error's text when the lock, the fill or the read fails.
std::expected<std::vector<corvale_core::library::LineProposalRow>, std::string> read_pending_line_proposals(
    const corvale_core::library::LibraryConnection& library);

// The reason of a refused delivery: the cloud's `error` when its body carries one, else
// "proposal delivery failed with status {status}: {text}".
std::string proposal_error_text(std::uint16_t status, std::string_view text);

// The stores of one outcome; each answers whether the row changed.
std::expected<bool, std::string> store_proposal_acknowledgement(
    const corvale_core::library::LibraryConnection& library, const corvale_core::Uuid& id, std::string_view state,
    const std::optional<corvale_core::Uuid>& cloud_track_id);
std::expected<bool, std::string> store_proposal_rejection(const corvale_core::library::LibraryConnection& library,
                                                          const corvale_core::Uuid& id, std::string_view reason);
std::expected<bool, std::string> note_proposal_waiting(const corvale_core::library::LibraryConnection& library,
                                                       const corvale_core::Uuid& id, std::string_view reason);

// The body of a proposal's delivery: the stored evidence with the cloud id of the session in which
// the line was measured right after the proposal's id; `gps_shift` only when the evidence has one
// and `rotation_deg` only when it is not 0.
struct LineProposalUpload {
  const corvale_core::LineProposalEvidence& evidence;
  const corvale_core::Uuid& session_cloud_id;
};

std::string write_line_proposal_upload(const corvale_core::LineProposalEvidence& evidence,
                                       const corvale_core::Uuid& session_cloud_id);


}  // namespace corvale_desktop::sync


// Written by the evidence's own field table, with the session's cloud id put in after `id`.
template <>
struct corvale_core::json::Codec<corvale_desktop::sync::LineProposalUpload> {
  static constexpr Missing missing = Missing::error;
  template <class Out>
  static void write(Out& out, const corvale_desktop::sync::LineProposalUpload& upload) {
    using Evidence = corvale_core::LineProposalEvidence;
    out.begin_object();
    detail::write_member<0>(out, upload.evidence);
    out.plain_key("session_id");
    Codec<Uuid>::write(out, upload.session_cloud_id);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (detail::write_member<I + 1>(out, upload.evidence), ...);
    }(std::make_index_sequence<detail::TableOf<Evidence>::size - 1>{});
    out.end_object();
  }
  static bool absent(const corvale_desktop::sync::LineProposalUpload&) { return false; }
};
