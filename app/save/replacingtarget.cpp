/*
 * Builds a file's new content in a scratch file in the target's directory, then renames it over
 * the target. The constructor checks the target and opens the scratch file, Write gathers bytes in
 * memory, Finish empties them to disk and closes, and Commit renames, calling Finish first if that
 * is still due. Two members carry the state: m_fd is -1 once nothing more can be written, and
 * m_strScratch is non-empty while there is a scratch file to remove.
 */
#include "app/save/replacingtarget.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

// Links are followed because rename would replace the link itself, not the file it names. For a
// file that does not exist yet realpath fails, and the name stays as given.
CString ResolvedTarget(const CString& fileName) {
    char* resolved = realpath(fileName.c_str(), nullptr);
    if (!resolved) return fileName;
    CString path(resolved);
    std::free(resolved);
    return path;
}

// "/a/b.film" gives "/a", "/b.film" gives "/" and "b.film" gives ".".
CString DirectoryOf(const CString& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == CString::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A hidden name that no other writer uses at the same moment; O_EXCL settles the rest.
CString ScratchName(const CString& directory, unsigned attempt) {
    static unsigned counter = 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return directory + "/.talvore-save-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" +
           std::to_string(static_cast<unsigned long>(now.tv_nsec) ^ attempt) + ".tmp";
}

}  // namespace

CReplacingTarget::CReplacingTarget(const CString& fileName, Mode mode)
    : m_strFileName(fileName), m_mode(mode) {
    // c_str() would end at an embedded null, so another file than the named one would be reached.
    if (fileName.empty() || fileName.find('\0') != CString::npos) Fail(ENOENT, CFileException::opening);
    m_strTarget = ResolvedTarget(fileName);

    // What opening the target for writing in place would refuse is refused
    // here too; a file that is replaced keeps its permissions.
    struct stat existing {};
    const bool exists = stat(m_strTarget.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) Fail(EISDIR, CFileException::opening);
    // Renaming needs no write permission on the old file, so a read-only one has to be refused
    // here.
    if (exists && (!S_ISREG(existing.st_mode) || access(m_strTarget.c_str(), W_OK) != 0))
        Fail(EACCES, CFileException::opening);

    const CString directory = DirectoryOf(m_strTarget);
    for (unsigned attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        CString name = ScratchName(directory, attempt);
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR) continue;
            Fail(errno, CFileException::opening);
        }
        m_fd = fd;
        m_strScratch = std::move(name);
    }
    if (m_fd < 0) Fail(EEXIST, CFileException::opening);
    // The mode given to open is cut by the umask; this sets the old permission bits exactly.
    if (exists) fchmod(m_fd, existing.st_mode & 07777);
    m_buffer.reserve(kBufferSize);
}

CReplacingTarget::~CReplacingTarget() { Abandon(); }

void CReplacingTarget::Abandon() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    if (!m_strScratch.empty()) unlink(m_strScratch.c_str());
    m_strScratch.clear();
}

void CReplacingTarget::Fail(int osError, CFileException::Operation operation) const {
    throw CFileException::FromErrno(osError, m_strFileName, operation);
}

void CReplacingTarget::WriteRaw(const char* data, std::size_t size) {
    m_buffer.insert(m_buffer.end(), data, data + size);
    if (m_buffer.size() >= kBufferSize) Flush();
}

void CReplacingTarget::Write(const void* buffer, UINT count) {
    if (m_fd < 0) Fail(EBADF, CFileException::writing);
    const char* data = static_cast<const char*>(buffer);
    if (m_mode == binary) {
        WriteRaw(data, count);
        return;
    }
    WriteTextModeBytes(data, count, [this](const char* bytes, std::size_t size) { WriteRaw(bytes, size); });
}

void CReplacingTarget::Flush() {
    std::size_t done = 0;
    while (done < m_buffer.size()) {
        // write may take only part: if 40000 of 65536 bytes go out, the next turn sends the other
        // 25536.
        const ssize_t put = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) Fail(errno, CFileException::writing);
        done += std::size_t(put);
    }
    m_buffer.clear();
}

void CReplacingTarget::Finish() {
    if (m_fd < 0) Fail(EBADF, CFileException::writing);
    Flush();
    if (fsync(m_fd) != 0 && errno != EINVAL) Fail(errno, CFileException::writing);
    const int fd = m_fd;
    // Cleared before close, so that when Fail throws, the destructor does not close the same
    // descriptor number again.
    m_fd = -1;
    if (close(fd) != 0 && errno != EINTR) Fail(errno, CFileException::writing);
}

void CReplacingTarget::Commit() {
    if (m_fd >= 0) Finish();
    if (m_strScratch.empty()) Fail(EBADF, CFileException::writing);
    if (rename(m_strScratch.c_str(), m_strTarget.c_str()) != 0) Fail(errno, CFileException::writing);
    // With the name forgotten, Abandon removes nothing; had rename failed, the destructor would
    // still delete the scratch file.
    m_strScratch.clear();
}
