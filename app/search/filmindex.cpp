#include "app/search/filmindex.h"

#include "app/search/textfold.h"
#include "platform/textfile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

// Most titles never hold a given word, so the search does not look at lines
// one by one. The index is searched a block at a time: the block is first folded as a whole into a buffer that stays in the
// processor's cache (ASCII is its own folded form and is copied many bytes
// at a time; a line with other bytes is folded from its first such byte to
// its end with the encoding of the line), then one pass over the folded
// block finds where any of the words starts, and only the lines around those
// places are parsed. The folding keeps every line feed and TAB, so the lines
// and fields of the folded block are those of the file.

namespace {

struct Word {
    std::string folded;
    unsigned weight = 0;  // how many times it was typed
};

struct Query {
    std::vector<Word> words;  // the distinct words that can be found
    float wordCount = 0;      // every typed word counts, found or not
};

Query PrepareWords(const CStringList& words) {
    std::map<std::string, std::size_t> slot;
    Query query;
    query.wordCount = float(words.size());
    for (const CString& w : words) {
        const std::string folded = FoldWord(w);
        // A title never holds a TAB, a line feed or a byte 26, and a word of
        // accents alone folds to nothing: such words count in the number of
        // words but are never found.
        if (folded.empty() || folded.find_first_of(std::string_view("\t\n\x1a", 3)) != std::string::npos) continue;
        const auto [at, added] = slot.emplace(folded, query.words.size());
        if (added) {
            Word word;
            word.folded = folded;
            query.words.push_back(std::move(word));
        }
        ++query.words[at->second].weight;
    }
    return query;
}

constexpr std::size_t kNone = SIZE_MAX;

#if defined(__SSE2__)
inline __m128i Load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline unsigned EqualMask(__m128i bytes, char byte) {
    return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(byte))));
}
inline std::size_t HighestBit(unsigned mask) { return std::size_t(31 - __builtin_clz(mask)); }
#endif

// One line of a block, seen from a byte inside it.
struct Line {
    std::size_t start;
    std::size_t contentEnd;  // after dropping a carriage return before the line feed
    std::size_t end;         // the line feed, or the end of the data
    std::size_t firstTab;    // kNone without a TAB
    std::size_t title;       // after the last TAB, or the start
};

// What the walk over a line learns of its TABs.
struct LineMarks {
    std::size_t firstTab = kNone;
    std::size_t lastTab = kNone;

    // A byte met walking back from the starting point: earlier than all
    // met so far.
    void Before(std::size_t i, unsigned char c) {
        if (c == '\t') {
            if (lastTab == kNone) lastTab = i;
            firstTab = i;
        }
    }
    // A byte met walking on from it: later than all met so far.
    void After(std::size_t i, unsigned char c) {
        if (c == '\t') {
            if (firstTab == kNone) firstTab = i;
            lastTab = i;
        }
    }
#if defined(__SSE2__)
    // The same for the TABs of a 16-byte group at `base`.
    void GroupBefore(std::size_t base, unsigned tabs) {
        if (tabs) {
            if (lastTab == kNone) lastTab = base + HighestBit(tabs);
            firstTab = base + std::size_t(__builtin_ctz(tabs));
        }
    }
    void GroupAfter(std::size_t base, unsigned tabs) {
        if (tabs) {
            if (firstTab == kNone) firstTab = base + std::size_t(__builtin_ctz(tabs));
            lastTab = base + HighestBit(tabs);
        }
    }
#endif
};

