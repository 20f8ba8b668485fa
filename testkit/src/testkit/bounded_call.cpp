#include "testkit/bounded_call.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace testkit {

bool returns_within(std::chrono::milliseconds limit, const std::function<void()>& call,
                    const std::vector<std::filesystem::path>& pipes) {
  std::promise<void> returned;
  std::future<void> done = returned.get_future();
  std::thread runner([&] {
    call();
    returned.set_value();
  });
  const bool in_time = done.wait_for(limit) == std::future_status::ready;
  // A reader waiting in open(2) opens once a writer does; closing the writer gives it the end.
  while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    for (const std::filesystem::path& pipe : pipes) {
      const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
  }
  runner.join();
  return in_time;
}

}  // namespace testkit
