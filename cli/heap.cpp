#include "app/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "app/quiet_thread.h"

namespace kolvard {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// The part of the heap marked for huge pages, once ReadyHeapForOneJob has marked it.
std::uintptr_t readyFrom = 0;
std::uintptr_t readyEnd = 0;
std::atomic<bool> prefaultAsked{false};

}  // namespace

void ReadyHeapForOneJob() {
  // The first growth reserves room for a big job at once, so that all of it can be marked
  // for huge pages: memory the heap takes later is not marked, and a 65,530-row job that
  // outgrew a 64 MiB first step paid a 4 KiB fault for each page past it. Reserved
  // address space costs nothing until it is touched.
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
  if (madvise(reinterpret_cast<void*>(from), end - from, MADV_HUGEPAGE) != 0) return;
  readyFrom = from;
  readyEnd = end;
}

void PrefaultHeapAhead(std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::size_t kLeast = std::size_t{4} << 20;
  constexpr std::size_t kMost = std::size_t{64} << 20;
  if (readyEnd == 0 || bytes < kLeast || prefaultAsked.exchange(true)) return;
  const std::uintptr_t from = readyFrom;
  const std::size_t length = std::min({bytes, kMost, static_cast<std::size_t>(readyEnd - from)});
  try {
    // The heap is used from its start upwards, so the pages are faulted in that order, one
    // huge page a call, to stay ahead of the job. The heap is never shrunk, so the range
    // stays mapped; a kernel without the advice fails the first call, and that ends it.
    StartQuietThread([from, length] {
      for (std::size_t at = 0; at < length; at += kHugePage) {
        const std::size_t step = std::min(kHugePage, length - at);
        if (madvise(reinterpret_cast<void*>(from + at), step, MADV_POPULATE_WRITE) != 0) return;
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the job faults its pages in itself, as it always could.
  }
#else
  (void)bytes;
#endif
}

}  // namespace kolvard
