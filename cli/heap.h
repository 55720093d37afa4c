#pragma once

namespace kolvard {

// Readies the C library's heap for a process that does one job on one workbook and ends:
// a job touches tens of megabytes of fresh memory (a link's records, the rewritten part),
// and each new page costs a fault in the kernel. The heap is grown by 256 MiB at once, all
// of it marked for transparent huge pages (one fault per 2 MiB where the system allows
// it), then in steps of 64 MiB, and memory a job frees is kept for its next allocations
// instead of being handed back and faulted in anew. Address space reserved this way costs
// nothing until it is used. Call it first thing in main, once. A heap that an instrumented
// build manages its own way is left as it is.
void ReadyHeapForOneJob();

}  // namespace kolvard
