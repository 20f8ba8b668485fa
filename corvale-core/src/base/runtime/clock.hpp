#pragma once

// The clocks the program reads, behind one interface so that tests can drive time: wall time in Unix
// milliseconds, a monotonic millisecond count that goes on through suspend (CLOCK_BOOTTIME), and the
// identity of the current boot, so that two monotonic stamps are compared only within one boot.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace corvale_core::runtime {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t wall_ms() const = 0;
  virtual std::int64_t monotonic_ms() const = 0;
  // The text naming this boot of the operating system; empty when it cannot be read.
  virtual std::string boot_id() const = 0;
};

// The machine's clocks. The boot identity is read once and kept.
class SystemClock final : public Clock {
 public:
  explicit SystemClock(std::filesystem::path boot_id_file = "/proc/sys/kernel/random/boot_id");
  std::int64_t wall_ms() const override;
  std::int64_t monotonic_ms() const override;
  std::string boot_id() const override;

 private:
  std::string boot_id_;
};

// The process-wide machine clock.
std::shared_ptr<Clock> system_clock();

// A clock that moves only when told to, for tests.
class ManualClock final : public Clock {
 public:
  ManualClock(std::int64_t wall_ms, std::int64_t monotonic_ms, std::string boot_id);

  std::int64_t wall_ms() const override;
  std::int64_t monotonic_ms() const override;
  std::string boot_id() const override;

  // Moves both clocks forward.
  void advance_ms(std::int64_t ms);
  // Sets the wall clock alone, as a user changing the system time would.
  void set_wall_ms(std::int64_t ms);
  // A new boot: the monotonic count starts again.
  void reboot(std::string boot_id, std::int64_t monotonic_ms);

 private:
  mutable std::mutex mutex_;
  std::int64_t wall_ms_;
  std::int64_t monotonic_ms_;
  std::string boot_id_;
};

}  // namespace corvale_core::runtime
