#include "app/search/filmindex.h"

#include "app/search/textfold.h"
#include "platform/encoding.h"
#include "platform/textfile.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <string_view>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Most titles never hold a given word, so the search does not look at lines
// one by one: it runs a fast substring search over the raw bytes of a whole
// block and only parses the lines around the hits. That is exact for the
// lines whose title is ASCII: such a title is its own decoding and its own
// folded form. The titles with other bytes are few; they are found with a
// fast scan for bytes of 128 and above, decoded with the encoding of their
// line, folded, and searched for the folded words one by one.

namespace {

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

bool TitleIsAscii(const char* data, const Line& line, std::size_t title) {
    return FindHighByte(data + title, line.contentEnd - title) == nullptr;
}

struct Hit {
    std::size_t start;
    std::size_t contentEnd;
    std::size_t title;
    unsigned found;  // weights of the words found, for folded titles
    bool utf8;       // whether the line is valid UTF-8, for folded titles
};

// Appends, in order, every line of data[0, size) whose ASCII title holds the
// ASCII word.
void FindAsciiTitleHits(const char* data, std::size_t size, const std::string& word, std::vector<Hit>& out) {
    const std::size_t length = word.size();
    std::size_t pos = 0;
    while (pos + length <= size) {
        const char* hit = FindBytes(data + pos, size - pos, word);
        if (!hit) break;
        const std::size_t at = std::size_t(hit - data);
        const Line line = LineAround(data, size, at);
        const std::size_t title = TitleStart(data, line);
        if (at < title) {
            pos = title;  // found in the site or the identifier: look on in the title
            continue;
        }
        if (at + length <= line.contentEnd && TitleIsAscii(data, line, title))
            out.push_back(Hit{line.start, line.contentEnd, title, 0, true});
        pos = line.end + 1;
    }
}

// What one search keeps between its blocks, so a block allocates nothing.
struct Scratch {
    std::vector<std::vector<Hit>> hits;  // per word, then the folded titles last
    std::vector<std::size_t> next;
    std::string folded;
};

// Decodes, folds and scores every line of data[0, size) whose title holds a
// byte of 128 or above; appends those with a word found.
void FindFoldedTitleHits(const char* data, std::size_t size, const Query& query, Scratch& scratch,
                         std::vector<Hit>& out) {
    std::size_t pos = 0;
    while (pos < size) {
        const char* high = FindHighByte(data + pos, size - pos);
        if (!high) break;
        const std::size_t at = std::size_t(high - data);
        const Line line = LineAround(data, size, at);
        pos = line.end + 1;
        const std::size_t title = TitleStart(data, line);
        if (at >= line.contentEnd || (at < title && TitleIsAscii(data, line, title))) continue;
        // The line's encoding is learnt while its title is folded: the site
        // and identifier are checked apart, the title as it is folded.
        const std::string_view head(data + line.start, title - line.start);
        const std::string_view text(data + title, line.contentEnd - title);
        scratch.folded.clear();
        // A TAB ends the head, so the line is valid UTF-8 when both parts are.
        bool utf8 = IsValidUtf8(head) && AppendFoldedIfUtf8(text, scratch.folded);
        if (!utf8) {
            scratch.folded.clear();
            FoldTitle(text, false, scratch.folded);
        }
        unsigned found = 0;
        for (const Word& w : query.words)
            if (scratch.folded.find(w.folded) != std::string::npos) found += w.weight;
        if (found != 0) out.push_back(Hit{line.start, line.contentEnd, title, found, utf8});
    }
}

// Scores the complete lines of one block and appends the listed records.
void SearchBlock(const char* data, std::size_t size, const Query& query, Scratch& scratch, CMatchTextWriter& writer,
                 CFilmMatches& out) {
    const std::size_t lists = query.words.size() + 1;
    scratch.hits.resize(lists);
    for (std::vector<Hit>& h : scratch.hits) h.clear();
    for (std::size_t w = 0; w < query.words.size(); ++w)
        if (query.words[w].ascii) FindAsciiTitleHits(data, size, query.words[w].folded, scratch.hits[w]);
    FindFoldedTitleHits(data, size, query, scratch, scratch.hits.back());

    // Walk the lists together in file order, adding up the words each line
    // holds. A line is in the folded list or in word lists, never in both.
    scratch.next.assign(lists, 0);
    for (;;) {
        std::size_t lineStart = SIZE_MAX;
        for (std::size_t l = 0; l < lists; ++l)
            if (scratch.next[l] < scratch.hits[l].size())
                lineStart = std::min(lineStart, scratch.hits[l][scratch.next[l]].start);
        if (lineStart == SIZE_MAX) break;
        unsigned found = 0;
        const Hit* last = nullptr;
        bool folded = false;
        for (std::size_t l = 0; l < lists; ++l) {
            if (scratch.next[l] >= scratch.hits[l].size()) continue;
            const Hit& hit = scratch.hits[l][scratch.next[l]];
            if (hit.start != lineStart) continue;
            folded = l == query.words.size();
            found += folded ? hit.found : query.words[l].weight;
            last = &hit;
            ++scratch.next[l];
        }
        // The fields are where the hunt for the words found them; an ASCII
        // title leaves only the site and identifier to check for UTF-8.
        const std::string_view line(data + lineStart, last->contentEnd - lineStart);
        const std::string_view head = line.substr(0, last->title - lineStart);
        LineFields fields;
        if (!head.empty()) fields = LineFields{head.find('\t'), head.size()};
        const bool utf8 = folded ? last->utf8 : IsValidUtf8(head);
        out.push_back(writer.Make(line, fields, float(found) / query.wordCount, utf8));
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
        SearchBlock(data, complete, query, scratch, writer, part.found);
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
    std::thread helper;
    if (second.begin < second.end) {
        helper = std::thread([&] {
            try {
                SearchPart(file, query, blockBytes, second);
            } catch (...) {
                secondError = std::current_exception();
            }
        });
    }
    try {
        SearchPart(file, query, blockBytes, first);
    } catch (...) {
        if (helper.joinable()) helper.join();
        throw;
    }
    if (helper.joinable()) helper.join();
    // A byte 26 in the first half ends the text: the second half is not part of it.
    if (first.stoppedByEndMark) return std::move(first.found);
    if (secondError) std::rethrow_exception(secondError);
    while (!second.found.empty()) {
        first.found.push_back(std::move(second.found.front()));
        second.found.pop_front();
    }
    return std::move(first.found);
}
