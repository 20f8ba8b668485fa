/*
 * Keeps one process-wide record behind a mutex and hands out copies, so a caller never holds a
 * reference into state that another thread may be changing.
 */
#include "server_compat.hpp"

#include <mutex>

namespace corvale_desktop {

namespace {

struct ServerCompatCell {
  std::mutex mutex;
  events::ServerCompatRecord record{events::ServerCompatVerdict::unknown, std::nullopt,
                                    std::string(kMinServerRelease), std::nullopt, 0};
};

ServerCompatCell& server_compat_cell() {
  static ServerCompatCell cell;
  return cell;
}

}  // namespace

events::ServerCompatRecord snapshot_server_compat() {
  auto& cell = server_compat_cell();
  std::lock_guard lock(cell.mutex);
  return cell.record;
}

}  // namespace corvale_desktop
