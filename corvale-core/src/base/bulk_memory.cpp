#include "base/bulk_memory.hpp"

#include <sys/mman.h>

#include <algorithm>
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
// The start of each slab stays in small pages: a small recording's blocks fit there, and a huge
// page would hold up to 2 MiB of it in memory that none of them uses.
constexpr std::uintptr_t kSmallPagedBytes = std::uintptr_t{4} << 20;

std::uintptr_t round_up(std::uintptr_t value, std::uintptr_t unit) { return (value + unit - 1) / unit * unit; }

// A region of `size` bytes that starts on a huge page and is asked to be held in huge pages from
// `small_bytes` on; the room mapped before and after it to find that start is given back.
std::uintptr_t map_region(std::uintptr_t size, std::uintptr_t small_bytes) {
  void* mapped = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t region = round_up(start, kHugePage);
  if (region > start) munmap(mapped, region - start);
  if (start + kHugePage > region) munmap(reinterpret_cast<void*>(region + size), start + kHugePage - region);
  if (size > small_bytes) madvise(reinterpret_cast<void*>(region + small_bytes), size - small_bytes, MADV_HUGEPAGE);
  return region;
}

// Blocks are cut one after another from slabs, so that neighbouring blocks share huge pages and
// only the last block of a slab leaves part of one unused. A freed block's room is taken by the
// next blocks that fit in it (the first that fits, lowest first), so that a reader's short-lived
// lists and the columns made after them share pages that are already in memory rather than
// fault in new ones. When a slab's last block is freed its pages go back, all but the first
// `kKeptBytes` of the current slab, which is kept for the next blocks. A block too large for a
// slab has a region of its own, kept as a slab of one block.
struct Slab {
  std::uintptr_t end = 0;
  std::uintptr_t next = 0;  // where the next block is cut
  std::size_t blocks = 0;   // blocks not yet freed
  std::map<std::uintptr_t, std::uintptr_t> holes;  // freed room below `next`, by start: its end
};

// The room of an emptied current slab whose pages stay in memory for the next blocks.
constexpr std::uintptr_t kKeptBytes = std::uintptr_t{16} << 20;

class Slabs {
 public:
  void* allocate(std::uintptr_t size) {
    if (size > kLargestSlabBlock) {
      const std::uintptr_t region = map_region(size, 0);
      std::lock_guard lock(mutex_);
      slabs_[region] = {region + size, region + size, 1, {}};
      return reinterpret_cast<void*>(region);
    }
    std::lock_guard lock(mutex_);
    for (auto& [start, slab] : slabs_) {
      if (const std::uintptr_t block = take_hole(slab, size); block != 0) return reinterpret_cast<void*>(block);
    }
    if (current_ == slabs_.end() || current_->second.end - current_->second.next < size) {
      const std::uintptr_t region = map_region(kSlabBytes, kSmallPagedBytes);
      current_ = slabs_.emplace(region, Slab{region + kSlabBytes, region, 0, {}}).first;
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
      free_room(slab, block, block + size);
      return;
    }
    if (it == current_) {
      // Emptied: the current slab starts over, its first pages kept in memory.
      const std::uintptr_t kept_end = std::min(it->first + kKeptBytes, slab.next);
      if (slab.next > kept_end) madvise(reinterpret_cast<void*>(kept_end), slab.next - kept_end, MADV_DONTNEED);
      slab.next = it->first;
      slab.holes.clear();
      return;
    }
    munmap(reinterpret_cast<void*>(it->first), slab.end - it->first);
    slabs_.erase(it);
  }

 private:
  // A block of `size` bytes from the first hole of the slab that holds it; 0 when none does.
  static std::uintptr_t take_hole(Slab& slab, std::uintptr_t size) {
    for (auto hole = slab.holes.begin(); hole != slab.holes.end(); ++hole) {
      const auto [start, end] = *hole;
      if (end - start < size) continue;
      slab.holes.erase(hole);
      if (end - start > size) slab.holes.emplace(start + size, end);
      ++slab.blocks;
      return start;
    }
    return 0;
  }

  // Gives the room [start, end) back to the slab, joined with the holes beside it; room that
  // reaches the slab's cut point moves the cut point back instead.
  static void free_room(Slab& slab, std::uintptr_t start, std::uintptr_t end) {
    auto after = slab.holes.lower_bound(start);
    if (after != slab.holes.end() && after->first == end) {
      end = after->second;
      after = slab.holes.erase(after);
    }
    if (after != slab.holes.begin()) {
      auto before = std::prev(after);
      if (before->second == start) {
        start = before->first;
        slab.holes.erase(before);
      }
    }
    if (end == slab.next) {
      slab.next = start;
    } else {
      slab.holes.emplace(start, end);
    }
  }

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
