#pragma once

// The account's date format, time format and pressure unit: the three kinds and their words, the
// settings that hold the current word of each kind ("date_format", "time_format",
// "pressure_unit"), the choices made on this computer that wait for the cloud (the setting
// `formats_pending`, numbered through `formats_choice_seq`), the process-wide cell of the current
// formats that the page reads, and the merge of the account's formats as the cloud reports them.
//
// A choice made here wins over the cloud's value until the cloud has taken it: it is bound to the
// account it was made for (or to the first account that signs in, when it was made signed out),
// and a choice of another account gives way to the cloud's value. Sending the waiting choices is
// format_sync.hpp's work.
//
// Library operations run on the caller's locked connection and answer errors as text (a database
// error as its own text).

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "answers/formats.hpp"
#include "base/db/connection.hpp"
#include "base/json/json.hpp"
#include "clock.hpp"
#include "cloud/records/account.hpp"
#include "scope.hpp"

namespace corvale_desktop {

namespace json = corvale_core::json;

using answers::DateFormat;
using answers::FormatsChange;
using answers::PressureUnit;
using answers::TimeFormat;

// One waiting choice of one format kind. Written with every member but the last two, which are
// left out while they hold nothing; read back in either form, unknown members skipped, so text
// written by a later release still reads. The array form needs the first four members.
struct PendingField {
  std::string value;                    // the chosen word of its kind
  std::optional<std::string> base_url;  // the account's, without a trailing "/"; none when signed out
  std::optional<std::string> user_id;   // none when signed out
  std::string chosen_at;                // RFC 3339, taken as it stands when read
  std::optional<std::int64_t> monotonic_ms;
  std::optional<std::string> boot_id;
  std::optional<std::string> sent_chosen_at;  // the chosen_at last sent to the cloud
  std::optional<std::uint64_t> choice_seq;    // its number among the format choices

  friend bool operator==(const PendingField&, const PendingField&) = default;
};

constexpr auto json_record(json::For<PendingField>) {
  using R = PendingField;
  using json::field;
  return json::record<R>("PendingField", field("value", &R::value), field("base_url", &R::base_url),
                         field("user_id", &R::user_id), field("chosen_at", &R::chosen_at),
                         field("monotonic_ms", &R::monotonic_ms).defaulted(),
                         field("boot_id", &R::boot_id).defaulted(),
                         field("sent_chosen_at", &R::sent_chosen_at).defaulted().omitted_when_absent(),
                         field("choice_seq", &R::choice_seq).defaulted().omitted_when_absent());
}

// The waiting format choices, one per kind; a kind without one is left out when written, and
// null or a missing member reads as none.
struct PendingFormats {
  std::optional<PendingField> date_format;
  std::optional<PendingField> time_format;
  std::optional<PendingField> pressure_unit;

