/*
 * Keeps correction drafts and a queue of line proposals in SQLite. Queueing works out the evidence
 * key, looks for a row with that session and key, renews it or inserts a new one, and reads the
 * row back for the caller. Reading a proposal takes two steps: the SQL row is copied into plain
 * texts, then its ids and evidence are parsed, so a failed read and an unreadable stored text give
 * different errors. The sync state ties the steps together: delivery lists the pending rows, and
 * an outcome is written on condition that the row is still pending.
 */
#include "library/line_proposals.hpp"

#include "library/queries.hpp"

namespace corvale_core::library {

namespace {

using db::LibraryError;

// The order of these columns is a contract with read_line_proposal_row, which reads them by
// position 0 to 10. The text ends without a space, so a clause appended to it has to begin with
// one.
constexpr std::string_view kProposalColumns =
    "SELECT id, recording_id, session_id, track_id, source_session_cloud_id, proposal_json, sync_state, "
    "submitted_user_id, submitted_base_url, remote_state, sync_error FROM line_proposals";

// `what` leads the error text, so that parse_line_proposal_row can tell which of a row's ids did
// not parse.
std::expected<Uuid, LibraryError> schema_uuid(std::string_view what, std::string_view text) {
  auto id = parse_uuid(text);
  if (!id) return std::unexpected(LibraryError::schema(std::string(what) + ": " + to_string(id.error())));
  return *id;
}

// None stays none and is bound as NULL, which the COALESCE in the updates below relies on to keep
// a stored value.
std::optional<std::string> uuid_text(const std::optional<Uuid>& id) {
  if (!id) return std::nullopt;
  return to_string(*id);
}

// Keeps the order of the rows. The first row that does not parse ends the loop and the rows parsed
// before it are dropped with it.
std::expected<std::vector<LineProposalRow>, LibraryError> parse_rows(std::vector<LineProposalColumns> rows) {
  std::vector<LineProposalRow> parsed;
  parsed.reserve(rows.size());
  for (auto& columns : rows) {
    auto row = parse_line_proposal_row(std::move(columns));
    if (!row) return std::unexpected(std::move(row.error()));
    parsed.push_back(std::move(*row));
  }
  return parsed;
}

// Puts the row back to 'pending' under the given account. The WHERE clause tests the id alone, so
// the caller must have decided from the row's state that it may be queued again. COALESCE lets the
// first cloud id win: a row that holds A and is given B keeps A, while a row that holds none takes
// B.
std::expected<void, LibraryError> requeue(db::Connection& connection, const LineProposalRow& row,
                                          const Submitter& submitter, const std::optional<Uuid>& session_cloud_id) {
  auto done = connection.execute(
      "UPDATE line_proposals SET sync_state = 'pending', submitted_user_id = ?2, submitted_base_url = ?3, "
      "sync_error = NULL, source_session_cloud_id = COALESCE(source_session_cloud_id, ?4) WHERE id = ?1",
      {to_string(row.id), submitter.user_id, submitter.base_url, uuid_text(session_cloud_id)});
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

// Overwrites whatever cloud id is stored, so renew_queued calls it just for a row that has none.
std::expected<void, LibraryError> fill_cloud_id(db::Connection& connection, const LineProposalRow& row,
                                                const Uuid& session_cloud_id) {
  auto done = connection.execute("UPDATE line_proposals SET source_session_cloud_id = ?2 WHERE id = ?1",
                                 {to_string(row.id), to_string(session_cloud_id)});
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

// Brings an earlier row of the same evidence up to date with this submission.
std::expected<void, LibraryError> renew_queued(db::Connection& connection, const LineProposalRow& row,
                                               const std::optional<Uuid>& session_cloud_id,
                                               const std::optional<Submitter>& submitter) {
  // Both the user and the base URL must match, and a stored none equals no text. A failed row of
  // user u at one base URL therefore stays failed when u submits the same evidence at another.
  const bool same_account = submitter && row.submitted_user_id == submitter->user_id &&
                            row.submitted_base_url == submitter->base_url;
  // A row that awaited a sign-in was stored without an account, so whichever submitter comes first
  // takes it over. Both alternatives require a submitter, which is what allows the dereference in
  // the next statement.
  const bool requeues =
      (row.sync_state == "failed" && same_account) || (row.sync_state == "awaiting_sign_in" && submitter);
  if (requeues) return requeue(connection, row, *submitter, session_cloud_id);
  // Reached by rows that are not re-queued, such as a pending one or one that failed under another
  // account: they gain the missing cloud id but keep their state and account.
  if (!row.source_session_cloud_id && session_cloud_id && row.sync_state != "submitted")
    return fill_cloud_id(connection, row, *session_cloud_id);
  return {};
}

// Turns the number of updated rows into a yes or no. Zero rows is no error: the id is unknown or
// the row has already left 'pending'.
std::expected<bool, LibraryError> changed(std::expected<std::int64_t, db::Error> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return *result > 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Drafts

std::expected<void, LibraryError> save_line_correction_draft(db::Connection& connection,
                                                             std::string_view recording_id,
                                                             std::string_view session_id,
                                                             const CorrectionDraft& draft) {
  // The draft becomes text before any SQL runs, so a draft that cannot be written leaves the
  // stored one as it was.
  auto text = write_correction_draft(draft);
  if (!text) return std::unexpected(LibraryError::schema("correction draft: " + text.error().message));
  // The upsert needs a unique key on exactly (recording_id, session_id); SQLite rejects the
  // conflict clause without one. On a conflict just the draft and its time are replaced.
  auto stored = connection.execute(
      "INSERT INTO line_correction_drafts (recording_id, session_id, draft) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(recording_id, session_id) DO UPDATE SET draft = excluded.draft, "
      "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now')",
      {recording_id, session_id, *text});
  if (!stored) return std::unexpected(std::move(stored.error()));
  return {};
}

std::expected<std::optional<CorrectionDraft>, LibraryError> read_line_correction_draft(
    db::Connection& connection, std::string_view recording_id, std::string_view session_id) {
  auto stored = query_one(connection,
                          "SELECT draft FROM line_correction_drafts WHERE recording_id = ?1 AND session_id = ?2",
                          {recording_id, session_id}, [](const db::Row& row) { return row.text(0); });
  if (!stored) return std::unexpected(std::move(stored.error()));
  // Two layers are unwrapped here: the outer one tells whether the query ran, the inner one
  // whether there was a row. No row is a normal answer, not a failure.
  if (!*stored) return std::nullopt;
  auto draft = json::parse<CorrectionDraft>(**stored);
  if (!draft) return std::unexpected(LibraryError::schema("correction draft: " + json::to_string(draft.error())));
  return std::move(*draft);
}

// ---------------------------------------------------------------------------------------------
// Proposals

std::expected<LineProposalColumns, db::Error> read_line_proposal_row(const db::Row& row) {
  LineProposalColumns columns;
  // Each column's result goes through `fields`, and the error is looked at once after the last
  // column. A new column must be added at the same place here and in kProposalColumns, or the
  // later positions shift.
  ColumnFields fields;
  fields(row.text(0), columns.id);
  fields(row.opt_text(1), columns.recording_id);
  fields(row.text(2), columns.session_id);
  fields(row.text(3), columns.track_id);
  fields(row.opt_text(4), columns.source_session_cloud_id);
  fields(row.text(5), columns.proposal_json);
  fields(row.text(6), columns.sync_state);
  fields(row.opt_text(7), columns.submitted_user_id);
  fields(row.opt_text(8), columns.submitted_base_url);
  fields(row.opt_text(9), columns.remote_state);
  fields(row.opt_text(10), columns.sync_error);
  if (auto& failed = fields.error()) return std::unexpected(std::move(*failed));
  return columns;
}

// Takes the columns by value so that the texts can be moved into the result. All parsing that can
// fail comes before the moves.
std::expected<LineProposalRow, LibraryError> parse_line_proposal_row(LineProposalColumns columns) {
  auto id = schema_uuid("line proposal id", columns.id);
  if (!id) return std::unexpected(std::move(id.error()));
  auto track_id = schema_uuid("line proposal track id", columns.track_id);
  if (!track_id) return std::unexpected(std::move(track_id.error()));
  std::optional<Uuid> cloud_id;
  // A missing cloud id is valid and stays none; a stored text that is no UUID fails the whole row.
  if (columns.source_session_cloud_id) {
    auto parsed = schema_uuid("line proposal cloud session id", *columns.source_session_cloud_id);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    cloud_id = *parsed;
  }
  auto evidence = read_line_proposal_evidence(columns.proposal_json);
  if (!evidence)
    return std::unexpected(LibraryError::schema("line proposal evidence: " + json::to_string(evidence.error())));
  return LineProposalRow{.id = *id,
                         .recording_id = std::move(columns.recording_id),
                         .session_id = std::move(columns.session_id),
                         .track_id = *track_id,
                         .source_session_cloud_id = cloud_id,
                         .evidence = std::move(*evidence),
                         .sync_state = std::move(columns.sync_state),
                         .submitted_user_id = std::move(columns.submitted_user_id),
                         .submitted_base_url = std::move(columns.submitted_base_url),
                         .remote_state = std::move(columns.remote_state),
                         .sync_error = std::move(columns.sync_error)};
}

std::expected<std::optional<LineProposalRow>, LibraryError> find_line_proposal(db::Connection& connection,
                                                                              std::string_view session_id,
                                                                              std::string_view evidence_key) {
  const std::string sql = std::string(kProposalColumns) + " WHERE session_id = ?1 AND evidence_key = ?2";
  auto columns = query_one(connection, sql, {session_id, evidence_key}, read_line_proposal_row);
  if (!columns) return std::unexpected(std::move(columns.error()));
  // No match gives none before anything is parsed, so callers can tell an absent proposal from an
  // unreadable one.
  if (!*columns) return std::nullopt;
  auto row = parse_line_proposal_row(std::move(**columns));
  if (!row) return std::unexpected(std::move(row.error()));
  return std::move(*row);
}

std::expected<LineProposalRow, LibraryError> queue_line_proposal(
    db::Connection& connection, std::string_view recording_id, std::string_view session_id, const Uuid& track_id,
    const std::optional<Uuid>& session_cloud_id, const LineProposalEvidence& evidence,
    const std::optional<Submitter>& submitter) {
  // The key is made from the evidence and the track, and the same key serves the lookup, the
  // insert and the read back. If it cannot be made, nothing has been written yet.
  auto key = line_proposal_evidence_key(evidence, track_id);
  if (!key) return std::unexpected(LibraryError::schema("line proposal evidence: " + key.error().message));
  auto existing = find_line_proposal(connection, session_id, *key);
  if (!existing) return std::unexpected(std::move(existing.error()));
  // Holds the message for the read back at the end; the insert branch replaces it, so the error
  // says which of the two paths lost its row.
  std::string_view lost = "the existing line proposal was not read back";
  // The stored row keeps its own id, recording and creation time. Evidence that arrives with id B
  // but has the key of stored row A renews A, and the caller gets A's id back.
  if (*existing) {
    if (auto renewed = renew_queued(connection, **existing, session_cloud_id, submitter); !renewed)
      return std::unexpected(std::move(renewed.error()));
  } else {
    auto stored = write_line_proposal_evidence(evidence);
    if (!stored) return std::unexpected(LibraryError::schema("line proposal evidence: " + stored.error().message));
    // The row takes its id and creation time from the evidence. The state and the two account
    // columns hang on the same test: with a submitter they are 'pending' and the account, without
    // one 'awaiting_sign_in' and two NULLs, which is what renew_queued later expects.
    auto inserted = connection.execute(
        "INSERT INTO line_proposals (id, recording_id, session_id, track_id, source_session_cloud_id, evidence_key, "
        "proposal_json, created_at, sync_state, submitted_user_id, submitted_base_url) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
        {to_string(evidence.id), recording_id, session_id, to_string(track_id), uuid_text(session_cloud_id), *key,
         *stored, evidence.created_at, submitter ? "pending" : "awaiting_sign_in",
         submitter ? std::optional<std::string>(submitter->user_id) : std::nullopt,
         submitter ? std::optional<std::string>(submitter->base_url) : std::nullopt});
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    lost = "the queued line proposal was not read back";
  }
  // Read again instead of built from the arguments, because an update may have kept a stored cloud
  // id or changed the state and account, and `existing` still shows the row as it was before.
  auto row = find_line_proposal(connection, session_id, *key);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(LibraryError::schema(std::string(lost)));
  return std::move(**row);
}

std::expected<std::optional<LineProposalRow>, LibraryError> latest_line_proposal(
    db::Connection& connection, const std::optional<std::string>& recording_id, std::string_view session_id) {
  // Finds just the key of the newest row and leaves reading and parsing to find_line_proposal. A
  // NULL ?1 switches the recording filter off; with ?1 = 'r1', rows of 'r1' and rows whose
  // recording is NULL match, but those of 'r2' do not. The rowid settles equal creation times.
  auto key = query_one(connection,
                       "SELECT evidence_key FROM line_proposals WHERE session_id = ?2 AND (?1 IS NULL OR "
                       "recording_id IS NULL OR recording_id = ?1) ORDER BY created_at DESC, rowid DESC LIMIT 1",
                       {recording_id, session_id}, [](const db::Row& row) { return row.text(0); });
  if (!key) return std::unexpected(std::move(key.error()));
  if (!*key) return std::nullopt;
  return find_line_proposal(connection, session_id, **key);
}

std::expected<std::vector<LineProposalRow>, LibraryError> pending_line_proposals(db::Connection& connection) {
  // The rowid after created_at gives rows of the same time a fixed order, the reverse of the one
  // in latest_line_proposal.
  const std::string sql = std::string(kProposalColumns) + " WHERE sync_state='pending' ORDER BY created_at, rowid";
  auto rows = query_all(connection, sql, {}, read_line_proposal_row);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return parse_rows(std::move(*rows));
}

std::expected<bool, LibraryError> mark_line_proposal_submitted(db::Connection& connection, const Uuid& id,
                                                               std::string_view remote_state,
                                                               const std::optional<Uuid>& cloud_track_id) {
  if (remote_state != "open" && remote_state != "applied" && remote_state != "dismissed")
    return std::unexpected(LibraryError::schema("invalid remote line proposal state: " + std::string(remote_state)));
  // A none track id leaves the stored cloud_track_id alone. The state test makes the first outcome
  // count: a second call for the same id finds 'submitted', changes no row and gives false.
  return changed(connection.execute(
      "UPDATE line_proposals SET sync_state = 'submitted', remote_state = ?2, cloud_track_id = COALESCE(?3, "
      "cloud_track_id), sync_error = NULL WHERE id = ?1 AND sync_state = 'pending'",
      {to_string(id), remote_state, uuid_text(cloud_track_id)}));
}

std::expected<bool, LibraryError> mark_line_proposal_failed(db::Connection& connection, const Uuid& id,
                                                            std::string_view error) {
  // The error stored here stays with the row until a re-queue clears it. Clearing remote_state
  // keeps a failed row from showing a state of the cloud.
  return changed(connection.execute(
      "UPDATE line_proposals SET sync_state = 'failed', remote_state = NULL, sync_error = ?2 WHERE id = ?1 AND "
      "sync_state = 'pending'",
      {to_string(id), error}));
}

std::expected<bool, LibraryError> note_line_proposal_error(db::Connection& connection, const Uuid& id,
                                                           std::string_view error) {
  // The state is left out of the update on purpose of the queue: the row stays in
  // pending_line_proposals. A later note replaces the text, and a submission clears it.
  return changed(connection.execute(
      "UPDATE line_proposals SET sync_error = ?2 WHERE id = ?1 AND sync_state = 'pending'", {to_string(id), error}));
}

std::expected<std::int64_t, LibraryError> fill_line_proposal_cloud_ids(db::Connection& connection) {
  // The EXISTS repeats the conditions of the inner SELECT and adds that the cloud id is set.
  // Without it, rows whose session has no cloud id would be updated from NULL to NULL and counted:
  // with three such pending rows and one session that gained an id, the answer is 1, not 3.
  auto filled = connection.execute(
      "UPDATE line_proposals AS proposal SET source_session_cloud_id = (SELECT session.cloud_id FROM sessions AS "
      "session WHERE session.id = proposal.session_id AND session.deleted_at IS NULL) WHERE proposal.sync_state = "
      "'pending' AND proposal.source_session_cloud_id IS NULL AND EXISTS (SELECT 1 FROM sessions AS session WHERE "
      "session.id = proposal.session_id AND session.deleted_at IS NULL AND session.cloud_id IS NOT NULL)");
  if (!filled) return std::unexpected(std::move(filled.error()));
  return *filled;
}

}  // namespace corvale_core::library
