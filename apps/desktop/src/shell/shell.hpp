#pragma once

// What the program needs of a desktop web-view shell, and nothing more: application states looked up
// by type, events to the page, the command handler, the custom scheme handlers, the one window with
// its operations and hooks, dialogs, the single-instance guard and the application folders.
//
// Two implementations: shell/gtk (GTK 3 and WebKitGTK, the real window) and shell/headless (in
// process, for tests). Nothing outside those folders includes a toolkit header.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

namespace corvale_desktop::shell {

// The scheme and origin under which the window loads the embedded front end.
inline constexpr std::string_view kAppScheme = "corvale";
inline constexpr std::string_view kAppOrigin = "corvale://localhost";

// The one window: its label, title, start page, sizes and look.
struct WindowConfig {
  std::string label = "main";
  std::string title = "Corvale";
  std::string page = "index.html";
  int width = 1280;
  int height = 800;
  int min_width = 1024;
  int min_height = 700;
  bool decorations = false;  // the page draws its own title bar
  std::uint8_t background[3] = {10, 10, 10};
};

// ---- Application states -------------------------------------------------------------------------

// One instance per type, registered once and shared for the life of the process.
class StateRegistry {
 public:
  // Registers the state; false (and the first one stays) when the type is already registered.
  template <typename T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(state))).second;
  }

  // The registered state of the type, or null when none is registered.
  template <typename T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

// ---- Custom schemes ("api", "media", and the front end's own) ------------------------------------

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, matched without regard to letter case.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

// A body and the parts that follow it as one text, for the checks that read an answer whole (the
// web view takes the parts as they are).
std::string joined_body(std::span<const std::uint8_t> body, std::span<const std::string> tail);

// The most of a request body the shell reads; past it the body is dropped unread and the request
// is marked, so that the handler refuses it.
inline constexpr std::size_t kMaxSchemeRequestBody = 4 * 1024 * 1024;

struct SchemeRequest {
  std::string method;  // "GET", "POST", "OPTIONS", ...
  std::string uri;     // the whole address as the page asked for it
  std::string path;    // percent-decoded path, starting with "/"
  std::string query;   // the raw query, without "?"
  Headers headers;
  std::vector<std::uint8_t> body;
  bool body_too_large = false;  // the body passed kMaxSchemeRequestBody and is empty here

  std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

struct SchemeResponse {
  int status = 200;
  Headers headers;  // Content-Type, Content-Range, Access-Control-*, ... as the handler sets them
  std::vector<std::uint8_t> body;
  // A long body written in parts goes on with these, in order: they reach the web view as they
  // are, never copied into one buffer. None for most responses.
  std::vector<std::string> body_tail;

  static SchemeResponse text(int status, std::string_view content_type, std::string_view body);
  std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
  // The body's bytes, its tail's included.
  std::size_t body_size() const;
  std::string whole_body() const;
};

// Finishes a request. May be called from any thread, exactly once.
using SchemeResponder = std::function<void(SchemeResponse)>;
// Called for every request of the scheme; answers now or later through the responder.
using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

// ---- Commands -----------------------------------------------------------------------------------

// A command's answer: JSON text of the value, or the error sentence the page receives unchanged.
using CommandAnswer = std::expected<std::string, std::string>;
// Delivers the answer to the page. May be called from any thread, exactly once.
using CommandReply = std::function<void(CommandAnswer)>;

// Who sent an invocation: the window's label and the address of the page in it.
struct Caller {
  std::string window;
  std::string page_url;
};

struct Invocation {
  std::string name;
  std::string args_json;  // the argument object as JSON text ("{}" when the page gave none)
  CommandReply reply;
  Caller caller;
  // Set when the page sent a raw byte body instead of an argument object; commands with JSON
  // arguments refuse it.
  std::optional<std::vector<std::uint8_t>> raw_body;
};

class Shell;
// Takes one invocation and answers through its reply; returns false when the name is not a command,
// and the shell then answers "Command {name} not found".
using CommandHandler = std::function<bool(Shell&, Invocation)>;

std::string command_not_found(std::string_view name);

// ---- The window ---------------------------------------------------------------------------------

enum class WindowEventKind { resized, close_requested, moved, focused, other };

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual std::expected<void, std::string> maximize() = 0;
  virtual std::expected<void, std::string> unmaximize() = 0;
  virtual std::expected<void, std::string> minimize() = 0;
  virtual std::expected<void, std::string> unminimize() = 0;
  virtual std::expected<void, std::string> focus() = 0;
  virtual std::expected<void, std::string> start_dragging() = 0;
  virtual std::expected<void, std::string> close() = 0;
  virtual std::expected<bool, std::string> is_maximized() const = 0;
  virtual std::expected<bool, std::string> is_minimized() const = 0;
  virtual std::expected<bool, std::string> is_fullscreen() const = 0;
};

