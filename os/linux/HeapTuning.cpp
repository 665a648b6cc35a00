#include "os/HeapTuning.h"

#include <malloc.h>

namespace os {

void HeapTuning::ForManyThreads() {
    constexpr int growStep = 64 << 20;
    constexpr int keepFreed = 256 << 20;
    constexpr int ownMappingFrom = 32 << 20;  // the C library's upper limit for this setting
    ::mallopt(M_TOP_PAD, growStep);
    ::mallopt(M_TRIM_THRESHOLD, keepFreed);
    ::mallopt(M_MMAP_THRESHOLD, ownMappingFrom);
}

}  // namespace os
