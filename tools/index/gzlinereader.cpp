#include "tools/index/gzlinereader.h"

#include "platform/curlurl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr std::size_t kReadChunk = std::size_t(1) << 18;
// Inflated blocks waiting for the caller: enough to ride out its pauses.
constexpr std::size_t kBlocksAhead = 8;
constexpr unsigned char kGzipMagic[2] = {0x1f, 0x8b};

}  // namespace

CReadLimits ReadLimitsFromEnvironment() {
    CReadLimits limits;
    const char* text = std::getenv("TALVORE_INDEX_TEST_LIMITS");
    if (!text) return limits;
    // The first two are the download's (see DownloadLimitsFromEnvironment).
    for (int skipped = 0; skipped < 2; ++skipped) curlurl::LowerOnly(text, 1);
    limits.films = std::uint64_t(curlurl::LowerOnly(text, long(limits.films)));
    limits.unpackedBytes = std::uint64_t(curlurl::LowerOnly(text, long(limits.unpackedBytes)));
    return limits;
}

std::string ShownBytes(std::uint64_t bytes) {
    constexpr std::uint64_t kMiB = std::uint64_t(1) << 20, kGiB = std::uint64_t(1) << 30;
    if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " Gio";
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " Mio";
    return std::to_string(bytes) + " octets";
}

CGzipLineReader::CGzipLineReader(std::string path, const CReadLimits& limits)
    : m_path(std::move(path)), m_limits(limits) {}

CGzipLineReader::CGzipLineReader(std::string path, std::unique_ptr<CByteSource> source, const CReadLimits& limits)
    : m_path(std::move(path)), m_source(std::move(source)), m_limits(limits) {}

CGzipLineReader::~CGzipLineReader() {
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_source->Abort();
        m_thread.join();
    }
    if (m_zipReady) inflateEnd(&m_zip);
}

bool CGzipLineReader::Failed(std::string cause) {
    m_inflateError = std::move(cause);
    return false;
}

