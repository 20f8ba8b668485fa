/*
 * Brings the language and the date and time format of the signed-in account in line with the
 * cloud: a pass sends the pending language choice, then the pending format batches, then reads the
 * account and stores its answer. The library lock is held only to read or store, never during a
 * request, so stores go through a sign-in guard that ends the pass if the sign-in changed
 * meanwhile. A refused write leaves the pass running, while no answer or a 401 ends it with a
 * fixed word that log_language_sync_outcome acts on. Process-wide lists keep repeated refusals and
 * a missing weather feed from filling the log.
 */
#include "sync/language.hpp"

#include <algorithm>
#include <mutex>
#include <variant>
#include <vector>

#include "answers/messages.hpp"
#include "base/log.hpp"
#include "cloud/legal.hpp"
#include "cloud/records/account.hpp"
#include "cloud/server_check.hpp"
#include "preferences/driver_privacy.hpp"
#include "preferences/formats.hpp"
#include "preferences/language.hpp"
#include "sync/formats.hpp"

namespace corvale_desktop::sync {

namespace {

namespace db = corvale_core::db;
namespace lib = corvale_core::library;
namespace log = corvale_core::log;
namespace json = corvale_core::json;

// The pass lock is held while a request runs, so without a limit one hanging request would hold up
// every later pass.
constexpr std::chrono::seconds kPreferenceRequestTimeout{30};
// This word and the next are compared by value in log_language_sync_outcome. An error that says
// the same in other words is logged there as a plain failure.
constexpr std::string_view kOffline = "offline";
constexpr std::string_view kUnauthorized = "unauthorized";

// The key of one warning: the same account with another status is a new note.
struct RefusalNote {
  std::string base_url;
  std::string user_id;
  std::uint16_t status = 0;

