/*
 * Holds the shared helpers behind session edits: checking and comparing group values, deriving a
 * pilot, moving a cloud id between states of a session row, and tracking which people feed kinds
 * the cloud answers. Value checks and comparisons are pure functions, while the database helpers
 * work on the caller's connection and pass failures up as LibraryError. A local edit enters
 * through edit_session_group, which wraps the journal recording in a savepoint. The feed helpers
 * meet in record_feed_kinds, whose result lives in settings rows keyed by the scope, so two
 * accounts or servers do not share it.
 */
#include "library/journal/session_values.hpp"

#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>

#include <algorithm>
#include <cmath>
#include <charconv>

#include "base/json/json.hpp"
#include "base/text.hpp"
#include "base/time_text.hpp"
#include "library/device_assignments.hpp"
#include "library/journal/evidence.hpp"
#include "library/journal/people_values.hpp"
#include "library/journal/session_edits.hpp"
#include "library/setup.hpp"
#include "telemetry_pack.hpp"

namespace corvale_core::library::journal {

namespace {

// Counted in code points, not bytes: 40 two-byte letters take 80 bytes and still fit.
constexpr std::size_t kMostLabelCharacters = 40;

// Covers 0 to 31 (tab is 9, line feed is 10), delete at 127 and the C1 controls 128 to 159. A
// space, 32, passes.
bool is_control(UChar32 c) { return c < 32 || (c >= 127 && c <= 159); }

}  // namespace

std::string_view to_text(LabelError error) {
  switch (error) {
    case LabelError::too_long:
      return "A label has at most 40 characters.";
    case LabelError::control_character:
      return "A label cannot hold line breaks or tabs.";
  }
  // Reached only by a value outside the named errors. The switch has no default, so compilers can
  // warn when a new error gets no sentence.
  return {};
}

// Trims first, so the limit applies to the text that is stored. A text with nothing left after
// trimming is a success holding none, which means no label, and is not an error.
std::expected<std::optional<std::string>, LabelError> validate_session_label(std::string_view text) {
  const std::string_view label = trim_white_space(text);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(label.data());
  const auto length = static_cast<std::int32_t>(label.size());
  std::size_t characters = 0;
  // U8_NEXT advances `at` past one whole code point, so `characters` counts code points. The loop
  // runs to the end before the length is judged, so a long label that also holds a tab reports the
  // control character.
  for (std::int32_t at = 0; at < length; ++characters) {
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    // U8_NEXT gives a negative value for ill-formed UTF-8. Without the sign check it would count
    // as below 32 and be refused as a control character; here it just counts as one character.
    if (c >= 0 && is_control(c)) return std::unexpected(LabelError::control_character);
  }
  if (label.empty()) return std::nullopt;
  if (characters > kMostLabelCharacters) return std::unexpected(LabelError::too_long);
  return std::string(label);
}

SessionEditError label_error(LabelError error) { return invalid_value_error(std::string(to_text(error))); }

SessionEditError invalid_value_error(std::string sentence) { return SessionEditError::invalid(std::move(sentence)); }

// None means the value is no object. An object without usable members still gives a TrackValue,
// with both fields none, and a member that is not a string reads as absent. Callers must keep
// these two cases apart.
std::optional<TrackValue> read_track_value(const json::JsonValue& value) {
  const json::JsonObject* object = value.as_object();
  if (object == nullptr) return std::nullopt;
  auto member = [object](std::string_view name) -> std::optional<std::string> {
    const json::JsonValue* found = object->find(name);
    if (found == nullptr || !found->is_string()) return std::nullopt;
    return std::string(trim_white_space(*found->as_string()));
  };
  return TrackValue{member("track_id"), member("track_name")};
}

namespace {

// Ids decide when both sides have one: the same id with two different names is equal. An id on one
// side only makes them differ, even under the same name. Names count only when neither side has an
// id.
bool track_values_equal(const json::JsonValue& a, const json::JsonValue& b) {
  const auto x = read_track_value(a);
  const auto y = read_track_value(b);
  // Two nulls are equal, but null differs from any object. Other non-object values, such as two
  // equal numbers, do not match each other.
  if (!x || !y) return !x && !y && a.is_null() && b.is_null();
  if (x->track_id && y->track_id) return *x->track_id == *y->track_id;
  if (x->track_id || y->track_id) return false;
  return x->track_name == y->track_name;
}

// A null value, a missing member and a member that is not a number all read as 0.0, so a null
// gps_offset compares equal to {lat: 0, lon: 0}.
double offset_member(const json::JsonValue& value, std::string_view name) {
  const json::JsonObject* object = value.as_object();
  const json::JsonValue* member = object != nullptr ? object->find(name) : nullptr;
  return member != nullptr ? member->as_f64().value_or(0.0) : 0.0;
}

// Offsets are whole milliseconds, so a value of kind real matches nothing: 5.0 differs from 5. A
// null equals only another null.
bool clock_offsets_equal(const json::JsonValue& a, const json::JsonValue& b) {
  if (a.is_null() && b.is_null()) return true;
  const bool whole = a.kind() != json::JsonValue::Kind::real && b.kind() != json::JsonValue::Kind::real;
  return whole && a.as_i64() && b.as_i64() && *a.as_i64() == *b.as_i64();
}

}  // namespace

// Driver and kart profile ids fall through to the plain comparison here, so two aliases of one
// person differ. group_values_equal_via_aliases is the comparison that follows aliases.
bool session_values_equal(std::string_view group, const json::JsonValue& a, const json::JsonValue& b) {
  if (parse_setup_group(group)) return setup_values_equal(group, a, b);
  if (group == "track") return track_values_equal(a, b);
  if (group == "gps_offset") {
    // The tolerance, in degrees, absorbs floating-point rounding: 0.1 + 0.2 and 0.3 differ by
    // about 6e-17 and count as equal.
    return std::fabs(offset_member(a, "lat") - offset_member(b, "lat")) < 1e-12 &&
           std::fabs(offset_member(a, "lon") - offset_member(b, "lon")) < 1e-12;
  }
  if (group == "clock_offset") return clock_offsets_equal(a, b);
  return a == b;
}

std::expected<std::string, SessionEditError> edit_session_group(db::Connection& connection,
                                                                std::string_view session_id, std::string_view group,
                                                                const json::JsonValue& value,
                                                                const TimeEvidence& now) {
  // The entry for a person's edit: JournalSource::edit marks where the change came from, and the
  // savepoint encloses everything the recording writes.
  return run_in_savepoint(connection, "journal_edit", [&] {
    return record_session_group_edit(connection, session_id, group, value, now, JournalSource::edit);
  });
}

// Works out the pilot again from the device assignment for the session's day and the name in
// rcr_name. The pilot now stored is neither read nor kept, so call this only when it may be
// replaced. A session that does not exist is a success without a write.
std::expected<void, LibraryError> rederive_session_pilot(db::Connection& connection, std::string_view session_id) {
  using OptText = std::optional<std::string>;
  auto session = connection.query_row("SELECT device_id, rcr_name, session_date FROM sessions WHERE id = ?1",
                                      {session_id},
                                      [](const db::Row& row) { return row.columns<OptText, OptText, OptText>(); });
  if (!session) {
    if (session.error().is_no_rows()) return {};
    return std::unexpected(LibraryError(std::move(session.error())));
  }
  const auto& [device_id, rcr_name, session_date] = *session;
  OptText mapping;
  // Without a device id or a date that parses, no assignment is looked up and `mapping` stays
  // none; the choice then rests on rcr_name alone.
  if (device_id && session_date) {
    if (auto day = parse_day(*session_date)) {
      auto assigned = find_device_assignment(connection, "mychron", *device_id, *day);
      if (!assigned) return std::unexpected(std::move(assigned.error()));
      if (*assigned) mapping = (*assigned)->driver_name;
    }
  }
  const PilotChoice choice = choose_pilot_source(std::nullopt, mapping, rcr_name);
  // Pilot and source go in one UPDATE so that the source always describes the name beside it.
  auto written = connection.execute_cached("UPDATE sessions SET pilot = ?1, pilot_source = ?2 WHERE id = ?3",
                                           {choice.pilot, to_text(choice.source), session_id});
  if (!written) return std::unexpected(LibraryError(std::move(written.error())));
  return {};
}

// Besides finding, this writes: the session holding `other_cloud_id` is given `cloud_id`, and its
// local id is the answer. None means nothing was changed.
std::expected<std::optional<std::string>, LibraryError> find_session_by_cloud_id(db::Connection& connection,
                                                                                 std::string_view other_cloud_id,
                                                                                 std::string_view cloud_id) {
  // Counts trashed sessions too, as it does not look at deleted_at. Taking over an id that a row
  // already holds would leave two sessions with one cloud id.
  auto held = connection.exists("SELECT 1 FROM sessions WHERE cloud_id = ?1 LIMIT 1", {cloud_id});
  if (!held) return std::unexpected(LibraryError(std::move(held.error())));
  if (*held) return std::nullopt;
  // Trashed sessions are passed over here, and among several live ones the newest by created_at
  // wins.
  auto found = connection.query_row(
      "SELECT id FROM sessions WHERE cloud_id = ?1 AND deleted_at IS NULL ORDER BY created_at DESC LIMIT 1",
      {other_cloud_id}, [](const db::Row& row) { return row.opt_text(0); });
  if (!found) {
    if (found.error().is_no_rows()) return std::nullopt;
    return std::unexpected(LibraryError(std::move(found.error())));
  }
  if (!*found) return std::nullopt;
  auto moved = connection.execute_cached("UPDATE sessions SET cloud_id = ?1 WHERE id = ?2", {cloud_id, **found});
  if (!moved) return std::unexpected(LibraryError(std::move(moved.error())));
  return std::move(*found);
}

// Any journal row for the session and group counts, whatever its other columns say.
std::expected<bool, LibraryError> has_pending_session_edit(db::Connection& connection, std::string_view session_id,
                                                           std::string_view group) {
  auto statement =
      connection.prepare_cached("SELECT 1 FROM sync_journal WHERE session_id = ?1 AND group_name = ?2 LIMIT 1");
  if (!statement) return std::unexpected(LibraryError(std::move(statement.error())));
  auto found = (*statement)->exists({session_id, group});
  if (!found) return std::unexpected(LibraryError(std::move(found.error())));
  return *found;
}

// Record types without a people table of their own, such as "people_tombstone", give none.
std::optional<std::pair<PeopleTable, PeopleLinkColumn>> people_link_table(std::string_view record_type) {
  if (record_type == "kart_profile") return std::pair{PeopleTable::kart_profiles, PeopleLinkColumn::kart_profile_id};
  if (record_type == "driver") return std::pair{PeopleTable::drivers, PeopleLinkColumn::driver_id};
  return std::nullopt;
}

// The result follows the order of kPeopleFeedKinds, not that of `listed`. Listed names that are
// not in kPeopleFeedKinds drop out, and a name listed twice does not appear twice.
std::vector<std::string_view> people_feed_record_types(const FeedKindsChoice& choice) {
  std::vector<std::string_view> out;
  for (std::string_view kind : kPeopleFeedKinds) {
    switch (choice.kind) {
      case FeedKindsChoice::Kind::all:
        out.push_back(kind);
        break;
      case FeedKindsChoice::Kind::all_but_tombstones:
        if (kind != "people_tombstone") out.push_back(kind);
        break;
      case FeedKindsChoice::Kind::listed:
        if (std::ranges::find(choice.listed, kind) != choice.listed.end()) out.push_back(kind);
        break;
    }
  }
  return out;
}

std::string join_with_commas(std::span<const std::string_view> kinds) {
  std::string out;
  for (std::string_view kind : kinds) {
    if (!out.empty()) out += ',';
    out += kind;
  }
  return out;
}

// Both kinds are needed; record_feed_kinds uses this to tell a usable partial answer from one it
// cannot work with.
bool feed_kinds_hold_people(std::span<const std::string> kinds) {
  auto holds = [&](std::string_view kind) { return std::ranges::find(kinds, kind) != kinds.end(); };
  return holds("driver") && holds("kart_profile");
}

// Accepts an optional sign and decimal digits, nothing else: "+5" gives 5, while "", "-", " 5" and
// "5x" give none, as does a number outside 64 bits.
std::optional<std::int64_t> parse_feed_time(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  std::string_view digits = text;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) digits.remove_prefix(1);
  // from_chars does not accept a plus sign, so it is cut off before the number is read.
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Read with the minus sign so that the lowest value fits.
  const std::string_view number = negative ? text : digits;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

// Has three outcomes. An answer with every asked kind is stored and the tried time removed. A
// partial answer that still holds both people kinds is stored together with a tried time.
// Otherwise the kinds setting itself becomes "tried " and the time, replacing any list stored
// before. It opens no savepoint, so its two writes stand or fall together only inside the
// caller's.
std::expected<void, LibraryError> record_feed_kinds(db::Connection& connection, const Scope& scope,
                                                    const std::optional<std::vector<std::string>>& asked,
                                                    const std::optional<std::vector<std::string>>& answered,
                                                    std::int64_t now_ms) {
  const std::string suffix = " " + scope.base_url + " " + scope.account_user_id;
  const std::string kinds_key = "sync_kinds" + suffix;
  const std::string tried_key = "sync_kinds_tried" + suffix;
  std::vector<std::string> asked_kinds;
  // No `asked` list means that all kinds were asked for.
  if (asked) {
    asked_kinds = *asked;
  } else {
    for (std::string_view kind : kPeopleFeedKinds) asked_kinds.emplace_back(kind);
  }
  auto join = [](const std::vector<std::string>& kinds) {
    std::string out;
    for (const std::string& kind : kinds) {
      if (!out.empty()) out += ',';
      out += kind;
    }
    return out;
  };
  if (answered && !answered->empty()) {
    // Extra kinds in the answer do no harm, and the answered list is what gets stored, not the
    // asked one.
    const bool all_answered = std::ranges::all_of(
        asked_kinds, [&](const std::string& kind) { return std::ranges::find(*answered, kind) != answered->end(); });
    if (all_answered) {
      if (auto written = upsert_journal_setting(connection, kinds_key, join(*answered)); !written) return written;
      auto removed = connection.execute_cached("DELETE FROM settings WHERE key = ?1", {tried_key});
      if (!removed) return std::unexpected(LibraryError(std::move(removed.error())));
      return {};
    }
    // For example, asked "driver", "kart_profile" and "people_tombstone" but answered the first
    // two: "driver,kart_profile" is stored, and the tried time records when the fuller request was
    // made.
    if (feed_kinds_hold_people(*answered)) {
      if (auto written = upsert_journal_setting(connection, kinds_key, join(*answered)); !written) return written;
      return upsert_journal_setting(connection, tried_key, std::to_string(now_ms));
    }
  }
  return upsert_journal_setting(connection, kinds_key, "tried " + std::to_string(now_ms));
}

}  // namespace corvale_core::library::journal