// The line around data[at]: one walk back to the line feed before it and
// one on to the line feed after, sixteen bytes at a time, which also finds
// the TABs on the way.
Line LineAround(const char* data, std::size_t size, std::size_t at) {
    LineMarks marks;
    std::size_t start = at;
    for (;;) {
#if defined(__SSE2__)
        if (start >= 16) {
            const __m128i bytes = Load16(data + start - 16);
            const unsigned feeds = EqualMask(bytes, '\n');
            // Only the bytes after the group's last line feed.
            const unsigned keep = feeds ? ~((2u << HighestBit(feeds)) - 1) & 0xFFFFu : 0xFFFFu;
            marks.GroupBefore(start - 16, EqualMask(bytes, '\t') & keep);
            if (feeds) {
                start = start - 16 + HighestBit(feeds) + 1;
                break;
            }
            start -= 16;
            continue;
        }
#endif
        while (start > 0 && data[start - 1] != '\n') {
            --start;
            marks.Before(start, static_cast<unsigned char>(data[start]));
        }
        break;
    }
    std::size_t end = at;
    for (;;) {
#if defined(__SSE2__)
        if (end + 16 <= size) {
            const __m128i bytes = Load16(data + end);
            const unsigned feeds = EqualMask(bytes, '\n');
            // Only the bytes before the group's first line feed.
            const unsigned keep = feeds ? (1u << __builtin_ctz(feeds)) - 1 : 0xFFFFu;
            marks.GroupAfter(end, EqualMask(bytes, '\t') & keep);
            if (feeds) {
                end += std::size_t(__builtin_ctz(feeds));
                break;
            }
            end += 16;
            continue;
        }
#endif
        for (; end < size && data[end] != '\n'; ++end) marks.After(end, static_cast<unsigned char>(data[end]));
        break;
    }
    Line line{};
    line.start = start;
    line.end = end;
    line.contentEnd = end;
    if (end < size && end > start && data[end - 1] == '\r') --line.contentEnd;
    line.firstTab = marks.firstTab;
    line.title = marks.lastTab == kNone ? start : marks.lastTab + 1;
    return line;
}

// Where a word starts in a folded block.
struct WordHit {
    std::size_t at;
    std::size_t word;  // its place among the scanner's words
};

// Finds where the folded words start, testing many positions at a time: a
// position is a candidate when its byte equals a word's first byte and the
// byte (length - 1) further on equals that word's last, and only candidates
// are compared whole. All the words are looked for in one pass over a
// block, so the hits come in file order.
class WordScanner {
public:
    explicit WordScanner(const Query& query) {
        for (const Word& w : query.words) {
            ScanKey key{w.folded.front(), w.folded.back(), w.folded.size() - 1, w.folded.data(), w.weight};
            const std::size_t headBytes = std::min<std::size_t>(w.folded.size(), 8);
            std::memcpy(&key.head, w.folded.data(), headBytes);
            const unsigned char ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            std::memcpy(&key.headMask, ones, headBytes);  // the same bytes of a load, whatever the byte order
            m_keys.push_back(key);
            m_longest = std::max(m_longest, w.folded.size());
        }
#if defined(__x86_64__)
        m_wide = __builtin_cpu_supports("avx2") != 0;
#endif
    }

    std::size_t WordCount() const { return m_keys.size(); }
    std::size_t Length(std::size_t word) const { return m_keys[word].lastOffset + 1; }
    unsigned Weight(std::size_t word) const { return m_keys[word].weight; }

    // The places in data[0, size) where a word starts and fits, in order
    // (words that start at the same place in the order of the words): all
    // of them, or at least, when there are very many, the first of each
    // word in the title of each line. `seen` has a mark per word, all kNone,
    // and is given back so.
    void FindAll(const char* data, std::size_t size, std::vector<WordHit>& hits, std::vector<std::size_t>& seen) const {
        hits.clear();
        if (m_keys.empty()) return;
        HitList list{hits, seen, kHitsBeforeCompacting};
        std::size_t i = 0;
#if defined(__x86_64__)
        if (m_wide) i = FindAllWide(data, size, list);
#endif
#if defined(__SSE2__)
        for (; i + 15 + m_longest <= size; i += 16) {
            const __m128i head = Load16(data + i);
            unsigned mask = 0;
            for (const ScanKey& key : m_keys) {
                const __m128i tail = Load16(data + i + key.lastOffset);
                mask |= unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(head, _mm_set1_epi8(key.first)),
                                                                 _mm_cmpeq_epi8(tail, _mm_set1_epi8(key.last)))));
            }
            for (; mask != 0; mask &= mask - 1) AddWordsAt(data, size, i + std::size_t(__builtin_ctz(mask)), list.hits);
            list.KeepSmall(data, size);
        }
