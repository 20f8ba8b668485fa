#include "shell/gtk/gtk_shell.hpp"

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/private_files.hpp"
#include "base/text.hpp"
#include "shell/byte_range.hpp"
#include "shell/gtk/start_timeline.hpp"
#include "shell/media_bridge.hpp"

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

namespace corvale_desktop::shell::gtk {

namespace {

namespace fs = std::filesystem;
namespace log = corvale_core::log;

constexpr std::string_view kTarget = "corvale_desktop::shell";
constexpr const char* kMessageHandler = "corvale";
constexpr const char* kEndOfOptions = "--";
// A request of the page's schemes that takes at least this long is written to the log.
constexpr std::chrono::milliseconds kSlowSchemeRequest{100};

// The page's global object: commands, events, window operations and media addresses. Injected before
// any script of the page runs; @MEDIA_BASE@ is replaced with the loopback media address.
constexpr std::string_view kBridgeScript = R"JS((() => {
  if (window.__CORVALE__) return;
  const handler = window.webkit.messageHandlers.corvale;
  const listeners = new Map();
  // Events that arrive while the page is still starting are kept, and handed to each listener that
  // subscribes meanwhile, so that no early event is lost. A page starts until its load event; a
  // page that runs its script later hands the bridge the promise of that run
  // (keepEarlyEventsUntil), and its events are kept until the promise settles, for at most 10 s
  // after the load event and at most the first 500.
  let backlog = [];
  let keptUntil = null;
  const dropBacklog = () => setTimeout(() => { backlog = null; });
  window.addEventListener('load', () => (keptUntil ? setTimeout(dropBacklog, 10000) : dropBacklog()), { once: true });
  const deliver = (callback, event) => {
    try { callback(event); } catch (error) { console.error(error); }
  };
  // A message waits for its answer under a number of this page's: the shell answers through
  // __CORVALE_IPC__.answer when the command ends, however late that is (a file chooser answers
  // only when it closes).
  const waiting = new Map();
  let lastRequest = 0;
  const send = (message) => new Promise((resolve, reject) => {
    const id = ++lastRequest;
    waiting.set(id, { resolve, reject });
    try {
      handler.postMessage({ ...message, id });
    } catch (e) {
      waiting.delete(id);
      reject(e);
    }
  });
  const asText = (e) => (typeof e === 'string' ? e : (e && e.message) || String(e));
  // Channels: a command argument through which the native side streams messages while the
  // command runs. Written into the arguments as its identifier; forgotten when the command answers.
  const channels = new Map();
  class Channel {
    #id;
    constructor(onmessage) {
      let id;
      do { id = 1 + Math.floor(Math.random() * 0xffffffff); } while (channels.has(id));
      this.#id = id;
      this.onmessage = typeof onmessage === 'function' ? onmessage : () => {};
      channels.set(id, this);
    }
    get id() { return this.#id; }
    toJSON() { return 'corvale-channel:' + this.#id; }
  }
  Object.defineProperty(window, '__CORVALE_IPC__', { value: Object.freeze({
    emit(name, payload) {
      const event = { event: name, payload: JSON.parse(payload) };
      if (backlog && backlog.length < 500) backlog.push(event);
      for (const key of [name, '*']) for (const callback of listeners.get(key) || []) deliver(callback, event);
    },
    answer(id, ok, text) {
      const request = waiting.get(id);
      if (!request) return;
      waiting.delete(id);
      if (ok) request.resolve(text); else request.reject(text);
    },
    channel(id, payload) {
      const channel = channels.get(Number(id));
      if (channel) deliver((message) => channel.onmessage(message), JSON.parse(payload));
    },
  }) });
  const windowOp = (op) => send({ kind: 'window', op }).then(() => null, (e) => { throw asText(e); });
  Object.defineProperty(window, '__CORVALE__', { value: Object.freeze({
    invoke(name, args = {}) {
      // A raw byte body travels as the JSON list of its bytes; every other value as JSON text.
      const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      let text;
      try {
        text = raw ? JSON.stringify(Array.from(new Uint8Array(args.buffer ?? args, args.byteOffset ?? 0, args.byteLength)))
                   : JSON.stringify(args ?? {});
      } catch (e) { return Promise.reject(asText(e)); }
      const used = raw ? [] : Object.values(args ?? {}).filter((v) => v instanceof Channel);
      return send(raw ? { kind: 'invoke', name: String(name), bytes: text } : { kind: 'invoke', name: String(name), args: text })
        .then((answer) => JSON.parse(answer), (e) => { throw asText(e); })
        .finally(() => { for (const channel of used) channels.delete(channel.id); });
    },
    Channel,
    listen(name, callback) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(callback);
      for (const event of backlog || []) if (name === '*' || event.event === name) deliver(callback, event);
      return () => listeners.get(name).delete(callback);
    },
    keepEarlyEventsUntil(promise) {
      if (keptUntil || !backlog) return;
      keptUntil = Promise.resolve(promise).finally(dropBacklog);
    },
    // How many messages wait for their answer: the window benchmarks take a screen as settled
    // only once none does.
    get pendingAnswers() { return waiting.size; },
    // How many listeners each event has: the end-to-end checks hold that a screen once left
    // follows none of the events it followed.
    get listening() { return Object.fromEntries(Array.from(listeners, ([name, set]) => [name, set.size])); },
    mediaUrl(path) {
      const parts = String(path).replace(/^\/+/, '').split('/');
      return '@MEDIA_BASE@' + parts.map(encodeURIComponent).join('/');
    },
    window: Object.freeze({
      minimize: () => windowOp('minimize'),
      toggleMaximize: () => windowOp('toggleMaximize'),
      startDragging: () => windowOp('startDragging'),
      close: () => windowOp('close'),
    }),
  }) });
})();)JS";

// Test support: with CORVALE_TEST_PROBE_DIR set, the shell reports what the page shows into that
// folder (page state, a screenshot) and closes message dialogs by itself after writing them there.
constexpr std::string_view kProbeScript = R"JS((() => {
  const text = (id) => (document.getElementById(id) || {}).textContent || null;
  const events = Array.from(document.querySelectorAll('#events li')).map((li) => li.dataset.event);
  const drift = (document.getElementById('drift') || { dataset: {} }).dataset;
  // The status page's logger-file picker is chosen once, after the page has shown its build (its
  // script is running then); the shell answers the picker from the probe folder.
  const pick = document.getElementById('pick-files');
  if (pick && text('build') && !window.__probePicked) { window.__probePicked = true; pick.click(); }
  const picked = document.getElementById('picked');
  // The window's page, once the program has placed it: the library's once its list is shown.
  const pageShown = (state) => {
    if (!document.getElementById('page')) return true;
    const page = document.querySelector('#page > .page');
    return !!page && (page.dataset.page !== 'library' || state.listShown !== null);
  };
  const state = {
    href: location.href,
    coreVersion: text('core-version'),
    build: text('build'),
    cloudReach: text('cloud-reach'),
    picked: picked && picked.dataset.answered ? Array.from(picked.children).map((li) => li.textContent) : null,
    events,
    videoA: drift.a === undefined ? null : Number(drift.a),
    videoB: drift.b === undefined ? null : Number(drift.b),
    firstContentfulPaint: (performance.getEntriesByName('first-contentful-paint')[0] || {}).startTime ?? null,
    listShown: (performance.getEntriesByName('session-list-shown')[0] || {}).duration ?? null,
    listShownAt: ((m) => (m ? m.startTime + m.duration : null))(performance.getEntriesByName('session-list-shown')[0]),
    channelArgument: window.__CORVALE__
      ? (window.__probeChannelArgument ??= JSON.stringify({ onEvent: new window.__CORVALE__.Channel(() => {}) }))
      : null,
    timeOrigin: performance.timeOrigin,
    dropWanted: window.__probeDropWanted === true,
    // "<button>:<x>:<y>:<clicks>:<ticket>": clicks of that mouse button at that point of the
    // window wanted, once per ticket.
    buttonWanted: window.__probeButtonWanted ?? null,
    // "<ticket>:<what the benchmark needs>": a click wanted from outside the program, passed on to
    // the probe folder with the web view's place on the screen.
    outsideWanted: window.__probeOutsideWanted ?? null,
    result: window.__probeResult ?? null,
  };
  state.ready = location.pathname === '/playback.html'
    ? state.videoA > 1 && state.videoB > 1
    : location.pathname === '/api-check.html'
    ? state.result !== null && state.result.done === true
    : state.coreVersion !== null && events.includes('shell-probe') && !!state.build && !!state.cloudReach &&
      (!pick || state.picked !== null) && pageShown(state);
  return JSON.stringify(state);
})())JS";

