#pragma once

// The re-anchor of stored sessions: reads every stored chunked recording (".xrk", ".xrz") of the
// library again, derives its GPS start time and time base from the file, and rewrites the stored
// start where it differs. It runs once per anchor rule version; when it rewrote a session it clears
// the clock rule's version so that the clock rule judges the whole library again.
//
// The library lock is taken for each single read or write; files are read and parsed without it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/db/connection.hpp"
#include "library/connection.hpp"

namespace corvale_core::library {

// The settings key that records the rule version the stored anchors follow, and this version.
inline constexpr std::string_view kAnchorRuleVersionKey = "anchor_rule_version";
inline constexpr std::uint32_t kAnchorRuleVersion = 1;

// One stored chunked recording.
struct ReanchorRow {
  std::string id;
  std::string file_path;
  std::string file_type;  // "xrk" or "xrz"
  std::optional<std::string> gps_start_utc;

  bool operator==(const ReanchorRow&) const = default;
};

// Why one session was skipped; failures carry their cause.
struct ReanchorSkip {
  enum class Kind { not_readable, not_inflatable, not_chunked, not_parsed, no_gps_time };

  Kind kind;
  std::optional<std::string> error;

  bool operator==(const ReanchorSkip&) const = default;
};

// The log message of a skip.
std::string_view to_message(ReanchorSkip::Kind kind);

// The start, provenance and fidelity derived from a stored file.
struct DerivedAnchor {
  std::string gps_start_utc;
  std::string time_base_provenance;  // "live", "synthesized" or "none"
  std::string time_sync_fidelity;    // "gps" or "suspect"

  bool operator==(const DerivedAnchor&) const = default;
};

// The stored start agrees with the file.
struct AnchorUnchanged {
  bool operator==(const AnchorUnchanged&) const = default;
};

using RederivedAnchor = std::variant<AnchorUnchanged, ReanchorSkip, DerivedAnchor>;

struct ReanchorSummary {
  std::uint64_t scanned = 0;
  std::uint64_t reanchored = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t skipped = 0;

  bool operator==(const ReanchorSummary&) const = default;
};

struct ReanchorOutcome {
  enum class Kind { up_to_date, folder_unreachable, ran };

  Kind kind = Kind::up_to_date;
  ReanchorSummary summary;  // when it ran

  bool operator==(const ReanchorOutcome&) const = default;
};

// Runs the re-anchor when the stored rule version is behind and the library folder exists.
std::expected<ReanchorOutcome, LibraryError> reanchor_sessions(const LibraryConnection& library,
                                                               const std::filesystem::path& library_folder);

// The stored rule version; no row or a value that is not a 32-bit decimal number reads as 0.
std::expected<std::uint32_t, LibraryError> read_anchor_rule_version(db::Connection& connection);

// The live sessions stored from chunked recordings, in id order.
std::expected<std::vector<ReanchorRow>, LibraryError> list_reanchor_sessions(db::Connection& connection);

// Reads the row's file and derives its anchor; touches no database.
RederivedAnchor rederive_session_anchor(const ReanchorRow& row);

// Rewrites the session's anchor unless its start changed since the listing or it was deleted;
// whether a row was rewritten.
std::expected<bool, LibraryError> write_reanchored_session(db::Connection& connection, const ReanchorRow& row,
                                                           const DerivedAnchor& anchor);

// Stores the current rule version, and clears the clock rule's version when sessions were
// rewritten; one transaction.
std::expected<void, LibraryError> store_anchor_rule_version(db::Connection& connection,
                                                            const ReanchorSummary& summary);

// The start-up step: runs the re-anchor and logs its outcome; never fails.
void check_session_anchors_at_start(const LibraryConnection& library,
                                    const std::filesystem::path& library_folder);

}  // namespace corvale_core::library
