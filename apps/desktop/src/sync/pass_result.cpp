#include "sync/pass_result.hpp"

#include <chrono>

#include "base/log.hpp"
#include "base/time_text.hpp"
#include "library/settings.hpp"

namespace corvale_desktop::sync {

namespace {

namespace db = corvale_core::db;
namespace library = corvale_core::library;
namespace log = corvale_core::log;
using corvale_core::SyncState;

constexpr std::string_view kLastPassSetting = "sync_last_pass";

std::uint64_t count_results(const SyncPassResult& result, SyncState state) {
  std::uint64_t count = 0;
  for (const auto& item : result.results) count += item.result == state ? 1 : 0;
  return count;
}

void log_pass_summary(const SyncPassResult& r) {
  log::info(kPassEndLogTarget, "upload pass finished",
            {{"uploaded", count_results(r, SyncState::uploaded)},
             {"duplicate", count_results(r, SyncState::duplicate)},
             {"needs_review", count_results(r, SyncState::needs_review)},
             {"failed", count_results(r, SyncState::failed)},
             {"class_sent", r.class_sent},
             {"class_failed", r.class_failed},
             {"edits_sent", r.edits_sent},
             {"edits_applied", r.edits_applied},
             {"edits_lost", r.edits_lost},
             {"edits_refused", r.edits_refused},
             {"edits_waiting", r.edits_waiting},
             {"conflicts", r.conflicts},
             {"pulled", r.pulled},
             {"purged", r.purged},
             {"proposal_sent", r.proposal_sent},
             {"proposal_held", r.proposal_held},
             {"proposal_failed", r.proposal_failed},
             {"unauthorized", r.unauthorized},
             {"stopped", r.stopped},
             {"offline", r.offline},
             {"pull_failed", r.pull_failed}});
  for (const auto& item : r.results) {
    if (item.result != SyncState::failed) continue;
    log::warn(kPassEndLogTarget, "an upload failed", {{"session_id", item.session_id}, {"error", item.error.value_or("")}});
  }
}

}  // namespace

SessionSyncItem make_session_sync_item(const library::SessionSyncUpdate& update) {
  return {update.id, update.state, update.cloud_id, update.sync_error};
}

std::expected<void, std::string> store_last_sync_at(db::Connection& connection, cloud::CloudState& state,
                                                    const cloud::CloudSignIn& sign_in, std::string_view time_text) {
  auto stored = cloud::run_signed_in(state, sign_in, [&]() -> std::expected<void, std::string> {
    if (auto set = library::set_setting(connection, "last_sync_at", time_text); !set) {
      return std::unexpected(set.error().to_string());
    }
    return {};
  });
  if (!stored) return {};  // another sign-in (or none) by now: nothing to record
  return *stored;
}

void record_sync_pass_end(const library::LibraryConnection& library, cloud::CloudState& state, const cloud::CloudSignIn& sign_in,
                          const SyncPassResult& result, std::string_view now_text) {
  log_pass_summary(result);
  (void)with_library_lock(library, [&](db::Connection& c) {
    if (auto kept = corvale_core::json::to_json(answers::LastSyncPass{std::string(now_text), result})) {
      if (auto set = library::set_setting(c, kLastPassSetting, *kept); !set) {
        log::warn(kPassEndLogTarget, "the last pass could not be kept", {{"error", set.error().to_string()}});
      }
    }
    if (result.unauthorized) {
      (void)cloud::mark_sign_in_expired(c, state, sign_in);
    } else if (!result.offline && !result.stopped) {
      (void)store_last_sync_at(c, state, sign_in, now_text);
    }
  });
}

std::expected<std::optional<corvale_core::json::JsonValue>, std::string> read_last_sync_pass(db::Connection& connection) {
  auto kept = library::get_setting(connection, kLastPassSetting);
  if (!kept) return std::unexpected(kept.error().to_string());
  if (!*kept) return std::nullopt;
  auto pass = corvale_core::json::parse_json_value(**kept);
  if (!pass || !pass->is_object()) return std::nullopt;
  return std::move(*pass);
}

std::expected<std::vector<answers::FailedUpload>, std::string> read_failed_uploads(db::Connection& connection,
                                                                                 std::int64_t limit) {
  auto statement = connection.prepare(
      "SELECT id, name, session_date, sync_error FROM sessions WHERE deleted_at IS NULL AND sync_state = 'failed' "
      "ORDER BY session_date DESC, created_at DESC LIMIT ?1");
  if (!statement) return std::unexpected(statement.error().to_string());
  if (auto bound = statement->bind({limit}); !bound) return std::unexpected(bound.error().to_string());
  std::vector<answers::FailedUpload> failed;
  for (;;) {
    auto stepped = statement->step();
    if (!stepped) return std::unexpected(stepped.error().to_string());
    if (!*stepped) return failed;
    auto columns = statement->row().columns<std::string, std::string, std::string, std::optional<std::string>>();
    if (!columns) return std::unexpected(columns.error().to_string());
    auto& [id, name, date, error] = *columns;
    failed.push_back({std::move(id), std::move(name), std::move(date), std::move(error)});
  }
}

std::string utc_now_text() {
  return corvale_core::format_rfc3339(corvale_core::from_system_time(std::chrono::system_clock::now()))
      .value_or(std::string{});
}

}  // namespace corvale_desktop::sync
