#include "context/trash_purge.hpp"

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "base/log.hpp"
#include "library/file_rule.hpp"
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

// Removes the purged files one per hold of the library lock, flushes each of their folders once
// after its removals, then takes the files settled (removed, gone or named again) off the note in
// one hold; a file whose removal or folder flush failed stays noted for the next purge. The number
// of files removed.
std::uint64_t remove_purged_files(const library::LibraryConnection& library,
                                  const std::vector<library::PurgedFile>& files) {
  std::vector<library::PurgedFile> settled;
  std::set<std::filesystem::path> folders;
  std::uint64_t removed_count = 0;
  for (const library::PurgedFile& file : files) {
    auto removed = library::with_library_lock(library, [&](db::Connection& c) { return library::unlink_purged_file(c, file); });
    if (!removed) return removed_count;  // a poisoned lock
    if (!*removed) {
      log::warn(kMaintenanceLogTarget, "a purged session's file stayed",
                {{"error", removed->error().to_string()}, {"file", file.stored_path}});
      continue;
    }
    if (**removed == library::PurgedFileFate::removed) {
      ++removed_count;
      folders.insert(file.resolved_path.parent_path());
    }
    settled.push_back(file);
  }
  for (const std::filesystem::path& folder : folders) {
    if (auto failed = library::sync_folder(folder)) {
      log::warn(kMaintenanceLogTarget, "a folder of purged files could not be flushed",
                {{"error", failed.message()}, {"folder", folder.string()}});
      std::erase_if(settled, [&](const library::PurgedFile& file) { return file.resolved_path.parent_path() == folder; });
    }
  }
  if (settled.empty()) return removed_count;
  auto forgotten = library::with_library_lock(library, [&](db::Connection& c) { return library::forget_purged_files(c, settled); });
  if (forgotten && !*forgotten) {
    log::warn(kMaintenanceLogTarget, "could not update the note of purged files to remove",
              {{"error", forgotten->error().to_string()}});
  }
  return removed_count;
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
  const std::uint64_t files_removed = remove_purged_files(library, outcome.files);
  if (outcome.purged > 0 || outcome.restarted > 0) {
    log::info(
        kMaintenanceLogTarget, "removed the sessions whose 30 days in the trash are over",
        {{"purged", outcome.purged}, {"restarted", outcome.restarted}, {"files_removed", files_removed}});
  }
  report_held_once(outcome.held);
}

}  // namespace corvale_desktop
