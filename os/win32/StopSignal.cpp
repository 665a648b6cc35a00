#include "os/StopSignal.h"

#include <atomic>
#include <csignal>

#include <windows.h>

namespace os {

namespace {

std::atomic<int> first{0};

// Ctrl-C and Ctrl-Break stop as SIGINT does on Linux; closing the console, logging off and
// shutting down as SIGHUP and SIGTERM do. Only the first event is a stop: a second Ctrl-C or
// Ctrl-Break goes on to the default handler, which ends the process at once.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    int number = 0;
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT: number = SIGINT; break;
        case CTRL_CLOSE_EVENT: number = 1; break;  // SIGHUP, which Windows does not name
        default: number = SIGTERM; break;
    }
    int none = 0;
    if (first.compare_exchange_strong(none, number)) return TRUE;
    return number == SIGINT ? FALSE : TRUE;
}

}  // namespace

void StopSignal::Install() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool StopSignal::Requested() { return first.load() != 0; }

int StopSignal::Number() { return first.load(); }

}  // namespace os
