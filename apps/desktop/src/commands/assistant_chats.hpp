#pragma once

// The running assistant chats by request id, each with its cancel notifier, and the cancels that
// came before their chat started (at most 64, the oldest dropped first; one more than 119 whole
// seconds old is dropped when the next early cancel arrives).

#include "base/runtime/clock.hpp"
#include "base/runtime/sync.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace corvale_desktop {

class AssistantChats {
 public:
  static constexpr std::size_t kEarlyCancelLimit = 64;
  static constexpr std::int64_t kEarlyCancelLastSecond = 119;

  explicit AssistantChats(std::shared_ptr<corvale_core::runtime::Clock> clock = corvale_core::runtime::system_clock());

  // The body of `assistant_chat_cancel`: wakes a running chat, or remembers the cancel for later.
  void cancel(const std::string& request_id);
  // Called by a chat when it starts: its cancel notifier, or none when it was cancelled already
  // (the early cancel is consumed).
  std::shared_ptr<corvale_core::runtime::Notifier> register_chat(const std::string& request_id);
  // Called by a chat when it ends.
  void unregister_chat(const std::string& request_id);
  // On every page load: wakes every running chat and forgets every early cancel.
  void cancel_all();

  std::size_t early_cancel_count() const;
  bool has_early_cancel(const std::string& request_id) const;

 private:
  std::shared_ptr<corvale_core::runtime::Clock> clock_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<corvale_core::runtime::Notifier>> running_;
  // request id -> monotonic instant, and the order of arrival for cancels of the same instant
  std::map<std::string, std::pair<std::int64_t, std::uint64_t>> early_cancels_;
  std::uint64_t arrivals_ = 0;
};

}  // namespace corvale_desktop
