#pragma once

// What the process flushes to the disk, in order: while a FlushTrace lives, every fsync(2) of the
// process notes the path of the file or folder it flushes. The test program's own fsync, linked in
// with this trace, stands in for the C library's: it notes the path and then asks the system.

#include <filesystem>
#include <vector>

namespace testkit {

class FlushTrace {
 public:
  FlushTrace();
  ~FlushTrace();
  FlushTrace(const FlushTrace&) = delete;
  FlushTrace& operator=(const FlushTrace&) = delete;

  // The paths flushed since the trace began that lie in `folder`, in order.
  std::vector<std::filesystem::path> flushed_in(const std::filesystem::path& folder) const;
};

}  // namespace testkit
