/*
 * Each function returns a folder path that a macro fixes when this source is compiled.
 */
#include "testkit/source_paths.hpp"

namespace testkit {

std::filesystem::path source_dir() { return CORVALE_SOURCE_DIR; }

std::filesystem::path shared_dir() { return CORVALE_SHARED_DIR; }

}  // namespace testkit