#endif
        for (; i < size; ++i) AddWordsAt(data, size, i, list.hits);
        list.KeepSmall(data, size);
    }

    // Keeps, of hits in file order, the first of each word in the title of
    // each line; `seen` has a mark per word, all kNone. `line` is the line
    // last looked at, kept from call to call: a long line is walked once.
    static void KeepFirstInTitles(const char* data, std::size_t size, std::vector<WordHit>& hits,
                                  std::vector<std::size_t>& seen, std::optional<Line>& line) {
        std::size_t kept = 0;
        for (const WordHit& hit : hits) {
            if (!line || hit.at < line->start || hit.at >= line->end) line = LineAround(data, size, hit.at);
            if (hit.at < line->title || seen[hit.word] == line->start) continue;
            seen[hit.word] = line->start;
            hits[kept++] = hit;
        }
        hits.resize(kept);
    }

private:
    // A line may hold a word at every byte, and only the first in its title
    // counts: past this many hits, the list keeps those alone, so that it
    // stays within a few times the number of lines.
    static constexpr std::size_t kHitsBeforeCompacting = 1u << 16;

    struct HitList {
        std::vector<WordHit>& hits;
        std::vector<std::size_t>& seen;
        std::size_t limit;
        std::optional<Line> line = std::nullopt;

        void KeepSmall(const char* data, std::size_t size) {
            if (hits.size() < limit) return;
            KeepFirstInTitles(data, size, hits, seen, line);
            std::fill(seen.begin(), seen.end(), kNone);  // as it was given
            limit = std::max(limit, 2 * hits.size());
        }
    };

    struct ScanKey {
        char first;
        char last;
        std::size_t lastOffset;  // the word's length less one
        const char* bytes;
        unsigned weight;
        // The word's first eight bytes (fewer for a shorter word), and the
        // bytes of a load that they are compared with.
        std::uint64_t head = 0;
        std::uint64_t headMask = 0;
    };

    // Whether the word `key` lies whole at `at`, its first and last bytes
    // already known to match.
    static bool MatchesAt(const char* data, std::size_t size, std::size_t at, const ScanKey& key) {
        if (at + 8 <= size) {
            std::uint64_t bytes;
            std::memcpy(&bytes, data + at, 8);
            if ((bytes & key.headMask) != key.head) return false;
            return key.lastOffset < 8 || std::memcmp(data + at + 8, key.bytes + 8, key.lastOffset - 8) == 0;
        }
        // Short words: a plain loop beats a call.
        std::size_t j = 1;
        while (j < key.lastOffset && data[at + j] == key.bytes[j]) ++j;
        return j >= key.lastOffset;
    }

    void AddWordsAt(const char* data, std::size_t size, std::size_t at, std::vector<WordHit>& hits) const {
        for (std::size_t w = 0; w < m_keys.size(); ++w) {
            const ScanKey& key = m_keys[w];
            if (at + key.lastOffset >= size || data[at] != key.first || data[at + key.lastOffset] != key.last) continue;
            if (MatchesAt(data, size, at, key)) hits.push_back(WordHit{at, w});
        }
    }