// How long the probe waits for the page to be ready before it writes what the page shows anyway:
// longer than any wait of the page's own drivers, which on a loaded machine can take more than a
// minute and a half, and within the tests' three-minute wait for the page. A benchmark whose page
// drives the program for longer gives its own number of seconds in CORVALE_TEST_PROBE_SECONDS.
constexpr std::chrono::seconds kProbeFor{170};

std::chrono::seconds probe_time() {
  const char* given = std::getenv("CORVALE_TEST_PROBE_SECONDS");
  int seconds = 0;
  if (!given || std::from_chars(given, given + std::strlen(given), seconds).ec != std::errc{} || seconds <= 0) {
    return kProbeFor;
  }
  return std::chrono::seconds(seconds);
}
// How long work waiting for the first page's first frame waits at most: a page that never finishes
// loading, or a window that draws nothing, does not hold it back for good.
constexpr guint kFirstFrameWaitMs = 2000;

// Test support: with CORVALE_TEST_PROBE_DIR set, every frame reports its script errors, unhandled
// promise rejections and console errors to the shell, which appends them to "page-errors.txt" in
// that folder (the end-to-end tests fail on any).
constexpr const char* kProbeMessageHandler = "probe";
constexpr std::string_view kPageErrorScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.probe;
  if (!handler) return;
  const describe = (value) => {
    try { return value && value.stack ? `${value}\n${value.stack}` : String(value); } catch { return '(not printable)'; }
  };
  const report = (kind, text) => {
    try { handler.postMessage(`${kind} on ${location.href}: ${text}`); } catch {}
  };
  window.addEventListener('error', (e) => report('page error', `${e.message} at ${e.filename}:${e.lineno}:${e.colno}`));
  window.addEventListener('unhandledrejection', (e) => report('unhandled rejection', describe(e.reason)));
  const consoleError = console.error;
  console.error = function (...args) {
    report('console error', args.map(describe).join(' '));
    return consoleError.apply(this, args);
  };
})();)JS";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

void write_file(const fs::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

void append_line(const fs::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << text << '\n';
}

// ---- The window ---------------------------------------------------------------------------------

class MainWindow final : public Window {
 public:
  MainWindow(GtkWindow* window, std::string label) : window_(window), label_(std::move(label)) {}

  std::string label() const override { return label_; }
  std::expected<void, std::string> maximize() override {
    requested_maximized_ = true;
    gtk_window_maximize(window_);
    return {};
  }
  std::expected<void, std::string> unmaximize() override {
    requested_maximized_ = false;
    gtk_window_unmaximize(window_);
    return {};
  }
  std::expected<void, std::string> minimize() override { gtk_window_iconify(window_); return {}; }
  std::expected<void, std::string> unminimize() override { gtk_window_deiconify(window_); return {}; }
  std::expected<void, std::string> focus() override { gtk_window_present(window_); return {}; }
  std::expected<void, std::string> close() override { gtk_window_close(window_); return {}; }

  std::expected<void, std::string> start_dragging() override {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::unexpected("no pointer device to drag the window with");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
    return {};
  }

  // A maximize asked for and not yet carried out by the window manager counts as done: the first
  // size events of a window restored maximized come before the window manager acts (and without
  // one it never acts), and the saved state must not change because of them.
  std::expected<bool, std::string> is_maximized() const override {
    if (requested_maximized_) return *requested_maximized_;
    return gtk_window_is_maximized(window_) != FALSE;
  }
  // The window's state as the window system reports it; a request it carried out is no longer pending.
  void state_changed(GdkWindowState state) {
    if (requested_maximized_ && ((state & GDK_WINDOW_STATE_MAXIMIZED) != 0) == *requested_maximized_) {
      requested_maximized_.reset();
    }
  }
  std::expected<bool, std::string> is_minimized() const override { return has_state(GDK_WINDOW_STATE_ICONIFIED); }
  std::expected<bool, std::string> is_fullscreen() const override { return has_state(GDK_WINDOW_STATE_FULLSCREEN); }

 private:
  bool has_state(GdkWindowState state) const {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    return gdk && (gdk_window_get_state(gdk) & state);
  }

  GtkWindow* window_;
  std::string label_;
  std::optional<bool> requested_maximized_;
};

// ---- The shell ----------------------------------------------------------------------------------

// Runs `fn` on the window's thread after the current event (or `after_ms` later), unless the shell
// whose lifetime token `alive` names has ended by then (its window, view and requests are gone).
// Callable from any thread.
void post_while_alive(std::weak_ptr<void> alive, std::function<void()> fn, guint after_ms = 0) {
  auto* boxed = new std::function<void()>([alive = std::move(alive), fn = std::move(fn)] {
    if (!alive.expired()) fn();
  });
  auto run = [](gpointer data) -> gboolean {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
  };
  auto drop = [](gpointer data) { delete static_cast<std::function<void()>*>(data); };
  if (after_ms == 0) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run, boxed, drop);
  } else {
    g_timeout_add_full(G_PRIORITY_DEFAULT, after_ms, run, boxed, drop);
  }
}

class GtkShell final : public Shell {
 public:
  GtkShell(const Options& options, ShellSetup setup) : options_(options), setup_(std::move(setup)) {
    if (const char* dir = std::getenv("CORVALE_TEST_PROBE_DIR"); dir && *dir) probe_dir_ = fs::path(dir);
  }

  ~GtkShell() override {
    lifetime_.reset();
    if (app_) g_object_unref(app_);
  }

  int run(const std::vector<std::string>& args);

  std::string identifier() const override { return options_.identifier; }

  std::expected<void, std::string> emit(std::string_view event, std::string payload_json) override {
    if (!valid_event_name(event)) return std::unexpected("invalid event name: " + std::string(event));
    post_to_main([this, name = std::string(event), payload = std::move(payload_json)] {
      deliver_event(name, payload);
    });
    return {};
  }

  std::expected<void, std::string> send_to_channel(std::uint64_t channel, std::string payload_json) override {
    post_to_main([this, channel, payload = std::move(payload_json)] { deliver_to_channel(channel, payload); });
    return {};
  }

  Window* window(std::string_view label) override {
    if (!main_window_ || label != main_window_->label()) return nullptr;
    return main_window_.get();
  }

  void message_dialog(MessageKind kind, std::string_view title, std::string_view message) override;
  std::optional<std::vector<fs::path>> pick_files(std::string_view title, std::vector<FileFilter> filters) override;
  std::optional<fs::path> pick_folder(std::string_view title) override;

  bool request_exit(int code) override {
    exit_code_ = code;
    if (!app_) return false;
    post_to_main([this] {
      if (window_) gtk_widget_destroy(window_);
      g_application_quit(G_APPLICATION(app_));
    });
    return true;
  }

  void post_to_main(std::function<void()> fn) override { post_while_alive(lifetime_, std::move(fn)); }
  // Called on the window's thread.
  void after_first_frame(std::function<void()> fn) override;

  std::optional<fs::path> app_data_folder() const override { return options_.folders->app_data(identifier()); }
  std::optional<fs::path> app_local_data_folder() const override {
    return options_.folders->app_local_data(identifier());
  }
  std::optional<fs::path> app_log_folder() const override { return options_.folders->app_logs(identifier()); }

