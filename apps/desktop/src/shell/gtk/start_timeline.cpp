#include "shell/gtk/start_timeline.hpp"

#include "base/log.hpp"

#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

namespace corvale_desktop::shell::gtk {

namespace {

// The process's start as milliseconds of the boot clock; 0 when /proc does not tell.
double process_start_ms() {
  std::ifstream in("/proc/self/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after its closing parenthesis are plain.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // starttime is field 22 of the line, the 20th after the command name.
  for (int i = 0; i < 20 && fields >> field; ++i) {
  }
  const long ticks = sysconf(_SC_CLK_TCK);
  if (!fields || ticks <= 0) return 0;
  return std::stod(field) * 1000.0 / static_cast<double>(ticks);
}

double boot_clock_ms() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

void mark_start_step(std::string_view step) {
  static std::set<std::string, std::less<>> seen;
  if (seen.contains(step)) return;
  seen.emplace(step);
  static const double started = process_start_ms();
  const auto since_start = static_cast<long long>(boot_clock_ms() - started);
  corvale_core::log::debug("corvale_desktop::shell", "start-up step", {{"step", step}, {"ms", since_start}});
}

}  // namespace corvale_desktop::shell::gtk
