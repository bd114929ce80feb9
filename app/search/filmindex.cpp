#include "app/search/filmindex.h"

#include "app/search/textfold.h"
#include "platform/encoding.h"
#include "platform/textfile.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

// Most titles never hold a given word, so the search does not look at lines
// one by one: one pass over the raw bytes of a whole block finds where any
// of the words starts, and only the lines around those places are parsed.
// That is exact for the lines whose title is ASCII: such a title is its own
// decoding and its own folded form. The titles with other bytes are few;
// they are found with a fast scan for bytes of 128 and above, decoded with
// the encoding of their line, folded, and searched for the folded words one
// by one.

namespace {

// The first byte of 128 or above, or null.
const char* FindHighByte(const char* data, std::size_t size) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 64 <= size; i += 64) {
        const auto* p = reinterpret_cast<const __m128i*>(data + i);
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                         _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
        if (_mm_movemask_epi8(any) != 0) break;
    }
    for (; i + 16 <= size; i += 16) {
        const unsigned mask = unsigned(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i))));
        if (mask != 0) return data + i + __builtin_ctz(mask);
    }
#endif
    for (; i < size; ++i)
        if (static_cast<unsigned char>(data[i]) >= 0x80) return data + i;
    return nullptr;
}

struct Word {
    std::string folded;
    unsigned weight = 0;  // how many times it was typed
    bool ascii = true;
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
            word.ascii = FindHighByte(folded.data(), folded.size()) == nullptr;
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
inline unsigned HighMask(__m128i bytes) { return unsigned(_mm_movemask_epi8(bytes)); }
inline std::size_t HighestBit(unsigned mask) { return std::size_t(31 - __builtin_clz(mask)); }
#endif

// One line of a block, seen from a byte inside it.
struct Line {
    std::size_t start;
    std::size_t contentEnd;  // after dropping a carriage return before the line feed
    std::size_t end;         // the line feed, or the end of the data
    std::size_t firstTab;    // kNone without a TAB
    std::size_t title;       // after the last TAB, or the start
    bool asciiHead;          // no byte of 128 or above before the title
    bool asciiTitle;         // none in the title
};

// What the walk over a line learns of its TABs and bytes of 128 and above.
struct LineMarks {
    std::size_t firstTab = kNone;
    std::size_t lastTab = kNone;
    std::size_t firstHigh = kNone;
    std::size_t lastHigh = kNone;

    // A byte met walking back from the starting point: earlier than all
    // met so far.
    void Before(std::size_t i, unsigned char c) {
        if (c == '\t') {
            if (lastTab == kNone) lastTab = i;
            firstTab = i;
        } else if (c >= 0x80) {
            if (lastHigh == kNone) lastHigh = i;
            firstHigh = i;
        }
    }
    // A byte met walking on from it: later than all met so far.
    void After(std::size_t i, unsigned char c) {
        if (c == '\t') {
            if (firstTab == kNone) firstTab = i;
            lastTab = i;
        } else if (c >= 0x80) {
            if (firstHigh == kNone) firstHigh = i;
            lastHigh = i;
        }
    }
#if defined(__SSE2__)
    // The same for the TABs and high bytes of a 16-byte group at `base`.
    void GroupBefore(std::size_t base, unsigned tabs, unsigned high) {
        if (tabs) {
            if (lastTab == kNone) lastTab = base + HighestBit(tabs);
            firstTab = base + std::size_t(__builtin_ctz(tabs));
        }
        if (high) {
            if (lastHigh == kNone) lastHigh = base + HighestBit(high);
            firstHigh = base + std::size_t(__builtin_ctz(high));
        }
    }
    void GroupAfter(std::size_t base, unsigned tabs, unsigned high) {
        if (tabs) {
            if (firstTab == kNone) firstTab = base + std::size_t(__builtin_ctz(tabs));
            lastTab = base + HighestBit(tabs);
        }
        if (high) {
            if (firstHigh == kNone) firstHigh = base + std::size_t(__builtin_ctz(high));
            lastHigh = base + HighestBit(high);
        }
    }
#endif
};

// The line around data[at]: one walk back to the line feed before it and
// one on to the line feed after, sixteen bytes at a time, which also finds
// the TABs and the bytes of 128 and above on the way.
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
            marks.GroupBefore(start - 16, EqualMask(bytes, '\t') & keep, HighMask(bytes) & keep);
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
            marks.GroupAfter(end, EqualMask(bytes, '\t') & keep, HighMask(bytes) & keep);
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
    line.asciiHead = marks.firstHigh == kNone || marks.firstHigh >= line.title;
    line.asciiTitle = marks.lastHigh == kNone || marks.lastHigh < line.title;
    return line;
}

// Where an ASCII word starts in a block.
struct WordHit {
    std::size_t at;
    std::size_t word;  // its place among the scanner's words
};