 private:
  static gint on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self);
  void start_primary();
  void second_start(GApplicationCommandLine* command_line);
  void start_page();
  void build_view();
  void build_window();
  WebKitWebContext* web_context();
  void register_schemes(WebKitWebContext* context);
  void handle_scheme(WebKitURISchemeRequest* request, const std::string& scheme);
  void finish_scheme(WebKitURISchemeRequest* request, SchemeResponse response);
  void handle_message(JSCValue* message);
  void window_operation(const std::string& op, const CommandReply& reply);
  // The reply to a message of the page shown now: the answer goes to the page on the window's
  // thread, by the message's request number, whenever it comes.
  CommandReply reply_to_page(double request);
  void answer_page(std::uint64_t page, double request, const CommandAnswer& answer);
  void deliver_event(const std::string& name, const std::string& payload);
  void deliver_to_channel(std::uint64_t channel, const std::string& payload);
  void call_page(const char* body, GVariant* arguments, const char* what);
  // The page that sends messages: the window's label and the address of its page.
  Caller caller() const;
  void watch_page_errors(WebKitUserContentManager* content);
  void accept_dropped_files();
  void take_dropped_uris(const gchar* const* uris);
  void drop_probe_files();
  void take_history_buttons();
  void press_probe_button(guint button, double x, double y, int clicks);
  void take_probe_button_wish(const std::string& state);
  void pass_on_outside_wish(const std::string& state);
  void probe_page(std::chrono::steady_clock::time_point give_up_at);
  void probe_later(std::chrono::steady_clock::time_point give_up_at);
  void watch_first_frame();
  void run_after_first_frame();

  const Options& options_;
  ShellSetup setup_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;  // lives as long as the process
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<MainWindow> main_window_;
  std::unique_ptr<MediaBridge> bridge_;
  std::optional<int> exit_code_;
  // Answers that come back from other threads reach the window only while this lives.
  std::shared_ptr<void> lifetime_ = std::make_shared<bool>(true);
  bool primary_started_ = false;
  bool chooser_open_ = false;
  bool page_finished_ = false;
  bool probe_dropped_ = false;
  // The last mouse-button press that the driver page asked for and the shell made (test support).
  long probe_button_ticket_ = 0;
  // The last click from outside that the driver page asked for and the shell passed on.
  long probe_outside_ticket_ = 0;
  // Counts the pages the view has shown: an answer goes only to the page that asked.
  std::uint64_t page_ = 0;
  std::vector<std::pair<std::string, std::string>> early_events_;
  // Work waiting for the first frame of the first page (after_first_frame), and whether it has come.
  std::vector<std::function<void()>> after_first_frame_;
  bool first_frame_drawn_ = false;
  gulong first_draw_handler_ = 0;
  std::optional<fs::path> probe_dir_;
  int last_width_ = -1;
  int last_height_ = -1;
};

int GtkShell::run(const std::vector<std::string>& args) {
  mark_start_step("shell run");
  // The window shows the page as the web view draws it, without GL: the toolkit's look for GL
  // drivers when it opens the display loads them and costs a large part of the start-up, and the
  // web view renders without hardware acceleration (build_window), so nothing here needs GL. A
  // choice the person made in the environment stands. The web view is told the same before it
  // starts: it then never tries a GL context of its own, which fails without the toolkit's GL and
  // printed a warning at every start.
  g_setenv("GDK_GL", "disable", FALSE);
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
  app_ = gtk_application_new(identifier().c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app_, "command-line", G_CALLBACK(on_command_line), this);
  // Registration tells whether this process is the running instance, before the toolkit starts.
  g_signal_connect(app_, "notify::is-registered", G_CALLBACK(+[](GApplication* app, GParamSpec*, gpointer self) {
                     auto* shell = static_cast<GtkShell*>(self);
                     if (!g_application_get_is_registered(app) || g_application_get_is_remote(app)) return;
                     mark_start_step("registered as the running instance");
                     if (shell->setup_.on_primary) shell->setup_.on_primary(*shell);
                     shell->start_page();
                   }),
                   this);
  // The session ending (SIGTERM) or an interrupt ends the event loop like closing the window does.
  for (int signal : {SIGTERM, SIGINT}) {
    g_unix_signal_add(signal, [](gpointer app) -> gboolean {
      g_application_quit(G_APPLICATION(app));
      return G_SOURCE_REMOVE;
    }, app_);
  }
  // The program reads its own switches; GLib and GTK get none of the arguments for themselves
  // ("--gapplication-service" would make this process wait as a service, "--display=..." pick
  // another screen): "--" ends their option handling, and a second start's arguments reach the
  // running instance behind it.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(args.empty() ? "corvale" : args[0].c_str()));
  argv.push_back(const_cast<char*>(kEndOfOptions));
  for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
  argv.push_back(nullptr);
  const int status = g_application_run(G_APPLICATION(app_), static_cast<int>(argv.size() - 1), argv.data());
  return exit_code_.value_or(status);
}

gint GtkShell::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (!shell->primary_started_) {
    shell->primary_started_ = true;
    shell->start_primary();
  } else {
    shell->second_start(command_line);
  }
  return 0;
}

void GtkShell::second_start(GApplicationCommandLine* command_line) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  if (args.size() > 1 && args[1] == kEndOfOptions) args.erase(args.begin() + 1);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  if (setup_.on_second_instance) setup_.on_second_instance(*this, args, cwd ? fs::path(cwd) : fs::path());
}

void GtkShell::start_primary() {
  mark_start_step("toolkit started");
  start_page();
  build_window();
  mark_start_step("window built");
  if (setup_.setup) setup_.setup(*this);
  mark_start_step("setup done");
  if (exit_code_) {  // the setup asked to end the program
    if (view_) webkit_web_view_stop_loading(view_);
    return;
  }
  gtk_widget_show_all(window_);
  mark_start_step("window shown");
}

namespace {

// WebKit's allocator in this process gives freed pages back to the system from a thread of its own,
// and every thread that then wants its heap lock spins on it, yielding. On two cores that thread and
// the web view's message thread can fill both while the window's thread, which holds the lock to
// take pages back, waits to run: the window neither draws nor hands the page its answers for about a
// second, every few large answers. This process keeps the little memory WebKit frees in it instead.
// The allocator's switch is a symbol of the JavaScript library, looked up where it runs: a build
// without it (another allocator) keeps its own ways. It waits for that thread to stop (about 90 ms),
// so it runs on a thread of its own once the first frame is out.
void keep_webkit_freed_pages() {
  using Suspend = void (*)();
  if (auto* suspend = reinterpret_cast<Suspend>(dlsym(RTLD_DEFAULT, "pas_scavenger_suspend"))) {
    suspend();
    log::debug(kTarget, "WebKit's allocator keeps the pages it frees in this process", {});
  }
}

// The web view's media engine lists its plugins in a registry kept in the user's cache folder, and
// makes that list again, loading every plugin in a helper process, whenever the plugins changed since
// it was written (and at the first run). The web process does so at its first video, and the whole
// page waits for it: its answers and its frames stood still for 100 to 400 ms at the first session
// page with a recording. The engine is loaded in this process too (the web view's library needs it),
// so its registry is brought up to date here once the first frame is out, on a thread of its own at
// the lowest priority (which the helper process takes over): the player then finds it ready. A build
// without the engine does nothing; a registry already up to date costs a look at the plugins' files.
void prepare_media_engine() {
  using InitCheck = gboolean (*)(int*, char***, GError**);
  auto* init = reinterpret_cast<InitCheck>(dlsym(RTLD_DEFAULT, "gst_init_check"));
  if (!init) return;
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
  GError* error = nullptr;
  if (!init(nullptr, nullptr, &error)) {
    log::debug(kTarget, "the media engine did not start", {{"error", error ? error->message : "unknown"}});
  }
  if (error) g_error_free(error);
}

}  // namespace

// The page starts loading as soon as this process is known to be the running instance, before
// the application's start-up in the toolkit and the window: the web view's processes start and
// initialise meanwhile. Nothing of the page reaches the program before the event loop runs (its
// requests and messages are served there), so the window and the setup hook still come first.
void GtkShell::start_page() {
  if (view_) return;
  // The window's class is the identifier, as the installed desktop entry names it (StartupWMClass):
  // the desktop matches the window to its entry and its icon.
  gdk_set_program_class(identifier().c_str());
  gtk_init(nullptr, nullptr);
  after_first_frame([] {
    std::thread(keep_webkit_freed_pages).detach();
    std::thread(prepare_media_engine).detach();
  });
  build_view();
  std::string page = std::string(kAppOrigin) + "/" + options_.window.page;
  if (const char* probe_page = std::getenv("CORVALE_TEST_PROBE_PAGE"); probe_dir_ && probe_page) {
    page = std::string(kAppOrigin) + probe_page;  // test support: a page of the front end to check
  }
  webkit_web_view_load_uri(view_, page.c_str());
  mark_start_step("page asked for");
}

