// The program's one writer: the new content takes the target's name whole
// or not at all, keeps the target's mode, goes through a symbolic link to
// the file it names, and says clearly when a link names nothing.
#include "platform/atomicfile.h"
#include "platform/textfile.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using testsupport::ReadText;
using testsupport::TempDir;
using testsupport::WriteText;

// The 07777 mask drops the file type bits and keeps set-id and sticky bits along with the
// permissions. stat follows links, so for a link this is the mode of the file it names.
mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Sorted, because directory_iterator gives no order to rely on. Names that start with a dot are
// listed too, so a scratch file left behind breaks the comparisons made with this list.
std::vector<std::string> Names(const TempDir& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The umask belongs to the whole process. The destructor puts the old one back even when a failed
// ASSERT leaves the test early.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_previous(umask(mask)) {}
    ~ScopedUmask() { umask(m_previous); }

private:
    mode_t m_previous;
};

// The mask is fixed so that the expected modes don't depend on who runs the test: a new shared
// file gets 0666 & ~022 = 0644. The 0664 row proves that a replaced file's mode isn't masked
// again, since 0664 & ~022 would give 0644.
TEST(AtomicFile, ModesOfNewReplacedAndSecretFiles) {
    const ScopedUmask mask(022);
    TempDir dir;
    struct Case {
        const char* name;
        int existingMode;  // -1: no file before
        CAtomicFile::Access access;
        mode_t expected;
    };
    const Case cases[] = {
        {"new file", -1, CAtomicFile::shared, 0644},
        {"replaced file keeps its mode", 0640, CAtomicFile::shared, 0640},
        {"replaced file keeps a wider mode", 0664, CAtomicFile::shared, 0664},
        {"new secret", -1, CAtomicFile::secret, 0600},
        {"a secret once readable by all is narrowed", 0644, CAtomicFile::secret, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = dir.path() / "file";
        // The cases share one name, so the "new" cases need the previous case's file gone.
        fs::remove(target);
        if (c.existingMode >= 0) {
            WriteText(target, "old");
            // WriteText creates the file under the umask; chmod ignores it and sets exactly the
            // mode of the case.
            chmod(target.c_str(), mode_t(c.existingMode));
        }
        EXPECT_EQ(WriteFileAtomically(target, "new", c.access), 0);
        EXPECT_EQ(ReadText(target), "new");
        EXPECT_EQ(ModeOf(target), c.expected);
        EXPECT_EQ(Names(dir), std::vector<std::string>{"file"});
    }
}

TEST(AtomicFile, ALinkIsWrittenThroughAndALinkToNothingIsRefused) {
    TempDir dir;
    const fs::path real = dir.path() / "real.film";
    WriteText(real, "old");
    // The link's text is relative, so it is resolved from the link's own folder and not from the
    // current directory.
    fs::create_symlink("real.film", dir.path() / "link.film");
    EXPECT_EQ(WriteFileAtomically(dir.file("link.film"), "new"), 0);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.film"));
    EXPECT_EQ(ReadText(real), "new");

    fs::create_symlink("missing.film", dir.path() / "dangling.film");
    bool dangling = false;
    // The refusal is reported twice: ENOENT as the result, and the flag that tells a dangling link
    // from other causes of ENOENT.
    EXPECT_EQ(WriteFileAtomically(dir.file("dangling.film"), "new", CAtomicFile::shared, &dangling), ENOENT);
    EXPECT_TRUE(dangling);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "dangling.film"));
    EXPECT_FALSE(fs::exists(dir.path() / "missing.film"));
    const CFileException error(CFileException::danglingLink, ENOENT, dir.file("dangling.film"), CFileException::opening);
    EXPECT_NE(error.GetErrorMessage().find("lien symbolique"), CString::npos) << error.GetErrorMessage();
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"dangling.film", "link.film", "real.film"}));
}

TEST(AtomicFile, AFailureLeavesTheOldFileWholeAndNoScratchFile) {
    TempDir dir;
    const fs::path target = dir.path() / "Film.id2";
    WriteText(target, "old index");
    {
        // A disk that fills up half-way.
        testsupport::ScopedFileSizeLimit limit(1000);
        // GTEST_SKIP returns from the whole test, so the give-up and folder checks below are
        // skipped as well.
        if (!limit.active()) GTEST_SKIP() << "no file size limit here";
        CAtomicFile file(target.string());
        ASSERT_TRUE(file.IsOpen());
        const std::string big(5000, 'x');
        // 5000 bytes against a limit of 1000. The result of Write isn't checked here: the error
        // has to show at Commit at the latest.
        file.Write(big.data(), big.size());
        EXPECT_FALSE(file.Commit());
        EXPECT_EQ(file.Error(), EFBIG);
    }
    {
        // A writer that gives up before committing.
        CAtomicFile file(target.string());
        // The file goes out of scope without Commit, which must discard the new content.
        ASSERT_TRUE(file.Write("new", 3));
    }
    EXPECT_EQ(ReadText(target), "old index");
    EXPECT_EQ(Names(dir), std::vector<std::string>{"Film.id2"});

    // A folder in the target's place is never replaced.
    fs::create_directory(dir.path() / "folder");
    EXPECT_EQ(WriteFileAtomically(dir.file("folder"), "x"), EISDIR);
}

}  // namespace

