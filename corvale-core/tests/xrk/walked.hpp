#pragma once

// The chunk list of a stream walked as the readers walk a file (tolerant, from offset 0).

#include <gtest/gtest.h>

#include <vector>

#include "testkit/xrk_writer.hpp"
#include "xrk_parser.hpp"

namespace corvale_core {

// The chunks borrow from the bytes, which must outlive them.
inline XrkChunkList walked(const testkit::Bytes& bytes) {
  XrkChunkList chunks;
  EXPECT_TRUE(walk_xrk_chunks(bytes, 0, false, 0, chunks));
  return chunks;
}

}  // namespace corvale_core
