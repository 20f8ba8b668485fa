#pragma once

// The C library's heaps. Each keeps the memory of the largest work it served after that work has
// freed it: a read of every session of the library, or a session's whole telemetry, leaves tens of
// megabytes held and unused until the heap happens to need them again.

namespace corvale_core::heap {

// Gives the memory that the process's heaps hold free back to the system (a millisecond or less
// at a team's size). For the end of a piece of work that may have read much.
void give_back_freed();

}  // namespace corvale_core::heap
