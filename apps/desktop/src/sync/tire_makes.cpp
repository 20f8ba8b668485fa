/*
 * Carries local tyre-make choices to the cloud and brings the account's list back. A pass reads
 * the waiting choices, posts them one by one, clears those that are settled, then fetches the list
 * and stores it. The library lock is taken for the short reads and writes and is free during
 * requests, so the sign-in is checked again around them. Failures that concern a single request
 * are counted in the report, while a lost connection, a changed sign-in or a library error ends
 * the pass with an error text that the logging step then sorts.
 */
#include "sync/tire_makes.hpp"

#include <algorithm>
#include <mutex>

#include "base/log.hpp"
#include "cloud/read.hpp"
#include "cloud/records/people.hpp"
#include "cloud/server_check.hpp"
#include "library/tire_makes.hpp"

namespace corvale_desktop::sync {

namespace {

namespace db = corvale_core::db;
namespace lib = corvale_core::library;
using corvale_core::log::warn;

constexpr std::chrono::seconds kTireMakesTimeout{30};

// One pass at a time in the whole process.
std::mutex& tire_make_pass_lock() {
  // A function-local static is built once, on first use, even when threads race to it.
  static std::mutex lock;
  return lock;
}

// With 30 s held, 120 s replaces it and a later 60 s is ignored; an empty value changes nothing.
void keep_longer(TireMakesReport& report, std::optional<std::chrono::seconds> retry) {
  if (retry && (!report.retry_after || *retry > *report.retry_after)) report.retry_after = retry;
}

http::Request tire_makes_request(const cloud::CloudClient& client, std::string method, std::string body = {}) {
  http::Request request = cloud::cloud_request(client, std::move(method), "/tire-makes", cloud::RequestFamily::catalogue, std::move(body));
  request.total_timeout = kTireMakesTimeout;
  // Reading stops once the announced length, or the bytes read with the next piece, pass the limit.
  request.body_limit = kMaxTireMakesBody;
  return request;
}

// Sends the request; the answer, "offline", or the client's error text for a failure that only counts.
// An answer whose body passed the limit comes back with its head, an empty body and `over_limit`.
struct Sent {
  std::optional<http::Answer> answer;
  std::string error;  // when no answer: the text of a failure that only counts
  bool over_limit = false;
};
std::expected<Sent, std::string> send(cloud::ServerCompatState& compat, const cloud::CloudClient& client,
                                      const http::Request& request) {
  auto sent = cloud::send_gated_cloud_request(compat, client.http, request);
  if (!sent) {
    const auto* failure = std::get_if<http::Failure>(&sent.error());
    // The error holds something other than an HTTP failure here, so there is no answer to judge;
    // the pass ends as offline.
    if (!failure) return std::unexpected("offline");
    // The head is kept so that the status still counts: an over-long 401 still ends the pass as
    // unauthorized, and a POST answered 200 is still taken as stored.
    if (failure->kind == http::FailureKind::too_large && failure->head) {
      cloud::note_cloud_answer(*failure->head);
      return Sent{http::Answer{*failure->head, {}}, {}, true};
    }
    const cloud::CloudReadError error = cloud::describe_cloud_error(*failure);
    // Unreadable is the one kind that costs a single request; the other kinds end the whole pass.
    if (!std::holds_alternative<cloud::CloudReadError::Unreadable>(error.kind)) return std::unexpected("offline");
    return Sent{std::nullopt, cloud::describe_cloud_read_error(error)};
  }
  cloud::note_cloud_answer(sent->head);
  return Sent{std::move(*sent), {}};
}

// Runs a library write under the library lock and inside run_signed_in, so that it is tied to the
// sign-in the pass began with. The result is nested: the outer error comes from the lock, an empty
// middle layer means the step did not run for this sign-in and becomes "stopped", and the inner
// layer is the step's own result.
template <class Step>
std::expected<void, std::string> guarded_step(const lib::LibraryConnection& library, cloud::CloudState& state,
                                              const cloud::CloudSignIn& sign_in, Step&& step) {
  auto ran = lib::with_library_lock(library, [&](db::Connection& c) {
    return cloud::run_signed_in(state, sign_in, [&]() -> std::expected<void, std::string> {
      auto done = step(c);
      if (!done) return std::unexpected(done.error().to_string());
      return {};
    });
  });
  if (!ran) return std::unexpected(ran.error());
  if (!*ran) return std::unexpected("stopped");
  return **ran;
}

}  // namespace

TireMakesOutcome run_tire_makes_sync(const lib::LibraryConnection& library, const cloud::CloudClient& client,
                                     cloud::CloudState& state, const cloud::CloudSignIn& sign_in, cloud::ServerCompatState& compat) {
  // Held for the whole pass, requests included. A second caller may wait here for long, which is
  // why the sign-in is checked after the lock and not before it.
  std::lock_guard pass(tire_make_pass_lock());
  if (!cloud::is_same_sign_in(state, sign_in)) return std::unexpected("stopped");
  const corvale_core::Scope scope{cloud::trim_base_url(client.base_url), sign_in.user_id};
  // The choices are copied out and the lock is released before the first request; a choice made
  // later waits for another pass.
  auto choices = lib::with_library_lock(
      library, [&](db::Connection& c) { return lib::read_pending_tire_make_choices(c, scope); });
  // Two layers can fail: the lock itself, then the read made under it.
  if (!choices) return std::unexpected(choices.error());
  if (!*choices) return std::unexpected(choices->error().to_string());

  TireMakesReport report;
  for (const auto& choice : **choices) {
    if (!cloud::is_same_sign_in(state, sign_in)) return std::unexpected("stopped");
    auto body = corvale_core::json::JsonObject();
    body.insert_or_assign("chosen_at", corvale_core::json::JsonValue(choice.pending_chosen_at));
    body.insert_or_assign("listed", corvale_core::json::JsonValue(choice.listed));
    body.insert_or_assign("name", corvale_core::json::JsonValue(choice.name));
    // Taken from the stored choice, not made here, so a resend of the same stored choice carries
    // the same id.
    body.insert_or_assign("op_id", corvale_core::json::JsonValue(corvale_core::to_string(choice.op_id)));
    auto sent = send(compat, client, tire_makes_request(client, "POST", corvale_core::json::write_value(body)));
    if (!sent) return std::unexpected(sent.error());
    if (!sent->answer) {
      // The choice keeps its waiting mark, and the loop goes on to the next one.
      ++report.failed;
      warn(kSyncTireMakesTarget, "could not send a change of the tyre makes; it is sent again next pass",
           {{"error", sent->error}});
      continue;
    }
    const std::uint16_t status = sent->answer->head.status;
    if (status == 401) return std::unexpected("unauthorized");
    // A 400 is settled too: left waiting, a refused choice would be posted again on each pass.
    if ((status >= 200 && status <= 299) || status == 400) {
      auto cleared = guarded_step(library, state, sign_in, [&](db::Connection& c) {
        // The time that was sent goes along with the name, to identify the choice this answer
        // belongs to.
        return lib::clear_tire_make_choice(c, scope, choice.name, choice.pending_chosen_at);
      });
      if (!cleared) return std::unexpected(cleared.error());
      ++(status == 400 ? report.refused : report.sent);
      continue;
    }
    ++report.failed;
    keep_longer(report, cloud::read_retry_after(sent->answer->head));
    warn(kSyncTireMakesTarget, "the cloud did not store a change of the tyre makes; it is sent again next pass",
         {{"status", status}});
    // These two ask the client to slow down, so the remaining choices and the list read are left
    // for a later pass. After a 500, by contrast, the loop continues.
    if (status == 503 || status == 429) return report;
  }

  // Reached even when some choices failed, so a failed send does not keep the list from being
  // refreshed.
  if (!cloud::is_same_sign_in(state, sign_in)) return std::unexpected("stopped");
  auto sent = send(compat, client, tire_makes_request(client, "GET"));
  if (!sent) return std::unexpected(sent.error());
  if (!sent->answer) {
    ++report.failed;
    warn(kSyncTireMakesTarget, "could not read the tyre makes; the list stays", {{"error", sent->error}});
    return report;
  }
  const http::Answer& answer = *sent->answer;
  if (answer.head.status == 401) return std::unexpected("unauthorized");
  if (answer.head.status < 200 || answer.head.status > 299) {
    ++report.failed;
    keep_longer(report, cloud::read_retry_after(answer.head));
    warn(kSyncTireMakesTarget, "the cloud did not answer the tyre makes; the list stays",
         {{"status", answer.head.status}});
    return report;
  }
  // A list no account holds is not read at all.
  if (sent->over_limit) {
    // Tested after the status, so an over-long 401 or 500 has already been handled. The body is
    // empty at this point and must not reach the parser.
    ++report.failed;
    warn(kSyncTireMakesTarget, "the cloud's tyre make list is longer than the limit; the list stays",
         {{"limit", kMaxTireMakesBody}});
    return report;
  }
  auto makes = cloud::read_answer<cloud::MakesAnswer>(answer.body);
  if (!makes) {
    ++report.failed;
    warn(kSyncTireMakesTarget, "the cloud's tyre make list could not be read; the list stays");
    return report;
  }
  auto replaced = guarded_step(library, state, sign_in,
                               [&](db::Connection& c) { return lib::replace_tire_makes(c, scope, makes->makes); });
  if (!replaced) return std::unexpected(replaced.error());
  report.makes = makes->makes.size();
  // Set after the store succeeded; the earlier returns of a report leave it false.
  report.read = true;
  return report;
}

void log_tire_makes_pass(const lib::LibraryConnection& library, cloud::CloudState& state, const cloud::CloudSignIn& sign_in,
                         const TireMakesOutcome& outcome) {
  // Handled before the sign-in comparison below, with the sign-in the pass used handed on to be
  // marked.
  if (!outcome && outcome.error() == "unauthorized") {
    (void)lib::with_library_lock(library, [&](db::Connection& c) { return cloud::mark_sign_in_expired(c, state, sign_in); });
    return;
  }
  // The result of an account that is no longer the current one is not logged.
  if (!cloud::is_same_sign_in(state, sign_in)) return;
  if (!outcome && outcome.error() == "offline") {
    corvale_core::log::info(kSyncTireMakesTarget,
                            "the cloud gave no answer; the tyre makes of the account wait for the next pass",
                            {{"base_url", sign_in.base_url}});
  } else if (!outcome) {
    warn(kSyncTireMakesTarget, "could not write or read the tyre makes of the account",
         {{"base_url", sign_in.base_url}, {"error", outcome.error()}});
  } else {
    corvale_core::log::info(kSyncTireMakesTarget, "the tyre makes of the account",
                            {{"base_url", sign_in.base_url}, {"sent", outcome->sent}, {"refused", outcome->refused},
                             {"failed", outcome->failed}, {"read", outcome->read}, {"makes", outcome->makes}});
  }
}

}  // namespace corvale_desktop::sync
