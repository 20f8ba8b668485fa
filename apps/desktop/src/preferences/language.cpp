/*
 * Keeps the language word in the library's settings and in a process-wide cell behind a shared
 * lock, and settles local choices against the cloud's locale. A local choice goes through
 * choose_language_in_library, which stores the word beside a pending record;
 * apply_account_language consults that record before it lets the cloud's word in, and
 * clear_confirmed_pending_language drops it afterwards. Both writers change the settings first and
 * the cell last, so a failed write leaves the cell as it was. Neither announces the change:
 * emit_language_changed is a separate call.
 */
#include "preferences/language.hpp"

#include <mutex>
#include <shared_mutex>

#include "answers/messages.hpp"
#include "base/db/guards.hpp"
#include "base/log.hpp"
#include "cloud/state.hpp"
#include "context/events.hpp"
#include "library/settings.hpp"

namespace corvale_desktop {

namespace {

namespace db = corvale_core::db;
namespace lib = corvale_core::library;

// One lock guards both words, but they are set independently and may differ.
struct LanguageCell {
  std::shared_mutex lock;
  std::optional<std::string> account;
  std::optional<std::string> active;
};

// The static local is initialized once even when threads race to the first call, and the cell is
// never deleted, so no exit-time destructor can take the lock away from a running task.
LanguageCell& language_cell() {
  static auto* cell = new LanguageCell();  // read by tasks until the end of the process
  return *cell;
}

// The stored word; an unset or unknown text is none.
std::expected<std::optional<std::string>, std::string> read_language_setting(db::Connection& connection) {
  auto stored = lib::get_setting(connection, kLanguageKey);
  if (!stored) return std::unexpected(stored.error().to_string());
  // An unknown word counts as unset rather than as an error, so a later choice or cloud locale can
  // simply overwrite it.
  if (!*stored || !is_language_word(**stored)) return std::optional<std::string>();
  return std::move(*stored);
}

// Both halves must be absent. A record with only one of them is neither unbound nor a match for
// any account, so apply_account_language deletes it.
bool is_unbound(const PendingLanguage& pending) { return !pending.base_url && !pending.user_id; }

}  // namespace

bool is_language_word(std::string_view text) { return text == "en" || text == "es"; }

std::optional<std::string> account_language() {
  LanguageCell& cell = language_cell();
  std::shared_lock read(cell.lock);
  // The word is copied while the lock is held, so the caller's value stays valid when a writer
  // replaces the cell's.
  return cell.account;
}

void set_account_language(std::optional<std::string> word) {
  LanguageCell& cell = language_cell();
  std::unique_lock write(cell.lock);
  cell.account = std::move(word);
}

std::optional<std::string> active_language() {
  LanguageCell& cell = language_cell();
  std::shared_lock read(cell.lock);
  return cell.active;
}

void set_active_language(std::string word) {
  LanguageCell& cell = language_cell();
  std::unique_lock write(cell.lock);
  cell.active = std::move(word);
}

std::expected<void, std::string> check_language_word(std::string_view text) {
  if (!is_language_word(text)) return std::unexpected("unsupported language: " + std::string(text));
  return {};
}

std::expected<std::optional<PendingLanguage>, std::string> read_pending_language(db::Connection& connection) {
  auto stored = lib::get_setting(connection, kLanguagePendingKey);
  if (!stored) return std::unexpected(stored.error().to_string());
  // Three results stay apart: an error when the read fails, an empty optional when nothing waits,
  // and a filled one for a usable choice.
  if (!*stored) return std::optional<PendingLanguage>();
  auto pending = cloud::parse_pending_language(**stored);
  if (pending && is_language_word(pending->language)) return std::optional(std::move(*pending));
  corvale_core::log::warn(kLanguageTarget, "the pending language write does not read; it is removed");
  // If the removal itself fails, the caller gets an error instead of "nothing waits", since the
  // unreadable text would still be stored.
  if (auto deleted = delete_pending_language(connection); !deleted) return std::unexpected(deleted.error());
  return std::optional<PendingLanguage>();
}

std::expected<void, std::string> write_pending_language(db::Connection& connection, const PendingLanguage& pending) {
  auto text = json::to_json(pending);
  if (!text) return std::unexpected(text.error().message);
  return answers::library_error_to_text(lib::set_setting(connection, kLanguagePendingKey, *text));
}

std::expected<void, std::string> delete_pending_language(db::Connection& connection) {
  return delete_setting_with_text_error(connection, kLanguagePendingKey);
}

// Trailing slashes do not count, so "host/api/" matches "host/api"; the user id must be equal
// exactly. A record lacking either half matches nothing.
bool pending_language_matches_account(const PendingLanguage& pending, std::string_view base_url,
                                      std::string_view user_id) {
  return pending.base_url && pending.user_id &&
         without_trailing_slashes(*pending.base_url) == without_trailing_slashes(base_url) &&
         *pending.user_id == user_id;
}

std::expected<std::optional<PendingLanguage>, std::string> pending_language_for_account(
    db::Connection& connection, std::string_view base_url, std::string_view user_id) {
  auto pending = read_pending_language(connection);
  if (!pending) return pending;
  if (*pending && !pending_language_matches_account(**pending, base_url, user_id)) {
    return std::optional<PendingLanguage>();
  }
  return pending;
}

std::expected<bool, std::string> choose_language_in_library(db::Connection& connection, std::string_view text,
                                                            const std::optional<corvale_core::Scope>& account,
                                                            const corvale_core::DateTime& now) {
  if (auto checked = check_language_word(text); !checked) return std::unexpected(checked.error());
  auto pending = read_pending_language(connection);
  if (!pending) return std::unexpected(pending.error());
  // With "en" stored and "es" waiting, choosing "en" must still write, or the waiting "es" could
  // later win. With "en" stored and nothing or "en" waiting, the call has nothing to do.
  const bool other_waits = *pending && (*pending)->language != text;
  auto stored = read_language_setting(connection);
  if (!stored) return std::unexpected(stored.error());
  if (*stored == text && !other_waits) return false;
  auto chosen_at = corvale_core::format_rfc3339(now);
  if (!chosen_at) return std::unexpected(std::string(corvale_core::to_string(chosen_at.error())));
  // Signed out, both account halves stay empty, which is what is_unbound looks for later.
  const PendingLanguage choice{
      std::string(text), account ? std::optional(std::string(without_trailing_slashes(account->base_url))) : std::nullopt,
      account ? std::optional(account->account_user_id) : std::nullopt, std::move(*chosen_at)};
  // The lambda bounds the savepoint's lifetime: it has ended, released or not, before the result
  // is examined. The release comes only after both settings are written, so the word and its
  // pending record belong together.
  auto written = [&]() -> std::expected<void, std::string> {
    db::Savepoint savepoint(connection, "choose_language");
    if (auto set = answers::library_error_to_text(lib::set_setting(connection, kLanguageKey, text)); !set) return set;
    if (auto set = write_pending_language(connection, choice); !set) return set;
    if (auto released = savepoint.release(); !released) return std::unexpected(released.error().to_string());
    return {};
  }();
  if (!written) return std::unexpected(written.error());
  set_account_language(std::string(text));
  return true;
}

// A waiting choice is handled first: one for this account blocks the locale, an unbound one is
// claimed and then blocks it, and any other is deleted so the locale can apply. An empty answer is
// therefore not a failure.
std::expected<std::optional<std::string>, std::string> apply_account_language(
    db::Connection& connection, std::string_view base_url, std::string_view user_id,
    const std::optional<std::string>& locale) {
  auto pending = read_pending_language(connection);
  if (!pending) return std::unexpected(pending.error());
  if (*pending) {
    PendingLanguage& waiting = **pending;
    if (pending_language_matches_account(waiting, base_url, user_id)) return std::optional<std::string>();
    if (is_unbound(waiting)) {
      waiting.base_url = std::string(without_trailing_slashes(base_url));
      waiting.user_id = std::string(user_id);
      // The binding is stored, so the next call finds a match here and a different account no
      // longer can claim the choice.
      if (auto written = write_pending_language(connection, waiting); !written) return std::unexpected(written.error());
      return std::optional<std::string>();
    }
    if (auto deleted = delete_pending_language(connection); !deleted) return std::unexpected(deleted.error());
  }
  // This check comes after the pending record is settled, so another account's choice is gone even
  // when the cloud reports no locale or an unsupported one.
  if (!locale || !is_language_word(*locale)) return std::optional<std::string>();
  auto stored = read_language_setting(connection);
  if (!stored) return std::unexpected(stored.error());
  if (*stored == *locale) return std::optional<std::string>();
  if (auto set = answers::library_error_to_text(lib::set_setting(connection, kLanguageKey, *locale)); !set) {
    return std::unexpected(set.error());
  }
  set_account_language(*locale);
  return locale;
}

std::expected<void, std::string> clear_confirmed_pending_language(db::Connection& connection,
                                                                  const PendingLanguage& sent) {
  auto pending = read_pending_language(connection);
  if (!pending) return std::unexpected(pending.error());
  // The record is read again and compared as a whole, because a different choice may have replaced
  // the sent one while the request was under way. That one stays and still waits to be sent.
  if (*pending && **pending == sent) return delete_pending_language(connection);
  return {};
}

void emit_language_changed(cloud::CloudState& state, const EventSender& emit, std::string_view word) {
  // The reset comes before the event, so a listener that asks again at once does not get answers
  // cached under the old language. It happens even when there is no sender.
  cloud::reset_account_choice_cache(state);
  if (!emit) return;
  if (auto written = json::to_json(std::string(word))) emit(events::kLanguageChanged, std::move(*written));
}

std::optional<corvale_core::Scope> sign_in_record_account(const cloud::CloudState& state) {
  // The record is taken from a snapshot and does not depend on the authentication state, so an
  // expired sign-in still names its account.
  const auto record = cloud::cloud_state_snapshot(state).sign_in;
  if (!record) return std::nullopt;
  return corvale_core::Scope{record->base_url, record->user_id};
}

std::expected<void, std::string> load_language_at_start(db::Connection& connection) {
  auto language = read_language_setting(connection);
  if (!language) return std::unexpected(std::move(language.error()));
  // The active word is copied before the next statement moves the same optional into the account's
  // cell; swapping the two would read a moved-from string.
  if (*language) set_active_language(**language);
  set_account_language(std::move(*language));
  return {};
}

}  // namespace corvale_desktop