void GtkShell::build_view() {
  const WindowConfig& config = options_.window;
  bridge_ = std::make_unique<MediaBridge>(options_.media_for_player);

  WebKitWebContext* context = web_context();
  register_schemes(context);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = replace_all(std::string(kBridgeScript), "@MEDIA_BASE@", bridge_->base_address());
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  g_signal_connect(content, "script-message-received::corvale",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self) {
                     static_cast<GtkShell*>(self)->handle_message(webkit_javascript_result_get_js_value(message));
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);
  if (probe_dir_) watch_page_errors(content);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  // Software rendering: the pages are tables, charts and a track drawing, and the window's toolkit
  // runs without GL (see run), which composited content would need to be shown.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GdkRGBA background{config.background[0] / 255.0, config.background[1] / 255.0, config.background[2] / 255.0, 1.0};
  webkit_web_view_set_background_color(view_, &background);
  accept_dropped_files();
  take_history_buttons();
  watch_first_frame();

  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     auto* shell = static_cast<GtkShell*>(self);
                     log::debug(kTarget, "page load changed", {{"event", static_cast<int>(event)}});
                     if (event == WEBKIT_LOAD_STARTED) {
                       mark_start_step("page load started");
                       shell->page_finished_ = false;
                       if (shell->setup_.on_page_load) shell->setup_.on_page_load(*shell, PageLoadEvent::started);
                     } else if (event == WEBKIT_LOAD_COMMITTED) {
                       mark_start_step("page load committed");
                       ++shell->page_;
                     } else if (event == WEBKIT_LOAD_FINISHED) {
                       mark_start_step("page load finished");
                       shell->page_finished_ = true;
                       for (auto& [name, payload] : std::exchange(shell->early_events_, {})) {
                         shell->deliver_event(name, payload);
                       }
                       if (shell->setup_.on_page_load) shell->setup_.on_page_load(*shell, PageLoadEvent::finished);
                       if (shell->probe_dir_) {
                         shell->emit("shell-probe", "{\"from\":\"native\"}");
                         shell->probe_page(std::chrono::steady_clock::now() + probe_time());
                       }
                     }
                   }),
                   this);
  // Context menus and navigation away from the embedded front end are not offered.
  g_signal_connect(view_, "context-menu", G_CALLBACK(+[]() -> gboolean { return TRUE; }), nullptr);
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                         type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       return FALSE;
                     }
                     auto* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
                         std::string_view(uri).starts_with(std::string(kAppOrigin) + "/")) {
                       return FALSE;
                     }
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   nullptr);
}

void GtkShell::build_window() {
  const WindowConfig& config = options_.window;
  window_ = gtk_application_window_new(app_);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, config.title.c_str());
  // The installed icon, named by the identifier like the desktop entry.
  gtk_window_set_icon_name(window, identifier().c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(window, config.decorations ? TRUE : FALSE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  main_window_ = std::make_unique<MainWindow>(window, config.label);

  g_signal_connect(window_, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* event, gpointer self) -> gboolean {
                     auto* shell = static_cast<GtkShell*>(self);
                     if (event->width != shell->last_width_ || event->height != shell->last_height_) {
                       shell->last_width_ = event->width;
                       shell->last_height_ = event->height;
                       if (shell->setup_.on_window_event && shell->main_window_) {
                         shell->setup_.on_window_event(*shell, *shell->main_window_, WindowEventKind::resized);
                       }
                     }
                     return FALSE;
                   }),
                   this);
  // After GTK's own handler, so that the window answers with its new state.
  g_signal_connect_after(window_, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
                     auto* shell = static_cast<GtkShell*>(self);
                     if (shell->main_window_) shell->main_window_->state_changed(event->new_window_state);
                     constexpr auto watched = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED;
                     if ((event->changed_mask & watched) && shell->setup_.on_window_event && shell->main_window_) {
                       shell->setup_.on_window_event(*shell, *shell->main_window_, WindowEventKind::resized);
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     mark_start_step("window mapped");
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* shell = static_cast<GtkShell*>(self);
                     if (shell->setup_.on_window_event && shell->main_window_) {
                       shell->setup_.on_window_event(*shell, *shell->main_window_, WindowEventKind::close_requested);
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* shell = static_cast<GtkShell*>(self);
                     shell->main_window_.reset();
                     shell->window_ = nullptr;
                     shell->view_ = nullptr;
                   }),
                   this);
}

// The web view's own data and caches live in folders named after the application identifier, so
// that a development build never shares them with an installed one.
WebKitWebContext* GtkShell::web_context() {
  if (context_) return context_;
  const auto data = options_.folders->app_web_view_data(identifier());
  const auto cache = options_.folders->app_cache(identifier());
  for (const auto& folder : {data, cache}) {
    if (!folder) continue;
    if (auto failed = corvale_core::private_files::create_private_folders(*folder)) {
      log::warn(kTarget, "could not create a folder of the web view", {{"error", failed.message()}, {"folder", *folder}});
    }
  }
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data ? data->c_str() : nullptr, "base-cache-directory",
                                      cache ? cache->c_str() : nullptr, nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context_;
}

void GtkShell::register_schemes(WebKitWebContext* context) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  auto add = [&](const std::string& scheme, bool cors) {
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
          // The scheme handlers are registered on the default context once per process.
          static_cast<std::pair<GtkShell*, std::string>*>(data)->first->handle_scheme(
              request, static_cast<std::pair<GtkShell*, std::string>*>(data)->second);
        },
        new std::pair<GtkShell*, std::string>(this, scheme),
        [](gpointer data) { delete static_cast<std::pair<GtkShell*, std::string>*>(data); });
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    if (cors) webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  };
  add(std::string(kAppScheme), false);
  for (const auto& [scheme, handler] : setup_.schemes) add(scheme, true);
}

// The body of a POST, PUT, PATCH or DELETE, read whole up to the shell's limit. A body that
// announces a larger length, or turns out larger, is not read further and the request is marked.
void read_request_body(WebKitURISchemeRequest* request, SchemeRequest& req) {
  if (auto length = req.header("Content-Length")) {
    const auto announced = std::strtoull(length->c_str(), nullptr, 10);
    if (announced > kMaxSchemeRequestBody) {
      req.body_too_large = true;
      return;
    }
  }
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return;
  std::uint8_t chunk[16384];
  gssize n = 0;
  while ((n = g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr)) > 0) {
    if (req.body.size() + static_cast<std::size_t>(n) > kMaxSchemeRequestBody) {
      req.body.clear();
      req.body.shrink_to_fit();
      req.body_too_large = true;
      break;
    }
    req.body.insert(req.body.end(), chunk, chunk + n);
  }
  g_object_unref(body);
}

void GtkShell::handle_scheme(WebKitURISchemeRequest* request, const std::string& scheme) {
  SchemeRequest req;
  const gchar* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method ? method : "GET";
  req.uri = webkit_uri_scheme_request_get_uri(request);
  const gchar* raw_path = webkit_uri_scheme_request_get_path(request);
  auto path = percent_decode(raw_path ? raw_path : "/");
  if (const auto q = req.uri.find('?'); q != std::string::npos) req.query = req.uri.substr(q + 1);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer out) {
          static_cast<Headers*>(out)->emplace_back(name, value);
        },
        &req.headers);
  }
  read_request_body(request, req);
  // The media handler decodes its path from the address itself and answers every path by the root rules.
  if (!path && scheme == "media") path = percent_decode_bytes(raw_path ? raw_path : "/");
  if (!path) {
    finish_scheme(request, SchemeResponse::text(400, "text/plain; charset=utf-8", "Bad request."));
    return;
  }
  req.path = *path;

  if (scheme == kAppScheme) {
    mark_start_step("first front-end file asked");
    finish_scheme(request, options_.pages(req, bridge_ ? bridge_->origin() : ""));
    return;
  }
  auto it = setup_.schemes.find(scheme);
  if (it == setup_.schemes.end()) return;
  g_object_ref(request);
  mark_start_step("first " + scheme + " request asked");
  const auto asked = std::chrono::steady_clock::now();
  std::string what = req.method + " " + req.path;
  it->second(std::move(req), [this, alive = std::weak_ptr<void>(lifetime_), request, scheme, asked,
                              what = std::move(what)](SchemeResponse response) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    if (ms >= kSlowSchemeRequest) {
      log::debug(kTarget, "a scheme request took long",
                 {{"request", what}, {"status", response.status}, {"ms", static_cast<std::int64_t>(ms.count())}});
    }
    post_while_alive(alive, [this, request, scheme, response = std::move(response)]() mutable {
      mark_start_step("first " + scheme + " request answered");
      finish_scheme(request, std::move(response));
      g_object_unref(request);
    });
  });
}

