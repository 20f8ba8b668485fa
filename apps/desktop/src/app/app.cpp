#include "app/app.hpp"
#include "app/frontend_store.hpp"

#include "app/switches.hpp"
#include "app/window_state.hpp"
#include "base/log.hpp"
#include "commands/assistant.hpp"
#include "commands/assistant_chats.hpp"
#include "commands/cloud_sessions.hpp"
#include "commands/device_commands.hpp"
#include "commands/diagnostics.hpp"
#include "commands/dispatcher.hpp"
#include "commands/gates.hpp"
#include "commands/gps_shift.hpp"
#include "commands/library.hpp"
#include "commands/line_correction.hpp"
#include "commands/pickers.hpp"
#include "commands/preferences.hpp"
#include "commands/program_status.hpp"
#include "commands/recordings.hpp"
#include "commands/sync.hpp"
#include "commands/sync_now.hpp"
#include "commands/video_folder.hpp"
#include "commands/video_import.hpp"
#include "commands/video_pictures.hpp"
#include "commands/web_pages.hpp"
#include "context/states.hpp"
#include "library/kept_values.hpp"
#include "seam/handler.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "video/import.hpp"
#include "video/media.hpp"

#include <malloc.h>
#include <pthread.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>

namespace corvale_desktop {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Ends the process at once with its message on standard error (and in the log, once the log is
// set up): the program cannot go on.
[[noreturn]] void fatal_stop(std::string_view message, std::string_view cause = {}) {
  if (!cause.empty()) corvale_core::log::error("corvale_desktop", message, {{"error", cause}});
  std::cerr << message << (cause.empty() ? "" : ": ") << cause << std::endl;
  std::abort();
}

// Builds the application context on a thread with an 8 MiB stack; nothing when the builder failed.
std::optional<AppContext> build_context_on_large_stack() {
  struct Job {
    std::optional<AppContext> context;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        pthread_setname_np(pthread_self(), "app-context");
        try {
          static_cast<Job*>(data)->context = build_app_context();
        } catch (const std::exception&) {
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (created != 0) fatal_stop("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

std::vector<std::string> process_arguments() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

}  // namespace

int start(const AppContext& context, const std::vector<std::string>& args, const StartOptions& options,
          const ShellRunner& runner) {
  // 2. A flow-test bundle is refused before anything else happens.
  if (is_flow_test_bundle(context.identifier)) {
    std::cerr << "corvale: a flow-test bundle without the flow-tests feature: refused (bundle identifier "
              << context.identifier << ")\n";
    return 2;
  }
  // 3 to 6. Switches, media roots, cells and stop flags.
  const StartSwitches switches = read_switches(args);
  auto media_roots = std::make_shared<MediaRoots>();
  for (const auto& folder : switches.media_roots) allow_media_root(*media_roots, folder);
  SetupCaptures captures;
  captures.media_roots = media_roots;
  captures.pnoa_year = switches.pnoa_year;
  captures.log_input = switches.log_input;
  captures.pnoa_year_invalid = switches.pnoa_year_invalid;
  captures.folders = options.folders;
  captures.library = options.library;
  captures.opening = std::make_shared<LibraryOpening>();

  // 7. The log bridge: warnings and errors to standard output, every event that passes to
  // size-limited files in the log folder. A log folder that cannot be made leaves standard output
  // alone; the library step then meets the same folder and ends the start with its message.
  const auto log_folder = options.folders->app_logs(context.identifier);
  if (auto logging = corvale_core::log::configure(corvale_core::log::program_config(log_folder)); !logging) {
    corvale_core::log::warn("corvale_desktop", "could not open the log files; logging to standard output only",
                            {{"error", logging.error()}, {"folder", log_folder.value_or("")}});
  }

  auto table = std::make_shared<commands::CommandTable>(context.capability);
  commands::add_shell_commands(*table);
  commands::add_device_commands(*table);
  commands::add_status_commands(*table);
  commands::add_picker_commands(*table);
  commands::add_diagnostic_commands(*table);
  commands::add_web_page_commands(
      *table, options.launcher ? options.launcher : std::make_shared<platform::XdgOpenLauncher>());
  commands::add_library_commands(*table);
  commands::add_gate_commands(*table);
  commands::add_line_correction_commands(*table);
  commands::add_sync_conflict_commands(*table);
  commands::add_sign_in_commands(*table);
  commands::add_preference_commands(*table);
  commands::add_sync_now_command(*table);
  commands::add_cloud_session_commands(*table);
  commands::add_video_import_commands(*table);
  commands::add_recording_commands(*table);
  commands::add_track_gps_shift_commands(*table);
  commands::add_assistant_commands(*table);
  commands::add_video_folder_commands(*table);
  commands::add_video_picture_commands(*table);

  shell::ShellSetup setup;
  // 8. The application states, registered by the setup hook's first call before anything runs.
  auto states = [media_roots, table, pnoa_year = switches.pnoa_year](shell::Shell& app) {
    app.manage(media_roots);
    app.manage(table);  // the command table, whose signatures a test holds against the page's commands
    app.manage(std::make_shared<DownloadControl>());
    app.manage(std::make_shared<VideoImportControl>());
    app.manage(std::make_shared<LibraryActivity>());
    app.manage(std::make_shared<AssistantChats>());
    app.manage(std::make_shared<VideoMoveControl>());
    app.manage(std::make_shared<CloudDownloadControl>());
    app.manage(std::make_shared<HistoryInputState>());
    app.manage(std::make_shared<MapImagery>(MapImagery{pnoa_year}));
  };
  // 9. Hooks and the command handler. The library file starts opening as soon as this process is
  // known to be the running instance; the setup hook takes it at its own step.
  setup.on_primary = [captures](shell::Shell& app) {
    if (auto local = app.app_local_data_folder()) {
      captures.opening->start(captures.library, *local / kLibraryFile, app.app_data_folder());
    }
  };
  setup.setup = [states, captures](shell::Shell& app) {
    states(app);
    setup_app(app, captures);
  };
  setup.on_page_load = [](shell::Shell& app, shell::PageLoadEvent event) {
    if (event != shell::PageLoadEvent::started) return;
    if (auto chats = app.state<AssistantChats>()) chats->cancel_all();
  };
  setup.on_window_event = on_main_window_event;
  setup.on_second_instance = on_second_instance;
  setup.on_files_dropped = commands::hand_dropped_files;
  setup.command_handler = [table](shell::Shell& app, shell::Invocation invocation) {
    return table->dispatch(app, std::move(invocation));
  };
  // 10. The schemes.
  setup.schemes.emplace("media", media_protocol(media_roots));
  setup.schemes.emplace("api", seam::api_protocol(seam::ApiCells{captures.library_cell, captures.cloud_cell,
                                                                 &cloud::server_compat_state(), captures.shell_cell}));
  // 11. The shell; a shell that cannot be built or run ends the program.
  try {
    return runner(context, std::move(setup), args);
  } catch (const std::exception& error) {
    fatal_stop("error while running the desktop application", error.what());
  }
}

int run() {
  // Each thread takes a heap of the C library's own by default, and each heap keeps the memory of
  // the largest work it served: the program's memory grew by about 50 MB at every opening of a
  // screen that read much (a session's telemetry, a list of every session) and was never given
  // back. Every thread shares two heaps instead; reads and imports measure no slower for it.
  mallopt(M_ARENA_MAX, 2);
  // A block of 1 MiB or more is mapped on its own and unmapped once freed, and a heap gives its
  // free end back beyond 1 MiB. By default both limits rise to the largest block freed so far, so
  // that after one large answer every later one came from the heaps and stayed in them: a tour of
  // every screen left the program 20 to 30 MB higher. Below 1 MiB, the parts that an answer is
  // written in would each be mapped and touched anew (a telemetry read 13 % slower at 256 KiB).
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
  auto context = build_context_on_large_stack();
  if (!context) {
    std::fputs("corvale: the generated application context failed during creation\n", stderr);
    return 101;
  }
  StartOptions options;
  options.folders = std::make_shared<platform::XdgFolders>(platform::process_environment());
  options.library = program_library_access();
  const auto gtk = [&options](const AppContext& ctx, shell::ShellSetup setup, const std::vector<std::string>& args) {
    shell::gtk::Options gtk_options;
    gtk_options.identifier = ctx.identifier;
    gtk_options.window = ctx.window;
    gtk_options.pages = [frontend = ctx.frontend](const shell::SchemeRequest& request,
                                                  std::string_view media_origin) {
      return frontend->serve(request, media_origin);
    };
    gtk_options.permits_window_operation = [&ctx](const shell::Caller& caller, std::string_view op) {
      return ctx.capability.permits_window_operation(caller, op);
    };
    gtk_options.folders = options.folders;
    gtk_options.media_for_player = setup.schemes.at("media");
    return shell::gtk::run(gtk_options, std::move(setup), args);
  };
  const int status = start(*context, process_arguments(), options, gtk);
  // A kept value still being made beside reads the program's statics, which end with the program.
  corvale_core::library::wait_for_makings_beside();
  return status;
}

}  // namespace corvale_desktop
