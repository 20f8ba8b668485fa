#pragma once

// The page's way into the program's log, and the location question. log_diagnostic writes the
// page's own diagnostic lines, report_frontend_error the errors it caught (a screen that failed to
// draw, an uncaught error, a rejected promise, a console error); the logged copy of a text is cut
// to 4000 characters. current_location always answers that location is unsupported: the program
// has no location source, and the page then uses the web view's own.

#include "base/json/record.hpp"
#include "commands/dispatcher.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvale_desktop::commands {

inline constexpr std::size_t kLogTextChars = 4000;

// The first 4000 characters (Unicode scalar values) of a text; the whole text when shorter.
std::string truncate_log_text(std::string_view text);

// "webview diagnostic: " and the cut text, at INFO for the level "info", else at DEBUG.
void log_frontend_diagnostic(const std::string& level, const std::string& text);

// "webview: " and the cut message at ERROR, with the fields `kind` and `detail` (cut; empty when
// absent).
void log_frontend_error(const std::string& kind, const std::string& message, const std::optional<std::string>& detail);

// The answer of current_location. The page also knows "found" (with `lat` and `lon`), "denied"
// and "unavailable"; this program has no location source and only answers "unsupported".
struct LocationAnswer {
  std::string status = "unsupported";
};

constexpr auto json_record(json::For<LocationAnswer>) {
  return json::record<LocationAnswer>("LocationAnswer", json::field("status", &LocationAnswer::status));
}

void add_diagnostic_commands(CommandTable& table);

}  // namespace corvale_desktop::commands