// The bytes of `held`, which they keep alive until the stream lets go of them: a body of several
// megabytes reaches the web view without a copy.
template <class Held>
GBytes* bytes_holding(Held held) {
  auto* kept = new Held(std::move(held));
  const auto let_go = [](gpointer data) { delete static_cast<Held*>(data); };
  return g_bytes_new_with_free_func(kept->data(), kept->size(), let_go, kept);
}

void GtkShell::finish_scheme(WebKitURISchemeRequest* request, SchemeResponse response) {
  const auto size = static_cast<gint64>(response.body_size());
  GInputStream* stream = g_memory_input_stream_new();
  const auto add = [stream](GBytes* bytes) {
    g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream), bytes);
    g_bytes_unref(bytes);
  };
  add(bytes_holding(std::move(response.body)));
  for (std::string& part : response.body_tail) add(bytes_holding(std::move(part)));
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, size);
  const std::string reason = response.status < 300 ? "OK" : "Error";
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), reason.c_str());
  if (auto type = response.header("Content-Type")) webkit_uri_scheme_response_set_content_type(answer, type->c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
}

Caller GtkShell::caller() const {
  const gchar* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return {main_window_ ? main_window_->label() : std::string(), uri ? std::string(uri) : std::string()};
}

std::string string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (value && jsc_value_is_string(value)) {
    gchar* s = jsc_value_to_string(value);
    text = s;
    g_free(s);
  }
  if (value) g_object_unref(value);
  return text;
}

// The number under which the page waits for the answer: a whole number from 1 that a double holds
// exactly; none when the message has no such number.
std::optional<double> request_number(JSCValue* message) {
  constexpr double kLargestExactInteger = 9007199254740991.0;
  JSCValue* value = jsc_value_object_get_property(message, "id");
  std::optional<double> number;
  if (value && jsc_value_is_number(value)) number = jsc_value_to_double(value);
  if (value) g_object_unref(value);
  if (!number || !(*number >= 1 && *number <= kLargestExactInteger) || std::trunc(*number) != *number) {
    return std::nullopt;
  }
  return number;
}

// Reads what it needs of the message at once and keeps nothing of it: the message's JavaScript
// value and context belong to the web view, which releases them on its own schedule, while an
// answer may come much later (a file chooser answers when it closes).
void GtkShell::handle_message(JSCValue* message) {
  if (!jsc_value_is_object(message)) return;
  const std::optional<double> request = request_number(message);
  if (!request) return;  // nobody waits for an answer
  const CommandReply reply = reply_to_page(*request);
  const std::string kind = string_property(message, "kind");
  if (kind == "window") {
    window_operation(string_property(message, "op"), reply);
    return;
  }
  if (kind != "invoke") {
    reply(std::unexpected(std::string("Unknown message.")));
    return;
  }
  // The page's bridge writes the argument object as JSON text; the capability check of the
  // command handler decides whether this page may call at all.
  Invocation invocation;
  invocation.name = string_property(message, "name");
  invocation.args_json = string_property(message, "args");
  if (invocation.args_json.empty()) invocation.args_json = "{}";
  if (const std::string bytes = string_property(message, "bytes"); !bytes.empty()) {
    auto body = corvale_core::json::parse<std::vector<std::uint8_t>>(bytes);
    invocation.raw_body = body ? std::move(*body) : std::vector<std::uint8_t>();
  }
  invocation.caller = caller();
  mark_start_step("first command asked");
  const std::string name = invocation.name;
  invocation.reply = reply;
  bool known = false;
  try {
    known = setup_.command_handler && setup_.command_handler(*this, std::move(invocation));
  } catch (const std::exception& e) {
    log::error(kTarget, "a command ended by an unexpected failure", {{"command", name}, {"error", e.what()}});
    reply(std::unexpected(std::string("The command failed unexpectedly.")));
    return;
  }
  if (!known) reply(std::unexpected(command_not_found(name)));
}

CommandReply GtkShell::reply_to_page(double request) {
  return [this, alive = std::weak_ptr<void>(lifetime_), page = page_, request](CommandAnswer answer) {
    post_while_alive(alive, [this, page, request, answer = std::move(answer)] { answer_page(page, request, answer); });
  };
}

void GtkShell::answer_page(std::uint64_t page, double request, const CommandAnswer& answer) {
  mark_start_step("first command answered");
  if (!view_ || page != page_) return;  // the page that asked is gone
  const std::string text = corvale_core::utf8_lossy(answer ? *answer : answer.error());
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "id", "d", request);
  g_variant_dict_insert(&dict, "outcome", "s", answer ? "answer" : "error");
  g_variant_dict_insert(&dict, "text", "s", text.c_str());
  call_page("if (window.__CORVALE_IPC__) window.__CORVALE_IPC__.answer(id, outcome === 'answer', text);",
            g_variant_dict_end(&dict), "an answer did not reach the page");
}

void GtkShell::window_operation(const std::string& op, const CommandReply& reply) {
  std::expected<void, std::string> done = std::unexpected("This window operation is not permitted.");
  if (main_window_ && options_.permits_window_operation(caller(), op)) {
    if (op == "minimize") done = main_window_->minimize();
    else if (op == "close") done = main_window_->close();
    else if (op == "startDragging") done = main_window_->start_dragging();
    else if (op == "toggleMaximize") {
      done = main_window_->is_maximized().value_or(false) ? main_window_->unmaximize() : main_window_->maximize();
    }
  }
  if (!done) {
    reply(std::unexpected(done.error()));
    return;
  }
  reply(std::string("null"));
}

void GtkShell::deliver_event(const std::string& name, const std::string& payload) {
  if (!view_) return;
  if (!page_finished_) {
    early_events_.emplace_back(name, payload);  // delivered once the page has its listeners
    return;
  }
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "name", "s", name.c_str());
  g_variant_dict_insert(&dict, "payload", "s", payload.c_str());
  call_page("if (window.__CORVALE_IPC__) window.__CORVALE_IPC__.emit(name, payload);", g_variant_dict_end(&dict),
            "an event did not reach the page");
}

void GtkShell::deliver_to_channel(std::uint64_t channel, const std::string& payload) {
  if (!view_) return;
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "id", "s", std::to_string(channel).c_str());
  g_variant_dict_insert(&dict, "payload", "s", payload.c_str());
  call_page("if (window.__CORVALE_IPC__) window.__CORVALE_IPC__.channel(id, payload);", g_variant_dict_end(&dict),
            "a channel message did not reach the page");
}

// Runs a function body in the page with named arguments; a failure is logged and dropped. The web
// view only reads the arguments (a new, floating value) and keeps none of them, so they are let go
// here: otherwise every answer and event the page is given would stay in memory.
void GtkShell::call_page(const char* body, GVariant* arguments, const char* what) {
  GVariant* owned = g_variant_ref_sink(arguments);
  webkit_web_view_call_async_javascript_function(
      view_, body, -1, owned, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer what) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (error) {
          log::debug(kTarget, static_cast<const char*>(what), {{"error", error->message}});
          g_error_free(error);
        }
      },
      const_cast<char*>(what));
  g_variant_unref(owned);
}

