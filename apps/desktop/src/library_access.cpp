#include "app.hpp"

namespace corvale_desktop {

// Start-up opens "library.sqlite" through the core library; that module is not part of the build
// yet, so the program starts without a library (the setup hook logs it).
LibraryAccess program_library_access() { return {}; }

void manage_library(shell::Shell&, const LibraryHandle&) {}

}  // namespace corvale_desktop
