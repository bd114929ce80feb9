#include "app/search/filmindex.h"

#include "platform/encoding.h"
#include "platform/textfile.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Most titles never hold a given word, so the search does not look at lines
// one by one: it runs a fast substring search over the raw bytes of a whole
// block and only parses the lines around the hits. That is exact because the
// text-encoding rule keeps a word's bytes recognisable in the raw line:
//   - a valid UTF-8 line is its own decoding, so its title holds the word iff
//     its raw title holds the word's UTF-8 bytes;
//   - a Windows-1252 line decodes byte by byte and every byte has its own
//     character, so its decoded title holds the word iff its raw title holds
//     the word's Windows-1252 bytes (none, when the code page lacks one of its
//     characters). For an ASCII word both forms are the same bytes, and the
//     line's encoding need not be known at all.
// Only a word that is not valid UTF-8 itself (never typed, but possible
// through the interface) falls back to decoding every title.

namespace {

enum class LineKind { any, utf8Only, cp1252Only };

// A substring search that tests sixteen positions at a time: a position is
// a candidate when its byte equals the word's first byte and the byte
// (length - 1) further on equals the word's last, and only candidates are
// compared whole. It runs once per hit, so it has no set-up cost.
const char* FindBytes(const char* data, std::size_t size, const std::string& word) {
    const std::size_t length = word.size();
    if (length == 1) return static_cast<const char*>(std::memchr(data, word[0], size));
    if (length > size) return nullptr;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(word[0]);
    const __m128i last = _mm_set1_epi8(word[length - 1]);
    for (; i + 16 + length - 1 <= size; i += 16) {
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + length - 1));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(head, first), _mm_cmpeq_epi8(tail, last))));
        while (mask != 0) {
            const std::size_t at = i + std::size_t(__builtin_ctz(mask));
            if (std::memcmp(data + at + 1, word.data() + 1, length - 2) == 0) return data + at;
            mask &= mask - 1;
        }
    }
#endif
    const void* rest = ::memmem(data + i, size - i, word.data(), length);
    return static_cast<const char*>(rest);
}

struct Pattern {
    std::string bytes;
    LineKind kind;
};

struct DistinctWord {
    std::vector<Pattern> patterns;  // empty: the word can never be found
    bool decodeEveryTitle = false;
    CString utf8;
    unsigned weight = 0;            // how many times it was typed
};

struct Line {
    std::size_t start;
    std::size_t contentEnd;  // after dropping a carriage return before the line feed
    std::size_t end;         // the line feed, or the end of the data
};

Line LineAround(const char* data, std::size_t size, std::size_t at) {
    const void* before = ::memrchr(data, '\n', at);
    const std::size_t start = before ? std::size_t(static_cast<const char*>(before) - data) + 1 : 0;
    const void* after = std::memchr(data + at, '\n', size - at);
    const std::size_t end = after ? std::size_t(static_cast<const char*>(after) - data) : size;
    std::size_t contentEnd = end;
    if (after && end > start && data[end - 1] == '\r') --contentEnd;
    return Line{start, contentEnd, end};
}

std::size_t TitleStart(const char* data, const Line& line) {
    const void* tab = ::memrchr(data + line.start, '\t', line.contentEnd - line.start);
    return tab ? std::size_t(static_cast<const char*>(tab) - data) + 1 : line.start;
}

bool KindAccepts(LineKind kind, const char* data, const Line& line) {
    if (kind == LineKind::any) return true;
    const bool utf8 = IsValidUtf8(std::string_view(data + line.start, line.contentEnd - line.start));
    return utf8 == (kind == LineKind::utf8Only);
}

// Appends, in order, the start of every line of data[0, size) whose title
// holds the pattern and whose encoding the pattern is for.
void FindTitleHits(const char* data, std::size_t size, const Pattern& pattern, std::vector<std::size_t>& out) {
    const std::size_t length = pattern.bytes.size();
    std::size_t pos = 0;
    while (pos + length <= size) {
        const char* hit = FindBytes(data + pos, size - pos, pattern.bytes);
        if (!hit) break;
        const std::size_t at = std::size_t(hit - data);
        const Line line = LineAround(data, size, at);
        const std::size_t title = TitleStart(data, line);
        if (at < title) {
            pos = title;  // found in the site or the identifier: look on in the title
            continue;
        }
        if (at + length <= line.contentEnd && KindAccepts(pattern.kind, data, line)) out.push_back(line.start);
        pos = line.end + 1;
    }
}

// The slow road, for words that are not valid UTF-8: decode every title.
void FindDecodedTitleHits(const char* data, std::size_t size, const CString& word, std::vector<std::size_t>& out) {
    std::size_t pos = 0;
    while (pos < size) {
        const Line line = LineAround(data, size, pos);
        const CFilmMatch match(std::string_view(data + line.start, line.contentEnd - line.start), 0.0f);
        if (match.GetTitleText().find(word) != CString::npos) out.push_back(line.start);
        pos = line.end + 1;
    }
}