#if defined(__x86_64__)
    // Thirty-two positions at a time where the processor can; returns where
    // it stopped, near the end of the data, for the narrower scan to go on.
    std::size_t FindAllWide(const char* data, std::size_t size, HitList& list) const {
        switch (m_keys.size()) {
        case 1: return FindAllWideWith<1>(data, size, list);
        case 2: return FindAllWideWith<2>(data, size, list);
        case 3: return FindAllWideWith<3>(data, size, list);
        case 4: return FindAllWideWith<4>(data, size, list);
        case 5: return FindAllWideWith<5>(data, size, list);
        case 6: return FindAllWideWith<6>(data, size, list);
        default: return 0;
        }
    }
    // With the number of words known, the keys stay in registers.
    template <std::size_t N>
    __attribute__((target("avx2"))) std::size_t FindAllWideWith(const char* data, std::size_t size,
                                                                HitList& list) const {
        __m256i firsts[N];
        __m256i lasts[N];
        std::size_t offsets[N];
        for (std::size_t k = 0; k < N; ++k) {
            firsts[k] = _mm256_set1_epi8(m_keys[k].first);
            lasts[k] = _mm256_set1_epi8(m_keys[k].last);
            offsets[k] = m_keys[k].lastOffset;
        }
        std::size_t i = 0;
        for (; i + 31 + m_longest <= size; i += 32) {
            const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
            unsigned masks[N];
            unsigned any = 0;
            for (std::size_t k = 0; k < N; ++k) {
                const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + offsets[k]));
                masks[k] = unsigned(
                    _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(head, firsts[k]), _mm256_cmpeq_epi8(tail, lasts[k]))));
                any |= masks[k];
            }
            // In order of place, and at one place in the order of the
            // words; only the words whose ends matched there are compared.
            for (; any != 0; any &= any - 1) {
                const unsigned bit = any & (0u - any);
                const std::size_t at = i + std::size_t(__builtin_ctz(any));
                for (std::size_t k = 0; k < N; ++k)
                    if ((masks[k] & bit) != 0 && MatchesAt(data, size, at, m_keys[k])) list.hits.push_back(WordHit{at, k});
            }
            list.KeepSmall(data, size);
        }
        return i;
    }
#endif

    std::vector<ScanKey> m_keys;
    std::size_t m_longest = 0;
    bool m_wide = false;
};

// A line of a block that held a byte of 128 or above, and so was folded:
// where its line feed (or the end of the block) is, in the folded block and
// in the file's bytes, and its encoding.
struct FoldedLine {
    std::size_t foldedEnd;
    std::size_t rawEnd;
    bool utf8;
};

// What one part of a search keeps between its blocks, so a block allocates nothing.
struct Scratch {
    std::unique_ptr<char[]> folded;
    std::size_t foldedRoom = 0;
    std::vector<FoldedLine> lines;  // in file order
    std::vector<WordHit> hits;
    std::vector<std::size_t> seen;  // per word, the start of the last line it counted in
};

// Copies data[0, size) to out up to its first byte of 128 or above, many
// bytes at a time (out has room for 32 more); returns how many were copied.
// The copy stops about once a line where titles carry accents, so the loop
// is kept short: one load, one store and one test a group.
#if defined(__x86_64__)
__attribute__((target("avx2"))) std::size_t CopyAsciiWide(const char* data, std::size_t size, char* out) {
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        const __m256i group = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), group);
        const unsigned high = unsigned(_mm256_movemask_epi8(group));
        if (high) return i + std::size_t(__builtin_ctz(high));
    }
    for (; i < size && static_cast<unsigned char>(data[i]) < 0x80; ++i) out[i] = data[i];
    return i;
}
#endif

std::size_t CopyAscii(const char* data, std::size_t size, char* out) {
    std::size_t i = 0;
#if defined(__x86_64__)
    static const bool wide = __builtin_cpu_supports("avx2") != 0;
    if (wide) return CopyAsciiWide(data, size, out);
#endif
#if defined(__SSE2__)
    for (; i + 16 <= size; i += 16) {
        const __m128i group = Load16(data + i);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), group);
        const unsigned high = unsigned(_mm_movemask_epi8(group));
        if (high) return i + std::size_t(__builtin_ctz(high));
    }
