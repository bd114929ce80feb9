#include "tools/index/gzlinereader.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kReadChunk = std::size_t(1) << 18;

}  // namespace

CGzipLineReader::CGzipLineReader(std::string path) : m_path(std::move(path)) {}

bool CGzipLineReader::Open() {
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        m_error = std::string("cannot open it: ") + std::strerror(errno);
        return false;
    }
    struct stat info {};
    unsigned char magic[2] = {0, 0};
    const bool isFile = ::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
    const ssize_t got = isFile ? ::read(fd, magic, 2) : -1;
    // zlib would pass anything else through as plain text: a list saved
    // already unpacked, or an error page in place of the download, must be
    // named for what it is.
    if (!isFile || got < 0) {
        m_error = isFile ? std::string("cannot read it: ") + std::strerror(errno) : "it is a directory";
    } else if (got < 2 || magic[0] != 0x1f || magic[1] != 0x8b) {
        m_error = got == 0 ? "the file is empty, not gzip data" : "not a gzip file (was it unpacked already?)";
    } else if (::lseek(fd, 0, SEEK_SET) != 0) {
        m_error = std::string("cannot read it: ") + std::strerror(errno);
    }
    if (!m_error.empty()) {
        ::close(fd);
        return false;
    }
    m_size = std::uint64_t(info.st_size);
    m_file.reset(gzdopen(fd, "rb"));
    if (!m_file) {
        ::close(fd);
        m_error = "out of memory";
        return false;
    }
    gzbuffer(m_file.get(), unsigned(kReadChunk));
    m_buffer.resize(kMaxLine + kReadChunk);
    return true;
}

// Moves what is left to the front and reads one more chunk behind it.
bool CGzipLineReader::Fill() {
    if (m_eof || !m_file) return false;
    if (m_begin > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    const std::size_t room = std::min(kReadChunk, m_buffer.size() - m_end);
    const int got = gzread(m_file.get(), m_buffer.data() + m_end, unsigned(room));
    if (got <= 0) {
        // zlib reports a stream cut short as a plain end (0) and leaves the
        // cause to gzerror.
        int code = Z_OK;
        const char* message = gzerror(m_file.get(), &code);
        if (code == Z_BUF_ERROR)
            m_error = "truncated gzip file (the download was cut short?)";
        else if (code == Z_ERRNO)
            m_error = std::string("cannot read it: ") + std::strerror(errno);
        else if (code != Z_OK)
            m_error = std::string("damaged gzip data (") + message + ")";
        m_eof = true;
        return false;
    }
    m_end += std::size_t(got);
    return true;
}

bool CGzipLineReader::Next(std::string_view& line) {
    bool skipping = false;  // inside an over-long line, up to its line feed
    for (;;) {
        const char* data = m_buffer.data();
        const void* feed = m_begin < m_end ? std::memchr(data + m_begin, '\n', m_end - m_begin) : nullptr;
        if (feed) {
            const std::size_t at = std::size_t(static_cast<const char*>(feed) - data);
            const std::size_t start = m_begin;
            m_begin = at + 1;
            if (skipping) {
                skipping = false;
                continue;
            }
            std::size_t end = at;
            if (end > start && data[end - 1] == '\r') --end;
            line = std::string_view(data + start, end - start);
            return true;
        }
        if (m_end - m_begin >= kMaxLine) {
            if (!skipping) ++m_overlong;
            skipping = true;
            m_begin = m_end;
        }
        if (!Fill()) {
            if (!m_error.empty() || skipping || m_begin == m_end) return false;
            // The last line needs no line feed.
            std::size_t end = m_end;
            if (data[end - 1] == '\r') --end;
            line = std::string_view(m_buffer.data() + m_begin, end - m_begin);
            m_begin = m_end;
            return true;
        }
    }
}

double CGzipLineReader::Progress() const {
    if (!m_file || m_size == 0) return 0;
    const z_off_t read = gzoffset(m_file.get());
    return read <= 0 ? 0 : std::min(1.0, double(read) / double(m_size));
}
