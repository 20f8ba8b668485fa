#include "app/setup.hpp"

#include "preferences/language.hpp"
#include "video/import.hpp"
#include "video/removal.hpp"

#include "app/maintenance.hpp"
#include "app/status_reporter.hpp"
#include "app/switches.hpp"
#include "app/window_state.hpp"
#include "app_commit.hpp"
#include "base/log.hpp"
#include "base/runtime/timer.hpp"
#include "cloud/auth.hpp"
#include "cloud/server_check.hpp"
#include "cloud/state.hpp"
#include "commands/video_folder.hpp"
#include "context/config.hpp"
#include "context/runtime.hpp"
#include "library/connection.hpp"
#include "library/file_rule.hpp"
#include "library/kept_values.hpp"
#include "library/trash.hpp"
#include "library/video.hpp"
#include "sync/hooks.hpp"
#include "sync/timer.hpp"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <system_error>

namespace corvale_desktop {

namespace fs = std::filesystem;
namespace log = corvale_core::log;

namespace {

constexpr std::string_view kTarget = "corvale_desktop";

// What some screens' first reads need is made this long after the window's first page, once that
// page's own reads are answered: made at once, its read of the library held them up (at 50,000
// sessions the first list came 130 ms later).
constexpr std::chrono::seconds kFirstReadsDelay{5};

// Step 1: the window state.
void restore_window(shell::Shell& app) {
  auto folder = app.app_data_folder();
  if (!folder) {
    log::warn(kTarget, "could not resolve the window state path", {{"error", "no application data folder"}});
    return;
  }
  const fs::path path = *folder / kWindowStateFile;
  bool maximized = true;
  if (auto read = read_window_state(path)) {
    maximized = *read;
  } else {
    log::warn(kTarget, "could not read saved maximized window state", {{"error", read.error()}, {"path", path}});
  }
  app.manage(std::make_shared<WindowPreference>(path, maximized));
  if (auto* window = app.window("main")) restore_window_state(*window, maximized);
}

// Step 3: the map imagery notice.
void note_map_imagery(const SetupCaptures& captures) {
  if (captures.pnoa_year) {
    log::info(kTarget, "map imagery: PNOA (capture switch)", {{"year", static_cast<int>(*captures.pnoa_year)}});
  } else if (captures.pnoa_year_invalid) {
    log::warn(kTarget,
              "map imagery: --pnoa-year needs a year of four digits that does not start with 0; the switch stays off");
  }
}

// Step 5 failed: the blocking message, then exit code 1.
void stop_for_library(shell::Shell& app, const LibraryOpenFailure& failure, const fs::path& database) {
  const auto texts = describe_library_open_failure(failure, database);
  log::error(kTarget, texts.log_text);
  app.message_dialog(shell::MessageKind::error, texts.title, texts.message);
  if (!app.request_exit(1)) std::_Exit(1);
}

// Step 9 in the development build: its own folders, installed as the file rule before any later
// step changes a file.
DevFolderLists confine_dev_build(shell::Shell& app, const SetupCaptures& captures, const FolderSettings& settings,
                                 const fs::path& local, const fs::path& library_dir, const fs::path& video_in_use) {
  const auto shared_video = read_folder_setting(settings, "shared_video_dir");
  auto lists = dev_build_folders(local, app.app_data_folder(), captures.folders->profile(), library_dir, video_in_use,
                                 shared_video, read_folder_setting(settings, "shared_library_dir"));
  corvale_core::library::install_own_folders(lists.own);
  if (lists.shared_video_dir) allow_media_root(*captures.media_roots, *lists.shared_video_dir);
  std::string own;
  for (const fs::path& folder : corvale_core::library::own_folders()) {
    if (!own.empty()) own += "; ";
    own += folder.string();
  }
  log::info(kTarget, "Corvale Dev: file changes are confined to its own folders",
            {{"own", own}, {"shared_video_dir", lists.shared_video_dir ? lists.shared_video_dir->string() : ""}});
  return lists;
}

// Step 14: the folders of the stored video chapters become media roots.
void allow_chapter_roots(const SetupCaptures& captures, const LibraryHandle& library) {
  auto roots = library->with([](corvale_core::db::Connection& c) { return corvale_core::library::list_chapter_roots(c); });
  if (!roots) {
    log::warn(kTarget, "could not read chapter roots to allow for media access", {{"error", roots.error().to_string()}});
    return;
  }
  for (const fs::path& root : *roots) allow_media_root(*captures.media_roots, root);
}

// Steps 16 to 18: sessions whose upload failed go back to pending, and the language and the
// formats are read from the settings; each failure is logged and skipped.
void load_settings_at_start(corvale_core::db::Connection& connection) {
  if (auto reset = cloud::reset_failed_uploads(connection); !reset) {
    log::warn(kTarget, "could not reset failed uploads to pending at startup", {{"error", reset.error()}});
  }
  if (auto language = load_language_at_start(connection); !language) {
    log::warn(kTarget, "could not read the language choice at start", {{"error", language.error()}});
  }
  if (auto formats = reload_current_formats(connection); !formats) {
    log::warn(kTarget, "could not read the date and time format at start", {{"error", formats.error()}});
  }
}

}  // namespace

void manage_library(shell::Shell& app, const LibraryHandle& library);

void LibraryOpening::start(const LibraryAccess& access, fs::path database, const std::optional<fs::path>& old_folder) {
  std::lock_guard lock(mutex_);
  if (database_ || !access.open) return;
  old_library_left_in_ = old_library_location(old_folder, database.parent_path());
  database_ = database;
  result_ = std::async(std::launch::async, [open = access.open, database = std::move(database)] { return open(database); });
}

std::optional<fs::path> LibraryOpening::old_library_left_in(const std::optional<fs::path>& old_folder,
                                                            const fs::path& database) {
  std::lock_guard lock(mutex_);
  if (database_ == database) return old_library_left_in_;
  return old_library_location(old_folder, database.parent_path());
}

LibraryOpened LibraryOpening::take(const LibraryAccess& access, const fs::path& database) {
  std::future<LibraryOpened> early;
  {
    std::lock_guard lock(mutex_);
    if (database_ == database && result_.valid()) early = std::move(result_);
  }
  if (early.valid()) return early.get();
  return access.open(database);
}

DialogTexts describe_library_open_failure(const LibraryOpenFailure& failure, const fs::path& database) {
  DialogTexts texts;
  texts.log_text = "could not open the library database at " + database.string() + ": " + failure.error;
  texts.title = "Corvale";
  texts.message = failure.newer_schema
                      ? "This library was opened by a newer version of Corvale and cannot be opened by this one."
                      : "Corvale could not open its library database and cannot continue. Check that the file is "
                        "not open elsewhere and that this computer can read it.";
  return texts;
}

void setup_app(shell::Shell& app, const SetupCaptures& captures) {
  captures.shell_cell.set(&app);
  restore_window(app);                                                      // 1
  configure_history_input(app, captures.log_input);                        // 2
  note_map_imagery(captures);                                              // 3
  const auto local = app.app_local_data_folder();
  if (!local) {
    log::error(kTarget, "could not resolve the local application data folder; the library has no place");
    std::_Exit(1);
  }
  const fs::path database = *local / kLibraryFile;
  // 4. The note about an old library location, as the folders were before the library was opened.
  note_old_library_location(captures.opening ? captures.opening->old_library_left_in(app.app_data_folder(), database)
                                             : old_library_location(app.app_data_folder(), local));

  // 5. Open the library.
  auto opened = captures.opening ? captures.opening->take(captures.library, database) : captures.library.open(database);
  if (!opened) return stop_for_library(app, opened.error(), database);
  const LibraryHandle library = *opened;
  const FolderSettings settings = captures.library.settings ? captures.library.settings(library) : FolderSettings{};

  // 6. Library folder.
  const auto choice = settle_library_folder(*captures.folders, app.identifier(), settings);
  const fs::path sessions_dir = choice.folder / kSessionsFolder;
  if (auto stored = library->with([&](corvale_core::db::Connection& c) {
        return corvale_core::library::store_sessions_dir_setting(c, sessions_dir);
      });
      !stored) {
    log::warn(kTarget, "could not store the sessions folder", {{"error", stored.error().to_string()}});
  }
  // 7. Video folder.
  const auto video_dir = read_folder_setting(settings, "video_dir");
  // 8. Default folders of an empty library.
  if (settings.library_is_empty && settings.library_is_empty()) {
    if (auto made = ensure_library_folders(choice.folder, choice.chosen_or_adopted(), !video_dir); !made) {
      log::warn(kTarget, "could not create the default library folders",
                {{"error", made.error()}, {"library_dir", choice.folder}});
    }
  }
  // 9. Build identity; the development build is confined to its own folders from here on.
  const fs::path video_in_use = video_dir ? *video_dir : choice.folder / kRecordingsFolder;
  BuildIdentity identity;
  if (is_dev_identifier(app.identifier())) {
    identity = {BuildKind::development, confine_dev_build(app, captures, settings, *local, choice.folder, video_in_use)};
  }
  app.manage(std::make_shared<BuildIdentity>(std::move(identity)));
  // 10. Staging entries of the library folder, and what imports cut short left in its sessions folder.
  if (auto cleared = clear_staging(choice.folder)) {
    log::info(kTarget, "stale staging entries removed at start", {{"count", *cleared}});
  } else {
    log::warn(kTarget, "could not remove stale staging entries at start", {{"error", cleared.error()}});
  }
  clear_import_leftovers_at_start(*library, sessions_dir);
  // 11. Video folder in use and its reachability; a committed video-folder move whose old files
  // were not all removed is finished here.
  std::error_code ec;
  const bool library_exists = fs::is_directory(choice.folder, ec);
  const bool library_reachable = !choice.chosen_or_adopted() || library_exists;
  const bool video_exists = fs::is_directory(video_in_use, ec);
  const bool video_reachable = video_dir ? video_exists : library_reachable;
  if (video_reachable) {
    commands::resume_interrupted_video_move(*library, video_in_use);
    if (auto cleared = clear_staging(video_in_use)) {
      log::info(kTarget, "stale video staging entries removed at start", {{"count", *cleared}});
    } else {
      log::warn(kTarget, "could not remove stale video staging entries at start", {{"error", cleared.error()}});
    }
    video::clear_interrupted_imports(*library, video_in_use);
  }
  // 12. Media roots.
  allow_media_root(*captures.media_roots, choice.folder);
  allow_media_root(*captures.media_roots, video_in_use);
  // 13. Picture folder.
  VideoPicturesFolder pictures;
  if (auto prepared = prepare_pictures_folder(*local)) {
    pictures = {*prepared, true};
    allow_media_root(*captures.media_roots, *prepared);
  } else {
    pictures = {*local / kPicturesFolder, false};
    log::warn(kTarget, "the folder of the video pictures is refused: no picture is stored, copied or removed",
              {{"error", prepared.error()}});
  }
  app.manage(std::make_shared<VideoPicturesFolder>(pictures));
  // What a removal of videos cut short left noted, now that the folders it may name are known.
  if (video_reachable) {
    video::finish_interrupted_removals(*library, {video_in_use, choice.folder, database, captures.folders->profile()},
                                       pictures);
  }
  // 14. Chapter roots.
  allow_chapter_roots(captures, library);
  // 15. The start line.
  log::info(kTarget, "Corvale started",
            {{"app_version", kAppVersion},
             {"app_commit", kAppCommit},
             {"min_server_release", cloud::kMinServerRelease},
             {"core_version", kCoreVersion},
             {"database_path", database},
             {"library_dir", choice.folder},
             {"library_reachable", library_reachable},
             {"library_dir_exists", library_exists},
             {"video_dir", video_in_use},
             {"video_reachable", video_reachable},
             {"video_dir_exists", video_exists}});
  // 16 to 18. Failed uploads are tried again; the language and formats cells.
  (void)library->with([](corvale_core::db::Connection& c) { load_settings_at_start(c); });
  // 19. The library connection and its cell.
  manage_library(app, library);
  captures.library_cell.set(library);
  // 20. The start-up anchor check and clock rule, on the blocking pool once the window has drawn
  // its first page (they read every session, which on a large library takes the processor from
  // the page's first frame); the hook does not wait. What some screens' first reads need follows
  // a while after.
  auto checked = std::make_shared<std::promise<void>>();
  app.manage(std::make_shared<LibraryCheckAtStart>(LibraryCheckAtStart{checked->get_future().share()}));
  app.after_first_frame([library, folder = choice.folder, checked] {
    (void)app_runtime().run_blocking([library, folder, checked] {
      try {
        check_library_at_start(*library, folder);
        corvale_core::library::wait_for_makings_beside();
        checked->set_value();
      } catch (...) {
        checked->set_exception(std::current_exception());
      }
    });
    corvale_core::runtime::run_after(app_runtime().blocking_executor(), kFirstReadsDelay,
                                     [weak = std::weak_ptr(library)] {
                                       if (auto held = weak.lock()) prepare_first_reads_at_start(*held);
                                     });
  });
  // 21. The library paths.
  app.manage(std::make_shared<LibraryPaths>(
      LibraryPathsSnapshot{database, choice.folder, sessions_dir, video_dir, choice.chosen_or_adopted()}));
  // 22 to 25. The sign-in store, the cloud state loaded from the settings and the store, its cell.
  auto store = std::make_shared<cloud::SignInStore>(std::make_shared<platform::SecretServiceStore>(), app.identifier());
  auto cloud = std::make_shared<cloud::CloudState>();
  (void)library->with([&](corvale_core::db::Connection& c) { cloud::load_cloud_state(c, *store, *cloud); });
  app.manage(cloud);
  captures.cloud_cell.set(cloud);
  app.manage(store);
  // 27. The server release check and the status reporter, whose first look at the video drive
  // waits for the window's first page as the check of step 20 does (the page takes the report
  // when its script runs, after that frame).
  app.manage(cloud::start_server_release_check(cloud, [&app](const events::ServerCompatRecord& record) {
    events::emit(app, events::kServerCompatChanged, record);
  }));
  app.manage(std::make_shared<StatusLookNow>());
  app.after_first_frame([&app, cloud] { app.manage(report_status(app, app.state<LibraryPaths>(), cloud)); });
  // 28. The cloud sync task, with the steps other modules carry; its first run (the trash's purge
  // among them) waits for the window's first page too.
  sync::install_sync_hooks();
  app.after_first_frame([&app, library, cloud] { app.manage(sync::start_periodic_sync(app, *library, cloud)); });
}

}  // namespace corvale_desktop
