/*
 * The replaced fsync hands its descriptor to note_flush, which resolves it to a path through /proc
 * and appends that to a process-wide list while a trace runs. A mutex guards the list, since
 * several threads may flush.
 */
#include "testkit/flush_trace.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>

namespace testkit {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> tracing{false};
std::mutex traced_mutex;
std::vector<fs::path> traced;

void note_flush(int fd) {
  if (!tracing.load()) return;
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec) return;
  const std::lock_guard lock(traced_mutex);
  traced.push_back(std::move(path));
}

}  // namespace

FlushTrace::FlushTrace() {
  const std::lock_guard lock(traced_mutex);
  // The check comes before clear(), so a refused second trace leaves the paths of the running one
  // intact.
  if (tracing.exchange(true)) throw std::logic_error("a flush trace is running already");
  traced.clear();
}

FlushTrace::~FlushTrace() { tracing.store(false); }

std::vector<fs::path> FlushTrace::flushed_in(const fs::path& folder) const {
  const fs::path real = fs::canonical(folder);
  const std::lock_guard lock(traced_mutex);
  std::vector<fs::path> in;
  for (const fs::path& path : traced) {
    // Whole path components are compared, so /tmp/a takes in /tmp/a/f and /tmp/a itself, but not
    // /tmp/ab.
    const auto [end, _] = std::mismatch(real.begin(), real.end(), path.begin(), path.end());
    if (end == real.end()) in.push_back(path);
  }
  return in;
}

}  // namespace testkit

// Stands in for the C library's fsync in the programs this file is linked into.
extern "C" int fsync(int fd) {
  testkit::note_flush(fd);
  return static_cast<int>(::syscall(SYS_fsync, fd));
}
