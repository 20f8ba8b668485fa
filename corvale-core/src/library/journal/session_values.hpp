#pragma once

// Rules the journal applies to session group values on this computer: the label rule (a session
// label is stored trimmed, an empty one clears the label, and a label holds no control characters
// and at most 40 characters), the equality of two values of a group, the one way in for a local
// session group edit, the automatic pilot, the move of a cloud id between sessions, the
// pending-edit test, and the record kinds of a people feed request with what the journal
// remembers of the kinds the cloud answered.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/db/connection.hpp"
#include "base/json/value.hpp"
#include "clock.hpp"
#include "library/journal/journal.hpp"
#include "scope.hpp"

namespace corvale_core::library::journal {

enum class LabelError { too_long, control_character };

// The sentence shown for a refused label.
std::string_view to_text(LabelError error);

// The trimmed label, none when nothing is left, or the refusal. Control characters are looked for
// before the length is counted, so a long label with a tab is refused for the tab.
std::expected<std::optional<std::string>, LabelError> validate_session_label(std::string_view text);

// The invalid-value error of a refused label.
SessionEditError label_error(LabelError error);
SessionEditError invalid_value_error(std::string sentence);

// The members "track_id" and "track_name" of a track value, each trimmed when it is a text; none
// when the value is not an object.
struct TrackValue {
  std::optional<std::string> track_id;
  std::optional<std::string> track_name;
};
std::optional<TrackValue> read_track_value(const json::JsonValue& value);

// Whether two values of a session group are the same: tracks by id (else by name), GPS offsets
// within 1e-12, clock offsets as whole numbers, setup sections by the setup comparison, every other
// group by JSON equality.
bool session_values_equal(std::string_view group, const json::JsonValue& a, const json::JsonValue& b);

// The one way in for a local session group edit (`record_session_group_edit` with the source
// "edit"), in the savepoint "journal_edit": the edit id.
std::expected<std::string, SessionEditError> edit_session_group(db::Connection& connection,
                                                                std::string_view session_id, std::string_view group,
                                                                const json::JsonValue& value,
                                                                const TimeEvidence& now);

// The pilot of a session whose pilot group was cleared: the driver assigned to its logger on the
// session date, else the logger's racer name, else none.
std::expected<void, LibraryError> rederive_session_pilot(db::Connection& connection, std::string_view session_id);

// When no session holds `cloud_id`, moves it onto the newest live session that holds `other_cloud_id`
// and answers that session; none otherwise.
std::expected<std::optional<std::string>, LibraryError> find_session_by_cloud_id(db::Connection& connection,
                                                                                 std::string_view other_cloud_id,
                                                                                 std::string_view cloud_id);

// Whether an edit of the session's group still waits in the journal.
std::expected<bool, LibraryError> has_pending_session_edit(db::Connection& connection, std::string_view session_id,
                                                           std::string_view group);

// The sessions column that links a session to a people record of the type.
enum class PeopleLinkColumn { driver_id, kart_profile_id };
std::optional<std::pair<PeopleTable, PeopleLinkColumn>> people_link_table(std::string_view record_type);

// The record kinds of the people feed, in their fixed order.
inline constexpr std::string_view kPeopleFeedKinds[] = {"driver", "kart_profile", "driver_weight",
                                                        "track_log_entry", "people_tombstone"};

// The kinds a pull asks for.
struct FeedKindsChoice {
  enum class Kind { all, all_but_tombstones, listed };
  Kind kind = Kind::all;
  std::vector<std::string> listed;
};
std::vector<std::string_view> people_feed_record_types(const FeedKindsChoice& choice);
std::string join_with_commas(std::span<const std::string_view> kinds);
bool feed_kinds_hold_people(std::span<const std::string> kinds);

// An optional sign and decimal digits within a signed 64-bit integer; none otherwise.
std::optional<std::int64_t> parse_feed_time(std::string_view text);

// Records the kinds a people feed answered for the scope ("sync_kinds <base> <account>") and, when
// some asked kind was missing, the time of the try ("sync_kinds_tried ...").
std::expected<void, LibraryError> record_feed_kinds(db::Connection& connection, const Scope& scope,
                                                    const std::optional<std::vector<std::string>>& asked,
                                                    const std::optional<std::vector<std::string>>& answered,
                                                    std::int64_t now_ms);

}  // namespace corvale_core::library::journal
