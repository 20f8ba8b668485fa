/*
 * Keeps the three display formats in step between the settings rows, the record of waiting choices
 * and an in-memory cell. A local choice is checked, entered in the waiting record, numbered and
 * written together with its words under one savepoint; an account answer is merged kind by kind
 * against that same record. Both paths end by reading the settings back into the cell, so the cell
 * follows the rows and is not edited directly. Neither path sends an event: emit_formats_changed
 * is a separate call that reports whatever the cell holds by then.
 */
#include "preferences/formats.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "answers/messages.hpp"
#include "base/db/guards.hpp"
#include "base/log.hpp"
#include "base/time_text.hpp"
#include "cloud/records/account.hpp"
#include "context/events.hpp"
#include "library/settings.hpp"

namespace corvale_desktop {

// Empty means that all three slots are absent. An entry with an empty word still counts as waiting
// here and is turned away only when read_pending_formats checks the record.
std::optional<std::string> formats_pending_text(const PendingFormats& pending) {
  if (pending == PendingFormats{}) return std::nullopt;
  // Texts and integers only: the writing cannot fail.
  return json::to_json(pending).value();
}

// Checks only the JSON and its shape. Whether the words and times inside are usable is decided by
// pending_formats_read_well, so callers that act on the record go through read_pending_formats.
std::expected<PendingFormats, json::JsonError> read_formats_pending(std::string_view text) {
  return json::parse<PendingFormats>(text);
}

}  // namespace corvale_desktop

// ---------------------------------------------------------------------------------------------

