#include "base/bulk_memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace corvale_core::bulk_memory {

namespace {

constexpr std::uintptr_t kPage = 4096;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

std::uintptr_t round_up(std::uintptr_t value, std::uintptr_t unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

void* allocate(std::size_t bytes) {
  if (bytes < kBulkBlockBytes) return ::operator new(bytes == 0 ? 1 : bytes);
  // The block starts on a huge page, so that every whole huge page of it may be one; the room
  // mapped before and after it to find that start is given back.
  const std::uintptr_t size = round_up(bytes, kPage);
  void* region = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(region);
  const std::uintptr_t block = round_up(start, kHugePage);
  if (block > start) munmap(region, block - start);
  if (start + kHugePage > block) munmap(reinterpret_cast<void*>(block + size), start + kHugePage - block);
  madvise(reinterpret_cast<void*>(block), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(block);
}

void deallocate(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (bytes < kBulkBlockBytes) {
    ::operator delete(block);
    return;
  }
  munmap(block, round_up(bytes, kPage));
}

}  // namespace corvale_core::bulk_memory
