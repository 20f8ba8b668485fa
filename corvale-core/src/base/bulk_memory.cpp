#include "base/bulk_memory.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>

namespace corvale_core::bulk_memory {

namespace {

constexpr std::uintptr_t kPage = 4096;
constexpr std::uintptr_t kHugePage = kHugePageBytes;
// The room of one slab; a block of more than a quarter of it is mapped on its own.
constexpr std::uintptr_t kSlabBytes = std::uintptr_t{64} << 20;
constexpr std::uintptr_t kLargestSlabBlock = kSlabBytes / 4;

std::uintptr_t round_up(std::uintptr_t value, std::uintptr_t unit) { return (value + unit - 1) / unit * unit; }

// A region of `size` bytes that starts on a huge page and is asked to be held in huge pages; the
// room mapped before and after it to find that start is given back.
std::uintptr_t map_region(std::uintptr_t size) {
  void* mapped = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t region = round_up(start, kHugePage);
  if (region > start) munmap(mapped, region - start);
  if (start + kHugePage > region) munmap(reinterpret_cast<void*>(region + size), start + kHugePage - region);
  madvise(reinterpret_cast<void*>(region), size, MADV_HUGEPAGE);
  return region;
}

// Blocks are cut one after another from slabs, so that neighbouring blocks share huge pages and
// only the last block of a slab leaves part of one unused. A freed block's pages go back at once;
// a slab's room goes back when its last block is freed. A block too large for a slab has a
// region of its own, kept as a slab of one block.
struct Slab {
  std::uintptr_t end = 0;
  std::uintptr_t next = 0;  // where the next block is cut
  std::size_t blocks = 0;   // blocks not yet freed
};

class Slabs {
 public:
  void* allocate(std::uintptr_t size) {
    if (size > kLargestSlabBlock) {
      const std::uintptr_t region = map_region(size);
      std::lock_guard lock(mutex_);
      slabs_[region] = {region + size, region + size, 1};
      return reinterpret_cast<void*>(region);
    }
    std::lock_guard lock(mutex_);
    if (current_ == slabs_.end() || current_->second.end - current_->second.next < size) {
      const std::uintptr_t region = map_region(kSlabBytes);
      current_ = slabs_.emplace(region, Slab{region + kSlabBytes, region, 0}).first;
    }
    Slab& slab = current_->second;
    const std::uintptr_t block = slab.next;
    slab.next += size;
    ++slab.blocks;
    return reinterpret_cast<void*>(block);
  }

  void deallocate(std::uintptr_t block, std::uintptr_t size) noexcept {
    std::lock_guard lock(mutex_);
    auto it = slabs_.upper_bound(block);
    if (it == slabs_.begin()) return;
    --it;
    Slab& slab = it->second;
    if (--slab.blocks > 0) {
      madvise(reinterpret_cast<void*>(block), size, MADV_DONTNEED);
      return;
    }
    munmap(reinterpret_cast<void*>(it->first), slab.end - it->first);
    if (it == current_) current_ = slabs_.end();
    slabs_.erase(it);
  }

 private:
  std::mutex mutex_;
  std::map<std::uintptr_t, Slab> slabs_;  // by start
  std::map<std::uintptr_t, Slab>::iterator current_ = slabs_.end();
};

Slabs& slabs() {
  static Slabs* const all = new Slabs();  // never destroyed: blocks may be freed during exit
  return *all;
}

}  // namespace

void* allocate(std::size_t bytes) {
  if (bytes < kBulkBlockBytes) return ::operator new(bytes == 0 ? 1 : bytes);
  return slabs().allocate(round_up(bytes, kPage));
}

void deallocate(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (bytes < kBulkBlockBytes) {
    ::operator delete(block);
    return;
  }
  slabs().deallocate(reinterpret_cast<std::uintptr_t>(block), round_up(bytes, kPage));
}

}  // namespace corvale_core::bulk_memory
