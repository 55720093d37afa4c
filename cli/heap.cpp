#include "cli/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace kolvard {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

void ReadyHeapForOneJob() {
  // The first growth reserves room for a big job at once, so that all of it can be marked
  // for huge pages: memory the heap takes later is not marked. Reserved address space
  // costs nothing until it is touched.
  constexpr int kFirstGrowth = 256 << 20;
  constexpr int kLaterGrowth = 64 << 20;
  // Blocks up to the C library's highest mapping threshold come from the heap, which is
  // grown in large steps and never shrunk: a freed block is reused rather than unmapped.
  if (mallopt(M_MMAP_THRESHOLD, 32 << 20) != 1 || mallopt(M_TRIM_THRESHOLD, 512 << 20) != 1 ||
      mallopt(M_TOP_PAD, kFirstGrowth) != 1) {
    return;
  }
  const auto start = reinterpret_cast<std::uintptr_t>(sbrk(0));
  // A block larger than what the heap has left makes it grow now, by the whole pad, so the
  // pad can be marked in one call.
  if (void* block = std::malloc(std::size_t{1} << 20)) std::free(block);
  const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
  (void)mallopt(M_TOP_PAD, kLaterGrowth);
  const std::uintptr_t from = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (start == static_cast<std::uintptr_t>(-1) || end <= from) return;
  // Advice only: a kernel without huge pages, or with them off, keeps small pages.
  (void)madvise(reinterpret_cast<void*>(from), end - from, MADV_HUGEPAGE);
}

}  // namespace kolvard
