// The socket-layer start and the current directory.
#include "platform/system.h"
#include "tests/support/testsupport.h"

#include <csignal>
#include <unistd.h>

namespace {

TEST(SocketStart, IgnoresBrokenPipes) {
    struct sigaction restore {};
    // Signal dispositions belong to the whole process, so the one found here is kept and put back
    // at the end for the tests that follow.
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &restore), 0);
    // Without this reset, a SIG_IGN inherited from the parent process would let the checks pass
    // even if AfxSocketInit did nothing.
    signal(SIGPIPE, SIG_DFL);

    EXPECT_TRUE(AfxSocketInit());
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    // A write to a pipe nobody reads now fails instead of ending the process.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    EXPECT_EQ(::write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(fds[1]);

    ::sigaction(SIGPIPE, &restore, nullptr);
}

TEST(SocketStart, StarterCanBeReplacedAndRestored) {
    int calls = 0;
    SocketStarter previous = SetSocketStarter([&calls] {
        ++calls;
        return FALSE;
    });
    EXPECT_FALSE(AfxSocketInit());
    EXPECT_EQ(calls, 1);
    SetSocketStarter(nullptr);
    // TRUE with calls still at 1 shows that nullptr brought back a working starter and dropped the
    // lambda, which refers to a local variable.
    EXPECT_TRUE(AfxSocketInit());
    EXPECT_EQ(calls, 1);
}

class CurrentDirectory : public testing::Test {
protected:
    void SetUp() override { m_saved = std::filesystem::current_path(); }
    void TearDown() override { std::filesystem::current_path(m_saved); }
    std::filesystem::path m_saved;
};

TEST_F(CurrentDirectory, AnyLength) {
    testsupport::TempDir dir;
    std::filesystem::current_path(dir.path());
    // Deeper than the old 200-character buffer and than PATH_MAX (4096).
    std::string expected = std::filesystem::current_path().string();
    const std::string part(200, 'd');
    for (int i = 0; i < 25; ++i) {
        // Relative steps are needed, as the system refuses an absolute path this long. Each level
        // adds 201 characters, so 25 levels add 5025.
        ASSERT_EQ(::mkdir(part.c_str(), 0700), 0);
        ASSERT_EQ(::chdir(part.c_str()), 0);
        expected += "/" + part;
    }
    ASSERT_GT(expected.size(), 4096u);
    EXPECT_EQ(GetCurrentDirectoryString(), expected);
    // Leaves the deep tree before dir is destroyed, which happens ahead of TearDown.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
}

TEST_F(CurrentDirectory, RootIsOneSlash) {
    std::filesystem::current_path("/");
    EXPECT_EQ(GetCurrentDirectoryString(), "/");
}

}  // namespace
