#pragma once

// The account's cloud sessions that the library does not hold. The session list is read page by
// page (500 entries a page, at most `page_cap` pages), each page's file fingerprints for the span
// of its dates beside it; then, under one hold of the library lock, the library's cloud ids and
// file hashes of live sessions, its track cities and the hidden set are read, and every listed
// entry is held here (by cloud id or by file hash, letter case aside) or comes out as a
// CloudSessionRow, in the cloud's order. Nothing in the library changes, except that a sign-in the
// cloud refused is marked expired.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "answers/cloud_sessions.hpp"
#include "cloud/read.hpp"
#include "cloud/server_compat.hpp"
#include "cloud/state.hpp"
#include "library/connection.hpp"

namespace corvale_desktop::cloud::sessions {

inline constexpr std::uint32_t kListPageSize = 500;
inline constexpr std::uint32_t kListPageCap = 100;

inline constexpr std::string_view kSignInExpired = "Your sign-in expired. Sign in again.";
inline constexpr std::string_view kCannotReachCloud = "This computer cannot reach the cloud.";
inline constexpr std::string_view kCloudTooSlow = "The cloud did not answer in time. Try again later.";
inline constexpr std::string_view kCloudAnsweredError = "The cloud answered with an error. Try again later.";
inline constexpr std::string_view kLibraryLock = "library lock";
inline constexpr std::string_view kCloudNoLongerHolds = "The cloud no longer holds that session.";

// The narrowing of one listing, as the page gives it.
struct CloudSessionQuery {
  std::optional<std::string> track_query;
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
};

// The trimmed text when it is a real calendar date written YYYY-MM-DD; none for an absent or blank
// text; otherwise the sentence naming the text.
std::expected<std::optional<std::string>, std::string> parse_optional_iso_date(const std::optional<std::string>& text);

// The lower-cased cloud ids and file hashes of the live sessions.
struct LocalSessionKeys {
  std::unordered_set<std::string> cloud_ids;
  std::unordered_set<std::string> file_hashes;
};
std::expected<LocalSessionKeys, std::string> read_local_session_keys(corvale_core::db::Connection& connection);

// Lower-cased track id to its city, for tracks whose city is not blank.
std::expected<std::unordered_map<std::string, std::string>, std::string> read_track_cities(
    corvale_core::db::Connection& connection);

// Marks the refused sign-in expired (a poisoned lock skips the marking) and gives kSignInExpired.
std::string expire_sign_in_with_message(const corvale_core::library::LibraryConnection& library, CloudState& state,
                                        const CloudSignIn& refused);

// The sentence for a failed list or fingerprint read (`what` names it), logged by its kind.
std::string describe_cloud_read_failure(const corvale_core::library::LibraryConnection& library, CloudState& state,
                                        const CloudSignIn& used, std::string_view what, const CloudReadError& failure);

std::expected<answers::CloudSessionList, std::string> list_cloud_sessions_not_here(
    const corvale_core::library::LibraryConnection& library, CloudState& state, const CloudSessionQuery& query,
    std::uint32_t page_cap = kListPageCap, ServerCompatState& compat = server_compat_state());

}  // namespace corvale_desktop::cloud::sessions
