#pragma once

#include <cstddef>

namespace kolvard {

// Readies the C library's heap for a process that does one job on one workbook and ends:
// a job touches tens of megabytes of fresh memory (a link's records, the rewritten part),
// and on this kind of machine each new 4 KiB page costs a fault in the kernel, which made
// up a quarter of a job's time. The heap is grown by 256 MiB at once, all of it marked for
// transparent huge pages (one fault per 2 MiB where the system allows it), then in steps of
// 64 MiB, and memory a job frees is kept for its next allocations instead of being handed
// back and faulted in anew. Address space reserved this way costs nothing until it is
// used. Call it first thing in main, once. A heap that an instrumented build manages its
// own way is left as it is.
void ReadyHeapForOneJob();

// Has a thread of its own fault in the first `bytes` of the heap readied above (at most
// 64 MiB), while the job goes on: on a virtual machine the first touch of a page can cost
// the host's fault as well as ours, and a job that follows another program's large one
// spent a third of its time on them. Pages already in use are left as they are, and the
// contents of none change. Once a process, for jobs that will need at least 4 MiB; nothing
// without ReadyHeapForOneJob, or where the system cannot fault pages in ahead.
void PrefaultHeapAhead(std::size_t bytes);

}  // namespace kolvard
