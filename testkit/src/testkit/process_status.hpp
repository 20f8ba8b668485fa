#pragma once

// Figures of running processes, for the benchmarks that report memory: this process's own, and
// those of a program a benchmark started (with its web view's process), read from /proc.

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testkit {

// A field of /proc/self/status in bytes ("VmRSS" the resident size, "VmHWM" its peak); 0 when
// the field is missing.
double process_status_bytes(const std::string& field);

// Lets the peak resident size start again from the current resident size.
void reset_peak_resident_size();

// A resident size of a process ("VmRSS", or "RssAnon": its own memory, without the pages of files
// it maps) in megabytes; 0 once it is gone.
double resident_mb(pid_t pid, std::string_view field = "VmRSS");

// The child process of `program` named WebKitWebProcess, or 0.
pid_t web_process_of(pid_t program);

// Wall milliseconds since the epoch, the clock that pages and benchmarks share.
double wall_ms();

// Both processes' resident sizes at a wall instant.
struct MemorySample {
  double at = 0;
  double program = 0;
  double web = 0;
  double program_anon = 0;
  double web_anon = 0;
};

// Reads a program's and its web process's resident sizes every 20 ms, from its construction until
// stop().
class MemoryWatch {
 public:
  explicit MemoryWatch(pid_t program);
  ~MemoryWatch();
  MemoryWatch(const MemoryWatch&) = delete;
  MemoryWatch& operator=(const MemoryWatch&) = delete;
  void stop();
  std::vector<MemorySample> samples();

 private:
  void run();

  pid_t program_;
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::vector<MemorySample> samples_;
  std::thread thread_;
};

}  // namespace testkit
