#include "tools/index/bytesource.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

CFileByteSource::CFileByteSource(const std::string& path) : m_path(path) {}

CFileByteSource::~CFileByteSource() {
    if (m_owned && m_fd >= 0) ::close(m_fd);
}

bool CFileByteSource::Open() {
    if (m_path == "-") {
        m_fd = STDIN_FILENO;
    } else {
        m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0) return Fail(std::string("cannot open it: ") + std::strerror(errno)), false;
        m_owned = true;
    }
    struct stat info {};
    if (::fstat(m_fd, &info) != 0) return Fail(std::string("cannot read it: ") + std::strerror(errno)), false;
    if (S_ISDIR(info.st_mode)) return Fail("it is a directory"), false;
    // A pipe or a terminal has no size: the progress is then unknown.
    if (S_ISREG(info.st_mode)) m_size = std::uint64_t(info.st_size);
    return true;
}

long CFileByteSource::Read(char* into, std::size_t room) {
    for (;;) {
        // A pipe may hold its bytes back for long: wait in short steps, so
        // that a reader that no longer wants them can stop the wait.
        pollfd ready{m_fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, 100);
        if ((polled == 0 || (polled < 0 && errno == EINTR)) && !m_aborted) continue;
        if (m_aborted) return Fail("interrupted");
        const ssize_t got = ::read(m_fd, into, room);
        if (got >= 0) {
            m_delivered += std::uint64_t(got);
            return long(got);
        }
        if (errno != EINTR) return Fail(std::string("cannot read it: ") + std::strerror(errno));
    }
}
