// Fuzzed bytes as a downloaded list: gzip members (damaged, truncated,
// mixed with other bytes, bombs) read as a stream by the index tool's line
// reader, its lines to films as the tool keeps them. The reader must end
// on every input, with an error or at the end of the data, never hold a
// line past its limit, and its memory stays under the fuzzer's
// -rss_limit_mb whatever the packed bytes claim: the limits are the tool's,
// lowered so that a bomb is stopped quickly.
#include "tools/index/bytesource.h"
#include "tools/index/filmlist.h"
#include "tools/index/gzlinereader.h"
#include "tools/index/imdblists.h"
#include "tools/index/tmdbexport.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

// The input as a download would deliver it: in pieces of a size the first
// byte chooses, its length unknown.
class CMemorySource final : public CByteSource {
public:
    CMemorySource(std::string_view bytes, std::size_t piece) : m_bytes(bytes), m_piece(piece) {}
    long Read(char* into, std::size_t room) override {
        const std::size_t bytes = std::min({room, m_piece, m_bytes.size() - m_at});
        std::memcpy(into, m_bytes.data() + m_at, bytes);
        m_at += bytes;
        m_delivered += bytes;
        return long(bytes);
    }
    std::uint64_t size() const override { return 0; }

private:
    std::string_view m_bytes;
    std::size_t m_piece;
    std::size_t m_at = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return -1;
    const bool imdb = data[0] & 1;
    const std::size_t piece = std::size_t(1) << (data[0] >> 4);  // 1 byte to 32 KiB
    CReadLimits limits;
    limits.films = 50000;
    limits.unpackedBytes = std::uint64_t(8) << 20;
    limits.ratioFloor = std::uint64_t(1) << 20;
    CGzipLineReader reader(
        "fuzz", std::make_unique<CMemorySource>(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), piece),
        limits);
    if (!reader.Open()) return 0;
    static CTmdbLineParser parser;
    CImdbOptions options;
    options.types = {"movie", "short"};
    CFilmList films;
    std::string_view line;
    while (reader.Next(line)) {
        if (line.size() > CGzipLineReader::kMaxLine) std::abort();
        if (imdb) {
            AddImdbBasicsRow(line, options, films);
        } else if (const auto film = parser.Parse(line); film && KeepTmdbFilm(*film, CTmdbOptions{})) {
            CFilmEntry entry;
            entry.id = film->id;
            films.Add(entry, film->title);
        }
        // The tool stops a list past its film limit.
        if (films.entries().size() > limits.films) break;
    }
    films.DropDuplicateIds();
    return 0;
}