enum class PageLoadEvent { started, finished };

// ---- Dialogs ------------------------------------------------------------------------------------

enum class MessageKind { info, warning, error };

// A choice of the open dialog's file-type list. A file matches an extension in any letter case
// ("xrk" takes "LAP1.XRK"); a filter without extensions takes every file.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot

  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

// The filter as shell-style name patterns: "*.[xX][rR][kK]" for "xrk", "*" for a filter without
// extensions. Pattern characters in an extension stand for themselves.
std::vector<std::string> filter_patterns(const FileFilter& filter);

// ---- The shell ----------------------------------------------------------------------------------

class Shell {
 public:
  virtual ~Shell() = default;

  StateRegistry& states() { return states_; }
  template <typename T>
  bool manage(std::shared_ptr<T> state) { return states_.manage(std::move(state)); }
  template <typename T>
  std::shared_ptr<T> state() const { return states_.state<T>(); }

  // The application identifier, which also names the application's folders.
  virtual std::string identifier() const = 0;

  // Sends an event to every page. The name may hold ASCII letters, digits, "-", "/", ":" and "_"
  // only; the payload is JSON text. Callable from any thread.
  virtual std::expected<void, std::string> emit(std::string_view event, std::string payload_json) = 0;

  // Sends one message to a channel object of the page (a command's streaming argument); the page
  // hands it to the channel's callback. Messages to one channel arrive in the order sent; a message
  // to a channel the page no longer holds is dropped there. Callable from any thread.
  virtual std::expected<void, std::string> send_to_channel(std::uint64_t channel, std::string payload_json) = 0;

  // The window with this label, while it exists.
  virtual Window* window(std::string_view label) = 0;

  // Shows a message and waits until the user closes it.
  virtual void message_dialog(MessageKind kind, std::string_view title, std::string_view message) = 0;
  // Lets the user pick files or a folder; nothing when the dialog was cancelled. Callable from any
  // thread: the dialog runs on the window's thread and the caller waits for it.
  virtual std::optional<std::vector<std::filesystem::path>> pick_files(std::string_view title,
                                                                      std::vector<FileFilter> filters) = 0;
  virtual std::optional<std::filesystem::path> pick_folder(std::string_view title) = 0;

  // Asks the application to end with this exit code; false when the request cannot be carried out.
  virtual bool request_exit(int code) = 0;

  // Runs a function on the window's thread, after the current event.
  virtual void post_to_main(std::function<void()> fn) = 0;

  // Runs a function on the window's thread once the window has drawn its first page: start-up
  // work that would take the processor from the page's first frame waits for it. A shell without
  // a window runs it at once.
  virtual void after_first_frame(std::function<void()> fn) { fn(); }

  // The application data, local data and log folders for the identifier.
  virtual std::optional<std::filesystem::path> app_data_folder() const = 0;
  virtual std::optional<std::filesystem::path> app_local_data_folder() const = 0;
  virtual std::optional<std::filesystem::path> app_log_folder() const = 0;

 private:
  StateRegistry states_;
};

// Everything the program hands the shell before it starts.
struct ShellSetup {
  // Called once, on the window's thread, as soon as this process is known to be the one running
  // instance of the application, before the toolkit and the window start; only starts background
  // work (it must return at once). Never called in a second start.
  std::function<void(Shell&)> on_primary;
  // Called once, on the window's thread, after the window "main" exists and before the event loop.
  std::function<void(Shell&)> setup;
  CommandHandler command_handler;
  std::map<std::string, SchemeHandler, std::less<>> schemes;  // "api", "media"
  std::function<void(Shell&, Window&, WindowEventKind)> on_window_event;
  std::function<void(Shell&, PageLoadEvent)> on_page_load;
  // A second start of the program: its arguments (program name first) and its working folder.
  std::function<void(Shell&, const std::vector<std::string>&, const std::filesystem::path&)> on_second_instance;
  // Files and folders dropped on the window from outside it, as local paths (called on the
  // window's thread). Nothing about them is checked yet.
  std::function<void(Shell&, std::vector<std::filesystem::path>)> on_files_dropped;
};

// Checks an event name against the characters the shell accepts.
bool valid_event_name(std::string_view name);

}  // namespace corvale_desktop::shell
