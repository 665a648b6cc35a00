#include "os/Terminal.h"

#include <windows.h>

namespace os {

bool Terminal::StandardErrorIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// Windows never hands a standard stream's place to a file the program opens: handles are not
// numbered from the lowest free one.
void Terminal::GuardStandardStreams() {}

}  // namespace os
