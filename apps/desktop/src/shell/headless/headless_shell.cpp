/*
 * Runs the application's hooks directly on the calling thread and records what the application
 * sends back, so that a test can read it later. start must come first, because the calls that play
 * the front end or the system read their hooks from setup_; a hook left unset is skipped. Commands
 * go through deliver, which ties the handler's reply to a future, and both pickers go through
 * next_pick, which uses up scripted answers. One mutex guards the records, scripted picks and exit
 * code, but not setup_ or the window's flags.
 */
#include "shell/headless/headless_shell.hpp"


namespace corvale_desktop::shell::headless {

// The window operations only change flags and report success. No window event follows from them; a
// test sends one through window_event.
std::expected<void, std::string> HeadlessWindow::maximize() {
  maximized = true;
  return {};
}
std::expected<void, std::string> HeadlessWindow::unmaximize() {
  maximized = false;
  return {};
}
std::expected<void, std::string> HeadlessWindow::minimize() {
  minimized = true;
  return {};
}
std::expected<void, std::string> HeadlessWindow::unminimize() {
  minimized = false;
  return {};
}
std::expected<void, std::string> HeadlessWindow::focus() {
  focused = true;
  return {};
}
std::expected<void, std::string> HeadlessWindow::start_dragging() { return {}; }
std::expected<void, std::string> HeadlessWindow::close() {
  closed = true;
  return {};
}

HeadlessShell::HeadlessShell(std::string identifier, std::shared_ptr<platform::Folders> folders)
    : identifier_(std::move(identifier)), folders_(std::move(folders)) {}

void HeadlessShell::start(ShellSetup setup) {
  // Stored before the hooks run, so a hook that calls back into this shell already finds the
  // handlers.
  setup_ = std::move(setup);
  if (setup_.on_primary) setup_.on_primary(*this);
  if (setup_.setup) setup_.setup(*this);
}

std::future<CommandAnswer> HeadlessShell::invoke(std::string name, std::string args_json) {
  return invoke_from({"main", std::string(kAppOrigin) + "/index.html"}, std::move(name), std::move(args_json));
}

std::future<CommandAnswer> HeadlessShell::invoke_from(Caller caller, std::string name, std::string args_json) {
  return deliver({name, std::move(args_json), {}, std::move(caller)});
}

std::future<CommandAnswer> HeadlessShell::invoke_bytes(std::string name, std::vector<std::uint8_t> body) {
  Invocation invocation{std::move(name), "{}", {}, {"main", std::string(kAppOrigin) + "/index.html"}};
  invocation.raw_body = std::move(body);
  return deliver(std::move(invocation));
}

std::future<CommandAnswer> HeadlessShell::deliver(Invocation invocation) {
  // Shared with the reply, which may run after this method has returned.
  auto promise = std::make_shared<std::promise<CommandAnswer>>();
  auto future = promise->get_future();
  // Copied now because the invocation is moved into the handler before the not-found answer needs
  // the name.
  const std::string name = invocation.name;
  invocation.reply = [promise](CommandAnswer answer) { promise->set_value(std::move(answer)); };
  // A handler that returns false must not have replied: the promise takes one value, and a second
  // set_value throws.
  if (!setup_.command_handler || !setup_.command_handler(*this, std::move(invocation))) {
    promise->set_value(std::unexpected(command_not_found(name)));
  }
  return future;
}

SchemeResponse HeadlessShell::fetch(std::string_view scheme, SchemeRequest request) {
  auto it = setup_.schemes.find(scheme);
  if (it == setup_.schemes.end()) return SchemeResponse::text(404, "text/plain", "no such scheme");
  std::promise<SchemeResponse> answer;
  auto future = answer.get_future();
  // The callback refers to the local promise, so fetch blocks until the handler answers. The
  // answer may come from another thread, but must not depend on this one going on.
  it->second(std::move(request), [&answer](SchemeResponse response) { answer.set_value(std::move(response)); });
  return future.get();
}

void HeadlessShell::page_load(PageLoadEvent event) {
  if (setup_.on_page_load) setup_.on_page_load(*this, event);
}

void HeadlessShell::window_event(WindowEventKind event) {
  if (setup_.on_window_event) setup_.on_window_event(*this, window_, event);
}

void HeadlessShell::drop_files(std::vector<std::filesystem::path> paths) {
  if (setup_.on_files_dropped) setup_.on_files_dropped(*this, std::move(paths));
}

void HeadlessShell::second_start(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  if (setup_.on_second_instance) setup_.on_second_instance(*this, args, cwd);
}

std::vector<std::pair<std::string, std::string>> HeadlessShell::emitted() const {
  // The readers return copies made under the lock, so a test can inspect them while other threads
  // go on recording.
  std::lock_guard lock(mutex_);
  return emitted_;
}

std::vector<std::pair<std::uint64_t, std::string>> HeadlessShell::channel_messages() const {
  std::lock_guard lock(mutex_);
  return channel_messages_;
}

std::vector<ShownDialog> HeadlessShell::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void HeadlessShell::script_picks(std::vector<std::vector<std::filesystem::path>> answers) {
  std::lock_guard lock(mutex_);
  // Replaces answers not yet used instead of adding to them.
  picks_ = std::move(answers);
}

std::expected<void, std::string> HeadlessShell::emit(std::string_view event, std::string payload_json) {
  // A refused name leaves no trace in emitted_.
  if (!valid_event_name(event)) return std::unexpected("invalid event name: " + std::string(event));
  std::lock_guard lock(mutex_);
  emitted_.emplace_back(std::string(event), std::move(payload_json));
  return {};
}

std::expected<void, std::string> HeadlessShell::send_to_channel(std::uint64_t channel, std::string payload_json) {
  std::lock_guard lock(mutex_);
  channel_messages_.emplace_back(channel, std::move(payload_json));
  return {};
}

Window* HeadlessShell::window(std::string_view label) { return label == window_.label() ? &window_ : nullptr; }

void HeadlessShell::message_dialog(MessageKind kind, std::string_view title, std::string_view message) {
  std::lock_guard lock(mutex_);
  dialogs_.push_back({kind, std::string(title), std::string(message)});
}

std::vector<PickerRequest> HeadlessShell::picker_requests() const {
  std::lock_guard lock(mutex_);
  return picker_requests_;
}

// Records the request even when no answer is left. With the script {{a}, {}, {b}}, successive
// calls give a, nullopt, b and then nullopt; the empty entry is used up like the others.
std::optional<std::vector<std::filesystem::path>> HeadlessShell::next_pick(PickerRequest request) {
  std::lock_guard lock(mutex_);
  picker_requests_.push_back(std::move(request));
  if (picks_.empty()) return std::nullopt;
  auto answer = std::move(picks_.front());
  picks_.erase(picks_.begin());
  if (answer.empty()) return std::nullopt;
  return answer;
}

std::optional<std::vector<std::filesystem::path>> HeadlessShell::pick_files(std::string_view title,
                                                                           std::vector<FileFilter> filters) {
  return next_pick({false, std::string(title), std::move(filters)});
}

std::optional<std::filesystem::path> HeadlessShell::pick_folder(std::string_view title) {
  auto picked = next_pick({true, std::string(title), {}});
  if (!picked) return std::nullopt;
  // front() is valid because next_pick turns an empty answer into nullopt; further paths in the
  // answer are ignored.
  return picked->front();
}

bool HeadlessShell::request_exit(int code) {
  std::lock_guard lock(mutex_);
  // Nothing stops here: the code is only kept, and a later request overwrites it.
  exit_code_ = code;
  return true;
}

std::optional<std::filesystem::path> HeadlessShell::app_data_folder() const { return folders_->app_data(identifier_); }
std::optional<std::filesystem::path> HeadlessShell::app_local_data_folder() const {
  return folders_->app_local_data(identifier_);
}
std::optional<std::filesystem::path> HeadlessShell::app_log_folder() const { return folders_->app_logs(identifier_); }

}  // namespace corvale_desktop::shell::headless
