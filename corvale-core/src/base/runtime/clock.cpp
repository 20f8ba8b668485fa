/*
 * Reads the kernel's clocks and boot identity for real use, and holds settable values for tests.
 * The machine clock keeps only the boot text, fixed at construction, so its readings need no lock.
 * The manual clock can be moved by one thread while others read it, so every access to its three
 * values takes its mutex.
 */
#include "base/runtime/clock.hpp"

#include <chrono>
#include <ctime>
#include <fstream>

namespace corvale_core::runtime {

namespace {

// A file that cannot be opened leaves the line empty, so a failure gives an empty identity and no
// exception.
std::string read_boot_id(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\t')) text.pop_back();
  return text;
}

}  // namespace

SystemClock::SystemClock(std::filesystem::path boot_id_file) : boot_id_(read_boot_id(boot_id_file)) {}

std::int64_t SystemClock::wall_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t SystemClock::monotonic_ms() const {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  // Whole milliseconds, the rest cut off: 12 s and 345,678,901 ns give 12,345.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

std::string SystemClock::boot_id() const { return boot_id_; }

std::shared_ptr<Clock> system_clock() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

ManualClock::ManualClock(std::int64_t wall_ms, std::int64_t monotonic_ms, std::string boot_id)
    : wall_ms_(wall_ms), monotonic_ms_(monotonic_ms), boot_id_(std::move(boot_id)) {}

std::int64_t ManualClock::wall_ms() const {
  std::lock_guard lock(mutex_);
  return wall_ms_;
}

std::int64_t ManualClock::monotonic_ms() const {
  std::lock_guard lock(mutex_);
  return monotonic_ms_;
}

std::string ManualClock::boot_id() const {
  std::lock_guard lock(mutex_);
  return boot_id_;
}

void ManualClock::advance_ms(std::int64_t ms) {
  std::lock_guard lock(mutex_);
  wall_ms_ += ms;
  monotonic_ms_ += ms;
}

void ManualClock::set_wall_ms(std::int64_t ms) {
  std::lock_guard lock(mutex_);
  wall_ms_ = ms;
}

// Wall time stays as it is; the new identity and count change under one lock.
void ManualClock::reboot(std::string boot_id, std::int64_t monotonic_ms) {
  std::lock_guard lock(mutex_);
  boot_id_ = std::move(boot_id);
  monotonic_ms_ = monotonic_ms;
}

}  // namespace corvale_core::runtime