// Finds where the ASCII words start, testing many positions at a time: a
// position is a candidate when its byte equals a word's first byte and the
// byte (length - 1) further on equals that word's last, and only candidates
// are compared whole. All the words are looked for in one pass over a
// block, so the hits come in file order.
class WordScanner {
public:
    explicit WordScanner(const Query& query) {
        for (const Word& w : query.words) {
            if (!w.ascii) continue;
            m_keys.push_back(ScanKey{w.folded.front(), w.folded.back(), w.folded.size() - 1, w.folded.data(), w.weight});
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
    };

    void AddWordsAt(const char* data, std::size_t size, std::size_t at, std::vector<WordHit>& hits) const {
        for (std::size_t w = 0; w < m_keys.size(); ++w) {
            const ScanKey& key = m_keys[w];
            if (at + key.lastOffset >= size || data[at] != key.first || data[at + key.lastOffset] != key.last) continue;
            // Short words: a plain loop beats a call.
            std::size_t j = 1;
            while (j < key.lastOffset && data[at + j] == key.bytes[j]) ++j;
            if (j >= key.lastOffset) hits.push_back(WordHit{at, w});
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
            __m256i candidates = _mm256_setzero_si256();
            for (std::size_t k = 0; k < N; ++k) {
                const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + offsets[k]));
                candidates = _mm256_or_si256(
                    candidates, _mm256_and_si256(_mm256_cmpeq_epi8(head, firsts[k]), _mm256_cmpeq_epi8(tail, lasts[k])));
            }
            for (unsigned mask = unsigned(_mm256_movemask_epi8(candidates)); mask != 0; mask &= mask - 1)
                AddWordsAt(data, size, i + std::size_t(__builtin_ctz(mask)), list.hits);
            list.KeepSmall(data, size);
        }
        return i;
    }
#endif

    std::vector<ScanKey> m_keys;
    std::size_t m_longest = 0;
    bool m_wide = false;
};

// A line of a block whose title holds some of the words.
struct Hit {
    std::size_t start;
    std::size_t contentEnd;
    std::size_t firstTab;
    std::size_t title;
    unsigned found;  // the weights of the words found
    bool utf8;       // whether the line is valid UTF-8
};

// What one search keeps between its blocks, so a block allocates nothing.
struct Scratch {
    std::vector<Hit> folded;
    std::vector<char> title;  // a title folded
    std::vector<WordHit> hits;
    std::vector<std::size_t> seen;  // per word, the start of the last line it counted in
};

// Decodes, folds and scores every line of data[0, size) whose title holds a
// byte of 128 or above; keeps those with a word found.
void FindFoldedTitleHits(const char* data, std::size_t size, const Query& query, Scratch& scratch) {
    scratch.folded.clear();
    std::size_t pos = 0;
    while (pos < size) {
        const char* high = FindHighByte(data + pos, size - pos);
        if (!high) break;
        const Line line = LineAround(data, size, std::size_t(high - data));
        pos = line.end + 1;
        if (line.asciiTitle) continue;
        // The line's encoding is learnt while its title is folded: the site
        // and identifier are checked apart, the title as it is folded.
        const std::string_view head(data + line.start, line.title - line.start);
        const std::string_view text(data + line.title, line.contentEnd - line.title);
        // A TAB ends the head, so the line is valid UTF-8 when both parts are.
        if (scratch.title.size() < FoldedRoom(text.size())) scratch.title.resize(FoldedRoom(text.size()));
        bool utf8 = line.asciiHead || IsValidUtf8(head);
        std::size_t length = utf8 ? FoldUtf8Into(text, scratch.title.data()) : SIZE_MAX;
        if (length == SIZE_MAX) {
            utf8 = false;
            length = FoldCp1252Into(text, scratch.title.data());
        }
        const std::string_view title(scratch.title.data(), length);
        unsigned found = 0;
        for (const Word& w : query.words)
            if (title.find(w.folded) != std::string_view::npos) found += w.weight;
        if (found != 0) scratch.folded.push_back(Hit{line.start, line.contentEnd, line.firstTab, line.title, found, utf8});
    }
}

void AppendRecord(const char* data, const Hit& hit, const Query& query, CMatchTextWriter& writer, CFilmMatches& out) {
    const std::string_view line(data + hit.start, hit.contentEnd - hit.start);
    LineFields fields;
    if (hit.firstTab != kNone) fields = LineFields{hit.firstTab - hit.start, hit.title - hit.start};
    out.AppendMade([&] { return writer.Make(line, fields, float(hit.found) / query.wordCount, hit.utf8); });
}

// Scores the complete lines of one block and appends the listed records, in
// file order.
void SearchBlock(const char* data, std::size_t size, const Query& query, const WordScanner& scanner, Scratch& scratch,
                 CMatchTextWriter& writer, CFilmMatches& out) {
    FindFoldedTitleHits(data, size, query, scratch);
    std::size_t nextFolded = 0;
    const auto appendFoldedBefore = [&](std::size_t start) {
        for (; nextFolded < scratch.folded.size() && scratch.folded[nextFolded].start < start; ++nextFolded)
            AppendRecord(data, scratch.folded[nextFolded], query, writer, out);
    };
    scratch.seen.assign(scanner.WordCount(), kNone);
    scanner.FindAll(data, size, scratch.hits, scratch.seen);
    const std::vector<WordHit>& hits = scratch.hits;
    for (std::size_t h = 0; h < hits.size();) {
        const Line line = LineAround(data, size, hits[h].at);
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
        // Folded titles are scored apart.
        if (found == 0 || !line.asciiTitle) continue;
        appendFoldedBefore(line.start);
        const bool utf8 = line.asciiHead || IsValidUtf8(std::string_view(data + line.start, line.title - line.start));
        AppendRecord(data, Hit{line.start, line.contentEnd, line.firstTab, line.title, found, utf8}, query, writer, out);
    }
    appendFoldedBefore(kNone);
}

