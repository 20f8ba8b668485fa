#pragma once

// A call that may hang, run with a bounded wait, so that a test of a hang fails instead of hanging.
// The call runs on a thread of its own; when it has not returned within the limit, the named pipes
// it may be waiting on are given a writer that closes at once (their readers then open and read
// the end), until the call returns, so the thread can be joined and the test ends.
//
//   EXPECT_TRUE(testkit::returns_within(2s, [&] { answer = serve(fifo); }, {fifo}));

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

namespace testkit {

// True when `call` returned within `limit`; false when it had to be released.
bool returns_within(std::chrono::milliseconds limit, const std::function<void()>& call,
                    const std::vector<std::filesystem::path>& pipes);

}  // namespace testkit