#endif
    for (; i < size && static_cast<unsigned char>(data[i]) < 0x80; ++i) out[i] = data[i];
    return i;
}

// Folds the complete lines data[0, size) into scratch.folded and lists the
// lines that changed; returns the folded size.
std::size_t FoldBlock(const char* data, std::size_t size, Scratch& scratch) {
    // A folded byte takes at most FoldedRoom(1); the groups copied whole
    // write up to 32 bytes ahead.
    const std::size_t room = FoldedRoom(size) + 64;
    if (scratch.foldedRoom < room) {
        scratch.folded.reset();
        scratch.folded.reset(new char[room]);
        scratch.foldedRoom = room;
    }
    char* const out = scratch.folded.get();
    scratch.lines.clear();
    std::size_t i = 0;
    std::size_t o = 0;
    while (i < size) {
        const std::size_t run = CopyAscii(data + i, size - i, out + o);
        i += run;
        o += run;
        if (i >= size) break;
        // The line so far was ASCII: its rest is folded with its encoding.
        const FoldedTail tail = FoldLineTail(data + i, size - i, out + o);
        i += tail.read;
        o += tail.written;
        const bool feed = data[i - 1] == '\n';
        scratch.lines.push_back(FoldedLine{feed ? o - 1 : o, feed ? i - 1 : i, tail.utf8});
    }
    return o;
}

// A line to list, in the file's bytes.
struct Hit {
    std::size_t start;
    std::size_t contentEnd;
    LineFields fields;
    unsigned found;  // the weights of the words found
    bool utf8;       // whether the line is valid UTF-8
};

void AppendRecord(const char* data, const Hit& hit, const Query& query, CMatchTextWriter& writer, CFilmMatches& out) {
    const std::string_view line(data + hit.start, hit.contentEnd - hit.start);
    out.AppendMade([&] { return writer.Make(line, hit.fields, float(hit.found) / query.wordCount, hit.utf8); });
}

// Where the lines of a folded block are in the file's bytes: the lines come
// in order, and a line that was not folded is shifted by what the folded
// lines before it grew or shrank.
class RawLines {
public:
    RawLines(const char* data, std::size_t size, const std::vector<FoldedLine>& lines)
        : m_data(data), m_size(size), m_lines(lines) {}

    // The line that is `line` in the folded block; `found` its score's weights.
    Hit Find(const Line& line, unsigned found) {
        while (m_next < m_lines.size() && m_lines[m_next].foldedEnd < line.start) {
            m_shift = std::ptrdiff_t(m_lines[m_next].rawEnd) - std::ptrdiff_t(m_lines[m_next].foldedEnd);
            ++m_next;
        }
        Hit hit{};
        hit.start = std::size_t(std::ptrdiff_t(line.start) + m_shift);
        hit.found = found;
        if (m_next < m_lines.size() && m_lines[m_next].foldedEnd == line.end) {
            // Folded: its fields are found again in its own bytes.
            const FoldedLine& folded = m_lines[m_next];
            hit.contentEnd = folded.rawEnd;
            if (folded.rawEnd < m_size && hit.contentEnd > hit.start && m_data[hit.contentEnd - 1] == '\r') --hit.contentEnd;
            hit.fields = LineFields::Of(std::string_view(m_data + hit.start, hit.contentEnd - hit.start));
            hit.utf8 = folded.utf8;
            return hit;
        }
        // ASCII: the same bytes, shifted.
        hit.contentEnd = std::size_t(std::ptrdiff_t(line.contentEnd) + m_shift);
        if (line.firstTab != kNone) hit.fields = LineFields{line.firstTab - line.start, line.title - line.start};
        hit.utf8 = true;
        return hit;
    }

private:
    const char* m_data;
    std::size_t m_size;
    const std::vector<FoldedLine>& m_lines;
    std::size_t m_next = 0;
    std::ptrdiff_t m_shift = 0;  // raw position less folded position
};