void GtkShell::message_dialog(MessageKind kind, std::string_view title, std::string_view message) {
  const GtkMessageType type = kind == MessageKind::error     ? GTK_MESSAGE_ERROR
                              : kind == MessageKind::warning ? GTK_MESSAGE_WARNING
                                                             : GTK_MESSAGE_INFO;
  const std::string t(title), m(message);
  GtkWidget* dialog = gtk_message_dialog_new(window_ ? GTK_WINDOW(window_) : nullptr, GTK_DIALOG_MODAL, type,
                                             GTK_BUTTONS_CLOSE, "%s", t.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", m.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), t.c_str());
  if (probe_dir_) {
    write_file(*probe_dir_ / "dialog.txt", t + "\n" + m + "\n");
    g_timeout_add(300, [](gpointer d) -> gboolean {
      gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CLOSE);
      return G_SOURCE_REMOVE;
    }, dialog);
  }
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// Runs a dialog on the window's thread; a caller on another thread waits for it.
template <typename R>
R on_main_and_wait(Shell& shell, std::function<R()> fn) {
  if (g_main_context_is_owner(g_main_context_default())) return fn();
  std::promise<R> result;
  shell.post_to_main([&] { result.set_value(fn()); });
  return result.get_future().get();
}

std::vector<fs::path> chosen_files(GtkFileChooser* chooser) {
  std::vector<fs::path> picked;
  // Only entries with a local path; the toolkit leaves out the others.
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* f = files; f; f = f->next) picked.emplace_back(static_cast<char*>(f->data));
  g_slist_free_full(files, g_free);
  return picked;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& pattern : filter_patterns(f)) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// The toolkit's file chooser (GTK 3.24) has two faults in its location bar, the entry that opens
// when a path is typed. Its inline completion runs from an idle after the folder it completes
// from has been dropped: the keys then print Gtk-CRITICALs about gtk_tree_model_get_iter_first,
// and completions of an earlier folder are spliced into the path (a folder typed as
// "/tmp/corvale-e2e-x/logs/gearbox/" came back as "/tmp/corvale-rvale-e2e-x/logs/gearbox"), or
// Enter chooses nothing. And when the chooser opens on its Recent list (the toolkit's default),
// the entry takes the focus before it is realized, so the keys that reach it before its first
// frame (the release of the key that opened it at least) are dropped with WIDGET_REALIZED_FOR_EVENT
// criticals. Every entry with a completion inside a file chooser is therefore realized when it
// takes the focus, and keeps inline completion off; the list of completions under it still shows.
constexpr const char* kInlineCompletionKeptOff = "corvale-inline-completion-kept-off";

void keep_inline_completion_off(GtkEntryCompletion* completion) {
  if (gtk_entry_completion_get_inline_completion(completion)) {
    gtk_entry_completion_set_inline_completion(completion, FALSE);
  }
}

gboolean mend_chooser_entry(GSignalInvocationHint*, guint n_values, const GValue* values, gpointer) {
  if (n_values < 2) return TRUE;
  auto* widget = static_cast<GtkWidget*>(g_value_get_object(&values[1]));
  if (!widget || !GTK_IS_ENTRY(widget) || !gtk_widget_get_ancestor(widget, GTK_TYPE_FILE_CHOOSER_WIDGET))
    return TRUE;
  GtkEntryCompletion* completion = gtk_entry_get_completion(GTK_ENTRY(widget));
  if (!completion) return TRUE;
  if (!gtk_widget_get_realized(widget)) gtk_widget_realize(widget);
  if (!g_object_get_data(G_OBJECT(completion), kInlineCompletionKeptOff)) {
    g_object_set_data(G_OBJECT(completion), kInlineCompletionKeptOff, GINT_TO_POINTER(1));
    g_signal_connect(
        completion, "notify::inline-completion",
        G_CALLBACK(+[](GtkEntryCompletion* c, GParamSpec*, gpointer) { keep_inline_completion_off(c); }),
        nullptr);
  }
  keep_inline_completion_off(completion);
  return TRUE;  // stays for every later chooser
}

// Watches every window's focus for chooser entries, from the first chooser on (window's thread).
void mend_chooser_entries() {
  static const gulong hook = g_signal_add_emission_hook(g_signal_lookup("set-focus", GTK_TYPE_WINDOW), 0,
                                                        mend_chooser_entry, nullptr, nullptr);
  (void)hook;
}

// Test support (CORVALE_TEST_PROBE_DIR): the chooser is the toolkit's own dialog, answered with
// the paths listed in "picks.txt" of the probe folder (cancelled without that file), after it
// writes what it offered to "picker.txt". It stays open for the milliseconds written in
// "picker-open-ms.txt" before the answer begins, as when a person takes their time to choose.
// With "typed-picks.txt", the choosers are answered at the keyboard instead, as a person types:
// its n-th line answers the n-th chooser of the run, a path typed key by key and then Enter, or
// Escape when the line is empty.
struct ProbePick {
  GtkWidget* dialog;
  std::vector<std::string> picks;
  int polls = 0;
};

gboolean answer_probe_pick(gpointer data) {
  auto* pick = static_cast<ProbePick*>(data);
  auto* chooser = GTK_FILE_CHOOSER(pick->dialog);
  if (pick->picks.empty()) {
    gtk_dialog_response(GTK_DIALOG(pick->dialog), GTK_RESPONSE_CANCEL);
    delete pick;
    return G_SOURCE_REMOVE;
  }
  if (pick->polls == 0) {
    for (const auto& path : pick->picks) gtk_file_chooser_select_filename(chooser, path.c_str());
  }
  // The selection lands once the folder has loaded.
  if (chosen_files(chooser).size() < pick->picks.size() && ++pick->polls <= 100) return G_SOURCE_CONTINUE;
  gtk_dialog_response(GTK_DIALOG(pick->dialog), GTK_RESPONSE_ACCEPT);
  delete pick;
  return G_SOURCE_REMOVE;
}

// One key pressed and let go on the window, queued as the keyboard's events are.
void put_key(GdkWindow* window, guint keyval) {
  GdkDisplay* display = gdk_window_get_display(window);
  GdkKeymapKey* keys = nullptr;
  gint n_keys = 0;
  guint16 keycode = 0;
  bool shifted = false;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n_keys) &&
      n_keys > 0) {
    keycode = static_cast<guint16>(keys[0].keycode);
    shifted = keys[0].level == 1;
  }
  g_free(keys);
  gchar text[8] = {};
  if (const gunichar c = gdk_keyval_to_unicode(keyval); c != 0) g_unichar_to_utf8(c, text);
  for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.hardware_keycode = keycode;
    event->key.state = shifted ? GDK_SHIFT_MASK : 0;
    event->key.string = g_strdup(text);
    event->key.length = static_cast<gint>(std::char_traits<char>::length(text));
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gdk_display_put_event(display, event);
    gdk_event_free(event);
  }
}

// The keys of one typed answer, one every 60 ms while the chooser is shown; a chooser that the
// last key did not close is cancelled after 5 s, with the toolkit's error dialogs over it (a
// folder that does not exist), so that the test sees the wrong answer.
struct ProbeTyping {
  GtkWidget* dialog;  // a reference of its own
  std::vector<guint> keys;
  std::size_t next = 0;
  int waits_left = 5000 / 60;
};

gboolean type_probe_key(gpointer data) {
  auto* typing = static_cast<ProbeTyping*>(data);
  GdkWindow* window = gtk_widget_get_window(typing->dialog);
  const bool shown = gtk_widget_get_mapped(typing->dialog) && window;
  if (shown && typing->next < typing->keys.size()) {
    put_key(window, typing->keys[typing->next++]);
    return G_SOURCE_CONTINUE;
  }
  if (shown && typing->waits_left-- > 0) return G_SOURCE_CONTINUE;
  if (shown) {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* t = toplevels; t; t = t->next) {
      auto* toplevel = GTK_WINDOW(t->data);
      if (GTK_IS_MESSAGE_DIALOG(toplevel) &&
          gtk_window_get_transient_for(toplevel) == GTK_WINDOW(typing->dialog)) {
        gchar* text = nullptr;
        g_object_get(toplevel, "text", &text, nullptr);
        log::warn(kTarget, "a typed answer left an error of the file chooser open",
                  {{"error", text ? text : ""}});
        g_free(text);
        gtk_dialog_response(GTK_DIALOG(toplevel), GTK_RESPONSE_OK);
      }
    }
    g_list_free(toplevels);
    gtk_dialog_response(GTK_DIALOG(typing->dialog), GTK_RESPONSE_CANCEL);
  }
  g_object_unref(typing->dialog);
  delete typing;
  return G_SOURCE_REMOVE;
}

// The n-th line of "typed-picks.txt" for the n-th chooser of the run; none without the file.
std::optional<std::string> next_typed_pick(const fs::path& probe_dir) {
  static std::size_t answered = 0;
  std::ifstream in(probe_dir / "typed-picks.txt");
  if (!in) return std::nullopt;
  std::string line;
  for (std::size_t i = 0; i <= answered; ++i) {
    if (!std::getline(in, line)) line.clear();
  }
  ++answered;
  return line;
}

