#include "os/StopSignal.h"

#include <csignal>

namespace os {

namespace {

volatile std::sig_atomic_t received = 0;

void OnSignal(int number) { received = number; }

}  // namespace

void StopSignal::Install() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART: a signal in the middle of a read or write must not fail it; the work looks at
    // Requested() between pieces. SA_RESETHAND: the second signal is not caught.
    action.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);  // SA_RESETHAND is the sign bit
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool StopSignal::Requested() { return received != 0; }

int StopSignal::Number() { return received; }

}  // namespace os
