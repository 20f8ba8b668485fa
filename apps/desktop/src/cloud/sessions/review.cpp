#include "cloud/sessions/review.hpp"

#include <chrono>
#include <utility>

#include "answers/messages.hpp"
#include "base/json/json.hpp"
#include "base/log.hpp"
#include "cloud/auth.hpp"
#include "cloud/read.hpp"
#include "cloud/records/session_detail.hpp"
#include "cloud/sessions/cloud_link.hpp"
#include "cloud/sessions/hidden.hpp"
#include "cloud/sessions/listing.hpp"
#include "library/journal/journal.hpp"
#include "library/people.hpp"
#include "library/read.hpp"

namespace corvale_desktop::cloud::sessions {

namespace db = corvale_core::db;
namespace json = corvale_core::json;
namespace log = corvale_core::log;
namespace library = corvale_core::library;
using answers::Result;
using corvale_core::SyncState;
using library::LibraryConnection;
using library::with_library_lock;

namespace {

constexpr CloudTimeouts kCardTimeouts{std::chrono::seconds(10), std::chrono::seconds(30)};
constexpr CloudTimeouts kUploadTimeouts{std::chrono::seconds(10), std::chrono::seconds(600)};

const json::JsonValue* member(const json::JsonValue* object, std::string_view key) {
  const json::JsonObject* members = object ? object->as_object() : nullptr;
  return members ? members->find(key) : nullptr;
}

std::optional<std::string> text_member(const json::JsonValue* object, std::string_view key) {
  const json::JsonValue* value = member(object, key);
  const std::string* text = value ? value->as_string() : nullptr;
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::optional<std::int64_t> integer_member(const json::JsonValue* object, std::string_view key) {
  const json::JsonValue* value = member(object, key);
  return value ? value->as_i64() : std::nullopt;
}

answers::ReviewCandidate make_candidate(library::ReviewSessionRow&& row) {
  const ReviewPayload payload = read_review_payload(row.sync_payload);
  answers::ReviewCandidate candidate;
  candidate.session_id = std::move(row.id);
  candidate.name = std::move(row.name);
  candidate.track_name = std::move(row.track_name);
  candidate.track_short_name = std::move(row.track_short_name);
  candidate.session_date = std::move(row.session_date);
  candidate.existing_session_id = payload.existing_session_id;
  candidate.existing_session_name = payload.existing_session_name;
  candidate.existing_session_date = payload.existing_session_date;
  candidate.existing_track_name = payload.existing_track_name;
  candidate.existing_device_id = payload.existing_device_id;
  candidate.existing_device_filename = payload.existing_device_filename;
  candidate.confidence = payload.confidence;
  candidate.lap_count = payload.lap_count;
  candidate.existing_lap_count = payload.existing_lap_count;
  candidate.original_filename = std::move(row.original_filename);
  candidate.pilot = std::move(row.pilot);
  candidate.device_id = std::move(row.device_id);
  candidate.device_start = std::move(row.start_text);
  candidate.duration_secs = row.duration_secs;
  candidate.local_lap_count = row.lap_count;
  candidate.best_lap_ms = row.best_lap_ms;
  return candidate;
}

answers::CloudReviewCard make_card(const cloud::CloudSessionDetail& detail) {
  answers::CloudReviewCard card;
  card.original_filename = detail.original_filename;
  card.driver = detail.driver_name ? detail.driver_name : detail.racer;
  card.device_start = library::format_session_start_text(detail.session_date, detail.session_time);
  card.duration_secs = detail.duration_secs;
  card.lap_count = static_cast<std::int64_t>(detail.laps.size());
  if (detail.best_lap_id) {
    for (const auto& lap : detail.laps) {
      if (lap.id == detail.best_lap_id) {
        card.best_lap_ms = lap.lap_time_ms;
        break;
      }
    }
  }
  card.import_status = detail.import_status;
  return card;
}

std::string card_read_failure(const LibraryConnection& lib, CloudState& state, const CloudSignIn& used,
                              std::string_view id, const CloudReadError& failure) {
  const std::string error = describe_cloud_read_error(failure);
  if (std::holds_alternative<CloudReadError::Unauthorized>(failure.kind)) {
    auto marked = with_library_lock(lib, [&](db::Connection& c) { return mark_sign_in_expired(c, state, used); });
    return marked ? std::string(kSignInExpired) : std::string(kLibraryLock);
  }
  if (std::holds_alternative<CloudReadError::NotFound>(failure.kind)) return std::string(kCloudNoLongerHolds);
  if (std::holds_alternative<CloudReadError::TimedOut>(failure.kind)) {
    log::info(kReviewLogTarget, "the cloud did not answer the read for the review card in time",
              {{"existing_session_id", id}});
    return std::string(kCloudTooSlow);
  }
  if (std::holds_alternative<CloudReadError::NoAnswer>(failure.kind)) {
    log::info(kReviewLogTarget, "the cloud gave no answer to the read for the review card",
              {{"existing_session_id", id}, {"error", error}});
    return std::string(kCannotReachCloud);
  }
  log::info(kReviewLogTarget, "the cloud answered the read for the review card with an error",
            {{"existing_session_id", id}, {"error", error}});
  return std::string(kCloudAnsweredError);
}

Result<bool> is_session_awaiting_review(db::Connection& c, std::string_view session_id) {
  auto found = c.exists("SELECT 1 FROM sessions WHERE id = ?1 AND deleted_at IS NULL AND sync_state = 'needs_review'",
                        {session_id});
  if (!found) return std::unexpected(library::LibraryError(std::move(found.error())).to_string());
  return *found;
}

Result<std::optional<std::string>> read_session_sync_payload(db::Connection& c, std::string_view session_id) {
  auto statement = c.prepare("SELECT sync_payload FROM sessions WHERE id = ?1 AND deleted_at IS NULL");
  if (!statement) return std::unexpected(library::LibraryError(std::move(statement.error())).to_string());
  auto rows = statement->query({session_id}, [](const db::Row& row) { return row.opt_text(0); });
  if (!rows) return std::unexpected(library::LibraryError(std::move(rows.error())).to_string());
  if (rows->empty()) return std::optional<std::string>();
  return std::move(rows->front());
}

// The account that holds the cloud session: the current sign-in's, else the one stored for it.
std::optional<corvale_core::Scope> read_cloud_session_account(db::Connection& c, CloudState& state,
                                                              const std::string& cloud_id) {
  if (auto sign_in = current_sign_in(state)) return library::journal::make_sync_scope(sign_in->base_url, sign_in->user_id);
  auto scope = library::session_sync_scope(c, cloud_id);
  if (!scope) {
    log::warn(kReviewLogTarget, "could not read the account that holds a cloud session",
              {{"error", scope.error().to_string()}, {"cloud_id", cloud_id}});
    return std::nullopt;
  }
  return *scope;
}

answers::SessionSyncItem sync_item(std::string session_id, const library::SessionSyncUpdate& update) {
  return {std::move(session_id), update.state, update.cloud_id, update.sync_error};
}

Result<answers::SessionSyncItem> decide_same_session(const LibraryConnection& lib, CloudState& state,
                                                      const std::string& session_id) {
  auto outcome = with_library_lock(lib, [&](db::Connection& c) -> Result<answers::SessionSyncItem> {
    auto waiting = is_session_awaiting_review(c, session_id);
    if (!waiting) return std::unexpected(std::move(waiting.error()));
    if (!*waiting) return std::unexpected(std::string(answers::kNoReviewNeeded));
    auto payload = read_session_sync_payload(c, session_id);
    if (!payload) return std::unexpected(std::move(payload.error()));
    auto existing = read_review_payload(payload->value_or("")).existing_session_id;
    if (!existing) return std::unexpected(std::string(answers::kNoMatchingCloudSession));
    const library::SessionSyncUpdate update{session_id, *existing, std::nullopt, std::nullopt, SyncState::duplicate};
    if (auto written = library::write_session_sync_state(c, update); !written) {
      return std::unexpected(written.error().to_string());
    }
    if (auto scope = read_cloud_session_account(c, state, *existing)) {
      show_stored_cloud_values(c, *scope, session_id, library::journal::GroupExtent::with_deleted);
    }
    return sync_item(session_id, update);
  });
  if (!outcome) return std::unexpected(std::string(kLibraryLock));
  return std::move(*outcome);
}

Result<answers::SessionSyncItem> decide_keep_both(const LibraryConnection& lib, CloudState& state,
                                                   const std::string& session_id, const UploadSessionFile& upload) {
  auto row = with_library_lock(lib, [&](db::Connection& c) -> Result<library::PendingUploadRow> {
    auto waiting = is_session_awaiting_review(c, session_id);
    if (!waiting) return std::unexpected(std::move(waiting.error()));
    if (!*waiting) return std::unexpected(std::string(answers::kNoReviewNeeded));
    auto item = library::query_review_session_row(c, session_id);
    if (!item) return std::unexpected(item.error().to_string());
    if (!*item) return std::unexpected(std::string(answers::kNoReviewNeeded));
    return std::move(**item);
  });
  if (!row) return std::unexpected(std::string(kLibraryLock));
  if (!*row) return std::unexpected(std::move(row->error()));
  auto sign_in = current_sign_in(state);
  if (!sign_in) return std::unexpected(std::string(answers::kSignInFirstMessage));
  const CloudClient client =
      build_cloud_client(sign_in->base_url, sign_in->access_token, sign_in->user_id, kUploadTimeouts);
  UploadOutcome outcome = upload(client, **row, true);
  if (std::holds_alternative<UploadOutcome::Unauthorized>(outcome.kind)) {
    auto marked = with_library_lock(lib, [&](db::Connection& c) { return mark_sign_in_expired(c, state, *sign_in); });
    return std::unexpected(marked ? std::string(kSignInExpired) : std::string(kLibraryLock));
  }
  if (const auto* none = std::get_if<UploadOutcome::NoAnswer>(&outcome.kind)) {
    log::info(kReviewLogTarget, "the cloud gave no answer to a review decision",
              {{"session_id", session_id}, {"error", none->error}});
    return std::unexpected(std::string(kReviewOffline));
  }
  auto update = std::get<UploadOutcome::Recorded>(std::move(outcome.kind)).update;
  update.id = session_id;
  auto written = with_library_lock(lib, [&](db::Connection& c) -> Result<void> {
    if (auto stored = library::write_session_sync_state(c, update); !stored) {
      return std::unexpected(stored.error().to_string());
    }
    if (update.state == SyncState::duplicate) {
      show_stored_cloud_values(c, library::journal::make_sync_scope(client.base_url, sign_in->user_id), session_id,
                               library::journal::GroupExtent::with_archived);
    }
    return {};
  });
  if (!written) return std::unexpected(std::string(kLibraryLock));
  if (!*written) return std::unexpected(std::move(written->error()));
  return sync_item(session_id, update);
}

}  // namespace

UploadSessionFile& review_upload_hook() {
  static auto* hook = new UploadSessionFile([](const CloudClient&, const library::PendingUploadRow&, bool) {
    return UploadOutcome{UploadOutcome::NoAnswer{"the session upload is not available"}};
  });
  return *hook;
}

ReviewPayload read_review_payload(std::string_view payload) {
  ReviewPayload read;
  auto parsed = json::parse_json_value(payload);
  if (!parsed) return read;
  const json::JsonValue* root = &*parsed;
  // The id is stored as the session's cloud id and enters request paths: a text that is not a
  // UUID is no id, and one that is is kept in its canonical form.
  if (auto existing = text_member(root, "existing_session_id")) {
    read.existing_session_id = canonical_cloud_session_id(*existing);
  }
  read.existing_session_name = text_member(root, "existing_session_name");
  read.existing_session_date = text_member(root, "existing_session_date");
  read.existing_track_name = text_member(root, "existing_track_name");
  const json::JsonValue* existing = member(root, "existing_summary");
  read.existing_device_id = text_member(existing, "device_id");
  read.existing_device_filename = text_member(existing, "device_filename");
  read.existing_lap_count = integer_member(existing, "lap_count");
  if (const json::JsonValue* confidence = member(root, "confidence")) read.confidence = confidence->as_f64();
  read.lap_count = integer_member(member(root, "new_summary"), "lap_count");
  return read;
}

Result<std::vector<answers::ReviewCandidate>> review_candidates_body(const LibraryConnection& lib) {
  auto listed = with_library_lock(lib, [](db::Connection& c) -> Result<std::vector<answers::ReviewCandidate>> {
    auto rows = library::list_sessions_to_review(c);
    if (!rows) return std::unexpected(rows.error().to_string());
    std::vector<answers::ReviewCandidate> candidates;
    candidates.reserve(rows->size());
    for (auto& row : *rows) candidates.push_back(make_candidate(std::move(row)));
    return candidates;
  });
  if (!listed) return std::unexpected(std::string(kLibraryLock));
  return std::move(*listed);
}

Result<answers::CloudReviewCard> review_cloud_session(const LibraryConnection& lib, CloudState& state,
                                                       std::string_view existing_session_id,
                                                       ServerCompatState& compat) {
  auto id = canonical_cloud_session_id(existing_session_id);
  if (!id) return std::unexpected(std::string(kInvalidCloudSessionId));
  auto sign_in = current_sign_in(state);
  if (!sign_in) return std::unexpected(std::string(answers::kSignInFirstMessage));
  const CloudClient client = build_cloud_client(sign_in->base_url, sign_in->access_token, sign_in->user_id, kCardTimeouts);
  auto detail = get_cloud_json_gated<cloud::CloudSessionDetail>(
      compat, client.http,
      cloud_request(client, "GET", "/sessions/" + encode_path_segment(*id), RequestFamily::account));
  if (!detail) return std::unexpected(card_read_failure(lib, state, *sign_in, *id, detail.error()));
  return make_card(*detail);
}

Result<answers::SessionSyncItem> resolve_review(const LibraryConnection& lib, CloudState& state,
                                                 std::string_view session_id, std::string_view decision,
                                                 const UploadSessionFile& upload) {
  if (decision == "same_session") return decide_same_session(lib, state, std::string(session_id));
  if (decision == "keep_both") return decide_keep_both(lib, state, std::string(session_id), upload);
  return std::unexpected(std::string(kBadDecision));
}

}  // namespace corvale_desktop::cloud::sessions