void type_probe_answer(GtkWidget* dialog, const std::string& path, guint open_ms) {
  auto* typing = new ProbeTyping{GTK_WIDGET(g_object_ref(dialog)), {}};
  for (const char* c = path.c_str(); *c; c = g_utf8_next_char(c)) {
    typing->keys.push_back(gdk_unicode_to_keyval(g_utf8_get_char(c)));
  }
  typing->keys.push_back(path.empty() ? GDK_KEY_Escape : GDK_KEY_Return);
  g_timeout_add(
      std::max(open_ms, 300u),
      [](gpointer data) -> gboolean {
        g_timeout_add(60, type_probe_key, data);
        return G_SOURCE_REMOVE;
      },
      typing);
}

std::optional<std::vector<fs::path>> run_probe_chooser(const fs::path& probe_dir, GtkWindow* parent,
                                                       GtkFileChooserAction action, const std::string& title,
                                                       const std::vector<FileFilter>& filters, bool many) {
  std::string offered = (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "folder" : "files");
  offered += many ? " many\n" : " one\n";
  for (const auto& f : filters) {
    offered += f.name;
    for (const auto& ext : f.extensions) offered += " " + ext;
    offered += "\n";
  }
  write_file(probe_dir / "picker.txt", offered);
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.empty() ? nullptr : title.c_str(), parent, action, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), many ? TRUE : FALSE);
  add_filters(GTK_FILE_CHOOSER(dialog), filters);
  // Enter in the dialog opens, as in the system's chooser.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  guint open_ms = 0;
  std::ifstream(probe_dir / "picker-open-ms.txt") >> open_ms;
  if (const auto typed = next_typed_pick(probe_dir)) {
    type_probe_answer(dialog, *typed, open_ms);
  } else {
    auto* pick = new ProbePick{dialog, {}};
    std::ifstream in(probe_dir / "picks.txt");
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) pick->picks.push_back(line);
    }
    g_timeout_add(
        open_ms,
        [](gpointer data) -> gboolean {
          g_timeout_add(200, answer_probe_pick, data);
          return G_SOURCE_REMOVE;
        },
        pick);
  }
  std::optional<std::vector<fs::path>> picked;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) picked = chosen_files(GTK_FILE_CHOOSER(dialog));
  gtk_widget_destroy(dialog);
  return picked;
}

// The system's open dialog; no title, starting folder or default name unless given.
std::optional<std::vector<fs::path>> run_chooser(const std::optional<fs::path>& probe_dir, GtkWindow* parent,
                                                 GtkFileChooserAction action, std::string_view title,
                                                 const std::vector<FileFilter>& filters, bool many) {
  const std::string t(title);
  mend_chooser_entries();
  if (probe_dir) return run_probe_chooser(*probe_dir, parent, action, t, filters, many);
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(t.empty() ? nullptr : t.c_str(), parent, action, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), many ? TRUE : FALSE);
  add_filters(GTK_FILE_CHOOSER(chooser), filters);
  std::optional<std::vector<fs::path>> picked;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    picked = chosen_files(GTK_FILE_CHOOSER(chooser));
  }
  g_object_unref(chooser);
  return picked;
}

std::optional<std::vector<fs::path>> GtkShell::pick_files(std::string_view title, std::vector<FileFilter> filters) {
  const std::string t(title);
  return on_main_and_wait<std::optional<std::vector<fs::path>>>(*this, [this, t, filters] {
    chooser_open_ = true;
    auto picked = run_chooser(probe_dir_, window_ ? GTK_WINDOW(window_) : nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, t,
                              filters, true);
    chooser_open_ = false;
    return picked;
  });
}

std::optional<fs::path> GtkShell::pick_folder(std::string_view title) {
  const std::string t(title);
  return on_main_and_wait<std::optional<fs::path>>(*this, [this, t]() -> std::optional<fs::path> {
    chooser_open_ = true;
    auto picked = run_chooser(probe_dir_, window_ ? GTK_WINDOW(window_) : nullptr,
                              GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, t, {}, false);
    chooser_open_ = false;
    if (!picked || picked->empty()) return std::nullopt;
    return picked->front();
  });
}

void GtkShell::watch_page_errors(WebKitUserContentManager* content) {
  WebKitUserScript* script = webkit_user_script_new(std::string(kPageErrorScript).c_str(),
                                                    WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-received::probe",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self) {
                     JSCValue* value = webkit_javascript_result_get_js_value(message);
                     if (!jsc_value_is_string(value)) return;
                     gchar* text = jsc_value_to_string(value);
                     append_line(*static_cast<GtkShell*>(self)->probe_dir_ / "page-errors.txt", text);
                     g_free(text);
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler(content, kProbeMessageHandler);
}

// ---- Work after the first frame ------------------------------------------------------------------

// The first frame of the first page is the view's first drawing once that page has loaded: its
// stylesheets are in and it has been laid out, and the view draws what the page painted.
void GtkShell::watch_first_frame() {
  first_draw_handler_ = g_signal_connect_after(
      view_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer self) -> gboolean {
        auto* shell = static_cast<GtkShell*>(self);
        if (!shell->page_finished_) return FALSE;
        g_signal_handler_disconnect(shell->view_, std::exchange(shell->first_draw_handler_, 0));
        mark_start_step("first frame drawn");
        shell->post_to_main([shell] { shell->run_after_first_frame(); });
        return FALSE;
      }),
      this);
}

void GtkShell::after_first_frame(std::function<void()> fn) {
  if (first_frame_drawn_) return post_to_main(std::move(fn));
  if (after_first_frame_.empty()) post_while_alive(lifetime_, [this] { run_after_first_frame(); }, kFirstFrameWaitMs);
  after_first_frame_.push_back(std::move(fn));
}

void GtkShell::run_after_first_frame() {
  if (first_frame_drawn_) return;
  first_frame_drawn_ = true;
  for (auto& fn : std::exchange(after_first_frame_, {})) fn();
}

// ---- The mouse's back and forward buttons --------------------------------------------------------

// The mouse's back and forward buttons (8 and 9) step the page's history. The web view hands them
// to the page as plain clicks, with nothing to tell them from the first button, so the shell takes
// them before the web view sees them and tells the page with the event "history-step" ({"step":
// "back"} or "forward"); a press steps once, its release and the toolkit's double-press do nothing.
void GtkShell::take_history_buttons() {
  g_signal_connect(view_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
                     if (event->button != 8 && event->button != 9) return FALSE;
                     if (event->type == GDK_BUTTON_PRESS) {
                       const bool back = event->button == 8;
                       log::debug(kTarget, "history button", {{"step", back ? "back" : "forward"}});
                       (void)static_cast<GtkShell*>(self)->emit(
                           "history-step", back ? R"({"step":"back"})" : R"({"step":"forward"})");
                     }
                     return TRUE;
                   }),
                   this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event) -> gboolean {
                     return event->button == 8 || event->button == 9 ? TRUE : FALSE;
                   }),
                   nullptr);
}

// Test support (CORVALE_TEST_PROBE_DIR): the pointer moved to a point of the web view, then
// `clicks` presses and releases of a mouse button there, put on the toolkit's event queue as the
// window system's own events are.
void GtkShell::press_probe_button(guint button, double x, double y, int clicks) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view_));
  if (!window) return;
  GdkDisplay* display = gdk_window_get_display(window);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  const auto put = [&](GdkEvent* event) {
    gdk_event_set_device(event, pointer);
    gdk_display_put_event(display, event);
    gdk_event_free(event);
  };
  GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
  motion->motion.window = GDK_WINDOW(g_object_ref(window));
  motion->motion.time = GDK_CURRENT_TIME;
  motion->motion.x = x;
  motion->motion.y = y;
  put(motion);
  for (int click = 0; click < clicks; ++click) {
    for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->button.window = GDK_WINDOW(g_object_ref(window));
      event->button.time = GDK_CURRENT_TIME;
      event->button.x = x;
      event->button.y = y;
      event->button.button = button;
      if (type == GDK_BUTTON_RELEASE && button == 1) event->button.state = GDK_BUTTON1_MASK;
      put(event);
    }
  }
}

