#pragma once

// The language and format pass: sends the account's waiting language choice
// ("PUT {base}/users/me/language"), then its waiting format choices batch by batch
// ("PUT {base}/users/me/formats"), and when asked reads the account back ("GET {base}/users/me")
// and applies its language, formats, privacy acceptance and driver-details switch. One pass runs
// at a time in the whole process. Each store runs under the library lock and then the sign-in
// guard, so a pass whose sign-in changed stores nothing more and ends "stopped".
//
// A refusal of a write repeats on every pass; it is logged as a warning the first time per
// account, write and status since the account's last sign-in, then at debug level.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "cloud/client.hpp"
#include "cloud/read.hpp"
#include "cloud/server_compat.hpp"
#include "cloud/state.hpp"
#include "library/connection.hpp"
#include "scope.hpp"

namespace corvale_desktop::sync {

inline constexpr std::string_view kSyncLanguageTarget = "corvale_desktop::sync_language";
inline constexpr std::string_view kSyncWeatherTarget = "corvale_desktop::sync_weather";
inline constexpr std::chrono::seconds kLongestFormatsRetry{3600};
// An answer to a format write longer than this is taken as an answer without formats.
inline constexpr std::size_t kMaxFormatsAnswerBody = 65'536;

struct LanguageSyncReport {
  std::optional<std::chrono::seconds> retry_after;  // of the 429 or 503 that stopped the batches, at most 1 h
  std::optional<std::string> wrote;                 // the language the cloud took
  std::optional<std::string> changed_to;            // the language the account read changed to
  std::uint64_t formats_wrote = 0;                  // kinds of the batches the cloud took
  std::uint64_t formats_failed = 0;                 // batches failed or refused
  bool read = false;                                // the account was read and applied
  bool formats_changed = false;                     // the stored formats changed

  friend bool operator==(const LanguageSyncReport&, const LanguageSyncReport&) = default;
};

// The report, or "stopped", "offline", "unauthorized", "the library lock was poisoned",
// "could not read the account: ..." or a library step's text.
using LanguageSyncOutcome = std::expected<LanguageSyncReport, std::string>;

// `read_account`: read and apply the account after the writes; `send_formats`: send the waiting
// format choices.
LanguageSyncOutcome run_language_sync(const corvale_core::library::LibraryConnection& library, cloud::CloudState& state,
                                      const cloud::CloudSignIn& sign_in, const cloud::CloudClient& client, bool read_account,
                                      bool send_formats, cloud::ServerCompatState& compat = cloud::server_compat_state());

// Marks the sign-in expired on "unauthorized"; otherwise logs the outcome while the sign-in is
// still the current one.
void log_language_sync_outcome(const corvale_core::library::LibraryConnection& library, cloud::CloudState& state,
                               const cloud::CloudSignIn& sign_in, const LanguageSyncOutcome& outcome);

// "the cloud answered with status 404", "the cloud answered with status {}" (the status alone),
// "the cloud did not answer in time", "the cloud's answer could not be read"; 401 and a missing
// answer as their own texts.
std::string describe_language_sync_error(const cloud::CloudReadError& error);

// The refusals already logged as warnings.
enum class RefusalKind { language, formats };
// Notes the refusal; true when it was not noted yet for this account and status.
bool note_refusal_once(RefusalKind kind, std::string_view base_url, std::string_view user_id, std::uint16_t status);
// Forgets the account's notes of both kinds (base address trimmed, trailing "/" removed).
void forget_refusal_notes_for_account(std::string_view base_url, std::string_view user_id);

// Logs once per account, until the notes are forgotten, that its cloud has no weather feed.
void note_missing_weather_feed(const corvale_core::Scope& scope);
void forget_missing_weather_feed_notes();

}  // namespace corvale_desktop::sync
