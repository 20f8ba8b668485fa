#include "app/runtime.hpp"

namespace corvale_desktop {

namespace {

const std::chrono::steady_clock::time_point program_start_time = std::chrono::steady_clock::now();

}  // namespace

corvale_core::runtime::Runtime& app_runtime() {
  // Never destroyed: background tasks have no stop step and end with the process.
  static auto* runtime = new corvale_core::runtime::Runtime();
  return *runtime;
}

std::chrono::steady_clock::time_point program_started() { return program_start_time; }

}  // namespace corvale_desktop
