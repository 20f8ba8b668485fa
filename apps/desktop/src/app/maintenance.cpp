/*
 * Runs the library's start-up upkeep and turns each outcome into log lines, so nothing here
 * returns an error to its caller. setup_app clears import leftovers directly, while it is still
 * settling the folders. The anchor check and the clock rule run later on the blocking pool through
 * check_library_at_start, and the first reads are prepared after a further delay.
 */
#include "app/maintenance.hpp"

#include <chrono>
#include <string>

#include "base/log.hpp"
#include "context/library_files.hpp"
#include "library/clock_rule.hpp"
#include "library/long_sessions.hpp"
#include "library/reanchor.hpp"
#include "library/trash.hpp"

namespace corvale_desktop {

namespace library = corvale_core::library;
namespace log = corvale_core::log;
namespace db = corvale_core::db;

namespace {

constexpr std::string_view kMaintenanceLogTarget = "corvale_desktop";

}  // namespace

// Hands the work to reanchor_sessions and logs by the kind of its outcome: nothing when the
// anchors are up to date, a warning for a failure or an unreachable folder, and the counts when it
// ran. Without a folder it returns silently, since check_library_at_start logs that case itself.
void check_session_anchors_at_start(const library::LibraryConnection& library,
                                    const std::optional<std::filesystem::path>& library_dir) {
  if (!library_dir) return;
  // A steady clock keeps the logged duration right even if the system time is changed during the
  // check.
  const auto started = std::chrono::steady_clock::now();
  auto outcome = library::reanchor_sessions(library, *library_dir);
  if (!outcome) {
    log::warn(kMaintenanceLogTarget, "could not check stored session anchors at start",
              {{"error", outcome.error().to_string()}});
    return;
  }
  switch (outcome->kind) {
    case library::ReanchorOutcome::Kind::up_to_date:
      return;
    case library::ReanchorOutcome::Kind::folder_unreachable:
      log::warn(kMaintenanceLogTarget,
                "library folder unreachable, stored session anchors not checked this start",
                {{"library_dir", *library_dir}});
      return;
    case library::ReanchorOutcome::Kind::ran: {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      const auto& s = outcome->summary;
      log::info(kMaintenanceLogTarget, "stored session anchors checked against their files",
                {{"scanned", s.scanned},
                 {"reanchored", s.reanchored},
                 {"unchanged", s.unchanged},
                 {"skipped", s.skipped},
                 {"duration_ms", static_cast<std::int64_t>(elapsed.count())}});
      return;
    }
  }
}

void clear_import_leftovers_at_start(const library::LibraryConnection& library,
                                     const std::filesystem::path& sessions_dir) {
  auto cleared = library.with([&](db::Connection& c) { return clear_import_leftovers(c, sessions_dir); });
  // Only a count above zero is logged, so a start that finds nothing to clear leaves no line.
  if (cleared && *cleared > 0) {
    log::info(kMaintenanceLogTarget, "files left by imports cut short removed at start", {{"count", *cleared}});
  }
}

void check_library_at_start(const library::LibraryConnection& library,
                            const std::optional<std::filesystem::path>& library_dir) {
  if (library_dir) {
    check_session_anchors_at_start(library, library_dir);
  } else {
    log::warn(kMaintenanceLogTarget, "could not read the library folder, stored session anchors not checked this start");
  }
  // Runs whatever became of the anchor check, which reports its failures only in the log. The
  // order matters: the clock rule comes after the stored anchors have been brought up to date.
  library::run_clock_rule_at_start(library);
}

// The result is dropped because the call is made only for what kept_long_sessions keeps for later
// reads.
void prepare_first_reads_at_start(const library::LibraryConnection& library) {
  (void)library.with([](db::Connection& c) { return library::kept_long_sessions(c); });
}

}  // namespace corvale_desktop
