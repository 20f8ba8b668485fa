#pragma once

// A real library file for the route tests, in the shared library handle the handler receives, and
// a wait whose sleeps move a manual clock instead of the thread.

#include <memory>

#include "library/connection.hpp"
#include "seam/handler.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_desktop::seam_test {

struct SeamLibrary {
  testkit::TempDir dir{"corvale-seam"};
  LibraryHandle library = std::make_shared<corvale_core::library::LibraryConnection>(
      testkit::new_library(dir / "library.sqlite"));
  LibraryCell cell = [&] {
    LibraryCell c;
    c.set(library);
    return c;
  }();

  // Runs a step on the connection, failing the test on a poisoned lock.
  template <class F>
  auto with(F&& step) {
    return corvale_core::library::with_library_lock(*library, std::forward<F>(step)).value();
  }
};

struct ManualWait {
  std::shared_ptr<corvale_core::runtime::ManualClock> clock =
      std::make_shared<corvale_core::runtime::ManualClock>(0, 1'000, "boot");
  int sleeps = 0;
  std::function<void()> on_sleep;  // runs before each sleep, for a cell filled while a request waits

  seam::WaitClock wait() {
    return seam::WaitClock{clock, [this](std::chrono::milliseconds pause) {
                             ++sleeps;
                             if (on_sleep) on_sleep();
                             clock->advance_ms(pause.count());
                           }};
  }
};

}  // namespace corvale_desktop::seam_test