// Test support: the clicks the probe's state asks for ("buttonWanted":"8:200:200:1:3"), made once
// per ticket.
void GtkShell::take_probe_button_wish(const std::string& state) {
  constexpr std::string_view kKey = "\"buttonWanted\":\"";
  const auto at = state.find(kKey);
  if (at == std::string::npos) return;
  unsigned button = 0;
  double x = 0;
  double y = 0;
  int clicks = 0;
  long ticket = 0;
  if (std::sscanf(state.c_str() + at + kKey.size(), "%u:%lf:%lf:%d:%ld", &button, &x, &y, &clicks, &ticket) != 5) {
    return;
  }
  if (ticket <= probe_button_ticket_) return;
  probe_button_ticket_ = ticket;
  press_probe_button(button, x, y, clicks);
  // When the page had the presses, on its own clock: the web view takes them before this script,
  // sent after them, so that a driver can tell how far apart two presses it asked for landed.
  const std::string made = "window.__probeButtonMade = [" + std::to_string(ticket) + ", performance.now()];";
  webkit_web_view_evaluate_javascript(view_, made.data(), static_cast<gssize>(made.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// Test support: a click that the driver page wants made from outside the program (by a benchmark
// that clicks through the X server and reads the screen back), written to "outside-wanted.txt" of
// the probe folder as "<ticket> <x> <y> <the page's wish>", x and y being the web view's top left
// corner on the screen. The file is replaced whole, so a reader never sees half of it.
void GtkShell::pass_on_outside_wish(const std::string& state) {
  constexpr std::string_view kKey = "\"outsideWanted\":\"";
  const auto at = state.find(kKey);
  if (at == std::string::npos) return;
  const auto end = state.find('"', at + kKey.size());
  if (end == std::string::npos) return;
  const std::string wish = state.substr(at + kKey.size(), end - at - kKey.size());
  const long ticket = std::strtol(wish.c_str(), nullptr, 10);
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view_));
  if (ticket <= probe_outside_ticket_ || !window) return;
  probe_outside_ticket_ = ticket;
  int x = 0;
  int y = 0;
  gdk_window_get_origin(window, &x, &y);
  const fs::path file = *probe_dir_ / "outside-wanted.txt";
  write_file(fs::path(file).concat(".new"), std::to_string(ticket) + " " + std::to_string(x) + " " + std::to_string(y) + " " + wish + "\n");
  std::error_code ec;
  fs::rename(fs::path(file).concat(".new"), file, ec);
}

// ---- Files dropped on the window -----------------------------------------------------------------

// A drag of files from another program offers their addresses as "text/uri-list"; such a drag is
// the shell's, and the page never sees it. Drags that start in the page (a link, some text) stay
// the web view's own.
bool is_outside_file_drag(GtkWidget* widget, GdkDragContext* context) {
  static GtkTargetList* const kUriTargets = [] {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(list, 0);
    return list;
  }();
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  return gtk_drag_dest_find_target(widget, context, kUriTargets) != GDK_NONE;
}

void GtkShell::accept_dropped_files() {
  g_signal_connect(view_, "drag-motion",
                   G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, guint time) -> gboolean {
                     if (!is_outside_file_drag(widget, context)) return FALSE;
                     const GdkDragAction offered = gdk_drag_context_get_actions(context);
                     gdk_drag_status(context,
                                     (offered & GDK_ACTION_COPY) ? GDK_ACTION_COPY
                                                                 : gdk_drag_context_get_suggested_action(context),
                                     time);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, guint) {
                     if (is_outside_file_drag(widget, context)) g_signal_stop_emission_by_name(widget, "drag-leave");
                   }),
                   nullptr);
  g_signal_connect(view_, "drag-drop",
                   G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, guint time) -> gboolean {
                     if (!is_outside_file_drag(widget, context)) return FALSE;
                     gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view_, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                  guint, guint time, gpointer self) {
                     if (!is_outside_file_drag(widget, context)) return;
                     g_signal_stop_emission_by_name(widget, "drag-data-received");
                     gchar** uris = gtk_selection_data_get_uris(data);
                     gtk_drag_finish(context, uris != nullptr, FALSE, time);
                     if (uris) static_cast<GtkShell*>(self)->take_dropped_uris(uris);
                     g_strfreev(uris);
                   }),
                   this);
}

// The local files among the dropped addresses go to the program; addresses of other machines and
// of other schemes are left out.
void GtkShell::take_dropped_uris(const gchar* const* uris) {
  std::vector<fs::path> paths;
  for (const gchar* const* uri = uris; *uri; ++uri) {
    gchar* host = nullptr;
    gchar* file = g_filename_from_uri(*uri, &host, nullptr);
    if (file && (!host || std::string_view(host) == "localhost")) paths.emplace_back(file);
    g_free(file);
    g_free(host);
  }
  log::info(kTarget, "files dropped on the window", {{"count", paths.size()}});
  if (!paths.empty() && setup_.on_files_dropped) setup_.on_files_dropped(*this, std::move(paths));
}

// Test support (CORVALE_TEST_PROBE_DIR): once the driver page asks for it, the addresses listed in
// "drops.txt" of the probe folder are taken as one drop on the window, as a file manager's would be.
void GtkShell::drop_probe_files() {
  if (probe_dropped_ || !probe_dir_) return;
  probe_dropped_ = true;
  std::vector<std::string> lines;
  std::ifstream in(*probe_dir_ / "drops.txt");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  std::vector<const gchar*> uris;
  for (const std::string& line : lines) uris.push_back(line.c_str());
  uris.push_back(nullptr);
  take_dropped_uris(uris.data());
}

// Test support (CORVALE_TEST_PROBE_DIR): polls the page until it shows the core version and the
// probe event, then writes the page's state and a screenshot of the web view. While a file chooser
// is open the page is left alone, as it is while a person chooses.
struct ProbePoll {
  GtkShell* shell;
  std::chrono::steady_clock::time_point give_up_at;
};

void GtkShell::probe_later(std::chrono::steady_clock::time_point give_up_at) {
  g_timeout_add(50, [](gpointer d) -> gboolean {
    std::unique_ptr<ProbePoll> next(static_cast<ProbePoll*>(d));
    next->shell->probe_page(next->give_up_at);
    return G_SOURCE_REMOVE;
  }, new ProbePoll{this, give_up_at});
}

void GtkShell::probe_page(std::chrono::steady_clock::time_point give_up_at) {
  if (!view_ || !probe_dir_) return;
  if (chooser_open_) {
    probe_later(give_up_at);
    return;
  }
  webkit_web_view_evaluate_javascript(
      view_, kProbeScript.data(), static_cast<gssize>(kProbeScript.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ProbePoll> poll(static_cast<ProbePoll*>(data));
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        std::string state;
        if (value && jsc_value_is_string(value)) {
          gchar* text = jsc_value_to_string(value);
          state = text;
          g_free(text);
        }
        if (value) g_object_unref(value);
        log::debug(kTarget, "probe", {{"state", state}});
        if (state.find("\"dropWanted\":true") != std::string::npos) poll->shell->drop_probe_files();
        poll->shell->take_probe_button_wish(state);
        poll->shell->pass_on_outside_wish(state);
        const bool ready = state.find("\"ready\":true") != std::string::npos;
        if (!ready && std::chrono::steady_clock::now() < poll->give_up_at) {
          poll->shell->probe_later(poll->give_up_at);
          return;
        }
        write_file(*poll->shell->probe_dir_ / "page.json", state);
        webkit_web_view_get_snapshot(
            WEBKIT_WEB_VIEW(source), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* src, GAsyncResult* res, gpointer d) {
              auto* shell = static_cast<GtkShell*>(d);
              cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
              if (surface) {
                cairo_surface_write_to_png(surface, (*shell->probe_dir_ / "screenshot.png").c_str());
                cairo_surface_destroy(surface);
              }
              write_file(*shell->probe_dir_ / "ready", "ready\n");
            },
            poll->shell);
      },
      new ProbePoll{this, give_up_at});
}

}  // namespace

int run(const Options& options, ShellSetup setup, const std::vector<std::string>& args) {
  GtkShell shell(options, std::move(setup));
  return shell.run(args);
}

}  // namespace corvale_desktop::shell::gtk