  // Compares all three fields, so a field added here also changes what counts as a repeated
  // refusal.
  friend bool operator==(const RefusalNote&, const RefusalNote&) = default;
};

// The mutex guards the list; hold it from the search to the insertion.
struct RefusalNotes {
  std::mutex mutex;
  std::vector<RefusalNote> notes;
};

// Each kind has its own list, so a 500 for the language does not silence the first 500 for the
// formats. The lists are never destroyed, so a task still running at process exit does not lock a
// dead mutex.
RefusalNotes& refusal_notes(RefusalKind kind) {
  static auto* language = new RefusalNotes();  // process-wide, used by tasks until the end
  static auto* formats = new RefusalNotes();
  return kind == RefusalKind::language ? *language : *formats;
}

// An entry is the base URL, a space and the user id, as built in note_missing_weather_feed.
struct WeatherFeedNotes {
  std::mutex mutex;
  std::vector<std::string> accounts;
};

WeatherFeedNotes& weather_feed_notes() {
  static auto* notes = new WeatherFeedNotes();
  return *notes;
}

// One pass at a time in the whole process.
std::mutex& language_pass_lock() {
  // Not recursive: code that runs inside a pass must not start another one, or it waits for
  // itself.
  static std::mutex lock;
  return lock;
}

// A redirect or a 304 counts as a refusal here, just like a 4xx or 5xx.
bool is_2xx(std::uint16_t status) { return status >= 200 && status <= 299; }

http::Request preference_request(const cloud::CloudClient& client, std::string method, std::string_view path,
                                 std::string body = {}) {
  http::Request request = cloud::cloud_request(client, std::move(method), path, cloud::RequestFamily::catalogue, std::move(body));
  request.total_timeout = kPreferenceRequestTimeout;
  return request;
}

// A write that got an answer: its head, and its body or the failure that broke the body off.
struct WriteAnswer {
  // The head is there even when the body broke off, because the status alone decides whether the
  // write was accepted. Only the formats write looks at the body.
  http::Head head;
  std::expected<std::string, http::Failure> body;
};
// A write whose transport failed in a way that is not a missing answer: the client's text.
struct WriteFailed {
  // Travels as a value and not as an error, so the callers can log it and let the pass go on.
  std::string error;
};

// Sends a write through the gate and notes its answer. "offline" when the gate held it, no
// answer came, or it timed out.
std::expected<std::variant<WriteAnswer, WriteFailed>, std::string> send_write(cloud::ServerCompatState& compat,
                                                                              const cloud::CloudClient& client,
                                                                              const http::Request& request) {
  // The error side holds either a transport failure or something else; anything that is not an
  // http::Failure is treated as held by the gate.
  auto sent = cloud::send_gated_cloud_request(compat, client.http, request);
  if (sent) {
    cloud::note_cloud_answer(sent->head);
    return WriteAnswer{std::move(sent->head), std::move(sent->body)};
  }
  const auto* failure = std::get_if<http::Failure>(&sent.error());
  if (!failure) return std::unexpected(std::string(kOffline));
  // The cloud did answer if a head arrived, even when the body then failed. A 200 whose body
  // breaks off reaches the caller as status 200 with a failure for a body. This test must stay
  // ahead of the timeout test below, or a timeout in the middle of the body would count as no
  // answer.
  if (failure->head) {
    cloud::note_cloud_answer(*failure->head);
    return WriteAnswer{*failure->head, std::unexpected(*failure)};
  }
  if (cloud::is_offline_cloud_error(*failure) || failure->is_timeout()) return std::unexpected(std::string(kOffline));
  return WriteFailed{failure->description};
}

// A read under the library lock; its poisoning as the lock's text.
template <class Step>
auto under_library_lock(const lib::LibraryConnection& library, Step&& step) -> decltype(step(std::declval<db::Connection&>())) {
  // Two results are nested here: the outer one fails when the lock does, the inner one is the
  // step's own. The caller gets a single result of the step's type, so the step must return an
  // expected that can carry the lock's error.
  auto ran = lib::with_library_lock(library, std::forward<Step>(step));
  if (!ran) return std::unexpected(ran.error());
  return std::move(*ran);
}

// A store under the library lock and then the sign-in guard: "stopped" when the guard refused.
template <class Step>
auto signed_in_step(const lib::LibraryConnection& library, cloud::CloudState& state, const cloud::CloudSignIn& sign_in, Step&& step)
    -> decltype(step(std::declval<db::Connection&>())) {
  // The guard is asked only once the library lock is held, so a sign-out during the wait for the
  // lock is noticed before the step stores anything. Other code that needs both must take them in
  // this order.
  auto ran = lib::with_library_lock(library, [&](db::Connection& c) {
    return answers::map_stopped_step_result(cloud::run_signed_in(state, sign_in, [&] { return step(c); }));
  });
  if (!ran) return std::unexpected(ran.error());
  return std::move(*ran);
}

// What an account answer changed.
struct MeApplied {
  std::optional<std::string> language;
  bool formats_changed = false;
};

// The account answer applied: language, formats, privacy acceptance, driver-details switch,
// each only after the one before succeeded.
std::expected<MeApplied, std::string> apply_me_answer(db::Connection& connection, std::string_view base_url,
                                                      std::string_view user_id, const cloud::MeAnswer& me) {
  auto language = apply_account_language(connection, base_url, user_id, me.locale);
  if (!language) return std::unexpected(language.error());
  auto formats = apply_account_formats(connection, base_url, user_id,
                                       cloud::AccountFormats{me.date_format, me.time_format, me.pressure_unit});
  if (!formats) return std::unexpected(formats.error());
  if (auto accepted = cloud::apply_account_privacy_acceptance(connection, base_url, user_id, me.privacy_accepted_at);
      !accepted) {
    return std::unexpected(accepted.error());
  }
  // Three cases must stay apart for the store: a field missing from the answer gives a null
  // pointer, a JSON null gives a pointer to a null value, and a set field gives a pointer to its
  // value. Merging the first two would make an answer without the field look like one that sets it
  // to null.
  std::optional<json::JsonValue> hidden_from;
  if (me.driver_details_hidden_from.is_null()) hidden_from = json::JsonValue(nullptr);
  if (me.driver_details_hidden_from.has_value()) hidden_from = json::JsonValue(me.driver_details_hidden_from.value);
  if (auto stored = store_driver_details_switch(connection, hidden_from ? &*hidden_from : nullptr); !stored) {
    return std::unexpected(stored.error().to_string());
  }
  return MeApplied{std::move(*language), *formats};
}

// One run of the pass: its inputs and the report it fills.
class LanguagePass {
 public:
  LanguagePass(const lib::LibraryConnection& library, cloud::CloudState& state, const cloud::CloudSignIn& sign_in,
               const cloud::CloudClient& client, cloud::ServerCompatState& compat)
      : library_(library), state_(state), sign_in_(sign_in), client_(client), compat_(compat) {}

