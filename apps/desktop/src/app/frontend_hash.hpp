#pragma once

// The hash of the embedded front end's lookup table, shared by the build tool that lays the table
// out and the program that looks paths up in it: FNV-1a over the path, started from a seed that the
// tool chose so that no two paths share a slot.

#include <cstdint>
#include <string_view>

namespace corvale_desktop::frontend_hash {

inline std::uint64_t hash(std::string_view path, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ seed;
  for (unsigned char c : path) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 29;  // fold the high bits into the slot bits
  return h;
}

}  // namespace corvale_desktop::frontend_hash
