/*
 * Keeps the running chats by request id so that a cancel can reach them, and remembers for a while
 * a cancel whose chat has not registered yet; one mutex guards both maps.
 */
#include "commands/assistant_chats.hpp"

#include <algorithm>

namespace corvale_desktop {

AssistantChats::AssistantChats(std::shared_ptr<corvale_core::runtime::Clock> clock) : clock_(std::move(clock)) {}

void AssistantChats::cancel(const std::string& request_id) {
  std::lock_guard lock(mutex_);
  if (auto it = running_.find(request_id); it != running_.end()) {
    it->second->notify_all();
    return;
  }
  // Removed first because emplace keeps an existing entry; a repeated cancel thus gets a fresh
  // time.
  early_cancels_.erase(request_id);
  const std::int64_t now = clock_->monotonic_ms();
  // Ages count in whole seconds, so 1999 ms is 1.
  std::erase_if(early_cancels_, [&](const auto& entry) { return (now - entry.second.first) / 1000 > kEarlyCancelLastSecond; });
  while (early_cancels_.size() >= kEarlyCancelLimit) {
    // Pairs compare by time, then by arrival number, which orders cancels of the same millisecond.
    auto oldest = std::min_element(early_cancels_.begin(), early_cancels_.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    early_cancels_.erase(oldest);
  }
  early_cancels_.emplace(request_id, std::make_pair(now, arrivals_++));
}

std::shared_ptr<corvale_core::runtime::Notifier> AssistantChats::register_chat(const std::string& request_id) {
  std::lock_guard lock(mutex_);
  // The early cancel is used up here, so a later chat under the same id can run.
  if (early_cancels_.erase(request_id) > 0) return nullptr;
  auto notifier = std::make_shared<corvale_core::runtime::Notifier>();
  running_[request_id] = notifier;
  return notifier;
}

void AssistantChats::unregister_chat(const std::string& request_id) {
  std::lock_guard lock(mutex_);
  running_.erase(request_id);
}

void AssistantChats::cancel_all() {
  std::lock_guard lock(mutex_);
  for (auto& [id, notifier] : running_) notifier->notify_all();
  early_cancels_.clear();
}

std::size_t AssistantChats::early_cancel_count() const {
  std::lock_guard lock(mutex_);
  return early_cancels_.size();
}

bool AssistantChats::has_early_cancel(const std::string& request_id) const {
  std::lock_guard lock(mutex_);
  return early_cancels_.contains(request_id);
}

}  // namespace corvale_desktop
