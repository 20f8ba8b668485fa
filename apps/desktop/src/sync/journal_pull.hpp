#pragma once

// The change-feed pull: the account's feed is read page by page (GET "/sync/changes" with the
// horizon, the page cursor and the wanted kinds), each page applied to the library in one
// transaction with its horizon, and afterwards the cloud values that waited for a track or a
// person are shown. Runs on the sync pass's task; the library lock is taken for short steps only,
// never across a request, and every failure ends in the outcome.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cloud/client.hpp"
#include "cloud/server_compat.hpp"
#include "library/connection.hpp"
#include "sync/journal_push.hpp"

namespace corvale_desktop::sync {

struct PullOutcome {
  std::optional<std::string> error;
  std::uint64_t pages = 0;
  std::uint64_t records = 0;
  std::uint64_t shown = 0;
  std::uint64_t purged = 0;
  std::uint64_t track_choices_shown = 0;
  std::uint64_t links_shown = 0;
  std::uint64_t requests = 0;
  bool complete = false;
  bool no_sync_routes = false;
  bool unauthorized = false;
  bool stopped = false;
  bool offline = false;
};

// The people kinds to ask for, from what the server check of the base address reported: all five
// before any report, four without people tombstones when the server listed no kinds, else those
// of the five it listed.
std::vector<std::string> wanted_feed_kinds(const cloud::KnownSyncKinds& reported);

// At most this many requests per pull.
inline constexpr std::uint64_t kPullRequestLimit = 10'000;

// The page loop, for a caller that already knows the wanted kinds. `now_ms` is the pull's start on
// the wall clock.
PullOutcome pull_change_feed_pages(const std::vector<std::string>& wanted_kinds,
                                   const corvale_core::library::LibraryConnection& library, cloud::ServerCompatState& compat,
                                   const cloud::CloudClient& client, const KeepGoing& keep_going, std::int64_t now_ms);

// The pull as the sync pass runs it: waits for the release check, takes the kinds the server
// reported and reads the feed.
PullOutcome pull_change_feed_step(const corvale_core::library::LibraryConnection& library, cloud::ServerCompatState& compat,
                                  const cloud::CloudClient& client, const KeepGoing& keep_going, std::int64_t now_ms);

}  // namespace corvale_desktop::sync
