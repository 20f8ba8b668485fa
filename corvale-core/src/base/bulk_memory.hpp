#pragma once

// Memory for large arrays that are written whole soon after they are made: the columns of a parsed
// session and the decoded samples of a recording. Blocks of at least `kBulkBlockBytes` are cut one
// after another from large regions held in huge pages where the system has them, but for each
// region's first 4 MiB: the first write to each page of a fresh block is what such arrays cost most
// (on virtual machines tens of microseconds a page), and a huge page takes one fault for 512 pages,
// while a small recording's blocks all fit in the small pages, with no huge page held for a little
// of its room. A freed block's room goes to the next blocks that fit, so short-lived lists and the
// columns made after them share pages in memory (the limit is low enough that the columns of a
// small recording come from here as well); a region's pages go back when its last block is freed,
// but the first 16 MiB of the one in use. Smaller blocks come from the heap. Safe to use from several threads. `BulkAllocator` plugs
// this into the standard containers; `BulkVector<T>` is a vector that uses it.

#include <cstddef>
#include <new>
#include <vector>

namespace corvale_core::bulk_memory {

inline constexpr std::size_t kBulkBlockBytes = std::size_t{1} << 15;  // 32 KiB

// A block of `bytes` bytes; throws std::bad_alloc when none is left.
void* allocate(std::size_t bytes);
// Gives back a block of `allocate` with the same size.
void deallocate(void* block, std::size_t bytes) noexcept;

template <typename T>
struct BulkAllocator {
  using value_type = T;

  BulkAllocator() = default;
  template <typename U>
  BulkAllocator(const BulkAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(bulk_memory::allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { bulk_memory::deallocate(p, n * sizeof(T)); }

  template <typename U>
  bool operator==(const BulkAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename T>
using BulkVector = std::vector<T, BulkAllocator<T>>;

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
// The smallest block worth rounding up to whole huge pages.
inline constexpr std::size_t kWholeHugePagesFrom = std::size_t{1} << 18;  // 256 KiB

// A capacity of at least n values of T that fills whole huge pages once it makes a bulk block, so
// that the block's last, partial page takes one fault as well rather than one per small page.
template <typename T>
constexpr std::size_t whole_huge_pages(std::size_t n) {
  const std::size_t bytes = n * sizeof(T);
  if (bytes < kWholeHugePagesFrom) return n;
  return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes / sizeof(T);
}

}  // namespace corvale_core::bulk_memory
