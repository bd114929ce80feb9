// Lines of gzip data, read as a stream from a file, a pipe or a download:
// only a few buffers of the compressed and decompressed text are ever in
// memory, whatever the size of the list. The input is read and inflated on
// a thread of its own while the caller works on the lines, as `curl | zcat`
// would run beside a reader.
#pragma once

#include "tools/index/bytesource.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <zlib.h>

// What one list may cost before its reading stops: a hostile or endless
// export must end with a message, not with the memory of the machine. The
// tests lower them through TALVORE_INDEX_TEST_LIMITS, after the download's
// two ("connect,stall,films,unpacked"); a value there can only lower one.
struct CReadLimits {
    std::uint64_t films = 20'000'000;                     // per list; the real ones hold about 1M and 11M
    std::uint64_t unpackedBytes = std::uint64_t(8) << 30;  // of text, whatever the archive's size
    std::uint64_t packedRatio = 100;                      // text per byte of archive; real lists pack 5 to 10 times
    // Below this much text the ratio is not judged: a small list of blank
    // or repeated lines packs far better than a real one and costs nothing.
    std::uint64_t ratioFloor = std::uint64_t(16) << 20;
};
CReadLimits ReadLimitsFromEnvironment();

// A byte count as the messages give it ("8 Gio", "16 Mio", "4096 octets").
std::string ShownBytes(std::uint64_t bytes);

class CGzipLineReader {
public:
    // A line longer than this is no film of any list: it is skipped (and
    // counted) instead of growing the buffer without end.
    static constexpr std::size_t kMaxLine = std::size_t(1) << 20;

    // Reads `path` ("-" for standard input).
    explicit CGzipLineReader(std::string path, const CReadLimits& limits = CReadLimits());
    // Reads what `source` delivers; `path` names it in messages.
    CGzipLineReader(std::string path, std::unique_ptr<CByteSource> source, const CReadLimits& limits = CReadLimits());
    ~CGzipLineReader();
    CGzipLineReader(const CGzipLineReader&) = delete;
    CGzipLineReader& operator=(const CGzipLineReader&) = delete;

    // Opens the input and checks that it starts as gzip data. False with
    // error() set when it cannot be opened, is empty or is not gzip.
    bool Open();

    // The next line, without its line feed (nor a carriage return before
    // it); valid until the next call. False at the end of the data, and on a
    // read error, a damaged or truncated member, or bytes after a member
    // that are not another gzip member: error() then says which.
    bool Next(std::string_view& line);

    const std::string& path() const { return m_path; }
    // Empty unless Open or Next failed; names the cause, not the file.
    const std::string& error() const { return m_error; }
    // The reading stopped at one of the limits, or for want of memory; the
    // error says so in full.
    bool limitReached() const { return m_limitReached; }
    // The reading stopped for want of memory (a limit reached says so too).
    bool memoryRanOut() const { return m_memoryRanOut; }
    // Lines dropped for being longer than kMaxLine.
    std::uint64_t overlongLines() const { return m_overlong; }
    // Share of the compressed input read so far, 0 to 1; negative when its
    // size is unknown (a pipe, a download without a length).
    double Progress() const;
    // Whether the failure named by error() is the source's (a file that
    // cannot be read, a download that broke off) rather than its data's.
    bool SourceFailed() const { return !m_source || !m_source->error().empty(); }
    // The packed list's length when known, 0 otherwise.
    std::uint64_t PackedSize() const { return m_source ? m_source->size() : 0; }

private:
    // The caller's side: the next block of text behind what is left.
    bool Fill();
    // The inflating thread's side.
    void Produce();
    void ProduceBlocks();
    long Inflate(char* into, std::size_t room);
    bool ReadInput();
    bool Failed(std::string cause);
    // False (the cause set) once the text read passes a limit.
    bool WithinLimits(std::size_t more);

    std::string m_path;
    std::unique_ptr<CByteSource> m_source;
    CReadLimits m_limits;
    std::string m_error;
    std::uint64_t m_overlong = 0;

    // Owned by the inflating thread once it runs.
    z_stream m_zip{};
    bool m_zipReady = false;
    std::vector<char> m_input;   // compressed bytes, m_zip.next_in points into it
    bool m_inputEnded = false;   // the source said end of data
    bool m_memberEnded = false;  // the last member read to its end
    std::uint64_t m_unpacked = 0;  // text inflated so far
    // Both read by the caller once the thread finished.
    bool m_limitReached = false;
    bool m_memoryRanOut = false;
    std::string m_inflateError;

    // Between the two threads.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<char>> m_ready;  // inflated blocks, in order
    std::vector<std::vector<char>> m_spare;  // blocks to fill again
    bool m_finished = false;                // no block will follow those ready
    std::string m_finalError;               // why, when not the end of the data
    bool m_stop = false;
    std::atomic<std::uint64_t> m_compressedRead{0};
    std::thread m_thread;

    // The caller's.
    std::vector<char> m_buffer;  // decompressed text
    std::size_t m_begin = 0;     // first byte not yet returned
    std::size_t m_end = 0;       // end of the data in the buffer
    bool m_eof = false;
};
