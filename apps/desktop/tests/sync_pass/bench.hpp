#pragma once

// What the sync tests share: a record of the steps the cloud work takes, noted from the test's
// stubs, the fake cloud's thread and the events, read in order; and a release check that has seen
// a server this program fits, so gated requests go at once.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/server_check.hpp"
#include "testkit/fake_cloud.hpp"

namespace corvale_desktop::sync {

// The wall-clock start of the tests' manual clocks.
inline constexpr std::int64_t kStart = 1'700'000'000'000;

class NotedSteps {
 public:
  void note(std::string step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }
  // The steps noted since the last call, joined with " | ".
  std::string take() {
    std::lock_guard lock(mutex_);
    std::string joined;
    for (const auto& step : steps_) joined += (joined.empty() ? "" : " | ") + step;
    steps_.clear();
    return joined;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> steps_;
};

inline void observe_fitting_release(testkit::FakeCloud& cloud, cloud::ServerCompatState& compat) {
  cloud.on("GET", "/api/v1/health", testkit::FakeReply::json(200, R"({"release":"9.0.0","min_desktop":"2.0.0"})"));
  compat.start_release_check_base(cloud.base_url());
  cloud::fetch_server_health(compat);
}

}  // namespace corvale_desktop::sync
