#pragma once

// Reading the shared test files beside the checkout (../shared/testdata/...).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testkit/source_paths.hpp"

namespace testkit {

// The bytes of a file under the shared folder, e.g. "testdata/aim-csv/quoted_export_head.csv". A missing
// file fails the test with the path it looked for.
inline std::string read_shared_file(const std::filesystem::path& relative) {
  const std::filesystem::path path = shared_dir() / relative;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "missing shared test file: " << path.string();
    return {};
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace testkit
