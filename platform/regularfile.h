// Opening a file that must be a regular one (an index, a sheet, a picture, a
// settings file) for reading. A named pipe planted in its place would block
// a plain open until a writer came, and a device or a socket holds no file:
// the open never waits (O_NONBLOCK), fstat must show a regular file, and
// the reads then block as usual. Header-only, so that the image library and
// the plug-ins use it without the platform library.
#pragma once

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The errno value of a name that is no regular file (nor a folder).
inline constexpr int kNotARegularFile = ESPIPE;

// A descriptor for reading `path`, or -1 with errno set: EISDIR for a
// folder, kNotARegularFile for a pipe, a socket or a device.
inline int OpenRegularFile(const char* path) {
    int fd;
    do fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A socket cannot be opened at all, and says so with ENXIO.
        if (errno == ENXIO) errno = kNotARegularFile;
        return -1;
    }
    struct stat info {};
    int error = 0;
    if (::fstat(fd, &info) != 0)
        error = errno;
    else if (S_ISDIR(info.st_mode))
        error = EISDIR;
    else if (!S_ISREG(info.st_mode))
        error = kNotARegularFile;
    else if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        error = errno;
    if (error == 0) return fd;
    ::close(fd);
    errno = error;
    return -1;
}

struct StreamCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The same as a stream ("rb"), or null with errno set.
inline std::FILE* OpenRegularStream(const char* path) {
    const int fd = OpenRegularFile(path);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}
