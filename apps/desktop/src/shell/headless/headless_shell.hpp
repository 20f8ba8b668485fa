#pragma once

// The shell in process, for tests: no window system. It runs the setup hook like the real shell,
// takes invocations and scheme requests directly, records emitted events and shown dialogs, and
// keeps a window whose states a test sets and reads.

#include "platform/folders.hpp"
#include "shell/shell.hpp"

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvale_desktop::shell::headless {

class HeadlessWindow final : public Window {
 public:
  explicit HeadlessWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  std::expected<void, std::string> maximize() override;
  std::expected<void, std::string> unmaximize() override;
  std::expected<void, std::string> minimize() override;
  std::expected<void, std::string> unminimize() override;
  std::expected<void, std::string> focus() override;
  std::expected<void, std::string> start_dragging() override;
  std::expected<void, std::string> close() override;
  std::expected<bool, std::string> is_maximized() const override { return maximized; }
  std::expected<bool, std::string> is_minimized() const override { return minimized; }
  std::expected<bool, std::string> is_fullscreen() const override { return fullscreen; }

  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool focused = false;
  bool closed = false;

 private:
  std::string label_;
};

struct ShownDialog {
  MessageKind kind;
  std::string title;
  std::string message;
};

struct PickerRequest {
  bool folder = false;  // a folder picker, else a file picker
  std::string title;
  std::vector<FileFilter> filters;
};

class HeadlessShell final : public Shell {
 public:
  HeadlessShell(std::string identifier, std::shared_ptr<platform::Folders> folders);

  // Runs the primary-instance hook and then the setup hook with the window "main" in place, as the
  // real shell does before its loop.
  void start(ShellSetup setup);

  // An invocation from the front end's start page in the window "main" (or from `caller`);
  // "Command {name} not found" when the handler does not know it.
  std::future<CommandAnswer> invoke(std::string name, std::string args_json = "{}");
  std::future<CommandAnswer> invoke_from(Caller caller, std::string name, std::string args_json = "{}");
  // An invocation whose arguments came as a raw byte body.
  std::future<CommandAnswer> invoke_bytes(std::string name, std::vector<std::uint8_t> body);
  // A request of a registered scheme; waits for the answer.
  SchemeResponse fetch(std::string_view scheme, SchemeRequest request);
  void page_load(PageLoadEvent event);
  void window_event(WindowEventKind event);
  void second_start(const std::vector<std::string>& args, const std::filesystem::path& cwd = "/");
  // Files and folders dropped on the window from another program.
  void drop_files(std::vector<std::filesystem::path> paths);

  std::vector<std::pair<std::string, std::string>> emitted() const;
  // Messages sent to the page's channels: channel id and message.
  std::vector<std::pair<std::uint64_t, std::string>> channel_messages() const;
  std::vector<ShownDialog> dialogs() const;
  std::optional<int> exit_code() const;
  HeadlessWindow& main_window() { return window_; }
  // Answers for the next pickers, in order; an empty answer is a cancelled dialog.
  void script_picks(std::vector<std::vector<std::filesystem::path>> answers);
  // The pickers opened so far, in order.
  std::vector<PickerRequest> picker_requests() const;

  std::string identifier() const override { return identifier_; }
  std::expected<void, std::string> emit(std::string_view event, std::string payload_json) override;
  std::expected<void, std::string> send_to_channel(std::uint64_t channel, std::string payload_json) override;
  Window* window(std::string_view label) override;
  void message_dialog(MessageKind kind, std::string_view title, std::string_view message) override;
  std::optional<std::vector<std::filesystem::path>> pick_files(std::string_view title,
                                                              std::vector<FileFilter> filters) override;
  std::optional<std::filesystem::path> pick_folder(std::string_view title) override;
  bool request_exit(int code) override;
  void post_to_main(std::function<void()> fn) override { fn(); }
  std::optional<std::filesystem::path> app_data_folder() const override;
  std::optional<std::filesystem::path> app_local_data_folder() const override;
  std::optional<std::filesystem::path> app_log_folder() const override;

 private:
  std::optional<std::vector<std::filesystem::path>> next_pick(PickerRequest request);
  std::future<CommandAnswer> deliver(Invocation invocation);

  std::string identifier_;
  std::shared_ptr<platform::Folders> folders_;
  ShellSetup setup_;
  HeadlessWindow window_{"main"};
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> emitted_;
  std::vector<std::pair<std::uint64_t, std::string>> channel_messages_;
  std::vector<ShownDialog> dialogs_;
  std::vector<std::vector<std::filesystem::path>> picks_;
  std::vector<PickerRequest> picker_requests_;
  std::optional<int> exit_code_;
};

}  // namespace corvale_desktop::shell::headless
