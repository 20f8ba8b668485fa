/*
 * Prints a one-line notice and reports success with exit code 0.
 */
#include "app.hpp"

#include <cstdio>

namespace corvale_desktop {

int run() {
  std::puts("corvale: the desktop shell is not built yet");
  return 0;
}

}  // namespace corvale_desktop
