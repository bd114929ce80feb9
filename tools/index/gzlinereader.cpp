#include "tools/index/gzlinereader.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kReadChunk = std::size_t(1) << 18;
constexpr unsigned char kGzipMagic[2] = {0x1f, 0x8b};

}  // namespace

CGzipLineReader::CGzipLineReader(std::string path) : m_path(std::move(path)) {}

CGzipLineReader::CGzipLineReader(std::string path, std::unique_ptr<CByteSource> source)
    : m_path(std::move(path)), m_source(std::move(source)) {}

CGzipLineReader::~CGzipLineReader() {
    if (m_zipReady) inflateEnd(&m_zip);
}

bool CGzipLineReader::Failed(std::string cause) {
    m_error = std::move(cause);
    m_eof = true;
    return false;
}

bool CGzipLineReader::Open() {
    if (!m_source) {
        auto file = std::make_unique<CFileByteSource>(m_path);
        if (!file->Open()) return Failed(file->error());
        m_source = std::move(file);
    }
    m_input.resize(kReadChunk);
    // At least the two bytes of the gzip mark, however the source splits them.
    while (m_zip.avail_in < 2 && !m_inputEnded)
        if (!ReadInput()) return false;
    // zlib would pass anything else through as plain text: a list saved
    // already unpacked, or an error page in place of the download, must be
    // named for what it is.
    if (m_zip.avail_in == 0) return Failed("the file is empty, not gzip data");
    if (m_zip.avail_in < 2 || std::memcmp(m_zip.next_in, kGzipMagic, 2) != 0)
        return Failed("not a gzip file (was it unpacked already?)");
    // 16 + window bits: gzip members only, each checked against its CRC and length.
    if (inflateInit2(&m_zip, 16 + MAX_WBITS) != Z_OK) return Failed("out of memory");
    m_zipReady = true;
    m_buffer.resize(kMaxLine + kReadChunk);
    return true;
}

// Appends what the source gives behind the bytes not yet inflated.
bool CGzipLineReader::ReadInput() {
    if (m_zip.avail_in > 0 && m_zip.next_in != reinterpret_cast<Bytef*>(m_input.data()))
        std::memmove(m_input.data(), m_zip.next_in, m_zip.avail_in);
    m_zip.next_in = reinterpret_cast<Bytef*>(m_input.data());
    const long got = m_source->Read(m_input.data() + m_zip.avail_in, m_input.size() - m_zip.avail_in);
    if (got < 0) return Failed(m_source->error());
    if (got == 0) m_inputEnded = true;
    m_zip.avail_in += unsigned(got);
    return true;
}

// Inflates into the free end of the buffer; false at the end of the data
// or on a failure (then with error() set).
bool CGzipLineReader::Inflate() {
    const std::size_t room = std::min(kReadChunk, m_buffer.size() - m_end);
    m_zip.next_out = reinterpret_cast<Bytef*>(m_buffer.data() + m_end);
    m_zip.avail_out = unsigned(room);
    while (m_zip.avail_out == room) {
        if (m_memberEnded) {
            // What follows a member must be another member, or nothing:
            // zlib's own gzread skips anything else as "trailing garbage",
            // which would take half a list for the whole.
            while (m_zip.avail_in < 2 && !m_inputEnded)
                if (!ReadInput()) return false;
            if (m_zip.avail_in == 0) return false;
            if (m_zip.avail_in < 2 || std::memcmp(m_zip.next_in, kGzipMagic, 2) != 0)
                return Failed("bytes after the end of the gzip data are not gzip data (a damaged or "
                              "mixed-up file?)");
            inflateReset(&m_zip);
            m_memberEnded = false;
        }
        if (m_zip.avail_in == 0) {
            if (m_inputEnded) return Failed("truncated gzip file (the download was cut short?)");
            if (!ReadInput()) return false;
            continue;
        }
        const int code = inflate(&m_zip, Z_NO_FLUSH);
        if (code == Z_STREAM_END) {
            m_memberEnded = true;
        } else if (code == Z_DATA_ERROR) {
            return Failed(std::string("damaged gzip data (") + (m_zip.msg ? m_zip.msg : "bad data") + ")");
        } else if (code == Z_MEM_ERROR) {
            return Failed("out of memory");
        } else if (code != Z_OK && code != Z_BUF_ERROR) {
            return Failed("damaged gzip data");
        }
    }
    m_end += room - m_zip.avail_out;
    return true;
}

// Moves what is left to the front and inflates one more chunk behind it.
bool CGzipLineReader::Fill() {
    if (m_eof || !m_zipReady) return false;
    if (m_begin > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    if (!Inflate()) {
        m_eof = true;
        return false;
    }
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
    if (!m_source || m_source->size() == 0) return -1;
    const std::uint64_t read = m_source->delivered() - m_zip.avail_in;
    return std::min(1.0, double(read) / double(m_source->size()));
}
