// Runs a check in a child process that cannot start threads (its process
// limit reached), as a system at its limit of processes or threads does.
// Root is not held to that limit: the child becomes an ordinary user first.
#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

// What `check` returns in the child is its exit status (0: passed).
template <class Check>
void ExpectWithoutThreads(Check check) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(77);
        const rlimit one{1, 1};
        if (::setrlimit(RLIMIT_NPROC, &one) != 0) ::_exit(77);
        try {
            std::thread probe([] {});
            probe.join();
            ::_exit(77);  // threads start all the same: nothing to test here
        } catch (const std::system_error&) {
        }
        int status = 3;
        try {
            status = check();
        } catch (...) {
        }
        ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the process limit could not be set here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the check failed without threads (3: it threw)";
}
