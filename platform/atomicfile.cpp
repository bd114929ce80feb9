/*
 * Writes a file's new contents to a scratch in the target's directory, so that the final rename
 * stays within one directory and readers see the old file or the complete new one. Opening picks a
 * nameless or a hidden named scratch, writes go to it through a buffered stream, and committing
 * flushes, closes and renames it. The first error sticks and blocks the rename; targets that are
 * not regular files are written directly. Scratch names carry the writer's process number, which
 * the clean-up at the end reads back to tell leftovers from files still being written.
 */
#include "platform/atomicfile.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

// "/a/b.png" gives "/a", "/b.png" gives "/" and "b.png" gives ".", so the result can always be
// opened as a directory.
std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A hidden name no other writer uses at the same moment; O_EXCL settles the rest.
std::string ScratchName(const std::string& directory, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The process number must come straight after the prefix: ScratchOwner parses it from there.
    // The counter keeps names apart between threads of one process.
    return directory + "/.talvore-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" +
           std::to_string(static_cast<unsigned long>(now.tv_nsec) ^ attempt) + ".tmp";
}

int SyncFile(int fd) {
    int result;
    do result = fsync(fd);
    while (result != 0 && errno == EINTR);
    return result;
}

}  // namespace

// A rename changes the directory, not the file, so it needs a sync of its own to outlast a power
// cut. Failures are dropped, since the new file is already in place by then.
void SyncDirectory(const std::string& directory) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

CAtomicFile::CAtomicFile(std::string target, Access kind) : m_target(std::move(target)) { Open(kind); }

CAtomicFile::~CAtomicFile() { Abandon(); }

// Keeps the first error, as later ones tend to be its consequences. A zero becomes EIO, so a
// failure never leaves m_error at 0, which Commit reads as success.
void CAtomicFile::Fail(int error) {
    if (m_error == 0) m_error = error != 0 ? error : EIO;
}

void CAtomicFile::Open(Access kind) {
    // An embedded zero byte would end the name early in c_str() and lead to a different file.
    if (m_target.empty() || m_target.find('\0') != std::string::npos) return Fail(ENOENT);

    struct stat link {};
    // rename would replace the link itself, so the target becomes the path the link leads to.
    if (lstat(m_target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char* resolved = realpath(m_target.c_str(), nullptr);
        if (!resolved) {
            const int error = errno;
            m_danglingLink = error == ENOENT;
            return Fail(error);
        }
        m_target = resolved;
        std::free(resolved);
    }

    struct stat existing {};
    const bool exists = stat(m_target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) return Fail(EISDIR);
    // Nothing can be renamed over a device or pipe without destroying it; m_inPlace makes Commit
    // stop after closing the stream.
    if (exists && !S_ISREG(existing.st_mode)) {
        m_file = std::fopen(m_target.c_str(), "wb");
        m_inPlace = true;
        if (!m_file) Fail(errno);
        return;
    }
    // What opening the target in place would refuse is refused here too.
    if (exists && access(m_target.c_str(), W_OK) != 0) return Fail(errno);

    const std::string directory = DirectoryOf(m_target);
    const mode_t mode = kind == secret ? 0600 : 0644;
    // A file without a name vanishes with a killed writer; it gets one only
    // when it commits. A filesystem that cannot make one gets a named scratch.
    const int anonymous = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (anonymous >= 0) return Adopt(anonymous, kind, exists ? &existing : nullptr);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string name = ScratchName(directory, attempt);
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR) continue;
            return Fail(errno);
        }
        m_scratch = std::move(name);
        // Locked while it lives: start-up leaves a live writer's scratch alone.
        flock(fd, LOCK_EX | LOCK_NB);
        return Adopt(fd, kind, exists ? &existing : nullptr);
    }
    Fail(EEXIST);
}

// Takes over the descriptor: it ends up inside m_file or is closed here. The explicit fchmod is
// needed because the umask may have narrowed the mode given to open; a secret file gets 0600 even
// when it replaces a more open one.
void CAtomicFile::Adopt(int fd, Access kind, const struct stat* existing) {
    if (kind == secret)
        fchmod(fd, 0600);
    else if (existing)
        fchmod(fd, existing->st_mode & 07777);
    // An anonymous scratch needs its descriptor after the stream is closed,
    // to be linked at commit.
    if (m_scratch.empty()) {
        m_anonymous = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (m_anonymous < 0) {
            Fail(errno);
            close(fd);
            return;
        }
    }
    m_file = fdopen(fd, "wb");
    if (!m_file) {
        Fail(errno);
        close(fd);
        Abandon();
    }
}

