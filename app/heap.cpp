#include "app/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace kolvard {

void ReadyHeapForOneJob() {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  // Blocks up to the C library's highest mapping threshold come from the heap, which is
  // grown in large steps and never shrunk: a freed block is reused rather than unmapped.
  if (mallopt(M_MMAP_THRESHOLD, 32 << 20) != 1 || mallopt(M_TOP_PAD, 64 << 20) != 1 ||
      mallopt(M_TRIM_THRESHOLD, 256 << 20) != 1) {
    return;
  }
  const auto start = reinterpret_cast<std::uintptr_t>(sbrk(0));
  // A block larger than what the heap has left makes it grow now, by the whole pad, so the
  // pad can be marked in one call.
  if (void* block = std::malloc(std::size_t{1} << 20)) std::free(block);
  const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const std::uintptr_t from = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (start == static_cast<std::uintptr_t>(-1) || end <= from) return;
  // Advice only: a kernel without huge pages, or with them off, keeps small pages.
  (void)madvise(reinterpret_cast<void*>(from), end - from, MADV_HUGEPAGE);
}

}  // namespace kolvard