namespace {

// A process number no process has: a child that has ended and been reaped.
pid_t GonePid() {
    // The child uses _exit so that it neither runs the parent's exit handlers nor flushes its
    // copied stdio buffers. waitpid matters because an unreaped child still occupies its process
    // number.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

void MakeOld(const fs::path& path) {
    // The two entries are the access and modification times. AT_SYMLINK_NOFOLLOW ages a link
    // itself and leaves its target's times alone.
    const timespec twoDaysAgo[2] = {{time(nullptr) - 2 * 86400, 0}, {time(nullptr) - 2 * 86400, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), twoDaysAgo, AT_SYMLINK_NOFOLLOW), 0) << path;
}

}  // namespace

// A writer killed at any moment of its write leaves no file behind: its
// scratch has no name until it commits.
TEST(AtomicFile, AWriterKilledMidWriteLeavesNothing) {
    TempDir dir;
    WriteText(dir.path() / "Film.id2", "old\n");
    // The child sends one byte through this pipe once its data is written, so the kill lands in
    // the middle of a write and not before it.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        CAtomicFile file(dir.file("Film.id2"));
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 8; ++i) file.Write(block.data(), block.size());
        // Pushes what stdio still buffers to the kernel, so that all 8 blocks of 1 MiB are in the
        // scratch file when the parent is told.
        std::fflush(file.file());
        if (write(ready[1], "w", 1) != 1) _exit(1);
        // The child must not leave this block: the destructor of file would tidy up, and the test
        // is about a writer that gets no such chance.
        for (;;) pause();
    }
    char signal = 0;
    ASSERT_EQ(read(ready[0], &signal, 1), 1);
    // SIGKILL can't be caught, so no clean-up code runs in the child. The waitpid that follows
    // makes sure its descriptors are closed before the folder is listed.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(Names(dir), std::vector<std::string>{"Film.id2"});
    EXPECT_EQ(ReadText(dir.path() / "Film.id2"), "old\n");
}

// Start-up removes a dead writer's scratch, and an old one nobody holds;
// a live writer's, links and anything not named as a scratch stay.
TEST(AtomicFile, StaleScratchFilesAreRemovedAndNothingElse) {
    TempDir dir;
    const std::string gone = std::to_string(GonePid()), self = std::to_string(getpid());
    struct Case {
        std::string name;
        enum { file, oldFile, lockedOldFile, link, folder } kind;
        bool removed;
    };
    // The first number in a name is the writer's process. With self it is alive, so only age
    // without a lock condemns the file. The last four rows each miss the name pattern in one way:
    // the ending, the leading dot, the numbers, or everything.
    const Case cases[] = {
        {".talvore-" + gone + "-1-2.tmp", Case::file, true},
        {".talvore-" + self + "-1-2.tmp", Case::file, false},
        {".talvore-" + self + "-3-4.tmp", Case::oldFile, true},
        {".talvore-" + self + "-5-6.tmp", Case::lockedOldFile, false},
        {".talvore-" + gone + "-7-8.tmp", Case::link, false},
        {".talvore-" + gone + "-9-9.tmp", Case::folder, false},
        {".talvore-" + gone + "-1-2.txt", Case::file, false},
        {"talvore-" + gone + "-1-2.tmp", Case::file, false},
        {".talvore-call-" + gone + ".tmp", Case::file, false},
        {"Film.id2", Case::oldFile, false},
    };
    WriteText(dir.path() / "target", "kept\n");
    // Closing a descriptor would drop its flock, so they stay open until the sweep has been
    // checked. The lock belongs to this open of the file, so another open conflicts with it even
    // within the same process.
    std::vector<int> locks;
    for (const Case& c : cases) {
        const fs::path path = dir.path() / c.name;
        // Links are set up apart, because WriteText on the path would write through to the target.
        if (c.kind == Case::link) {
            fs::create_symlink(dir.path() / "target", path);
            MakeOld(path);
            continue;
        }
        if (c.kind == Case::folder) {
            fs::create_directory(path);
            continue;
        }
        WriteText(path, "scratch");
        if (c.kind == Case::lockedOldFile) {
            locks.push_back(open(path.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(flock(locks.back(), LOCK_EX), 0);
        }
        // Comes after WriteText, since writing sets the modification time to now.
        if (c.kind != Case::file) MakeOld(path);
    }
    RemoveStaleScratchFiles(dir.path().string());
    // symlink_status looks at the link itself, so a link counts as present whatever its target is.
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(fs::symlink_status(dir.path() / c.name)), !c.removed) << c.name;
    EXPECT_EQ(ReadText(dir.path() / "target"), "kept\n");
    for (const int fd : locks) close(fd);
}
