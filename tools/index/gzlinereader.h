// Lines of a gzip file, read as a stream: only one buffer of the
// decompressed text is ever in memory, whatever the size of the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

class CGzipLineReader {
public:
    // A line longer than this is no film of any list: it is skipped (and
    // counted) instead of growing the buffer without end.
    static constexpr std::size_t kMaxLine = std::size_t(1) << 20;

    explicit CGzipLineReader(std::string path);

    // Opens the file and checks that it starts as gzip data. False with
    // error() set when it cannot be opened or is not gzip.
    bool Open();

    // The next line, without its line feed (nor a carriage return before
    // it); valid until the next call. False at the end of the data, and on a
    // read error, a damaged or a truncated stream: error() then says which.
    bool Next(std::string_view& line);

    const std::string& path() const { return m_path; }
    // Empty unless Open or Next failed; names the cause, not the file.
    const std::string& error() const { return m_error; }
    // Lines dropped for being longer than kMaxLine.
    std::uint64_t overlongLines() const { return m_overlong; }
    // Share of the compressed file read so far, 0 to 1.
    double Progress() const;

private:
    bool Fill();
    struct GzClose {
        void operator()(gzFile file) const { gzclose(file); }
    };

    std::string m_path;
    std::string m_error;
    std::unique_ptr<gzFile_s, GzClose> m_file;
    std::uint64_t m_size = 0;  // of the compressed file
    std::vector<char> m_buffer;
    std::size_t m_begin = 0;   // first byte not yet returned
    std::size_t m_end = 0;     // end of the data in the buffer
    bool m_eof = false;
    std::uint64_t m_overlong = 0;
};
