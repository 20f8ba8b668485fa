/*
 * Judges from noted answers and pings whether the cloud counts as reachable and when to ping it,
 * passes on calls for an immediate status look, and reports the build. A ping's number travels
 * from note_ping_started to note_ping_ended, and its answer must be noted before the end. All
 * instants come from the same monotonic clock, so they can be subtracted.
 */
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
  ++answers_;
}

bool CloudReachClock::reachable_within(std::chrono::milliseconds window) const {
  const std::int64_t now = clock_->monotonic_ms();
  std::lock_guard lock(mutex_);
  if (!answered_at_ms_) return false;
  // With a 30000 ms window, an answer at 0 and a ping at 24000, open_ping_ holds 24000: at 31000
  // the first test fails, yet the second holds until the ping ends.
  return now - *answered_at_ms_ < window.count() || (open_ping_ && open_ping_->second < window.count());
}

std::uint64_t CloudReachClock::note_ping_started() {
  const std::int64_t now = clock_->monotonic_ms();
  std::lock_guard lock(mutex_);
  ping_started_at_ms_ = now;
  answers_before_ping_ = answers_;
  const std::uint64_t ping = ++pings_started_;
  open_ping_.reset();
  if (answered_at_ms_) open_ping_.emplace(ping, now - *answered_at_ms_);
  return ping;
}

void CloudReachClock::note_ping_ended(std::uint64_t ping) {
  std::lock_guard lock(mutex_);
  // A late end of an earlier ping carries another number and leaves the newer ping open.
  if (open_ping_ && open_ping_->first == ping) open_ping_.reset();
}

bool CloudReachClock::ping_due(std::chrono::milliseconds quiet, std::chrono::milliseconds spacing) const {
  const std::int64_t now = clock_->monotonic_ms();
  std::lock_guard lock(mutex_);
  if (answered_at_ms_ && now - *answered_at_ms_ < quiet.count()) return false;
  // A ping that an answer followed is done with; one that none followed yet waits out the spacing.
  // Answers are counted, not told by their instants: a ping answered within the millisecond it
  // started is answered all the same.
  const bool unanswered_ping = ping_started_at_ms_ && answers_ == answers_before_ping_;
  return !unanswered_ping || now - *ping_started_at_ms_ >= spacing.count();
}

void StatusLookNow::answer_with(std::function<void()> look) {
  std::lock_guard lock(mutex_);
  look_ = std::move(look);
}

void StatusLookNow::ring() const {
  // The call runs on a copy outside the lock, so the callback may itself use this object without
  // deadlock.
  std::function<void()> look;
  {
    std::lock_guard lock(mutex_);
    look = look_;
  }
  if (look) look();
}

CloudReachClock& cloud_reach_clock() {
  static CloudReachClock reach(corvale_core::runtime::system_clock());
  return reach;
}

}  // namespace corvale_desktop
