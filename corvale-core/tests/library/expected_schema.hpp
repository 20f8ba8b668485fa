#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include "testkit/source_paths.hpp"

namespace corvale_core::library {

// The pinned schema dump of a current library (testkit::schema_dump form).
inline std::filesystem::path expected_schema_path() {
  return testkit::source_dir() / "corvale-core/tests/library/expected_schema.sql";
}

inline std::string expected_schema() {
  std::ifstream in(expected_schema_path(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace corvale_core::library
