#pragma once

// The library side of the change-feed pull: where a pull starts (the stored horizon, or the feed's
// beginning while the feed's kinds or lap keys are not settled for the account), the apply of one
// page of the feed in one savepoint with its horizon (a page is applied wholly or not at all), the
// cut of a page into parts that are applied so one after another, and the cloud values that waited
// for a track or a person to arrive on this computer.
//
// Every operation runs on the caller's connection under the library lock; none reaches the
// network. Settings keys name the account: "sync_kinds ", "sync_kinds_tried " and "sync_lap_keys "
// followed by the base address, a blank and the account user id.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "change_feed.hpp"
#include "library/people_pull_page.hpp"
#include "scope.hpp"

namespace corvale_core::library::journal {

using db::LibraryError;

// ---------------------------------------------------------------------------------------------
// Planning

struct PullPlan {
  std::optional<std::string> horizon;  // none: from the feed's beginning
  bool restart = false;                // from the beginning because the feed kinds are not settled

  friend bool operator==(const PullPlan&, const PullPlan&) = default;
};

inline constexpr std::int64_t kOneDayMs = 86'400'000;

std::expected<PullPlan, LibraryError> plan_change_feed_pull(db::Connection& connection, const Scope& scope,
                                                            std::span<const std::string> wanted_kinds,
                                                            std::int64_t now_ms);
// Whether the pull must start over because the feed is not known to carry every wanted kind.
std::expected<bool, LibraryError> read_feed_kinds(db::Connection& connection, const Scope& scope,
                                                  std::span<const std::string> wanted_kinds, std::int64_t now_ms);
// The stored horizon while the lap-key state allows an incremental pull; none otherwise.
std::expected<std::optional<std::string>, LibraryError> read_pull_horizon(db::Connection& connection,
                                                                          const Scope& scope, std::int64_t now_ms);
std::expected<std::optional<std::string>, LibraryError> read_pull_state_horizon(db::Connection& connection,
                                                                                const Scope& scope);
// After a complete pull from the beginning: "ready", or "tried " and the time when a lap record
// came without its key.
std::expected<void, LibraryError> note_lap_keys_state(db::Connection& connection, const Scope& scope,
                                                      bool lap_key_missing, std::int64_t now_ms);
// Drops from the stored kinds list the kinds no longer asked for.
std::expected<void, LibraryError> note_feed_kinds_pulled(db::Connection& connection, const Scope& scope,
                                                         std::span<const std::string> asked_kinds);
// Whether the feed is known to carry drivers and kart profiles.
std::expected<bool, LibraryError> feed_carries_people_kinds(db::Connection& connection, const Scope& scope);

// ---------------------------------------------------------------------------------------------
// One page

// The people side of a page with what the pull knows about it.
struct PulledPeople {
  PeoplePullPage page;
  bool restart = false;
  std::int64_t started_ms = 0;
  std::optional<std::vector<std::string>> asked_kinds;
};

struct PullPageResult {
  std::uint64_t records = 0;        // records the page carried, whatever became of them
  std::uint64_t shown = 0;          // values, lap roles and links shown on this computer
  std::uint64_t purged = 0;         // trashed sessions purged
  std::uint64_t files_removed = 0;  // their files removed
  bool horizon_stored = false;

  friend bool operator==(const PullPageResult&, const PullPageResult&) = default;
};

// Applies the page in the savepoint "journal_pull": aliases, records (server images, lap keys,
// shown values), people tombstones, session tombstones and, on a complete page, the horizon with
// the kinds bookkeeping (after a pull from the beginning whose feed carries drivers and kart
// profiles, the ones it did not deliver are set aside first). Any failure rolls the whole page back.
// The files of purged sessions are noted on the trash purge's note in the savepoint and removed
// after it is released, each leaving the note as it goes; a process ended in between leaves them
// to the trash purge of its next start. A page without its scope is refused untouched.
std::expected<PullPageResult, LibraryError> pull_change_feed_page(db::Connection& connection, const PullPage& page,
                                                                  const PulledPeople& people);

// A page cut into parts of at most `records` records each (a part runs past that to keep a
// session's records together), for a caller that applies them one after another, each with
// pull_change_feed_page in its own commit, and lets the screens' reads in between. The aliases go
// with the first part; the session and people tombstones and, on a complete page, the horizon with
// the last. A pull cut short between parts leaves the horizon where it was, so the next pull brings
// the page again, and applying its first parts once more stores nothing new. A page of no more
// than `records` records is its own single part.
struct PullPagePart {
  PullPage page;
  PulledPeople people;
};
std::vector<PullPagePart> cut_pull_page(PullPage page, PulledPeople people, std::size_t records);

// Whether this computer restored the session after the cloud deleted it at `deleted_at`.
std::expected<bool, LibraryError> local_undelete_state(db::Connection& connection, std::string_view session_id,
                                                       std::string_view deleted_at);

// ---------------------------------------------------------------------------------------------
// Values that waited

// Shows the cloud's track choices whose track now exists here, each in a savepoint of its own, so
// a refused choice leaves nothing half-written and does not stop the rest. Answers how many.
std::expected<std::uint64_t, LibraryError> show_waiting_track_choices(db::Connection& connection,
                                                                      const Scope& scope);

// Shows the cloud's driver and kart-profile links whose person is now on this computer, in the
// savepoint "journal_waiting_people". Answers how many.
std::expected<std::uint64_t, LibraryError> show_waiting_people_links(db::Connection& connection,
                                                                     const Scope& scope);

}  // namespace corvale_core::library::journal
