#pragma once

namespace os {

// The C library's heap, set for work that allocates on many threads at once.
class HeapTuning {
public:
    // Each heap grows in large steps and keeps what it frees: otherwise every thread's arena maps,
    // protects and returns pages in small pieces, and each of those waits on the process's one
    // mapping lock and flushes the other cores' address caches. Costs address space, not memory:
    // pages not touched are never backed.
    static void ForManyThreads();
};

}  // namespace os
