#pragma once

// The virtual machine steps that a read's statements take in all: a measure of the rows it visits
// that does not depend on the machine's speed, for tests that a read's cost follows its answer.

#include <sqlite3.h>

#include <cstdint>
#include <functional>

#include "base/db/connection.hpp"

namespace testkit {

inline std::int64_t vm_steps_of(corvale_core::db::Connection& c, const std::function<void()>& read) {
  // A kept statement's count runs on from its earlier runs (a reset of the statement leaves it):
  // every count starts again here, so that the read's own steps are counted alone.
  for (sqlite3_stmt* kept = sqlite3_next_stmt(c.handle(), nullptr); kept != nullptr;
       kept = sqlite3_next_stmt(c.handle(), kept)) {
    sqlite3_stmt_status(kept, SQLITE_STMTSTATUS_VM_STEP, 1);
  }
  std::int64_t steps = 0;
  sqlite3_trace_v2(
      c.handle(), SQLITE_TRACE_PROFILE,
      [](unsigned, void* context, void* statement, void*) {
        *static_cast<std::int64_t*>(context) +=
            sqlite3_stmt_status(static_cast<sqlite3_stmt*>(statement), SQLITE_STMTSTATUS_VM_STEP, 1);
        return 0;
      },
      &steps);
  read();
  sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr);
  return steps;
}

}  // namespace testkit
