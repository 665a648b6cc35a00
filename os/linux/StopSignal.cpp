#include "os/StopSignal.h"

#include <atomic>
#include <csignal>
#include <cstdint>

namespace os {

namespace {

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A signal and who sent it, packed so that one exchange keeps the first of several that land on
// different threads at once: bit 63 set, the number in bits 40 to 47, bit 32 when a process sent
// it (kill, sigqueue, tgkill), and then that process's id in bits 0 to 31.
constexpr std::uint64_t present = std::uint64_t{1} << 63;
constexpr std::uint64_t byProcess = std::uint64_t{1} << 32;

std::atomic<std::uint64_t> first = 0;
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "safe in a signal handler");

std::uint64_t Packed(int number, const siginfo_t* info) {
    std::uint64_t packed = present | (static_cast<std::uint64_t>(number & 0xFF) << 40);
    // si_code of 0 or below: sent by a process, whose id si_pid holds; above: by the kernel.
    if (info != nullptr && info->si_code <= 0) packed |= byProcess | static_cast<std::uint32_t>(info->si_pid);
    return packed;
}

int NumberOf(std::uint64_t packed) { return static_cast<int>((packed >> 40) & 0xFF); }

bool SameStop(std::uint64_t earlier, std::uint64_t later) {
    if (NumberOf(later) == SIGHUP) return true;
    return (later & byProcess) != 0 && later == earlier;
}

void EndNow(int number) {
    struct sigaction usual {};
    usual.sa_handler = SIG_DFL;
    sigemptyset(&usual.sa_mask);
    sigaction(number, &usual, nullptr);
    // Blocked while this handler runs, so it ends the process as soon as the handler returns.
    raise(number);
}

void OnSignal(int number, siginfo_t* info, void*) {
    const std::uint64_t packed = Packed(number, info);
    std::uint64_t earlier = 0;
    if (first.compare_exchange_strong(earlier, packed)) return;
    if (!SameStop(earlier, packed)) EndNow(number);
}

}  // namespace

void StopSignal::Install() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_sigaction = OnSignal;
    // One of these handlers at a time on a thread; another thread may run one meanwhile.
    sigemptyset(&action.sa_mask);
    for (int number : stopSignals) sigaddset(&action.sa_mask, number);
    // SA_RESTART: a signal in the middle of a read or write must not fail it; the work looks at
    // Requested() between pieces.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    for (int number : stopSignals) {
        struct sigaction before {};
        if (number == SIGHUP && sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(number, &action, nullptr);
    }
}

bool StopSignal::Requested() { return first != 0; }

int StopSignal::Number() { return NumberOf(first); }

}  // namespace os
