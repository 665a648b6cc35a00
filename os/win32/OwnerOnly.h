#pragma once

#include <windows.h>

namespace os {

// The security of what the program makes, as modes 0600 and 0700 give on Linux: full access
// for the user the program runs as, nothing inherited and nothing for anyone else (recovered
// data may be someone's secrets).
class OwnerOnly {
public:
    // For CreateDirectoryW (`folder`: handed on to what it will hold) and CreateFileW; null (the
    // rights the parent hands on) when the user's identity cannot be read.
    static SECURITY_ATTRIBUTES* Attributes(bool folder);
};

}  // namespace os