std::vector<DistinctWord> PrepareWords(const CStringList& words) {
    std::map<CString, unsigned> counts;
    std::vector<CString> order;
    for (const CString& w : words)
        if (counts[w]++ == 0) order.push_back(w);

    std::vector<DistinctWord> prepared;
    for (const CString& w : order) {
        DistinctWord d;
        d.utf8 = w;
        d.weight = counts[w];
        // A title never holds a TAB, a line feed or a byte 26: such a word
        // counts in the number of words but is never found.
        const bool findable = !w.empty() && w.find_first_of(std::string_view("\t\n\x1a", 3)) == CString::npos;
        if (findable) {
            const bool ascii = std::all_of(w.begin(), w.end(), [](char c) { return (c & 0x80) == 0; });
            std::string cp1252;
            if (ascii) {
                d.patterns.push_back({w, LineKind::any});
            } else if (!IsValidUtf8(w)) {
                d.decodeEveryTitle = true;
            } else {
                d.patterns.push_back({w, LineKind::utf8Only});
                if (Utf8ToCp1252(w, cp1252)) d.patterns.push_back({cp1252, LineKind::cp1252Only});
            }
        }
        prepared.push_back(std::move(d));
    }
    return prepared;
}

// Scores the complete lines of one block and appends the listed records.
void SearchBlock(const char* data, std::size_t size, const std::vector<DistinctWord>& words, float wordCount,
                 std::vector<CFilmMatch>& out) {
    // Per distinct word: the starts of the lines that hold it, ascending.
    std::vector<std::vector<std::size_t>> hits(words.size());
    std::vector<std::size_t> part;
    for (std::size_t w = 0; w < words.size(); ++w) {
        if (words[w].decodeEveryTitle) FindDecodedTitleHits(data, size, words[w].utf8, hits[w]);
        for (const Pattern& p : words[w].patterns) {
            part.clear();
            FindTitleHits(data, size, p, part);
            if (hits[w].empty()) {
                hits[w].swap(part);
            } else {
                // The patterns of one word accept lines of different encodings: disjoint.
                std::vector<std::size_t> merged;
                merged.reserve(hits[w].size() + part.size());
                std::merge(hits[w].begin(), hits[w].end(), part.begin(), part.end(), std::back_inserter(merged));
                hits[w].swap(merged);
            }
        }
    }

    // Walk the lists together in file order, adding up the words each line holds.
    std::vector<std::size_t> next(words.size(), 0);
    for (;;) {
        std::size_t lineStart = SIZE_MAX;
        for (std::size_t w = 0; w < words.size(); ++w)
            if (next[w] < hits[w].size()) lineStart = std::min(lineStart, hits[w][next[w]]);
        if (lineStart == SIZE_MAX) break;
        unsigned found = 0;
        for (std::size_t w = 0; w < words.size(); ++w) {
            if (next[w] < hits[w].size() && hits[w][next[w]] == lineStart) {
                found += words[w].weight;
                ++next[w];
            }
        }
        const Line line = LineAround(data, size, lineStart);
        out.emplace_back(std::string_view(data + line.start, line.contentEnd - line.start),
                         float(found) / wordCount);
    }
}

}  // namespace

std::vector<CFilmMatch> SearchFilmIndex(const CString& path, const CStringList& words, std::size_t blockBytes) {
    CStdioFile file(path, CStdioFile::modeRead | CStdioFile::typeBinary);
    std::vector<CFilmMatch> matches;
    // With no words every score is 0/0, which is never listed.
    if (words.empty()) return matches;

    const std::vector<DistinctWord> prepared = PrepareWords(words);
    const float wordCount = float(words.size());
    blockBytes = std::max<std::size_t>(blockBytes, 1);

    std::vector<char> buffer(blockBytes);
    std::size_t carried = 0;  // the start of a line not yet complete
    bool atEnd = false;
    while (!atEnd) {
        if (buffer.size() < carried + blockBytes) buffer.resize(carried + blockBytes);
        std::size_t got = file.Read(buffer.data() + carried, UINT(blockBytes));
        if (got == 0) atEnd = true;
        if (const void* stop = std::memchr(buffer.data() + carried, 26, got)) {
            got = std::size_t(static_cast<const char*>(stop) - (buffer.data() + carried));
            atEnd = true;
        }
        const std::size_t filled = carried + got;
        std::size_t complete = filled;
        if (!atEnd) {
            const void* lastFeed = ::memrchr(buffer.data() + carried, '\n', got);
            if (!lastFeed) {
                carried = filled;  // one long line: read on
                continue;
            }
            complete = std::size_t(static_cast<const char*>(lastFeed) - buffer.data()) + 1;
        }
        SearchBlock(buffer.data(), complete, prepared, wordCount, matches);
        carried = filled - complete;
        std::memmove(buffer.data(), buffer.data() + complete, carried);
    }
    return matches;
}
