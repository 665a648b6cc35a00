#pragma once

#include <windows.h>

namespace os {

// The security of what the program makes, as modes 0600 and 0700 give on Linux: full access
// for the user the program runs as, nothing inherited and nothing for anyone else (recovered
// data may be someone's secrets).
class OwnerOnly {
public:
    // For CreateFileW and CreateDirectoryW; null (the folder's inherited rights) when the user's
    // identity cannot be read.
    static SECURITY_ATTRIBUTES* Attributes();
};

}  // namespace os
