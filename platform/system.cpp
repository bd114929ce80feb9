/*
 * Ignores SIGPIPE through a replaceable starter, and reads the current directory as a string.
 */
#include "platform/system.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <utility>

namespace {

BOOL IgnoreBrokenPipes() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGPIPE, &action, nullptr) == 0 ? TRUE : FALSE;
}

// The static is built on first use, so a starter can be set even during static initialisation.
SocketStarter& CurrentStarter() {
    static SocketStarter starter = IgnoreBrokenPipes;
    return starter;
}

}  // namespace

BOOL AfxSocketInit() { return CurrentStarter()(); }

SocketStarter SetSocketStarter(SocketStarter starter) {
    SocketStarter previous = std::move(CurrentStarter());
    // The move above leaves the slot's content unspecified, so it is refilled in both cases.
    CurrentStarter() = starter ? std::move(starter) : SocketStarter(IgnoreBrokenPipes);
    return previous;
}

CString GetCurrentDirectoryString() {
    // getcwd with a NULL buffer sizes the answer itself, beyond PATH_MAX too.
    std::unique_ptr<char, decltype(&std::free)> path(::getcwd(nullptr, 0), &std::free);
    if (!path) return ".";
    return path.get();
}
