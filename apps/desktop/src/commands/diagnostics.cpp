/*
 * Puts texts that come from the page into the program's log, each cut to a bounded length before
 * its prefix is added, so the prefix does not count against the limit. The commands registered at
 * the end gather their arguments and pass them to these log functions.
 */
#include "commands/diagnostics.hpp"

#include "base/log.hpp"

namespace corvale_desktop::commands {

namespace log = corvale_core::log;

namespace {

constexpr std::string_view kDiagnosticsLogTarget = "corvale_desktop::commands";

}  // namespace

std::string truncate_log_text(std::string_view text) {
  // Counts lead bytes; continuation bytes (10xxxxxx) belong to the character before them.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // The test runs on the lead byte of the character after the last one kept, so the cut falls
    // between characters; a text of exactly 4000 characters never gets here and is returned whole.
    if (chars == kLogTextChars) return std::string(text.substr(0, i));
    ++chars;
  }
  return std::string(text);
}

void log_frontend_diagnostic(const std::string& level, const std::string& text) {
  const std::string message = "webview diagnostic: " + truncate_log_text(text);
  log::write(level == "info" ? log::Level::info : log::Level::debug, kDiagnosticsLogTarget, message);
}

void log_frontend_error(const std::string& kind, const std::string& message, const std::optional<std::string>& detail) {
  log::error(kDiagnosticsLogTarget, "webview: " + truncate_log_text(message),
             {{"kind", kind}, {"detail", detail ? truncate_log_text(*detail) : std::string()}});
}

void add_diagnostic_commands(CommandTable& table) {
  table.add("current_location", Runs::task, [](shell::Shell&) { return LocationAnswer{}; }, app_handle());
  table.add("log_diagnostic", Runs::task, log_frontend_diagnostic, text("level"), text("text"));
  // `kind` and `message` are both strings, so swapping these two parameters would still compile
  // and log each under the other's name.
  table.add("report_frontend_error", Runs::task, log_frontend_error, text("kind"), text("message"),
            optional_text("detail"));
}

}  // namespace corvale_desktop::commands
