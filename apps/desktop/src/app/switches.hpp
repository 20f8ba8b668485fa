#pragma once

// The command-line switches, read once at start, and the second start of the program.
//   --allow-media-root <folder>   (repeatable) a folder the "media" scheme may serve
//   --log-input                   turns on the logging of history inputs
//   --pnoa-year <year>            four ASCII digits, not starting with 0: the orthophoto year
// Each switch is the whole argument, byte for byte; anything else is ignored.

#include "shell/shell.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvale_desktop {

struct StartSwitches {
  std::vector<std::string> media_roots;
  bool log_input = false;
  std::optional<std::uint16_t> pnoa_year;
  bool pnoa_year_invalid = false;  // the switch was given but no valid year came of it
};

// The folders following "--allow-media-root" (program name first in `args`).
std::vector<std::string> media_root_args(const std::vector<std::string>& args);
bool log_input_switch(const std::vector<std::string>& args);
// The year after the first "--pnoa-year"; later occurrences are never looked at.
std::optional<std::uint16_t> parse_pnoa_year_arg(const std::vector<std::string>& args);
StartSwitches read_switches(const std::vector<std::string>& args);

// Sets `native_steps` true (the window takes the mouse's back and forward buttons and sends them to
// the page) and `log_input` as given in HistoryInputState, and logs it.
void configure_history_input(shell::Shell& app, bool log_input);

// A second start: only warns about "--pnoa-year", then brings the window back and focuses it.
void on_second_instance(shell::Shell& app, const std::vector<std::string>& args, const std::filesystem::path& cwd);

}  // namespace corvale_desktop
