#include "image/replacingfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Through a symbolic link the picture it names is replaced, not the link.
std::string ResolvedTarget(const char* target) {
    char* resolved = realpath(target, nullptr);
    if (!resolved) return target;
    std::string path(resolved);
    std::free(resolved);
    return path;
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A name no other writer uses at the same moment; O_EXCL settles the rest.
std::string ScratchName(const std::string& directory, unsigned attempt) {
    static unsigned counter = 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return directory + "/.talvore-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" +
           std::to_string((unsigned long)now.tv_nsec ^ attempt) + ".tmp";
}

}  // namespace

CReplacingFile::CReplacingFile(const char* target) {
    if (!target || !*target) return;
    m_target = ResolvedTarget(target);

    // The kernel applies the umask to a new file's 0666; a file that is
    // replaced keeps its own permissions, and one that may not be written
    // stays as it is, as when it is opened for writing in place.
    struct stat existing {};
    const bool exists = stat(m_target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        // A device or a pipe holds no file to keep: it is written in place.
        m_file = std::fopen(m_target.c_str(), "wb");
        m_inPlace = true;
        return;
    }
    if (exists && access(m_target.c_str(), W_OK) != 0) return;

    const std::string directory = DirectoryOf(m_target);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string name = ScratchName(directory, attempt);
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return;
        }
        m_scratch = std::move(name);
        if (exists) fchmod(fd, existing.st_mode & 07777);
        m_file = fdopen(fd, "wb");
        if (!m_file) {
            close(fd);
            Abandon();
        }
        return;
    }
}

CReplacingFile::~CReplacingFile() { Abandon(); }

void CReplacingFile::Abandon() {
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
    if (!m_scratch.empty()) unlink(m_scratch.c_str());
    m_scratch.clear();
}

bool CReplacingFile::Commit() {
    if (!m_file) return false;
    const bool written = std::fflush(m_file) == 0 && !std::ferror(m_file);
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    if (m_inPlace) return written && closed;
    if (!written || !closed || rename(m_scratch.c_str(), m_target.c_str()) != 0) {
        Abandon();
        return false;
    }
    m_scratch.clear();
    return true;
}
