#include "context/status.hpp"

#include "app_commit.hpp"
#include "context/config.hpp"

namespace corvale_desktop {

BuildInfo current_build_info(const BuildIdentity& variant) {
  return {std::string(kAppVersion), std::string(kAppCommit), variant.kind == BuildKind::development};
}

CloudReachClock::CloudReachClock(std::shared_ptr<corvale_core::runtime::Clock> clock) : clock_(std::move(clock)) {}

void CloudReachClock::note_answered() {
  const std::int64_t now = clock_->monotonic_ms();
  std::lock_guard lock(mutex_);
  answered_at_ms_ = now;
}

bool CloudReachClock::answered_within(std::chrono::milliseconds window) const {
  const std::int64_t now = clock_->monotonic_ms();
  std::lock_guard lock(mutex_);
  return answered_at_ms_ && now - *answered_at_ms_ < window.count();
}

void CloudReachClock::note_ping_started() {
  const std::int64_t now = clock_->monotonic_ms();
  std::lock_guard lock(mutex_);
  ping_started_at_ms_ = now;
}

bool CloudReachClock::ping_due(std::chrono::milliseconds window) const {
  const std::int64_t now = clock_->monotonic_ms();
  std::lock_guard lock(mutex_);
  const auto quiet_since = [&](const std::optional<std::int64_t>& at) { return !at || now - *at >= window.count(); };
  return quiet_since(answered_at_ms_) && quiet_since(ping_started_at_ms_);
}

CloudReachClock& cloud_reach_clock() {
  static CloudReachClock reach(corvale_core::runtime::system_clock());
  return reach;
}

}  // namespace corvale_desktop
