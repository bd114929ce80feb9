#include "app/search/busguard.h"

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <mutex>

namespace busguard {
namespace {

// What the thread guards now; null outside a guarded step.
struct Guard {
    sigjmp_buf jump;
    std::uintptr_t begin;
    std::uintptr_t end;
};
thread_local Guard* t_guard = nullptr;

struct sigaction g_previous {};

void OnBusError(int signal, siginfo_t* info, void* context) {
    Guard* const guard = t_guard;
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (guard && address >= guard->begin && address < guard->end) siglongjmp(guard->jump, 1);
    // Not ours: what was there before us.
    if (g_previous.sa_flags & SA_SIGINFO) {
        g_previous.sa_sigaction(signal, info, context);
        return;
    }
    if (g_previous.sa_handler != SIG_IGN && g_previous.sa_handler != SIG_DFL) {
        g_previous.sa_handler(signal);
        return;
    }
    ::signal(SIGBUS, SIG_DFL);  // the fault comes again on return and ends the program
}

void Install() {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    // Not blocked while it runs: the jump leaves the handler without
    // restoring the signal mask, so it must not have changed.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previous);
}

}  // namespace

bool Run(void (*step)(void*), void* context, const void* begin, std::size_t size) {
    static std::once_flag installed;
    std::call_once(installed, Install);
    Guard guard;
    guard.begin = reinterpret_cast<std::uintptr_t>(begin);
    guard.end = guard.begin + size;
    Guard* const outer = t_guard;
    if (sigsetjmp(guard.jump, 0) != 0) {
        t_guard = outer;
        return false;
    }
    t_guard = &guard;
    step(context);
    t_guard = outer;
    return true;
}

}  // namespace busguard
