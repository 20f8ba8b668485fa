#pragma once

// Where the tests find the checkout's own files and the shared test files beside it. The paths are
// compiled into one source of the testkit only, so that no other test source depends on where the
// checkout lies (a compiler cache then serves them to every checkout alike).

#include <filesystem>

namespace testkit {

// The checkout's root folder.
std::filesystem::path source_dir();
// The shared folder beside the checkout (../shared), which holds testdata/.
std::filesystem::path shared_dir();

}  // namespace testkit