// Scores the complete lines data[0, size) and appends the listed records,
// in file order.
void SearchBlock(const char* data, std::size_t size, const Query& query, const WordScanner& scanner, Scratch& scratch,
                 CMatchTextWriter& writer, CFilmMatches& out) {
    const std::size_t foldedSize = FoldBlock(data, size, scratch);
    const char* const folded = scratch.folded.get();
    scratch.seen.assign(scanner.WordCount(), kNone);
    scanner.FindAll(folded, foldedSize, scratch.hits, scratch.seen);
    const std::vector<WordHit>& hits = scratch.hits;
    RawLines raw(data, size, scratch.lines);
    for (std::size_t h = 0; h < hits.size();) {
        const Line line = LineAround(folded, foldedSize, hits[h].at);
        // Each word counts once, when it lies whole in the title.
        unsigned found = 0;
        for (; h < hits.size() && hits[h].at < line.end; ++h) {
            const WordHit& hit = hits[h];
            if (hit.at < line.title || hit.at + scanner.Length(hit.word) > line.contentEnd ||
                scratch.seen[hit.word] == line.start)
                continue;
            scratch.seen[hit.word] = line.start;
            found += scanner.Weight(hit.word);
        }
        if (found != 0) AppendRecord(data, raw.Find(line, found), query, writer, out);
    }
}

// One part of the index, [begin, end), that starts at a line's start and
// ends after a line feed or at the end of the file.
struct Part {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool stoppedByEndMark = false;  // a byte 26 ended the text inside it
    CFilmMatches found;
};

CFileException Shrunk(const CString& path) {
    return CFileException(CFileException::endOfFile, 0, path, CFileException::reading);
}

// What one part of a search keeps between its blocks.
struct PartSearch {
    PartSearch(const Query& q, Part& p) : query(q), scanner(q), part(p) {}

    const Query& query;
    const WordScanner scanner;
    Part& part;
    Scratch scratch;
    CMatchTextWriter writer;
    // The block read, in a buffer that grows only for lines longer than a
    // block: kept from block to block, it stays in the processor's cache.
    std::unique_ptr<char[]> block;
    std::size_t room = 0;
};

// Reads [pos, pos + length) into the part's block.
void ReadBlock(CStdioFile& file, const CString& path, std::uint64_t pos, std::size_t length, PartSearch& s) {
    if (s.room < length) {
        s.block.reset();
        s.block.reset(new char[length]);
        s.room = length;
    }
    // Fewer bytes than the size taken at the start: the file shrank under
    // the search (another program cut it short).
    if (file.ReadAt(s.block.get(), length, pos) != length) throw Shrunk(path);
}

void CheckCancel(const SearchOptions& options) {
    if (options.cancelled && options.cancelled()) throw CSearchCancelled();
}

// The index is not mapped but read a block at a time into a buffer that
// stays in the cache: on the machines measured, the system's copy costs less
// than the page faults and cache misses of scanning mapped pages, and a
// file that shrinks under the search is a short read, not a fault. A line
// cut by a block's end is read again at the start of the next block.
void SearchPart(CStdioFile& file, const CString& path, const Query& query, const SearchOptions& options, Part& part) {
    PartSearch s(query, part);
    const std::size_t blockBytes = std::max<std::size_t>(options.blockBytes, 1);
    std::size_t want = blockBytes;
    std::uint64_t pos = part.begin;
    while (pos < part.end) {
        CheckCancel(options);
        const std::size_t length = std::size_t(std::min<std::uint64_t>(want, part.end - pos));
        ReadBlock(file, path, pos, length, s);
        const char* const data = s.block.get();
        std::size_t size = length;
        const void* const stop = std::memchr(data, 26, length);
        if (stop) {
            size = std::size_t(static_cast<const char*>(stop) - data);
        } else if (pos + length < part.end) {
            const void* lastFeed = ::memrchr(data, '\n', length);
            if (!lastFeed) {
                want *= 2;  // a line longer than the block: read more of it
                continue;
            }
            size = std::size_t(static_cast<const char*>(lastFeed) - data) + 1;
        }
        SearchBlock(data, size, s.query, s.scanner, s.scratch, s.writer, part.found);
        if (stop) {
            part.stoppedByEndMark = true;
            return;
        }
        pos += size;
        want = blockBytes;
    }
}

