// A search of a large index when no second thread may start (a process
// limit, as `prlimit --nproc` sets, or a container's): the calling thread
// reads both halves and every film is found, in file order.
#include "app/search/filmindex.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <system_error>
#include <thread>

namespace {

constexpr int kFilms = 300000;  // about 12 MB: large enough to be read in two halves
constexpr int kSkipped = 77;

// Every film whose number ends in 7 is a "NUIT" film.
std::string IndexLine(int film) {
    return "tmdb\t" + std::to_string(film) + "\t" + (film % 10 == 7 ? "LA NUIT " : "LE JOUR ") +
           std::to_string(film) + " DE L'ÉTÉ\n";
}

// In the child: the limit, then the search. The exit status tells the parent.
int SearchUnderThreadLimit(const std::string& index) {
    // The limit binds no one with root's rights: the child gives them up first.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return kSkipped;
    const rlimit one{1, 1};
    if (setrlimit(RLIMIT_NPROC, &one) != 0) return kSkipped;
    try {
        std::thread probe([] {});
        probe.join();
        return kSkipped;  // the limit does not hold here
    } catch (const std::system_error&) {
    }
    try {
        const CFilmMatches found = SearchFilmIndex(index, {"NUIT"});
        if (found.size() != std::size_t(kFilms / 10)) return 1;
        for (std::size_t i = 0; i < found.size(); ++i)
            if (found[i].GetId() != std::to_string(int(i) * 10 + 7)) return 2;
        return 0;
    } catch (...) {
        return 3;
    }
}

TEST(SearchThreadLimit, WithoutASecondThreadTheCallingOneSearchesBothHalves) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: the index is read in one part anyway";
    testsupport::TempDir dir;
    const std::string index = dir.file("Film.id2");
    {
        std::ofstream out(index, std::ios::binary);
        for (int film = 0; film < kFilms; ++film) out << IndexLine(film);
    }
    // The child may run as another user: it must reach the index.
    chmod(dir.path().c_str(), 0755);
    chmod(index.c_str(), 0644);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(SearchUnderThreadLimit(index));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the search ended the program (signal " << WTERMSIG(status) << ")";
    if (WEXITSTATUS(status) == kSkipped) GTEST_SKIP() << "no thread limit can be set here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: films missing, 2: out of order, 3: the search failed";
}

}  // namespace
