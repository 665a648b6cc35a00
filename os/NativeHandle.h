#pragma once

namespace os {

// An open file as the system names it: a descriptor on Linux, a HANDLE on Windows. Only the
// platform's own code in os/ looks inside; the layers above never see one.
#if defined(_WIN32)
using NativeHandle = void*;
#else
using NativeHandle = int;
#endif

}  // namespace os
