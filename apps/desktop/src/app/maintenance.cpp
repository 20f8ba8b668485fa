#include "app/maintenance.hpp"

#include <chrono>
#include <mutex>
#include <set>
#include <string>

#include "app/library_files.hpp"
#include "base/log.hpp"
#include "library/clock_rule.hpp"
#include "library/reanchor.hpp"
#include "library/trash.hpp"

namespace corvale_desktop {

namespace library = corvale_core::library;
namespace log = corvale_core::log;
namespace db = corvale_core::db;

namespace {

constexpr std::string_view kMaintenanceLogTarget = "corvale_desktop";

corvale_core::TimeEvidence clock_stamp(const corvale_core::runtime::Clock& clock) {
  corvale_core::TimeEvidence stamp;
  stamp.wall_ms = clock.wall_ms();
  stamp.monotonic_ms = clock.monotonic_ms();
  if (auto boot = clock.boot_id(); !boot.empty()) stamp.boot_id = std::move(boot);
  return stamp;
}

// The sessions already reported as held in the trash by their line proposal, for the process's life.
void report_held_once(const std::vector<std::string>& held) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  std::lock_guard lock(mutex);
  for (const std::string& id : held) {
    if (reported.insert(id).second) {
      log::info(kMaintenanceLogTarget,
                "a session stays in the trash after its 30 days: its line proposal waits to be sent",
                {{"session_id", id}});
    }
  }
}

}  // namespace

void purge_trash_at_sync(const library::LibraryConnection& library, const corvale_core::runtime::Clock& clock,
                         const PurgeRefusedReadings& purge_refused_readings) {
  auto purged = library::with_library_lock(library, [&](db::Connection& c) {
    return [&]() -> std::expected<library::PurgeOutcome, library::LibraryError> {
      auto now = library::store_purge_clock(c, clock_stamp(clock));
      if (!now) return std::unexpected(std::move(now.error()));
      if (purge_refused_readings) {
        if (auto readings = purge_refused_readings(c); !readings) {
          log::warn(kMaintenanceLogTarget, "could not purge the refused readings of the track log",
                    {{"error", readings.error()}});
        }
      }
      return library::purge_trash(c, *now);
    }();
  });
  if (!purged) return;  // a poisoned lock: tried again at a later run
  if (!*purged) {
    log::warn(kMaintenanceLogTarget, "could not purge the trash", {{"error", purged->error().to_string()}});
    return;
  }
  const library::PurgeOutcome& outcome = **purged;
  std::uint64_t files_removed = 0;
  for (const library::PurgedFile& file : outcome.files) {
    auto removed = library::with_library_lock(library, [&](db::Connection& c) { return library::remove_purged_file(c, file); });
    if (!removed) break;
    if (!*removed) {
      log::warn(kMaintenanceLogTarget, "a purged session's file stayed",
                {{"error", removed->error().to_string()}, {"file", file.stored_path}});
    } else if (**removed) {
      ++files_removed;
    }
  }
  if (outcome.purged > 0 || outcome.restarted > 0) {
    log::info(
        kMaintenanceLogTarget, "removed the sessions whose 30 days in the trash are over",
        {{"purged", outcome.purged}, {"restarted", outcome.restarted}, {"files_removed", files_removed}});
  }
  report_held_once(outcome.held);
}

void check_session_anchors_at_start(const library::LibraryConnection& library,
                                    const std::optional<std::filesystem::path>& library_dir) {
  if (!library_dir) return;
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
  library::run_clock_rule_at_start(library);
}

}  // namespace corvale_desktop
