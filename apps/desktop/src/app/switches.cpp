/*
 * Turns the argument list into a StartSwitches value and carries out what the app does with the
 * switches. read_switches runs the three parsers over the same list, and each starts at index 1 to
 * pass over the program name. configure_history_input writes the logging choice into shared state
 * under its mutex, while on_second_instance handles the arguments of a later start, which change
 * no setting.
 */
#include "app/switches.hpp"

#include "base/log.hpp"
#include "context/states.hpp"

#include <algorithm>

namespace corvale_desktop {

namespace log = corvale_core::log;

namespace {

constexpr std::string_view kMediaRoot = "--allow-media-root";
constexpr std::string_view kLogInput = "--log-input";
constexpr std::string_view kPnoaYear = "--pnoa-year";

bool any_after_name(const std::vector<std::string>& args, std::string_view sw) {
  // The size check comes first because begin() + 1 on an empty list would be undefined.
  return args.size() > 1 && std::any_of(args.begin() + 1, args.end(), [&](const std::string& a) { return a == sw; });
}

}  // namespace

std::vector<std::string> media_root_args(const std::vector<std::string>& args) {
  std::vector<std::string> roots;
  // From the second argument to the last but one; a value equal to the switch is a switch in turn.
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == kMediaRoot) roots.push_back(args[i + 1]);
  }
  return roots;
}

bool log_input_switch(const std::vector<std::string>& args) { return any_after_name(args, kLogInput); }

std::optional<std::uint16_t> parse_pnoa_year_arg(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] != kPnoaYear) continue;
    if (i + 1 >= args.size()) return std::nullopt;
    const std::string& value = args[i + 1];
    // Four digits keep the result at 9999 or less, so it fits 16 bits: "2021" builds up as 2, 20,
    // 202, 2021, while "0202" and "+202" are refused.
    if (value.size() != 4 || value[0] == '0') return std::nullopt;
    std::uint16_t year = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return std::nullopt;
      year = static_cast<std::uint16_t>(year * 10 + (c - '0'));
    }
    return year;
  }
  return std::nullopt;
}

StartSwitches read_switches(const std::vector<std::string>& args) {
  StartSwitches s;
  s.media_roots = media_root_args(args);
  s.log_input = log_input_switch(args);
  s.pnoa_year = parse_pnoa_year_arg(args);
  // With "--pnoa-year" as the last argument the parser gives no year but the switch is found, so
  // this turns true.
  s.pnoa_year_invalid = !s.pnoa_year && any_after_name(args, kPnoaYear);
  return s;
}

void configure_history_input(shell::Shell& app, bool log_input) {
  auto state = app.state<HistoryInputState>();
  if (!state) return;
  HistoryInputFlags flags;
  {
    std::lock_guard lock(state->mutex);
    state->flags.native_steps = true;  // the window's shell takes the mouse's back and forward buttons
    state->flags.log_input = log_input;
    // Copied under the lock so that the logging below runs after its release.
    flags = state->flags;
  }
  log::info("corvale_desktop::history_input", "history input configured",
            {{"native_steps", flags.native_steps}, {"log_input", flags.log_input}});
}

void on_second_instance(shell::Shell& app, const std::vector<std::string>& args, const std::filesystem::path&) {
  if (std::find(args.begin(), args.end(), kPnoaYear) != args.end()) {
    log::warn("corvale_desktop",
              "map imagery: --pnoa-year reached the running app and is ignored; quit the app and start it again "
              "with the flag");
  }
  if (auto* window = app.window("main")) {
    (void)window->unminimize();
    (void)window->focus();
  }
}

}  // namespace corvale_desktop