  friend bool operator==(const PendingFormats&, const PendingFormats&) = default;
};

constexpr auto json_record(json::For<PendingFormats>) {
  using R = PendingFormats;
  using json::field;
  return json::record<R>("PendingFormats", field("date_format", &R::date_format).defaulted().omitted_when_absent(),
                         field("time_format", &R::time_format).defaulted().omitted_when_absent(),
                         field("pressure_unit", &R::pressure_unit).defaulted().omitted_when_absent());
}

// The text of `formats_pending`; none when no choice waits, and the setting is then deleted
// rather than written.
std::optional<std::string> formats_pending_text(const PendingFormats& pending);

// Reads the text of `formats_pending`.
std::expected<PendingFormats, json::JsonError> read_formats_pending(std::string_view text);

// ---------------------------------------------------------------------------------------------
// The kinds, always handled in this order.

enum class FormatKind : std::uint8_t { date_format, time_format, pressure_unit };
inline constexpr std::array<FormatKind, 3> kFormatKinds{FormatKind::date_format, FormatKind::time_format,
                                                        FormatKind::pressure_unit};

// The kind's settings key, also its JSON member name.
std::string_view format_key(FormatKind kind);
// Whether the text is one of the kind's words (byte for byte).
bool is_format_word(FormatKind kind, std::string_view text);

std::optional<PendingField>& pending_slot(PendingFormats& pending, FormatKind kind);
const std::optional<PendingField>& pending_slot(const PendingFormats& pending, FormatKind kind);

// The current word of a kind, none when not set.
std::optional<std::string_view> format_word(const FormatsChange& formats, FormatKind kind);
// Sets the kind to the word; a text that is not one of its words sets none.
void set_format_word(FormatsChange& formats, FormatKind kind, const std::optional<std::string>& word);

// ---------------------------------------------------------------------------------------------
// The process-wide cell of the current formats. Writers replace all three values at once, so a
// reader never sees old and new values mixed; events leave in the order of the updates.

FormatsChange current_formats();
void set_current_formats(const FormatsChange& formats);

// Sends "formats-changed" with the cell's values through `emit`, holding the writers' side so
// that no update slips between the copy and the sending.
using EventSender = std::function<void(std::string_view event, std::string payload_json)>;
void emit_formats_changed(const EventSender& emit);

// ---------------------------------------------------------------------------------------------
// Settings.

inline constexpr std::string_view kFormatsPendingKey = "formats_pending";
inline constexpr std::string_view kFormatsChoiceSeqKey = "formats_choice_seq";
inline constexpr std::string_view kFormatsTarget = "corvale_desktop::formats";

// The three stored words; an unset or unknown text is none.
std::expected<FormatsChange, std::string> read_formats_settings(corvale_core::db::Connection& connection);
std::expected<std::optional<std::string>, std::string> read_format_setting(corvale_core::db::Connection& connection,
                                                                           FormatKind kind);
// read_formats_settings into the cell; a failed read leaves the cell as it is.
std::expected<void, std::string> reload_current_formats(corvale_core::db::Connection& connection);

// The waiting choices. A stored record that does not read (or holds a word of the wrong kind, or a
// time that is not RFC 3339) is removed whole with a warning and answers the empty record.
std::expected<PendingFormats, std::string> read_pending_formats(corvale_core::db::Connection& connection);
// Stores the record; the empty record deletes the row.
std::expected<void, std::string> write_pending_formats(corvale_core::db::Connection& connection,
                                                       const PendingFormats& pending);
// The next choice number: one more than the larger of the stored number (0 when it does not
// read) and the record's highest; it stays at the largest value once there.
std::expected<std::uint64_t, std::string> next_formats_choice_seq(corvale_core::db::Connection& connection,
                                                                  const PendingFormats& pending);

// Whether the entry was made for this account (base addresses compared without trailing "/").
bool pending_field_matches_account(const PendingField& field, std::string_view base_url, std::string_view user_id);
// Whether the entry was made with no sign-in.
bool pending_field_is_unbound(const PendingField& field);

// ---------------------------------------------------------------------------------------------
// Choosing.

// The three words of a choice; none for a kind not chosen.
struct FormatsChoice {
  std::optional<std::string> date_format;
  std::optional<std::string> time_format;
  std::optional<std::string> pressure_unit;
};

// Stores the choice and its waiting entries in one transaction, then reloads the cell. Answers
// false (nothing written) when every chosen word is in place with no other word waiting. Refuses
// "unsupported {key}: {text}" at the first word not of its kind, and "no date format, no time
// format and no pressure unit to choose".
std::expected<bool, std::string> choose_formats_in_library(corvale_core::db::Connection& connection,
                                                           const FormatsChoice& choice,
                                                           const std::optional<corvale_core::Scope>& account,
                                                           const corvale_core::TimeEvidence& stamp);

// ---------------------------------------------------------------------------------------------
// The account's formats.

// The cloud's member of one kind.
cloud::ChoiceText& account_formats_member(cloud::AccountFormats& answer, FormatKind kind);
const cloud::ChoiceText& account_formats_member(const cloud::AccountFormats& answer, FormatKind kind);

// Merges the cloud's formats into the settings inside the caller's transaction: a waiting entry
// of this account wins (an unbound one is bound to it first); one of another account is dropped
// and the cloud's value applies. Answers whether a stored word changed.
std::expected<bool, std::string> merge_account_formats(corvale_core::db::Connection& connection,
                                                       std::string_view base_url, std::string_view user_id,
                                                       const cloud::AccountFormats& answer);
// The merge in its own transaction, then the cell reloaded.
std::expected<bool, std::string> apply_account_formats(corvale_core::db::Connection& connection,
                                                       std::string_view base_url, std::string_view user_id,
                                                       const cloud::AccountFormats& answer);

// ---------------------------------------------------------------------------------------------
// Small helpers.

// Unix milliseconds as RFC 3339 UTC, the fraction only when not zero and without trailing zeros;
// a time outside the years 0000 to 9999 is refused.
std::expected<std::string, std::string> format_utc_millis(std::int64_t ms);
// Deletes a settings row, the error as text.
std::expected<void, std::string> delete_setting_with_text_error(corvale_core::db::Connection& connection,
                                                                std::string_view key);
// The base address with every trailing "/" removed.
std::string_view without_trailing_slashes(std::string_view base_url);

}  // namespace corvale_desktop
