#pragma once

// The stored side of a start/finish line corrected from video: the draft of picks per recording
// and session, which survives closing the screen, and the queue of line proposals that the cloud
// sync delivers later.
//
// A proposal is recognised by its evidence key (the SHA-256 of the evidence's key form with the
// track's id), so queueing the same evidence for a session again answers the first row: completed
// or re-queued, never doubled. States: 'awaiting_sign_in' (queued while nobody was signed in),
// 'pending' (to deliver), 'submitted' (the cloud acknowledged it; final) and 'failed' (the cloud
// refused it). The marking operations act only on a row that is still 'pending' and say whether
// they changed it, so a late outcome changes nothing. The evidence columns never change (a trigger
// refuses it); rows go with their session or track.
//
// Every function runs on the caller's connection under the library lock; none opens a savepoint.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/uuid.hpp"
#include "line_evidence.hpp"
#include "line_marks.hpp"

namespace corvale_core::library {

// ---------------------------------------------------------------------------------------------
// Drafts

// Stores the draft of (recording, session), replacing an earlier one and renewing `updated_at`.
// A draft that cannot be written is the schema error "correction draft: {cause}"; a recording or
// session that is not in the library fails on the foreign keys.
std::expected<void, db::LibraryError> save_line_correction_draft(db::Connection& connection,
                                                                 std::string_view recording_id,
                                                                 std::string_view session_id,
                                                                 const CorrectionDraft& draft);

// The stored draft, or none. A stored text that does not read is "correction draft: {cause}".
std::expected<std::optional<CorrectionDraft>, db::LibraryError> read_line_correction_draft(
    db::Connection& connection, std::string_view recording_id, std::string_view session_id);

// ---------------------------------------------------------------------------------------------
// Proposals

// The signed-in account that queues a proposal.
struct Submitter {
  std::string user_id;
  std::string base_url;
};

struct LineProposalRow {
  Uuid id;
  std::optional<std::string> recording_id;  // none once the recording was removed
  std::string session_id;
  Uuid track_id;
  std::optional<Uuid> source_session_cloud_id;
  LineProposalEvidence evidence;
  std::string sync_state;
  std::optional<std::string> submitted_user_id;
  std::optional<std::string> submitted_base_url;
  std::optional<std::string> remote_state;
  std::optional<std::string> sync_error;
};

// The columns of one proposal row as stored, before their texts are read.
struct LineProposalColumns {
  std::string id;
  std::optional<std::string> recording_id;
  std::string session_id;
  std::string track_id;
  std::optional<std::string> source_session_cloud_id;
  std::string proposal_json;
  std::string sync_state;
  std::optional<std::string> submitted_user_id;
  std::optional<std::string> submitted_base_url;
  std::optional<std::string> remote_state;
  std::optional<std::string> sync_error;
};

// One row of (id, recording_id, session_id, track_id, source_session_cloud_id, proposal_json,
// sync_state, submitted_user_id, submitted_base_url, remote_state, sync_error).
std::expected<LineProposalColumns, db::Error> read_line_proposal_row(const db::Row& row);

// The row's ids and evidence read: schema errors "line proposal id: {cause}", "line proposal track
// id: {cause}", "line proposal cloud session id: {cause}", "line proposal evidence: {cause}".
std::expected<LineProposalRow, db::LibraryError> parse_line_proposal_row(LineProposalColumns columns);

// Queues checked evidence for the session: a new row, 'pending' with a submitter or
// 'awaiting_sign_in' without; or, for evidence already queued for the session, that row, re-queued
// when it awaited a sign-in and a submitter is given or it failed and the same account submits
// again, else given the session's cloud id when it lacked one and is not 'submitted'.
std::expected<LineProposalRow, db::LibraryError> queue_line_proposal(
    db::Connection& connection, std::string_view recording_id, std::string_view session_id, const Uuid& track_id,
    const std::optional<Uuid>& session_cloud_id, const LineProposalEvidence& evidence,
    const std::optional<Submitter>& submitter);

std::expected<std::optional<LineProposalRow>, db::LibraryError> find_line_proposal(db::Connection& connection,
                                                                                  std::string_view session_id,
                                                                                  std::string_view evidence_key);

// The session's newest proposal; with a recording id, the newest of that recording or of a
// recording since removed. Equal times: the later queued first.
std::expected<std::optional<LineProposalRow>, db::LibraryError> latest_line_proposal(
    db::Connection& connection, const std::optional<std::string>& recording_id, std::string_view session_id);

// Every pending proposal, oldest first; a row that does not read fails the list.
std::expected<std::vector<LineProposalRow>, db::LibraryError> pending_line_proposals(db::Connection& connection);

// The cloud acknowledged the proposal: 'submitted' with its remote state ("open", "applied" or
// "dismissed"; any other is the schema error "invalid remote line proposal state: {state}" and
// nothing is written) and the cloud track id when given.
std::expected<bool, db::LibraryError> mark_line_proposal_submitted(db::Connection& connection, const Uuid& id,
                                                                   std::string_view remote_state,
                                                                   const std::optional<Uuid>& cloud_track_id);

// The cloud refused the proposal: 'failed' with the sentence.
std::expected<bool, db::LibraryError> mark_line_proposal_failed(db::Connection& connection, const Uuid& id,
                                                                std::string_view error);

// Delivery held or failed and is to be tried again; the proposal stays 'pending'.
std::expected<bool, db::LibraryError> note_line_proposal_error(db::Connection& connection, const Uuid& id,
                                                               std::string_view error);

// Gives pending proposals without a session cloud id the cloud id their live session has gained;
// the number of rows changed.
std::expected<std::int64_t, db::LibraryError> fill_line_proposal_cloud_ids(db::Connection& connection);

}  // namespace corvale_core::library
