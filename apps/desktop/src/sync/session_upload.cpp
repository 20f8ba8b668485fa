/*
 * Turns a pending library row into a multipart request and the cloud's reply into an
 * UploadOutcome, then stores that outcome. upload_session_file builds and sends the form; answered
 * sorts a complete reply by its status, transfer_failed a broken transfer. upload_pending_sessions
 * lists the rows under the library lock, holds no lock while a file is sent, and takes it again in
 * store_outcome. Only a Recorded outcome is written; Unauthorized and NoAnswer end the loop and
 * leave the row as it was.
 */
#include "sync/session_upload.hpp"

#include <filesystem>
#include <utility>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "cloud/server_check.hpp"
#include "cloud/sessions/cloud_link.hpp"
#include "cloud/sessions/hidden.hpp"
#include "library/journal/journal.hpp"
#include "library/upload_state.hpp"

namespace corvale_desktop::sync {

namespace db = corvale_core::db;
namespace json = corvale_core::json;
namespace log = corvale_core::log;
namespace library = corvale_core::library;
using corvale_core::SyncState;
using library::PendingUploadRow;
using library::SessionSyncUpdate;

namespace {

UploadOutcome recorded(SessionSyncUpdate update) { return UploadOutcome{UploadOutcome::Recorded{std::move(update)}}; }

// A failure is a Recorded outcome too, so its reason is stored with the session and the upload
// loop goes on to the next one.
UploadOutcome failed(const PendingUploadRow& pending, std::string_view error) {
  return recorded(library::upload_failure_outcome(pending.id, error));
}

// The stored name when there is one, else the path's last component when it reads as UTF-8.
std::string upload_file_name(const PendingUploadRow& pending) {
  if (pending.original_filename) {
    // A loose .drk+.rrk pair is kept, and sent, as their zip: the cloud reads the body by the name's
    // ending, so the .drk's name goes with the zip's ending ("run.drk" is sent as "run.zip").
    const std::filesystem::path original(*pending.original_filename);
    // Endings are compared in lower case, so a stored name "RUN.ZIP" already counts as a zip and
    // is sent unchanged.
    const auto ending = [](const std::filesystem::path& path) { return corvale_core::ascii_lower(path.extension().string()); };
    // stem() drops only the last extension: "run.v2.drk" is sent as "run.v2.zip".
    if (ending(pending.file_path) == ".zip" && ending(original) != ".zip") return original.stem().string() + ".zip";
    return *pending.original_filename;
  }
  const std::string last = std::filesystem::path(pending.file_path).filename().string();
  // A path that ends in a separator has an empty last component; it falls back to "upload", as a
  // name that is not UTF-8 does.
  if (!last.empty() && corvale_core::is_valid_utf8(last)) return last;
  return "upload";
}

// Empty when the body is not an object, lacks the key or holds something other than a string
// there; callers treat the three alike.
std::optional<std::string> text_member(const json::JsonValue& body, std::string_view key) {
  const json::JsonObject* members = body.as_object();
  const json::JsonValue* value = members ? members->find(key) : nullptr;
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(*value->as_string());
}

// The id of the session the cloud already holds, in its canonical form; one that is not a UUID is
// treated as missing (it would be stored as the session's cloud id and later enter request paths).
std::optional<std::string> existing_session_id(const json::JsonValue& body) {
  const auto text = text_member(body, "existing_session_id");
  return text ? cloud::sessions::canonical_cloud_session_id(*text) : std::nullopt;
}

// The new session's id: a UUID in its canonical form, any other text as given.
std::optional<std::string> created_session_id(const json::JsonValue& body) {
  auto text = text_member(body, "session_id");
  if (!text) return std::nullopt;
  if (auto canonical = cloud::sessions::canonical_cloud_session_id(*text)) return canonical;
  return text;
}

// A body that is not JSON becomes null, in which text_member finds nothing, so the callers need no
// separate path for a parse error.
json::JsonValue parse_or_null(std::string_view body) {
  auto parsed = json::parse_json_value(body);
  return parsed ? std::move(*parsed) : json::JsonValue(nullptr);
}

// The 201 alone decides the state: with an unreadable body the session still counts as uploaded,
// only without a cloud id.
SessionSyncUpdate created(const PendingUploadRow& pending, std::string_view body) {
  const json::JsonValue parsed = parse_or_null(body);
  SessionSyncUpdate update{pending.id, created_session_id(parsed), std::nullopt, std::nullopt,
                           SyncState::uploaded};
  // The payload keeps just the import status, not the whole body, and stays empty when the cloud
  // sent none.
  if (auto status = text_member(parsed, "import_status")) {
    json::JsonObject payload;
    payload.insert_or_assign("import_status", json::JsonValue(std::move(*status)));
    update.sync_payload = library::truncate_at_char_boundary(json::write_value(json::JsonValue(std::move(payload))),
                                                             library::kSyncPayloadLimit);
  }
  return update;
}

SessionSyncUpdate conflict(const PendingUploadRow& pending, std::string_view body) {
  const json::JsonValue parsed = parse_or_null(body);
  const auto match = text_member(parsed, "match_type");
  // match may be empty; it then equals neither text and ends in the unrecognised 409 failure
  // below.
  if (match == "exact") {
    // The duplicate state is given only together with the id of the session it matches; without a
    // usable id the answer is recorded as a failure.
    if (auto existing = existing_session_id(parsed)) {
      return SessionSyncUpdate{pending.id, std::move(existing), std::nullopt, std::nullopt, SyncState::duplicate};
    }
    return library::upload_failure_outcome(
        pending.id, "the cloud reported an exact duplicate with no existing_session_id: " + std::string(body));
  }
  if (match == "semantic") {
    // The raw answer is kept as the payload, cut at a character boundary so that the limit does
    // not split a UTF-8 sequence. No cloud id is set, as the match is not settled yet.
    return SessionSyncUpdate{pending.id, std::nullopt, std::nullopt,
                             library::truncate_at_char_boundary(body, library::kSyncPayloadLimit),
                             SyncState::needs_review};
  }
  return library::upload_failure_outcome(pending.id, "unrecognised 409 response: " + std::string(body));
}

// A failed transfer: no answer keeps the session waiting, anything else fails it.
UploadOutcome transfer_failed(const PendingUploadRow& pending, const http::Failure& failure) {
  std::string text = cloud::cloud_request_error_text(failure);
  // A head means that the status and headers arrived and only the body was lost, so a 401 can
  // still be acted on. This has to come before the offline test, which would otherwise decide
  // first.
  if (failure.head) {
    cloud::note_cloud_answer(*failure.head);
    if (failure.head->status == 401) return UploadOutcome{UploadOutcome::Unauthorized{}};
    text = "could not read the response body: " + text;
  }
  if (cloud::is_offline_cloud_error(failure)) return UploadOutcome{UploadOutcome::NoAnswer{std::move(text)}};
  return failed(pending, text);
}

UploadOutcome answered(const PendingUploadRow& pending, const http::Answer& answer) {
  cloud::note_cloud_answer(answer.head);
  const std::uint16_t status = answer.head.status;
  // A refused sign-in concerns the account and not this session, so nothing is recorded against
  // the session.
  if (status == 401) return UploadOutcome{UploadOutcome::Unauthorized{}};
  // The body is parsed and may be stored as text, so bytes that are not UTF-8 are replaced first.
  const std::string body = corvale_core::utf8_lossy(answer.body);
  if (status == 201) return recorded(created(pending, body));
  if (status == 409) return recorded(conflict(pending, body));
  // Any status not handled above is a failure, a 200 included: only 201 means that the session was
  // created.
  return failed(pending, "upload failed with status " + http::status_with_reason(status) + ": " + body);
}

}  // namespace

UploadOutcome upload_session_file(cloud::ServerCompatState& compat, const cloud::CloudClient& client, const PendingUploadRow& pending,
                                  bool confirm_unique, const corvale_core::runtime::StopFlag* stop) {
  std::vector<http::FormPart> parts{
      {"file", {}, std::filesystem::path(pending.file_path), upload_file_name(pending)},
      {"metadata", library::build_upload_metadata(pending.pilot_source, pending.pilot, pending.kart_profile_cloud_id),
       std::nullopt, std::nullopt},
  };
  // Without confirmation the part is left out rather than sent as "false".
  if (confirm_unique) parts.push_back({"confirm_unique", "true", std::nullopt, std::nullopt});
  auto form = http::multipart_form(parts);
  // The reason names no path, so that the sessions of one missing drive fail for one reason; the
  // log keeps the path.
  if (!form) {
    log::info(kSyncLogTarget, "could not read the session's file; its upload failed",
              {{"session_id", pending.id}, {"path", pending.file_path}, {"error", form.error()}});
    return failed(pending, "could not read the session's file: " + form.error());
  }

  http::Request request = cloud::cloud_request(client, "POST", "/sessions/upload", cloud::RequestFamily::account);
  // The content type names the boundary between the parts, so it must come from the same form as
  // the body source.
  request.headers.emplace_back("Content-Type", form->content_type);
  request.body_source = std::move(form->source);
  auto sent = cloud::send_gated_cloud_request(compat, client.http, request, stop);
  if (sent) return answered(pending, *sent);
  // The release gate held the request, which says nothing about the file, so the session keeps
  // waiting instead of failing.
  if (std::holds_alternative<cloud::ReleaseMismatch>(sent.error())) {
    return UploadOutcome{UploadOutcome::NoAnswer{std::string(cloud::kReleaseMismatch)}};
  }
  return transfer_failed(pending, std::get<http::Failure>(sent.error()));
}

namespace {

// Stores one outcome; the storage error's text when it could not be.
std::optional<std::string> store_outcome(const library::LibraryConnection& lib, const cloud::CloudClient& client,
                                         const SessionSyncUpdate& update) {
  // The sync state and the values shown for a duplicate are written under one hold of the lock.
  // The result has two layers: the outer one fails when the lock could not be taken, the inner one
  // carries the text of a failed write.
  auto stored = library::with_library_lock(lib, [&](db::Connection& c) -> std::optional<std::string> {
    if (auto written = library::write_session_sync_state(c, update); !written) return written.error().to_string();
    // The scope is built from the account's id, so this step is skipped when the client has none;
    // the duplicate state is stored all the same.
    if (update.state == SyncState::duplicate && !client.account_user_id.empty()) {
      cloud::sessions::show_stored_cloud_values(
          c, library::journal::make_sync_scope(client.base_url, client.account_user_id), update.id,
          library::journal::GroupExtent::with_archived);
    }
    return std::nullopt;
  });
  if (!stored) return std::move(stored.error());
  return std::move(*stored);
}

}  // namespace

UploadStageResult upload_pending_sessions(const library::LibraryConnection& lib, const cloud::CloudClient& client,
                                          const KeepGoing& keep_going,
                                          const cloud::sessions::UploadSessionFile& upload) {
  UploadStageResult result;
  auto listed = library::with_library_lock(lib, [](db::Connection& c) { return library::list_pending_uploads(c); });
  if (!listed) {
    log::warn(kSyncLogTarget, "the library lock was poisoned; skipping this upload pass");
    result.lock_poisoned = true;
    return result;
  }
  std::vector<PendingUploadRow> pending;
  // A list that could not be read leaves pending empty: the stage then returns no results and
  // raises no flag, unlike the poisoned lock above.
  if (*listed) {
    pending = std::move(**listed);
  } else {
    log::warn(kSyncLogTarget, "could not read the pending sessions list; skipping this upload pass",
              {{"error", listed->error().to_string()}});
  }
  for (const PendingUploadRow& session : pending) {
    // Asked before a transfer and not after it, so the outcome of an upload that has finished is
    // still stored.
    if (!keep_going()) {
      result.stopped = true;
      break;
    }
    UploadOutcome outcome = upload(client, session, false);
    if (std::holds_alternative<UploadOutcome::Unauthorized>(outcome.kind)) {
      result.unauthorized = true;
      break;
    }
    // With three sessions pending and no answer for the second, results holds one item and offline
    // is set; the second and third keep their stored state.
    if (const auto* none = std::get_if<UploadOutcome::NoAnswer>(&outcome.kind)) {
      log::info(kSyncLogTarget, "the cloud gave no answer; the upload waits for the next pass",
                {{"session_id", session.id}, {"error", none->error}});
      result.offline = true;
      break;
    }
    // Unauthorized and NoAnswer have left the loop by now, so Recorded is expected here; std::get
    // throws on any other kind.
    SessionSyncUpdate update = std::get<UploadOutcome::Recorded>(std::move(outcome.kind)).update;
    // The upload function comes from the caller, so the id is taken from the listed row; the write
    // then concerns the session that was sent.
    update.id = session.id;
    if (auto error = store_outcome(lib, client, update)) {
      log::warn(kSyncLogTarget, "could not save this session's upload outcome; reporting it as failed",
                {{"session_id", session.id}, {"error", *error}});
      // The item is built by hand because the update describes a state that was not saved. One
      // failed save does not end the loop.
      result.results.push_back(
          {session.id, SyncState::failed, std::nullopt, "upload result could not be saved: " + *error});
      continue;
    }
    result.results.push_back(make_session_sync_item(update));
  }
  return result;
}

cloud::sessions::UploadSessionFile session_file_upload(cloud::ServerCompatState& compat) {
  // compat is captured by reference and must outlive the returned function.
  return [&compat](const cloud::CloudClient& client, const PendingUploadRow& session, bool confirm_unique) {
    return upload_session_file(compat, client, session, confirm_unique);
  };
}

}  // namespace corvale_desktop::sync