// One part of the index, [begin, end), that starts at a line's start and
// ends after a line feed or at the end of the file.
struct Part {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool stoppedByEndMark = false;  // a byte 26 ended the text inside it
    CFilmMatches found;
};

// A read buffer that is not cleared (the file fills it) and grows only for
// lines longer than a block.
class ReadBuffer {
public:
    explicit ReadBuffer(std::size_t size) : m_bytes(new char[size]), m_size(size) {}
    char* Data() { return m_bytes.get(); }
    // Room for `size` bytes, keeping the first `keep`.
    void Reserve(std::size_t size, std::size_t keep) {
        if (size <= m_size) return;
        const std::size_t grown = std::max(size, m_size * 2);
        std::unique_ptr<char[]> bigger(new char[grown]);
        std::memcpy(bigger.get(), m_bytes.get(), keep);
        m_bytes = std::move(bigger);
        m_size = grown;
    }

private:
    std::unique_ptr<char[]> m_bytes;
    std::size_t m_size;
};

void SearchPart(CStdioFile& file, const Query& query, std::size_t blockBytes, Part& part) {
    ReadBuffer buffer(blockBytes);
    CMatchTextWriter writer;
    const WordScanner scanner(query);
    Scratch scratch;
    std::uint64_t pos = part.begin;
    std::size_t carried = 0;  // the start of a line not yet complete
    bool atEnd = false;
    while (!atEnd) {
        buffer.Reserve(carried + blockBytes, carried);
        char* const data = buffer.Data();
        const std::size_t want = std::size_t(std::min<std::uint64_t>(blockBytes, part.end - pos));
        std::size_t got = want ? file.ReadAt(data + carried, want, pos) : 0;
        pos += got;
        if (got == 0 || pos >= part.end) atEnd = true;
        if (const void* stop = std::memchr(data + carried, 26, got)) {
            got = std::size_t(static_cast<const char*>(stop) - (data + carried));
            atEnd = true;
            part.stoppedByEndMark = true;
        }
        const std::size_t filled = carried + got;
        std::size_t complete = filled;
        if (!atEnd) {
            const void* lastFeed = ::memrchr(data + carried, '\n', got);
            if (!lastFeed) {
                carried = filled;  // one long line: read on
                continue;
            }
            complete = std::size_t(static_cast<const char*>(lastFeed) - data) + 1;
        }
        SearchBlock(data, complete, query, scanner, scratch, writer, part.found);
        carried = filled - complete;
        std::memmove(data, data + complete, carried);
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

}  // namespace

CFilmMatches SearchFilmIndex(const CString& path, const CStringList& words, std::size_t blockBytes) {
    CStdioFile file(path, CStdioFile::modeRead | CStdioFile::typeBinary);
    // With no words every score is 0/0, which is never listed.
    if (words.empty()) return {};

    const Query query = PrepareWords(words);
    if (query.words.empty()) return {};
    blockBytes = std::max<std::size_t>(blockBytes, 1);
    const std::uint64_t size = file.GetLength();

    // The index is read in two halves, one per processor, when it is large;
    // the records of the second follow those of the first, so the file order stays.
    Part first;
    first.end = size;
    Part second;
    second.begin = second.end = size;
    const bool twoParts = size >= kTwoPartsBytes && blockBytes >= kIndexBlockBytes / 4 && std::thread::hardware_concurrency() > 1;
    if (twoParts) {
        second.begin = SecondHalfStart(file, size);
        first.end = second.begin;
    }
    std::exception_ptr secondError;
    const auto searchSecond = [&] {
        try {
            SearchPart(file, query, blockBytes, second);
        } catch (...) {
            secondError = std::current_exception();
        }
    };
    std::thread helper;
    bool secondHere = false;
    if (second.begin < second.end) {
        // Out of threads (a process limit, a container's): this one reads both halves.
        try {
            helper = std::thread(searchSecond);
        } catch (const std::system_error&) {
            secondHere = true;
        }
    }
    try {
        SearchPart(file, query, blockBytes, first);
    } catch (...) {
        if (helper.joinable()) helper.join();
        throw;
    }
    if (helper.joinable()) helper.join();
    if (secondHere && !first.stoppedByEndMark) searchSecond();
    // A byte 26 in the first half ends the text: the second half is not part of it.
    if (first.stoppedByEndMark) return std::move(first.found);
    if (secondError) std::rethrow_exception(secondError);
    first.found.Append(std::move(second.found));
    return std::move(first.found);
}