bool CGzipLineReader::Open() {
    if (!m_source) {
        auto file = std::make_unique<CFileByteSource>(m_path);
        if (!file->Open()) return m_error = file->error(), false;
        m_source = std::move(file);
    }
    m_input.resize(kReadChunk);
    // At least the two bytes of the gzip mark, however the source splits them.
    while (m_zip.avail_in < 2 && !m_inputEnded)
        if (!ReadInput()) return m_error = m_inflateError, false;
    // zlib would pass anything else through as plain text: a list saved
    // already unpacked, or an error page in place of the download, must be
    // named for what it is.
    if (m_zip.avail_in == 0) return m_error = "the file is empty, not gzip data", false;
    if (m_zip.avail_in < 2 || std::memcmp(m_zip.next_in, kGzipMagic, 2) != 0)
        return m_error = "not a gzip file (was it unpacked already?)", false;
    // 16 + window bits: gzip members only, each checked against its CRC and length.
    if (inflateInit2(&m_zip, 16 + MAX_WBITS) != Z_OK) return m_error = "out of memory", false;
    m_zipReady = true;
    m_buffer.resize(kMaxLine + kReadChunk);
    m_thread = std::thread([this] { Produce(); });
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

bool CGzipLineReader::WithinLimits(std::size_t more) {
    m_unpacked += more;
    std::string cause;
    // The archive's announced size, or what was read of it when none was given.
    const std::uint64_t packed = std::max(m_source->size(), m_compressedRead.load());
    if (m_unpacked > m_limits.unpackedBytes)
        cause = "plus de " + ShownBytes(m_limits.unpackedBytes) + " de texte décompressé : lecture arrêtée (archive piégée ou sans fin ?)";
    else if (m_unpacked > m_limits.ratioFloor && m_unpacked / m_limits.packedRatio > packed)
        cause = "texte décompressé plus de " + std::to_string(m_limits.packedRatio) +
                " fois plus grand que l'archive : lecture arrêtée (archive piégée ?)";
    if (cause.empty()) return true;
    m_limitReached = true;
    return Failed(cause + ", l'index en place est gardé");
}

// Up to `room` bytes of text: the count, 0 at the end of the data, -1 on a
// failure (m_inflateError says which). The block is filled across members:
// a list of many small members must not cost a hand-over per member.
long CGzipLineReader::Inflate(char* into, std::size_t room) {
    m_zip.next_out = reinterpret_cast<Bytef*>(into);
    m_zip.avail_out = unsigned(room);
    while (m_zip.avail_out > 0) {
        if (m_memberEnded) {
            // What follows a member must be another member, or nothing:
            // zlib's own gzread skips anything else as "trailing garbage",
            // which would take half a list for the whole.
            while (m_zip.avail_in < 2 && !m_inputEnded)
                if (!ReadInput()) return -1;
            if (m_zip.avail_in == 0) break;
            if (m_zip.avail_in < 2 || std::memcmp(m_zip.next_in, kGzipMagic, 2) != 0)
                return Failed("bytes after the end of the gzip data are not gzip data (a damaged or mixed-up file?)"),
                       -1;
            inflateReset(&m_zip);
            m_memberEnded = false;
        }
        if (m_zip.avail_in == 0) {
            if (m_inputEnded) return Failed("truncated gzip file (the download was cut short?)"), -1;
            if (!ReadInput()) return -1;
            continue;
        }
        const int code = inflate(&m_zip, Z_NO_FLUSH);
        if (code == Z_STREAM_END) {
            m_memberEnded = true;
        } else if (code == Z_DATA_ERROR) {
            return Failed(std::string("damaged gzip data (") + (m_zip.msg ? m_zip.msg : "bad data") + ")"), -1;
        } else if (code == Z_MEM_ERROR) {
            return Failed("out of memory"), -1;
        } else if (code != Z_OK && code != Z_BUF_ERROR) {
            return Failed("damaged gzip data"), -1;
        }
    }
    return long(room - m_zip.avail_out);
}

void CGzipLineReader::Produce() {
    try {
        ProduceBlocks();
    } catch (const std::bad_alloc&) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
            m_finalError = "mémoire épuisée : lecture arrêtée, l'index en place est gardé";
            m_limitReached = true;
            m_memoryRanOut = true;
        }
        m_changed.notify_all();
    }
}

void CGzipLineReader::ProduceBlocks() {
    for (;;) {
        std::vector<char> block;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stop || m_ready.size() < kBlocksAhead; });
            if (m_stop) return;
            if (!m_spare.empty()) {
                block = std::move(m_spare.back());
                m_spare.pop_back();
            }
        }
        block.resize(kReadChunk);
        long got = Inflate(block.data(), block.size());
        m_compressedRead = m_source->delivered() - m_zip.avail_in;
        if (got > 0 && !WithinLimits(std::size_t(got))) got = -1;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (got <= 0) {
                m_finished = true;
                if (got < 0) m_finalError = m_inflateError;
            } else {
                block.resize(std::size_t(got));
                m_ready.push_back(std::move(block));
            }
        }
        m_changed.notify_all();
        if (got <= 0) return;
    }
}

// Moves what is left to the front and copies the next inflated block behind it.
bool CGzipLineReader::Fill() {
    if (m_eof || !m_zipReady) return false;
    if (m_begin > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    std::vector<char> block;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_ready.empty() || m_finished; });
        if (m_ready.empty()) {
            m_error = m_finalError;
            m_eof = true;
            return false;
        }
        block = std::move(m_ready.front());
        m_ready.pop_front();
    }
    m_changed.notify_all();
    std::memcpy(m_buffer.data() + m_end, block.data(), block.size());
    m_end += block.size();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_spare.push_back(std::move(block));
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
    return std::min(1.0, double(m_compressedRead.load()) / double(m_source->size()));
}
