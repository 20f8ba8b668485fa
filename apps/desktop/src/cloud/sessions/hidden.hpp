#pragma once

// The cloud sessions this computer hides: a set of cloud session ids kept in the library's
// settings under `cloud_sessions_hidden`, so that they belong to this library and not to an
// account. Stored as a compact JSON array of canonical ids (lower-case hyphenated UUIDs) in
// ascending byte order; an empty set is no row at all.
//
// Every id that arrives from the page is trimmed and read as a UUID in any usual form (32 digits,
// hyphenated, braced, "urn:uuid:", any letter case) and kept in its canonical form. Each change
// holds the library lock from its read to its write.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/connection.hpp"
#include "library/connection.hpp"

namespace corvale_desktop::cloud::sessions {

inline constexpr std::string_view kLogTarget = "corvale_desktop::sync_sessions_down";
inline constexpr std::string_view kHiddenSetting = "cloud_sessions_hidden";

inline constexpr std::string_view kNotACloudSessionId = "That is not the id of a cloud session.";
inline constexpr std::string_view kInvalidCloudSessionId = "The cloud session id is not valid.";
inline constexpr std::string_view kHiddenNotRead = "The hidden sessions of this computer could not be read.";
inline constexpr std::string_view kHiddenNotSaved = "The hidden sessions of this computer could not be saved.";

using HiddenCloudSessions = std::set<std::string>;

// The canonical text of a cloud session id after trimming; none when it is not a UUID.
std::optional<std::string> canonical_cloud_session_id(std::string_view text);

// Every id in canonical form, in order; kNotACloudSessionId when any of them is not a UUID.
std::expected<std::vector<std::string>, std::string> normalise_cloud_session_ids(
    const std::vector<std::string>& ids);

// The canonical ids among the texts (read without trimming); the others are skipped.
HiddenCloudSessions collect_uuid_set(const std::vector<std::string>& texts);

// The stored set; an unreadable or non-text value reads as empty (with a warning). Under the
// caller's library lock.
std::expected<HiddenCloudSessions, std::string> read_hidden_cloud_sessions(corvale_core::db::Connection& connection);

// Stores the set (an empty one deletes the row); the number of ids stored.
std::expected<std::size_t, std::string> write_hidden_cloud_sessions(corvale_core::db::Connection& connection,
                                                                     const HiddenCloudSessions& hidden);

// The bodies of `hide_cloud_session` and `show_hidden_cloud_sessions`.
std::expected<void, std::string> hide_cloud_session_here(const corvale_core::library::LibraryConnection& library,
                                                         std::string_view cloud_id);
std::expected<void, std::string> show_hidden_cloud_sessions_by_id(
    const corvale_core::library::LibraryConnection& library, const std::vector<std::string>& cloud_ids);
std::expected<void, std::string> show_all_hidden_cloud_sessions(
    const corvale_core::library::LibraryConnection& library);
// Absent ids show every hidden session again; a list (also an empty one) only those.
std::expected<void, std::string> run_show_hidden_cloud_sessions(
    const corvale_core::library::LibraryConnection& library, const std::optional<std::vector<std::string>>& cloud_ids);

}  // namespace corvale_desktop::cloud::sessions
