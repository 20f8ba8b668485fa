/*
 * Reads a steady clock during static initialisation and logs each distinct step once against that
 * reading, so changes to the system's wall clock do not distort the milliseconds.
 */
#include "shell/gtk/start_timeline.hpp"

#include "base/log.hpp"

#include <chrono>
#include <set>
#include <string>

namespace corvale_desktop::shell::gtk {

namespace {

const std::chrono::steady_clock::time_point program_start_time = std::chrono::steady_clock::now();

}  // namespace

std::chrono::steady_clock::time_point program_started() { return program_start_time; }

void mark_start_step(std::string_view step) {
  // The transparent comparator lets contains look up a string_view without building a string.
  static std::set<std::string, std::less<>> seen;
  if (seen.contains(step)) return;
  seen.emplace(step);
  const auto since_start = std::chrono::steady_clock::now() - program_started();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count();
  corvale_core::log::debug("corvale_desktop::shell", "start-up step", {{"step", step}, {"ms", ms}});
}

}  // namespace corvale_desktop::shell::gtk