  // An error from any of these steps ends the pass. A write that was refused or could not be sent
  // is no error here, so the later steps still run.
  std::expected<void, std::string> write_language();
  std::expected<void, std::string> send_format_batches();
  std::expected<void, std::string> read_account();
  // Handed out only when no step returned an error. After an error its counts are lost, though
  // what earlier steps stored stays in the library.
  LanguageSyncReport report;

 private:
  // One batch: sent, failed or refused; "go on", or false when no further batch goes this pass.
  std::expected<bool, std::string> send_batch(const PendingFormats& batch);
  void note_refusal(RefusalKind kind, std::uint16_t status);

  // The pass owns none of these; they are the arguments of run_language_sync and must outlive it.
  const lib::LibraryConnection& library_;
  cloud::CloudState& state_;
  const cloud::CloudSignIn& sign_in_;
  const cloud::CloudClient& client_;
  cloud::ServerCompatState& compat_;
};

// The first refusal with a given status is a warning and repeats go to debug, since the same
// choice may be refused again on every pass.
void LanguagePass::note_refusal(RefusalKind kind, std::uint16_t status) {
  const bool first = note_refusal_once(kind, client_.base_url, client_.account_user_id, status);
  const bool language = kind == RefusalKind::language;
  if (first) {
    log::warn(kSyncLanguageTarget,
              language ? "the cloud did not store the language choice; it is sent again every pass, and this status "
                         "is not logged again until the next sign-in"
                       : "the cloud did not store the date and time format; it is sent again after the wait, and "
                         "this status is not logged again until the next sign-in",
              {{"status", status}});
  } else {
    log::debug(kSyncLanguageTarget,
               language ? "the cloud did not store the language choice" : "the cloud did not store the date and time format",
               {{"status", status}});
  }
}

// Reads the choice under the lock, sends it with the lock released, and clears it only after a
// 2xx. On every other way out it stays pending for a later pass.
std::expected<void, std::string> LanguagePass::write_language() {
  auto pending = under_library_lock(library_, [&](db::Connection& c) {
    return pending_language_for_account(c, client_.base_url, client_.account_user_id);
  });
  if (!pending) return std::unexpected(pending.error());
  if (!*pending) return {};
  // Refers into `pending`, which must live until the clearing step. That step gets the choice that
  // was sent, because the user may have picked another one while the request ran.
  const PendingLanguage& sent_choice = **pending;
  json::JsonObject body;
  body.insert_or_assign("language", json::JsonValue(sent_choice.language));
  auto sent = send_write(compat_, client_, preference_request(client_, "PUT", "/users/me/language", json::write_value(body)));
  if (!sent) return std::unexpected(sent.error());
  if (const auto* failed = std::get_if<WriteFailed>(&*sent)) {
    log::warn(kSyncLanguageTarget, "could not send the language choice; it is sent again next pass",
              {{"error", failed->error}});
    return {};
  }
  const std::uint16_t status = std::get<WriteAnswer>(*sent).head.status;
  // Tested ahead of the general refusal: a 401 has to end the pass so that the sign-in is marked
  // as expired, not just be noted as a refused choice.
  if (status == 401) return std::unexpected(std::string(kUnauthorized));
  if (!is_2xx(status)) {
    note_refusal(RefusalKind::language, status);
    return {};
  }
  auto cleared = signed_in_step(library_, state_, sign_in_,
                                [&](db::Connection& c) { return clear_confirmed_pending_language(c, sent_choice); });
  if (!cleared) return std::unexpected(cleared.error());
  // A choice that is no language word is sent and cleared like the others but not reported as
  // written.
  if (is_language_word(sent_choice.language)) report.wrote = sent_choice.language;
  return {};
}

std::expected<void, std::string> LanguagePass::send_format_batches() {
  auto pending = under_library_lock(library_, [&](db::Connection& c) {
    return pending_formats_for_account(c, client_.base_url, client_.account_user_id);
  });
  if (!pending) return std::unexpected(pending.error());
  for (const PendingFormats& batch : group_pending_formats_for_send(*pending)) {
    // Asked again for each batch, since the user can sign out while an earlier batch is being
    // sent.
    if (!cloud::is_same_sign_in(state_, sign_in_)) return std::unexpected(std::string(answers::kStopped));
    auto go_on = send_batch(batch);
    if (!go_on) return std::unexpected(go_on.error());
    // Stopping here is no error, so the account can still be read. With batches A, B and C and a
    // 503 for B, A is stored, B counts as failed and C is not sent in this pass.
    if (!*go_on) break;
  }
  return {};
}

// Prepares the batch in the library, sends it, and stores the answer, with the lock released in
// between. True also covers a batch with nothing to send and a failure that concerns this batch
// alone.
std::expected<bool, std::string> LanguagePass::send_batch(const PendingFormats& batch) {
  const PendingField* lead = lead_field(batch);
  if (!lead) return true;
  // The lock was released after the batches were read, so the batch is prepared in a step of its
  // own, with the clock measurement looked up by the lead field's boot id. From here on `ready`
  // replaces `batch` in the body, the op_id and the stored answer.
  auto prepared = signed_in_step(library_, state_, sign_in_, [&](db::Connection& c) {
    return prepare_formats_send(c, client_.base_url, client_.account_user_id, batch,
                                latest_clock_measurement(c, lead->boot_id));
  });
  if (!prepared) return std::unexpected(prepared.error());
  if (!*prepared) return true;
  const PendingFormats& ready = **prepared;
  const PendingField* ready_lead = lead_field(ready);
  // The body needs this time, so a batch without it is skipped and the next one gets its turn.
  if (!ready_lead || !ready_lead->sent_chosen_at) return true;
  json::JsonObject body = build_formats_put_body(ready, *ready_lead->sent_chosen_at);
  body.insert_or_assign("op_id",
                        json::JsonValue(corvale_core::to_string(formats_choice_op_id(client_.account_user_id, *ready_lead))));
  auto sent = send_write(compat_, client_, preference_request(client_, "PUT", "/users/me/formats", json::write_value(body)));
  if (!sent) return std::unexpected(sent.error());
  if (const auto* failed = std::get_if<WriteFailed>(&*sent)) {
    ++report.formats_failed;
    log::warn(kSyncLanguageTarget, "could not send the date and time format; it is sent again after the wait",
              {{"error", failed->error}});
    return true;
  }
  const WriteAnswer& answer = std::get<WriteAnswer>(*sent);
  const std::uint16_t status = answer.head.status;
  if (status == 401) return std::unexpected(std::string(kUnauthorized));
  if (!is_2xx(status)) {
    ++report.formats_failed;
    note_refusal(RefusalKind::formats, status);
    // Only these two statuses hold back the remaining batches; after a 400 or 500 the next batch
    // is still tried.
    if (status != 429 && status != 503) return true;
    // The wait is capped, so a very large value from the cloud cannot put off the formats beyond
    // the limit. Without a readable header no wait is reported.
    if (auto retry = cloud::read_retry_after(answer.head)) report.retry_after = std::min(*retry, kLongestFormatsRetry);
    return false;
  }
  // Stays empty when the body broke off, is too long or does not parse. The 2xx still counts then,
  // and the answer is applied without formats.
  std::optional<cloud::AccountFormats> formats;
  if (!answer.body) {
    // The connection was lost in the middle of the body: the pass ends before the answer is
    // applied, although the status was a 2xx.
    if (cloud::is_offline_cloud_error(answer.body.error()) || answer.body.error().is_timeout()) {
      return std::unexpected(std::string(kOffline));
    }
  } else if (answer.body->size() > kMaxFormatsAnswerBody) {
    log::warn(kSyncLanguageTarget, "the cloud's answer to the date and time format is longer than the limit; its "
                                   "formats are not read", {{"limit", kMaxFormatsAnswerBody}});
  } else if (auto read = cloud::parse_account_formats(*answer.body)) {
    formats = std::move(*read);
  }
  auto changed = signed_in_step(library_, state_, sign_in_, [&](db::Connection& c) {
    return apply_formats_put_answer(c, client_.base_url, client_.account_user_id, ready, formats);
  });
  if (!changed) return std::unexpected(changed.error());
  // Grows by the size of the batch, while formats_failed grows by one for each batch, so the two
  // do not add up to a number of requests.
  report.formats_wrote += batch_size(ready);
  // Keeps a true from an earlier batch; a later batch that changes nothing must not reset it.
  report.formats_changed = report.formats_changed || *changed;
  return true;
}

std::expected<void, std::string> LanguagePass::read_account() {
  if (!cloud::is_same_sign_in(state_, sign_in_)) return std::unexpected(std::string(answers::kStopped));
  auto me = cloud::get_cloud_json_gated<cloud::MeAnswer>(compat_, client_.http, preference_request(client_, "GET", "/users/me"));
  if (!me) {
    const cloud::CloudReadError& error = me.error();
    // These two kinds become the fixed words that the logging step compares; the others become a
    // readable text and are logged as a failure.
    if (std::holds_alternative<cloud::CloudReadError::Unauthorized>(error.kind)) return std::unexpected(std::string(kUnauthorized));
    if (std::holds_alternative<cloud::CloudReadError::NoAnswer>(error.kind)) return std::unexpected(std::string(kOffline));
    return std::unexpected("could not read the account: " + describe_language_sync_error(error));
  }
  auto applied = signed_in_step(library_, state_, sign_in_, [&](db::Connection& c) {
    return apply_me_answer(c, client_.base_url, client_.account_user_id, *me);
  });
  if (!applied) return std::unexpected(applied.error());
  report.changed_to = std::move(applied->language);
  report.formats_changed = report.formats_changed || applied->formats_changed;
  // Set last, so it means that the answer was both received and stored.
  report.read = true;
  return {};
}

}  // namespace

// Gives short texts for the common kinds and leaves the rest to the cloud module's own
// description. NotFound is a kind of its own, apart from Status, so its 404 is written out, while
// a Status with code 500 gives "the cloud answered with status 500".
std::string describe_language_sync_error(const cloud::CloudReadError& error) {
  using E = cloud::CloudReadError;
  if (std::holds_alternative<E::NotFound>(error.kind)) return "the cloud answered with status 404";
  if (const auto* status = std::get_if<E::Status>(&error.kind))
    return "the cloud answered with status " + std::to_string(status->code);
  if (std::holds_alternative<E::NoAnswer>(error.kind)) return "the cloud gave no answer";
  if (std::holds_alternative<E::TimedOut>(error.kind)) return "the cloud did not answer in time";
  if (std::holds_alternative<E::Unreadable>(error.kind)) return "the cloud's answer could not be read";
  return cloud::describe_cloud_read_error(error);
}

LanguageSyncOutcome run_language_sync(const lib::LibraryConnection& library, cloud::CloudState& state,
                                      const cloud::CloudSignIn& sign_in, const cloud::CloudClient& client, bool read_account,
                                      bool send_formats, cloud::ServerCompatState& compat) {
  // Held for the whole pass, requests included. A second caller waits here, which is why the
  // sign-in is checked only after the lock is taken.
  std::lock_guard pass_lock(language_pass_lock());
  if (!cloud::is_same_sign_in(state, sign_in)) return std::unexpected(std::string(answers::kStopped));
  LanguagePass pass(library, state, sign_in, client, compat);
  // The writes go before the read, so that the account answer can already hold what this computer
  // just sent.
  if (auto written = pass.write_language(); !written) return std::unexpected(written.error());
  if (send_formats) {
    if (auto sent = pass.send_format_batches(); !sent) return std::unexpected(sent.error());
  }
  if (read_account) {
    if (auto read = pass.read_account(); !read) return std::unexpected(read.error());
  }
  return pass.report;
}

void log_language_sync_outcome(const lib::LibraryConnection& library, cloud::CloudState& state, const cloud::CloudSignIn& sign_in,
                               const LanguageSyncOutcome& outcome) {
  // Handled ahead of the sign-in check below; the sign-in the pass ran with is handed over to be
  // marked, and nothing is logged.
  if (!outcome && outcome.error() == kUnauthorized) {
    (void)lib::with_library_lock(library, [&](db::Connection& c) { return cloud::mark_sign_in_expired(c, state, sign_in); });
    return;
  }
  // The outcome of a sign-in that has since ended is dropped, so a pass stopped by a sign-out
  // leaves no warning.
  if (!cloud::is_same_sign_in(state, sign_in)) return;
  if (!outcome && outcome.error() == kOffline) {
    log::info(kSyncLanguageTarget,
              "the cloud gave no answer; the language and the date and time format of the account wait for the next pass",
              {{"base_url", sign_in.base_url}});
    return;
  }
  if (!outcome) {
    log::warn(kSyncLanguageTarget, "could not write or read the language or the date and time format of the account",
              {{"base_url", sign_in.base_url}, {"error", outcome.error()}});
    return;
  }
  const LanguageSyncReport& r = *outcome;
  // A pass that sent nothing and did not read the account stays silent.
  if (!r.wrote && !r.read && r.formats_wrote == 0 && r.formats_failed == 0) return;
  log::info(kSyncLanguageTarget, "the language and the date and time format of the account",
            {{"base_url", sign_in.base_url},
             {"wrote", r.wrote.value_or("")},
             {"changed_to", r.changed_to.value_or("")},
             {"read", r.read},
             {"formats_wrote", r.formats_wrote},
             {"formats_changed", r.formats_changed},
             {"formats_failed", r.formats_failed}});
}

// True only the first time: statuses 500, 500 and 503 for one account give true, false and true.
// Search and insertion share one lock, so two tasks cannot both be told they are first.
bool note_refusal_once(RefusalKind kind, std::string_view base_url, std::string_view user_id, std::uint16_t status) {
  RefusalNotes& list = refusal_notes(kind);
  RefusalNote note{std::string(base_url), std::string(user_id), status};
  std::lock_guard lock(list.mutex);
  if (std::ranges::find(list.notes, note) != list.notes.end()) return false;
  list.notes.push_back(std::move(note));
  return true;
}

// Makes the next refusal a warning again for this account. The two lists are locked one after the
// other, never together, so no lock order has to be kept.
void forget_refusal_notes_for_account(std::string_view base_url, std::string_view user_id) {
  const std::string base = cloud::trim_base_url(base_url);
  for (const RefusalKind kind : {RefusalKind::language, RefusalKind::formats}) {
    RefusalNotes& list = refusal_notes(kind);
    std::lock_guard lock(list.mutex);
    // The status is left out of the comparison, so all notes of the account go at once.
    std::erase_if(list.notes, [&](const RefusalNote& note) { return note.base_url == base && note.user_id == user_id; });
  }
}

// Warns once per account and stays quiet until the notes are cleared, however often the feed is
// asked for.
void note_missing_weather_feed(const corvale_core::Scope& scope) {
  WeatherFeedNotes& notes = weather_feed_notes();
  std::string key = scope.base_url + " " + scope.account_user_id;
  std::lock_guard lock(notes.mutex);
  if (std::ranges::find(notes.accounts, key) != notes.accounts.end()) return;
  notes.accounts.push_back(std::move(key));
  log::warn(kSyncWeatherTarget, "the cloud has no weather feed (404); the measured weather is read when the cloud is updated",
            {{"route", "/sync/session-weather"}, {"base_url", scope.base_url}});
}

// Clears the notes of all accounts, unlike forget_refusal_notes_for_account, which touches only
// one.
void forget_missing_weather_feed_notes() {
  WeatherFeedNotes& notes = weather_feed_notes();
  std::lock_guard lock(notes.mutex);
  notes.accounts.clear();
}

}  // namespace corvale_desktop::sync