// Where the second half of the index starts: after the first line feed at
// or after the middle, or at the end when there is none.
std::uint64_t SecondHalfStart(CStdioFile& file, std::uint64_t size) {
    std::uint64_t pos = size / 2;
    char chunk[4096];
    while (pos < size) {
        const std::size_t got = file.ReadAt(chunk, std::size_t(std::min<std::uint64_t>(sizeof chunk, size - pos)), pos);
        if (got == 0) break;
        if (const void* feed = std::memchr(chunk, '\n', got)) return pos + std::uint64_t(static_cast<const char*>(feed) - chunk) + 1;
        pos += got;
    }
    return size;
}

// Below this size one thread reads the whole index: a second one would not pay.
constexpr std::uint64_t kTwoPartsBytes = 8u << 20;

// Runs `search` on a thread of its own; when the system gives no thread,
// Join runs it on the calling thread instead.
class Helper {
public:
    template <class Search>
    explicit Helper(Search search) : m_search(std::move(search)) {
        try {
            m_thread = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            // No thread to be had (a limit of processes or threads): Join runs it.
        }
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    ~Helper() {
        if (m_thread.joinable()) m_thread.join();
    }
    // Waits for the search, or runs it here; rethrows what it threw.
    void Join() {
        if (m_thread.joinable())
            m_thread.join();
        else
            Run();
        if (m_error) std::rethrow_exception(std::exchange(m_error, nullptr));
    }
    // Waits without a result (the calling thread failed first).
    void Abandon() {
        if (m_thread.joinable()) m_thread.join();
    }

private:
    void Run() {
        try {
            m_search();
        } catch (...) {
            m_error = std::current_exception();
        }
    }

    std::function<void()> m_search;
    std::thread m_thread;
    std::exception_ptr m_error;
};

}  // namespace

CFilmMatches SearchFilmIndex(const CString& path, const CStringList& words, std::size_t blockBytes) {
    SearchOptions options;
    options.blockBytes = blockBytes;
    return SearchFilmIndex(path, words, options);
}

CFilmMatches SearchFilmIndex(const CString& path, const CStringList& words, const SearchOptions& options) {
    CStdioFile file(path, CStdioFile::modeRead | CStdioFile::typeBinary);
    // With no words every score is 0/0, which is never listed.
    if (words.empty()) return {};

    const Query query = PrepareWords(words);
    if (query.words.empty()) return {};
    const std::uint64_t size = file.GetLength();
    if (size == 0) return {};

    // The index is searched in two halves, one per processor, when it is
    // large; the records of the second follow those of the first, so the
    // file order stays.
    Part first;
    first.end = size;
    Part second;
    second.begin = second.end = size;
    const bool twoParts = size >= kTwoPartsBytes && options.blockBytes >= kIndexBlockBytes / 4 &&
                          std::thread::hardware_concurrency() > 1;
    if (twoParts) {
        second.begin = SecondHalfStart(file, size);
        first.end = second.begin;
    }
    if (second.begin >= second.end) {
        SearchPart(file, path, query, options, first);
        return std::move(first.found);
    }
    Helper helper([&] { SearchPart(file, path, query, options, second); });
    try {
        SearchPart(file, path, query, options, first);
    } catch (...) {
        helper.Abandon();
        throw;
    }
    // A byte 26 in the first half ends the text: the second half is not part of it.
    if (first.stoppedByEndMark) {
        helper.Abandon();
        return std::move(first.found);
    }
    helper.Join();
    first.found.Append(std::move(second.found));
    return std::move(first.found);
}
