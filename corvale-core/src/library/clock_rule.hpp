#pragma once

// The clock rule: judges for every stored session how far its start time can be trusted and, where
// it can tell, by how much the logger's clock is off, and writes the judgement into five columns of
// the session row. A session whose offset a person set ("manual") is never touched.
//
// It runs over the whole library once per rule version at start, over one imported session after
// an import, and over one logger's sessions after the edit journal changed one of them.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/numeric.hpp"
#include "base/time_text.hpp"
#include "base/uuid.hpp"
#include "library/connection.hpp"
#include "session_time_anchor.hpp"

namespace corvale_core::library {

// The settings key of the last completed whole-library run, and this build's version.
inline constexpr std::string_view kClockRuleVersionKey = "clock_rule_version";
// The log target of the library's work at start-up, under the program's own name.
inline constexpr std::string_view kStartLogTarget = "corvale_desktop";

// A rule version stored as decimal text: an optional leading "+" (or "-" for a signed T), then
// digits only; none when the text is anything else or the number does not fit T.
template <std::integral T>
std::optional<T> parse_version_text(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || (std::is_signed_v<T> && text.front() == '-'))) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Read the magnitude unsigned, so that the signed minimum still fits.
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!negative) return numeric::checked_narrow<T>(magnitude);
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
    return std::nullopt;
  return numeric::checked_narrow<T>(static_cast<std::int64_t>(0 - magnitude));
}

// One live session as the rule reads it. `session.id` is the session key of `id`.
struct ClockRuleRow {
  std::string id;
  std::optional<std::string> device_id;
  ClockSession session;
};

// The sessions a listing takes.
enum class ClockRuleScope {
  all,         // every live session
  device,      // the live sessions of one device id
  session,     // one session by id
  with_track,  // the live sessions that have a track
  track,       // the live sessions of one track id
  device_days,  // the live sessions of one device id on some recording dates, in row order
  track_days,   // the live sessions of one track id on some recording dates, in row order
};

// The session id read as a UUID when it is one; otherwise the first 16 bytes of the SHA-256 of
// its text, so that every id has a stable key.
Uuid clock_session_key(std::string_view session_id);

// The row reader of the rule's query (id, device_id, time_base_provenance, gps_start_utc,
// metadata, file_hash, track_id). A start, metadata or track that does not read is absent; a
// column of the wrong type fails the row.
std::expected<ClockRuleRow, db::Error> read_clock_rule_row(const db::Row& row);

// The query that lists the scope's live sessions; every scope but `all` and `with_track` binds the
// id to ?1, `device_days` and `track_days` also the recording dates (texts as the metadata's "date"
// gives them, in a JSON array) to ?2.
std::string clock_rule_listing_sql(ClockRuleScope scope);

// The live sessions of the scope in the database's order. `value` is the device, session or track
// id; `dates` the JSON array of the `device_days` and `track_days` scopes.
std::expected<std::vector<ClockRuleRow>, LibraryError> list_clock_rule_sessions(
    db::Connection& connection, ClockRuleScope scope, std::optional<std::string_view> value = std::nullopt,
    std::optional<std::string_view> dates = std::nullopt);

// The query of the distinct recording-date texts of the sessions of one device (`device_days`) or
// one track (`track_days`), bound to ?1; deleted sessions included.
std::string clock_rule_dates_sql(ClockRuleScope scope);

// The recording-date texts, among those of `scope` (`device_days` or `track_days`) for the id
// `value`, that read as a day from `first` to `last`; a JSON array for the listing's ?2.
std::expected<std::string, LibraryError> clock_rule_dates_between(db::Connection& connection, ClockRuleScope scope,
                                                                  std::string_view value,
                                                                  std::chrono::local_days first,
                                                                  std::chrono::local_days last);

// Writes one judgement with its evidence (`now` as "set_at"); whether a row was written. Deleted
// sessions, manual offsets and ids that no longer exist write nothing.
std::expected<bool, LibraryError> write_clock_rule_result(db::Connection& connection,
                                                          std::string_view session_id,
                                                          const AnchorJudgement& judgement,
                                                          const DateTime& now);

// Judges one group of sessions against the references and writes each judgement in order; the
// number of rows written.
std::expected<std::uint64_t, LibraryError> run_clock_rule_for_group(db::Connection& connection,
                                                                    std::span<const ClockRuleRow> group,
                                                                    std::span<const ClockSession> references,
                                                                    const DateTime& now);

// Every live session, grouped by device id in byte order, then each session without a device id
// alone; every listed session is a reference. The number of rows written.
std::expected<std::uint64_t, LibraryError> run_clock_rule_over_library(
    db::Connection& connection, const DateTime& now = from_system_time(std::chrono::system_clock::now()));

// The sessions of one device (with a device id), or the one session (without), judged against the
// live sessions that have a track. Runs inside the caller's transaction.
std::expected<std::uint64_t, LibraryError> apply_clock_rule_to_sessions(
    db::Connection& connection, std::optional<std::string_view> device_id, std::string_view session_id,
    const DateTime& now = from_system_time(std::chrono::system_clock::now()));

// After an import of `session_id`: the same judgements as apply_clock_rule_to_sessions, written
// only for the sessions whose judgement the new session can change (judgement_can_change_with);
// every other session of the logger keeps its stored judgement. Reads only the logger's sessions
// and the tracks' sessions of the few days those judgements rest on. Runs inside the caller's
// transaction.
std::expected<std::uint64_t, LibraryError> apply_clock_rule_after_import(
    db::Connection& connection, std::optional<std::string_view> device_id, std::string_view session_id,
    const DateTime& now = from_system_time(std::chrono::system_clock::now()));

// The whole-library run, once per rule version: rows written when it ran, none when the stored
// version is already current. One transaction: a failure keeps nothing.
std::expected<std::optional<std::uint64_t>, LibraryError> run_clock_rule(
    db::Connection& connection, const DateTime& now = from_system_time(std::chrono::system_clock::now()));

// What the whole-library run in steps did: the rows written, the steps that wrote them, and whether
// it ran to its end (then its version is recorded).
struct ClockRuleSteps {
  std::uint64_t written = 0;
  std::size_t steps = 0;
  bool finished = false;
};

// The whole-library run, once per rule version, in short steps under the library lock so that
// other reads and writes go on between them: the live sessions listed in one step, judged without
// the library, then written a few hundred at a time, each step its own transaction. A write by
// anyone between two steps has what is left judged again from the library as it is then. The
// version is recorded only once every session is written: a run cut short (a failure, the program
// closed, `go_on` saying no before a step) leaves what it wrote, which is what the run writes, and
// runs whole at the next start. None when the stored version is already current.
std::expected<std::optional<ClockRuleSteps>, LibraryError> run_clock_rule_in_steps(
    const LibraryConnection& library, const DateTime& now = from_system_time(std::chrono::system_clock::now()),
    const std::function<bool()>& go_on = {});

// The start-up step: the versioned run in steps, then one log line for the live sessions whose
// start time is not known to the second. Logs its outcome; never fails.
void run_clock_rule_at_start(const LibraryConnection& library);

}  // namespace corvale_core::library