// Gives the anonymous scratch a name beside the target, for the rename.
bool CAtomicFile::LinkAnonymous() {
    // linkat cannot overwrite an existing name, so the file is linked under a scratch name first
    // and Commit renames that. The /proc entry is a symbolic link, hence AT_SYMLINK_FOLLOW.
    const std::string self = "/proc/self/fd/" + std::to_string(m_anonymous);
    const std::string directory = DirectoryOf(m_target);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string name = ScratchName(directory, attempt);
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            m_scratch = std::move(name);
            return true;
        }
        if (errno != EEXIST && errno != EINTR) break;
    }
    Fail(errno);
    return false;
}

// May run repeatedly: each member is reset once released. After a successful Commit all three are
// empty, so the destructor removes nothing.
void CAtomicFile::Abandon() {
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
    if (m_anonymous >= 0) close(m_anonymous);
    m_anonymous = -1;
    if (!m_scratch.empty()) unlink(m_scratch.c_str());
    m_scratch.clear();
}

bool CAtomicFile::Write(const void* data, std::size_t size) {
    if (!m_file) {
        Fail(EBADF);
        return false;
    }
    // An empty write succeeds without touching data, which may then be null. A short write is
    // remembered, so a later Commit fails even if the caller ignores this result.
    if (size == 0 || std::fwrite(data, 1, size, m_file) == size) return true;
    Fail(errno);
    return false;
}

// May be called before Commit, which then gets the stored outcome. The stream's buffer must be
// flushed before the sync, or its last bytes would miss it.
bool CAtomicFile::Finish() {
    if (!m_file) {
        if (!m_finished) Fail(EBADF);
        return m_finished && m_error == 0;
    }
    if (std::fflush(m_file) != 0 || std::ferror(m_file)) Fail(errno);
    // A pipe or a terminal cannot be synced (EINVAL): nothing to keep there.
    if (m_error == 0 && m_sync && SyncFile(fileno(m_file)) != 0 && errno != EINVAL && errno != EROFS) Fail(errno);
    const int closed = std::fclose(m_file);
    m_file = nullptr;
    if (closed != 0) Fail(errno);
    m_finished = true;
    return m_error == 0;
}

bool CAtomicFile::Commit() {
    const bool finished = Finish();
    if (m_inPlace) return finished;
    if (finished && m_anonymous >= 0 && LinkAnonymous()) {
        close(m_anonymous);
        m_anonymous = -1;
    }
    // A failed Finish or LinkAnonymous has set m_error, so the rename is not tried and the old
    // target stays.
    if (m_error == 0 && rename(m_scratch.c_str(), m_target.c_str()) != 0) Fail(errno);
    if (m_error != 0) {
        Abandon();
        return false;
    }
    m_scratch.clear();
    if (m_sync) SyncDirectory(DirectoryOf(m_target));
    return true;
}

int WriteFileAtomically(const std::string& target, std::string_view bytes, CAtomicFile::Access access,
                        bool* danglingLink) {
    CAtomicFile file(target, access);
    const bool done = file.Write(bytes.data(), bytes.size()) && file.Commit();
    if (danglingLink) *danglingLink = file.DanglingLink();
    return done ? 0 : file.Error();
}

namespace {

// ".talvore-<pid>-…tmp": the writer's process number, 0 when the name is
// not one of the writer's.
pid_t ScratchOwner(const char* name) {
    const std::string text = name;
    constexpr std::string_view prefix = ".talvore-";
    // The six extra characters are the least that can follow the prefix: one digit, a dash and
    // ".tmp". ".talvore-812-3-77.tmp" yields 812.
    if (text.rfind(prefix, 0) != 0 || text.size() < prefix.size() + 6 || !text.ends_with(".tmp")) return 0;
    std::size_t at = prefix.size();
    long pid = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && pid < 1 << 30) pid = pid * 10 + (text[at++] - '0');
    return at < text.size() && text[at] == '-' ? pid_t(pid) : 0;
}

// Signal 0 delivers nothing and only tests for existence. EPERM means the process lives under
// another user, so it does not count as gone.
bool ProcessGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Nobody holds the file's lock: the writer that made it is no more.
bool Unlocked(int directory, const char* name) {
    // O_NONBLOCK keeps a pipe of this name from stalling the open. A file that cannot be opened
    // counts as locked and is kept.
    const int fd = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

void RemoveStaleScratchFiles(const std::string& directory) {
    const std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
    if (!dir) return;
    const int fd = dirfd(dir.get());
    const std::time_t now = std::time(nullptr);
    constexpr std::time_t kDay = 24 * 3600;
    while (const dirent* entry = readdir(dir.get())) {
        const pid_t owner = ScratchOwner(entry->d_name);
        struct stat info {};
        // Never through a link, and only files: a name alone proves nothing.
        if (owner <= 0 || fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        const bool gone = owner != getpid() && ProcessGone(owner);
        // A process number may have been reused, so a live owner proves little: after a day the
        // lock decides instead. The age limit also spares a scratch just created but not yet
        // locked.
        if (gone || (now - info.st_mtime > kDay && Unlocked(fd, entry->d_name))) unlinkat(fd, entry->d_name, 0);
    }
}
