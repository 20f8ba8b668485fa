/*
 * Returns free heap memory through glibc's malloc_trim, requesting no padding.
 */
#include "base/heap.hpp"

#include <malloc.h>

namespace corvale_core::heap {

void give_back_freed() { malloc_trim(0); }

}  // namespace corvale_core::heap