namespace corvale_desktop {

namespace {

namespace db = corvale_core::db;
namespace lib = corvale_core::library;

// A word's position in its array becomes the number of its enumerator in word_index, so the order
// here must stay that of the enum: "ymd" at position 2 yields the DateFormat whose value is 2.
constexpr std::array<std::string_view, 4> kDateWords{"dmy_slash", "dmy_dot", "ymd", "mdy"};
constexpr std::array<std::string_view, 2> kTimeWords{"h24", "h12"};
constexpr std::array<std::string_view, 2> kPressureWords{"bar", "psi"};

// Years 0000 to 9999 in Unix milliseconds.
constexpr std::int64_t kFirstWritableMs = -62'167'219'200'000;
constexpr std::int64_t kLastWritableMs = 253'402'300'799'999;

// Compares byte for byte, so "YMD" or "ymd " finds nothing. The cast is sound only while the array
// and the enum E list the same choices in the same order.
template <class E, std::size_t N>
std::optional<E> word_index(const std::array<std::string_view, N>& words, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (words[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// The cell: values behind a reader-writer lock, and a writers' mutex that also orders the events.
struct FormatsCell {
  // Taken before values_lock wherever both are needed; keeping that order prevents a deadlock.
  // Readers take values_lock alone, so they do not wait while an event is being sent.
  std::mutex writer;
  std::shared_mutex values_lock;
  FormatsChange values;
};

FormatsCell& formats_cell() {
  static auto* cell = new FormatsCell();  // read by tasks until the end of the process
  return *cell;
}

// Whether a stored record can be used as it stands.
bool pending_formats_read_well(const PendingFormats& pending) {
  // One bad entry condemns the whole record, since the caller removes it as a unit. An absent slot
  // is fine, and so is an entry that has not been sent.
  for (const FormatKind kind : kFormatKinds) {
    const auto& entry = pending_slot(pending, kind);
    if (!entry) continue;
    if (!is_format_word(kind, entry->value)) return false;
    if (!corvale_core::parse_rfc3339_to_unix_ms(entry->chosen_at)) return false;
    if (entry->sent_chosen_at && !corvale_core::parse_rfc3339_to_unix_ms(*entry->sent_chosen_at)) return false;
  }
  return true;
}

// An unsigned decimal with an optional leading "+"; none for anything else.
std::optional<std::uint64_t> read_choice_seq(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  // from_chars takes no sign for an unsigned type, so "-3" and "++3" fail. The end check refuses
  // trailing text such as "12x", and a number above 64 bits comes back as an error, not as a
  // wrapped value.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// None exactly when signed out, as is the user id stored beside it. pending_field_is_unbound
// relies on both being none together.
std::optional<std::string> bound_base(const std::optional<corvale_core::Scope>& account) {
  if (!account) return std::nullopt;
  return std::string(without_trailing_slashes(account->base_url));
}

// Applies the cloud's member for one kind; answers whether the stored word changed.
std::expected<bool, std::string> apply_account_member(db::Connection& connection, FormatKind kind,
                                                      const cloud::ChoiceText& member) {
  // An absent member says nothing about this kind, so the stored word stays; null, below, clears
  // it.
  if (member.is_absent()) return false;
  const std::string_view key = format_key(kind);
  auto stored = lib::get_setting(connection, key);
  if (!stored) return std::unexpected(stored.error().to_string());
  if (member.is_null()) {
    if (!*stored) return false;
    if (auto deleted = delete_setting_with_text_error(connection, key); !deleted) return std::unexpected(deleted.error());
    // The row is deleted in either case, but a text that was no word already read as none, so
    // removing it does not count as a change for the user.
    return is_format_word(kind, **stored);
  }
  // A word this program does not know is passed over, leaving the stored word in use.
  if (!is_format_word(kind, member.value)) return false;
  if (*stored == member.value) return false;
  if (auto written = lib::set_setting(connection, key, member.value); !written) {
    return std::unexpected(written.error().to_string());
  }
  return true;
}

}  // namespace

cloud::ChoiceText& account_formats_member(cloud::AccountFormats& answer, FormatKind kind) {
  switch (kind) {
    case FormatKind::time_format:
      return answer.time_format;
    case FormatKind::pressure_unit:
      return answer.pressure_unit;
    case FormatKind::date_format:
      break;
  }
  return answer.date_format;
}

const cloud::ChoiceText& account_formats_member(const cloud::AccountFormats& answer, FormatKind kind) {
  // The cast is harmless because the other overload only selects a member and writes nothing, and
  // the result is handed out as const again.
  return account_formats_member(const_cast<cloud::AccountFormats&>(answer), kind);
}

std::string_view format_key(FormatKind kind) {
  switch (kind) {
    case FormatKind::time_format:
      return "time_format";
    case FormatKind::pressure_unit:
      return "pressure_unit";
    case FormatKind::date_format:
      // Leaving the switch here lets the final return serve date_format and also gives every path
      // a value. A new kind without its own case would silently be treated as the date format,
      // here and in the other switches of this shape.
      break;
  }
  return "date_format";
}

bool is_format_word(FormatKind kind, std::string_view text) {
  switch (kind) {
    case FormatKind::time_format:
      return word_index<TimeFormat>(kTimeWords, text).has_value();
    case FormatKind::pressure_unit:
      return word_index<PressureUnit>(kPressureWords, text).has_value();
    case FormatKind::date_format:
      break;
  }
  return word_index<DateFormat>(kDateWords, text).has_value();
}

std::optional<PendingField>& pending_slot(PendingFormats& pending, FormatKind kind) {
  switch (kind) {
    case FormatKind::time_format:
      return pending.time_format;
    case FormatKind::pressure_unit:
      return pending.pressure_unit;
    case FormatKind::date_format:
      break;
  }
  return pending.date_format;
}

const std::optional<PendingField>& pending_slot(const PendingFormats& pending, FormatKind kind) {
  return pending_slot(const_cast<PendingFormats&>(pending), kind);
}

std::optional<std::string_view> format_word(const FormatsChange& formats, FormatKind kind) {
  switch (kind) {
    case FormatKind::time_format:
      if (formats.time_format) return to_text(*formats.time_format);
      return std::nullopt;
    case FormatKind::pressure_unit:
      if (formats.pressure_unit) return to_text(*formats.pressure_unit);
      return std::nullopt;
    case FormatKind::date_format:
      break;
  }
  if (formats.date_format) return to_text(*formats.date_format);
  return std::nullopt;
}

void set_format_word(FormatsChange& formats, FormatKind kind, const std::optional<std::string>& word) {
  // The view points into word and is used only within this call. An absent word and an unknown one
  // both clear the slot, so an earlier value never survives.
  const std::string_view text = word ? std::string_view(*word) : std::string_view();
  switch (kind) {
    case FormatKind::date_format:
      formats.date_format = word ? word_index<DateFormat>(kDateWords, text) : std::nullopt;
      break;
    case FormatKind::time_format:
      formats.time_format = word ? word_index<TimeFormat>(kTimeWords, text) : std::nullopt;
      break;
    case FormatKind::pressure_unit:
      formats.pressure_unit = word ? word_index<PressureUnit>(kPressureWords, text) : std::nullopt;
      break;
  }
}

// Returns a copy made under the shared lock, so the caller holds three values from the same update
// and no lock.
FormatsChange current_formats() {
  FormatsCell& cell = formats_cell();
  std::shared_lock read(cell.values_lock);
  return cell.values;
}

void set_current_formats(const FormatsChange& formats) {
  FormatsCell& cell = formats_cell();
  std::lock_guard writer(cell.writer);
  std::unique_lock write(cell.values_lock);
  cell.values = formats;
}

void emit_formats_changed(const EventSender& emit) {
  FormatsCell& cell = formats_cell();
  // Held until emit returns, so events keep the order of the updates. The mutex is not recursive:
  // emit must not call set_current_formats or emit_formats_changed on this thread. It may call
  // current_formats, because values_lock is released before the sending.
  std::lock_guard writer(cell.writer);
  FormatsChange values;
  {
    std::shared_lock read(cell.values_lock);
    values = cell.values;
  }
  if (!emit) return;
  if (auto written = json::to_json(values)) emit(events::kFormatsChanged, std::move(*written));
}

std::expected<std::optional<std::string>, std::string> read_format_setting(db::Connection& connection,
                                                                           FormatKind kind) {
  auto stored = lib::get_setting(connection, format_key(kind));
  if (!stored) return std::unexpected(stored.error().to_string());
  // Unset and unknown texts look the same to the caller; the row with the unknown text is left in
  // place.
  if (!*stored || !is_format_word(kind, **stored)) return std::optional<std::string>();
  return std::move(*stored);
}

std::expected<FormatsChange, std::string> read_formats_settings(db::Connection& connection) {
  FormatsChange formats;
  for (const FormatKind kind : kFormatKinds) {
    auto word = read_format_setting(connection, kind);
    // The first failing read gives up the whole result, so no caller receives a mix of read and
    // unread kinds.
    if (!word) return std::unexpected(word.error());
    set_format_word(formats, kind, *word);
  }
  return formats;
}

std::expected<void, std::string> reload_current_formats(db::Connection& connection) {
  auto formats = read_formats_settings(connection);
  if (!formats) return std::unexpected(formats.error());
  set_current_formats(*formats);
  return {};
}

std::expected<PendingFormats, std::string> read_pending_formats(db::Connection& connection) {
  auto stored = lib::get_setting(connection, kFormatsPendingKey);
  if (!stored) return std::unexpected(stored.error().to_string());
  if (!*stored) return PendingFormats{};
  auto pending = read_formats_pending(**stored);
  // Parsing comes first because the second check needs the entries.
  if (pending && pending_formats_read_well(*pending)) return std::move(*pending);
  // Only the waiting record goes; the chosen words stay in their own settings. With no entry to
  // protect them, the next account merge may replace them.
  corvale_core::log::warn(kFormatsTarget, "the pending date and time format write does not read; it is removed");
  if (auto deleted = delete_setting_with_text_error(connection, kFormatsPendingKey); !deleted) {
    return std::unexpected(deleted.error());
  }
  return PendingFormats{};
}

std::expected<void, std::string> write_pending_formats(db::Connection& connection, const PendingFormats& pending) {
  const auto text = formats_pending_text(pending);
  if (!text) return delete_setting_with_text_error(connection, kFormatsPendingKey);
  return answers::library_error_to_text(lib::set_setting(connection, kFormatsPendingKey, *text));
}

std::expected<std::uint64_t, std::string> next_formats_choice_seq(db::Connection& connection,
                                                                  const PendingFormats& pending) {
  auto stored = lib::get_setting(connection, kFormatsChoiceSeqKey);
  if (!stored) return std::unexpected(stored.error().to_string());
  // An unreadable number counts as 0, and the loop then raises it to the highest one in the
  // record. With "7" stored and an entry numbered 9, the answer is 10, so the new choice still
  // ranks above the waiting one.
  std::uint64_t highest = *stored ? read_choice_seq(**stored).value_or(0) : 0;
  for (const FormatKind kind : kFormatKinds) {
    const auto& entry = pending_slot(pending, kind);
    if (entry && entry->choice_seq) highest = std::max(highest, *entry->choice_seq);
  }
  return highest == std::numeric_limits<std::uint64_t>::max() ? highest : highest + 1;
}

// Both halves must be present and equal. An entry with only one of them neither matches an account
// nor counts as unbound, and merge_account_formats drops it.
bool pending_field_matches_account(const PendingField& field, std::string_view base_url, std::string_view user_id) {
  return field.base_url && field.user_id &&
         without_trailing_slashes(*field.base_url) == without_trailing_slashes(base_url) && *field.user_id == user_id;
}

bool pending_field_is_unbound(const PendingField& field) { return !field.base_url && !field.user_id; }

std::expected<bool, std::string> choose_formats_in_library(db::Connection& connection, const FormatsChoice& choice,
                                                           const std::optional<corvale_core::Scope>& account,
                                                           const corvale_core::TimeEvidence& stamp) {
  // Indexed by the numeric value of FormatKind, so the pointers must stand in the enum's order.
  const std::array<const std::optional<std::string>*, 3> words{&choice.date_format, &choice.time_format,
                                                               &choice.pressure_unit};
  // All words are checked before anything is written: a valid date format beside an unknown time
  // format stores neither.
  for (const FormatKind kind : kFormatKinds) {
    const auto& word = *words[static_cast<std::size_t>(kind)];
    if (word && !is_format_word(kind, *word)) {
      return std::unexpected("unsupported " + std::string(format_key(kind)) + ": " + *word);
    }
  }
  if (!choice.date_format && !choice.time_format && !choice.pressure_unit) {
    return std::unexpected("no date format, no time format and no pressure unit to choose");
  }
  auto chosen_at = format_utc_millis(stamp.wall_ms);
  if (!chosen_at) return std::unexpected(chosen_at.error());
  auto pending = read_pending_formats(connection);
  if (!pending) return std::unexpected(pending.error());

  std::vector<FormatKind> changed;
  for (const FormatKind kind : kFormatKinds) {
    const auto& word = *words[static_cast<std::size_t>(kind)];
    if (!word) continue;
    auto& entry = pending_slot(*pending, kind);
    // A different word still waiting must be replaced even if the setting already holds the chosen
    // one, or the old word would later go to the cloud.
    const bool other_waits = entry && entry->value != *word;
    auto stored = lib::get_setting(connection, format_key(kind));
    if (!stored) return std::unexpected(stored.error().to_string());
    // An unset row never equals a word, so a first choice always goes on. Choosing "ymd" again
    // while "ymd" is stored and waiting is skipped, and the entry keeps its original time and
    // number.
    if (*stored == *word && !other_waits) continue;
    // The entry is replaced whole. The last two members start empty: nothing of this choice has
    // been sent, and its number is set below.
    entry = PendingField{*word,          bound_base(account), account ? std::optional(account->account_user_id) : std::nullopt,
                         *chosen_at,     stamp.monotonic_ms,  stamp.boot_id,
                         std::nullopt,   std::nullopt};
    changed.push_back(kind);
  }
  if (changed.empty()) return false;

  // The lambda bounds the savepoint's life: each failure returns before release, and the savepoint
  // has ended by the time the cell is reloaded.
  auto stored = [&]() -> std::expected<void, std::string> {
    db::Savepoint savepoint(connection, "choose_formats");
    auto seq = next_formats_choice_seq(connection, *pending);
    if (!seq) return std::unexpected(seq.error());
    // Kinds chosen together share one number; entries not touched by this choice keep theirs.
    for (const FormatKind kind : changed) pending_slot(*pending, kind)->choice_seq = *seq;
    if (auto written = lib::set_setting(connection, kFormatsChoiceSeqKey, std::to_string(*seq)); !written) {
      return std::unexpected(written.error().to_string());
    }
    for (const FormatKind kind : changed) {
      if (auto written = lib::set_setting(connection, format_key(kind), **words[static_cast<std::size_t>(kind)]);
          !written) {
        return std::unexpected(written.error().to_string());
      }
    }
    if (auto written = write_pending_formats(connection, *pending); !written) return written;
    if (auto released = savepoint.release(); !released) return std::unexpected(released.error().to_string());
    return {};
  }();
  if (!stored) return std::unexpected(stored.error());
  // Done only after the release, so readers never see a choice whose writes failed. An error from
  // here leaves the new rows written and the cell at its former values.
  if (auto reloaded = reload_current_formats(connection); !reloaded) return std::unexpected(reloaded.error());
  return true;
}

std::expected<bool, std::string> merge_account_formats(db::Connection& connection, std::string_view base_url,
                                                       std::string_view user_id, const cloud::AccountFormats& answer) {
  auto pending = read_pending_formats(connection);
  if (!pending) return std::unexpected(pending.error());
  bool record_changed = false;
  bool changed = false;
  for (const FormatKind kind : kFormatKinds) {
    auto& entry = pending_slot(*pending, kind);
    // The entry for this account wins, so the cloud's member for the kind is not even looked at.
    if (entry && pending_field_matches_account(*entry, base_url, user_id)) continue;
    // Made while signed out: the first account merged takes it over. From then on it matches this
    // account alone, and the word chosen locally stays.
    if (entry && pending_field_is_unbound(*entry)) {
      entry->base_url = std::string(without_trailing_slashes(base_url));
      entry->user_id = std::string(user_id);
      record_changed = true;
      continue;
    }
    if (entry) {
      // The entry belongs to another account. The cloud's member is applied next, but if that
      // member is absent the stored word remains although its entry is gone.
      entry.reset();
      record_changed = true;
    }
    auto applied = apply_account_member(connection, kind, account_formats_member(answer, kind));
    if (!applied) return std::unexpected(applied.error());
    changed = changed || *applied;
  }
  // Binding or dropping an entry alters the record without altering a word, so it is saved here
  // but does not make the answer true.
  if (record_changed) {
    if (auto written = write_pending_formats(connection, *pending); !written) return std::unexpected(written.error());
  }
  return changed;
}

std::expected<bool, std::string> apply_account_formats(db::Connection& connection, std::string_view base_url,
                                                       std::string_view user_id, const cloud::AccountFormats& answer) {
  auto merged = [&]() -> std::expected<bool, std::string> {
    db::Savepoint savepoint(connection, "apply_account_formats");
    auto changed = merge_account_formats(connection, base_url, user_id, answer);
    if (!changed) return changed;
    if (auto released = savepoint.release(); !released) return std::unexpected(released.error().to_string());
    return changed;
  }();
  if (!merged) return merged;
  // Runs even when no word changed, which also brings the cell in line with rows written
  // elsewhere.
  if (auto reloaded = reload_current_formats(connection); !reloaded) return std::unexpected(reloaded.error());
  return merged;
}

std::expected<std::string, std::string> format_utc_millis(std::int64_t ms) {
  // Outside these bounds the year would not fit in four digits. Both ends are included.
  if (ms < kFirstWritableMs || ms > kLastWritableMs) {
    return std::unexpected(std::string(corvale_core::to_string(corvale_core::TimeTextError::year_not_writable)));
  }
  std::string text = corvale_core::format_millis_rfc3339(ms);  // "...SS.mmmZ"
  // Takes off the "Z" so that the zeros of the fraction stand last. 1500 ms gives "01.500", then
  // "01.5", and the "Z" is put back at the end.
  text.pop_back();
  while (text.back() == '0') text.pop_back();
  // For a whole second the zeros are stripped down to the point, which stops the loop before it
  // can eat the seconds: "00.000" becomes "00." and then "00".
  if (text.back() == '.') text.pop_back();
  return text + "Z";
}

std::expected<void, std::string> delete_setting_with_text_error(db::Connection& connection, std::string_view key) {
  auto deleted = lib::delete_setting(connection, key);
  if (!deleted) return std::unexpected(deleted.error().to_string());
  return {};
}

// The result is a view into the argument, so a caller that keeps it must copy it, as bound_base
// does. A text of slashes alone becomes empty.
std::string_view without_trailing_slashes(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return base_url;
}

}  // namespace corvale_desktop
