#include "os/HeapTuning.h"

namespace os {

// The Windows heap serves many threads well as it is (its low-fragmentation front end).
void HeapTuning::ForManyThreads() {}

}  // namespace os
