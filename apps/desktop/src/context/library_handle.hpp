#pragma once

// The library as every part of the program is handed it: the shared connection, the cell that start-up
// fills once the library is open, and the cell of the shared sign-in state.

#include "base/runtime/sync.hpp"

#include <memory>

namespace corvale_core::library {
class LibraryConnection;
}

namespace corvale_desktop {

namespace cloud {
struct CloudState;  // the shared sign-in state, built with the cloud client
}  // namespace cloud

using LibraryHandle = std::shared_ptr<corvale_core::library::LibraryConnection>;
using LibraryCell = corvale_core::runtime::OnceCell<LibraryHandle>;
using CloudStateCell = corvale_core::runtime::OnceCell<std::shared_ptr<cloud::CloudState>>;

}  // namespace corvale_desktop
