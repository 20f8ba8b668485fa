#pragma once

// Record revisions and cloud ids of sessions, as the local API asks for them: the revision the
// cloud last gave a session in the current account (the signed-in one, else the last), whether a
// session changed in the cloud since a page opened it (this computer's own acknowledged edits do
// not count as a change), and the cloud identity of a session or of a lap's session.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"

namespace corvale_core::library::journal {

using db::LibraryError;

// The session's revision; 0 without an account, a cloud id or a stored revision.
std::expected<std::int64_t, LibraryError> session_record_revision(db::Connection& connection,
                                                                  std::string_view session_id);

struct BaseRevisionCheck {
  bool changed = false;
  std::int64_t current_revision = 0;  // meaningful when changed

  friend bool operator==(const BaseRevisionCheck&, const BaseRevisionCheck&) = default;
};

// Changed when the revision moved past the base by more steps than this computer's acknowledged
// edits of the session explain (each distinct revision they produced counts once).
std::expected<BaseRevisionCheck, LibraryError> compare_base_revision(db::Connection& connection,
                                                                     std::string_view session_id,
                                                                     std::int64_t base_revision);

// The cloud identity of a session: missing, local only (no cloud id, or the empty text), or synced.
struct SessionCloudIdentity {
  struct Missing {
    friend bool operator==(const Missing&, const Missing&) = default;
  };
  struct LocalOnly {
    friend bool operator==(const LocalOnly&, const LocalOnly&) = default;
  };
  struct Synced {
    std::string session_id;
    std::string cloud_id;
    friend bool operator==(const Synced&, const Synced&) = default;
  };
  std::variant<Missing, LocalOnly, Synced> identity;

  friend bool operator==(const SessionCloudIdentity&, const SessionCloudIdentity&) = default;
};

std::expected<SessionCloudIdentity, LibraryError> read_session_cloud_ids(db::Connection& connection,
                                                                         std::string_view session_id);
// The identity of the lap's session; missing for an unknown lap.
std::expected<SessionCloudIdentity, LibraryError> read_lap_session_cloud_ids(db::Connection& connection,
                                                                             std::string_view lap_id);

}  // namespace corvale_core::library::journal
