#include "app/search/filmindex.h"

#include "app/search/textfold.h"
#include "app/search/wordplace.h"
#include "platform/encoding.h"
#include "platform/textfile.h"

#include <algorithm>
#include <array>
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
#include <type_traits>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

// Most titles never hold a given word, so the search does not look at lines
// one by one. The index is searched a block at a time, the block staying in
// the processor's cache. ASCII is its own folded form, so one pass over the
// block as it was read finds where any of the words starts, and notes on
// the way where its bytes of 128 or above are and whether a byte 26 ends
// the text in it (that block is then searched again, up to it, which is
// rare: no other pass over every block looks for it). A word found there lies in
// ASCII bytes and so is found in the folded line too. A word that the
// folding makes out of other characters is looked for only in the lines
// where it could be (AccentFilter): those lines alone are folded, with the
// encoding of the line, into a second buffer that is searched the same way.
// Only the lines around the places found are parsed. The folding keeps every
// line feed and TAB, so the lines and fields of the folded lines are those
// of the file.
// Films of one score are ordered by where their words lie (a whole word, a
// word's start, inside a word: wordplace.h), judged at each place found by
// the characters on either side of the word, in the title that found it.
// Around a word found in ASCII bytes of a line left unfolded, ASCII bytes
// are the same in the folded line; only where a byte beside such a word is
// 128 or above is that title folded to judge it (rare: a line whose accents
// touch a word's letters is mostly folded to be searched anyway). Every
// hit of a word in a title is judged, not only its first: "3" in
// "AMOUR FOU 13 3" is a whole word.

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

// A mask of the first `count` bytes of a 64-byte group (all of them from
// 64 on), for the masked loads and compares of the widest scans.
constexpr std::uint64_t LowBits(std::size_t count) {
    return count >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << count) - 1;
}

// An array kept from block to block, so that a block allocates nothing: it
// grows, its contents not kept, only when a block needs more room.
template <class T>
class ScratchArray {
public:
    T* Reserve(std::size_t count) {
        if (m_room < count) {
            m_items.reset();
            m_items.reset(new T[count]);
            m_room = count;
        }
        return m_items.get();
    }
    T* get() const { return m_items.get(); }
    T& operator[](std::size_t i) const { return m_items[i]; }

private:
    std::unique_ptr<T[]> m_items;
    std::size_t m_room = 0;
};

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

// Where the content of the line [start, end) of data[0, size) ends: a
// carriage return before its line feed is not part of it.
inline std::size_t ContentEnd(const char* data, std::size_t size, std::size_t start, std::size_t end) {
    return end < size && end > start && data[end - 1] == '\r' ? end - 1 : end;
}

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
    line.contentEnd = ContentEnd(data, size, start, end);
    line.firstTab = marks.firstTab;
    line.title = marks.lastTab == kNone ? start : marks.lastTab + 1;
    return line;
}

// A line longer than the bytes that count (kLineLimit) ends after them, its
// fields found there, though `end` stays its line feed, so that the hits
// past the limit are passed over. Rare: out of the way of the common path.
__attribute__((noinline, cold)) void CountLineBytes(const char* data, Line& line) {
    line.contentEnd = line.start + kLineLimit;
    const LineFields fields = LineFields::Of(std::string_view(data + line.start, kLineLimit));
    line.firstTab = fields.titleStart == 0 ? kNone : line.start + fields.siteLength;
    line.title = line.start + fields.titleStart;
}

// The line around data[at] as it counts: in the file's bytes a line counts
// by its first kLineLimit bytes; in folded text every byte counts, as the
// lines were cut to those bytes before they were folded.
inline Line LineAround(const char* data, std::size_t size, std::size_t at, bool folded) {
    Line line = LineAround(data, size, at);
    if (!folded && line.contentEnd - line.start > kLineLimit) CountLineBytes(data, line);
    return line;
}

// The place of a word in a line, as a byte: a WordPlace, or one of these.
constexpr std::uint8_t kNoPlace = 3;       // no hit yet: worse than any
constexpr std::uint8_t kUnknownPlace = 4;  // not told by the file's bytes

// What a byte beside a word says of its place: it parts words, it is a
// word's letter or digit, or it is 128 or above (a character that only its
// decoding tells).
constexpr std::uint8_t kParts = 0, kInWord = 1, kHigh = 2;
constexpr std::array<std::uint8_t, 256> ByteKinds() {
    std::array<std::uint8_t, 256> kinds{};
    for (unsigned b = 0; b < 256; ++b)
        kinds[b] = b >= 0x80 ? kHigh : IsAsciiWordByte(static_cast<unsigned char>(b)) ? kInWord : kParts;
    return kinds;
}
constexpr std::array<std::uint8_t, 256> kByteKinds = ByteKinds();
// The place by the kinds of the bytes before and after the word.
constexpr std::uint8_t kPlaceByKinds[3][3] = {
    {std::uint8_t(WordPlace::wholeWord), std::uint8_t(WordPlace::wordStart), kUnknownPlace},
    {std::uint8_t(WordPlace::inside), std::uint8_t(WordPlace::inside), std::uint8_t(WordPlace::inside)},
    {kUnknownPlace, kUnknownPlace, kUnknownPlace}};

// The place (WordPlace) of the word of `length` bytes at data[at] in the
// title of `line`, in folded text or in the file's bytes. Most words have
// ASCII bytes around them, which are the same in the folded title, and are
// judged by two look-ups, without a branch on the answer; in the file's
// bytes, a byte of 128 or above beside the word leaves the place unknown,
// to be found from the folded title (rare: a title whose accents touch the
// words is mostly folded to be searched).
inline std::uint8_t PlaceOfHit(const char* data, const Line& line, std::size_t at, std::size_t length, bool folded) {
    const std::size_t end = at + length;
    const auto before = static_cast<unsigned char>(at > line.title ? data[at - 1] : ' ');
    const auto after = static_cast<unsigned char>(end < line.contentEnd ? data[end] : ' ');
    const std::uint8_t place = kPlaceByKinds[kByteKinds[before]][kByteKinds[after]];
    if (place != kUnknownPlace || !folded) return place;
    return std::uint8_t(PlaceInFolded(std::string_view(data + line.title, line.contentEnd - line.title), at - line.title, length));
}

// Where a word starts in a folded block.
struct WordHit {
    std::size_t at;
    std::size_t word;  // its place among the scanner's words
};

// Where a block's bytes of 128 or above are: a group of bytes from `at`,
// with a bit per byte that is one. The scan notes every group it passes
// without a test, and keeps only those with such a byte, so that it does
// not stop where titles carry accents.
struct HighGroup {
    std::size_t at;
    std::uint64_t bytes;
};

class HighBytes {
public:
    // Room for `most` groups, none noted yet.
    void Prepare(std::size_t most) {
        m_groups.Reserve(most);
        m_count = 0;
        m_endMark = false;
    }
    // Groups come in order and are at most 64 bytes long.
    void Add(std::size_t at, std::uint64_t bytes) { m_count = Add(m_groups.get(), m_count, at, bytes); }
    // The same for a scan that keeps the count in a register of its own.
    static std::size_t Add(HighGroup* groups, std::size_t count, std::size_t at, std::uint64_t bytes) {
        groups[count] = HighGroup{at, bytes};
        return count + (bytes != 0);
    }
    HighGroup* Groups() { return m_groups.get(); }
    std::size_t Count() const { return m_count; }
    void SetCount(std::size_t count) { m_count = count; }
    // Whether the bytes held a byte 26, which ends the text: the scan that
    // marks the groups looks for it on the way, so that no other pass over
    // the block has to.
    bool EndMark() const { return m_endMark; }
    void NoteEndMark(bool seen) { m_endMark |= seen; }
    const HighGroup* begin() const { return m_groups.get(); }
    const HighGroup* end() const { return m_groups.get() + m_count; }

private:
    ScratchArray<HighGroup> m_groups;
    std::size_t m_count = 0;
    bool m_endMark = false;
};

// Finds where the folded words start, testing many positions at a time: a
// position is a candidate when its byte equals a word's first byte and the
// byte (length - 1) further on equals that word's last, and only candidates
// are compared whole. All the words are looked for in one pass over a
// block, so the hits come in file order.
class WordScanner {
public:
    WordScanner(const Query& query, std::size_t widestScan) {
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
        m_wide = widestScan >= 32 && __builtin_cpu_supports("avx2") != 0;
        m_wider = widestScan >= 64 && __builtin_cpu_supports("avx512bw") != 0;
#else
        (void)widestScan;
#endif
    }

    std::size_t WordCount() const { return m_keys.size(); }
    std::size_t Length(std::size_t word) const { return m_keys[word].lastOffset + 1; }
    unsigned Weight(std::size_t word) const { return m_keys[word].weight; }

    // The places in data[0, size) where a word starts and fits, in order
    // (words that start at the same place in the order of the words): all
    // of them, or at least, when there are very many, those ScoreLines
    // needs (KeepNeededInTitles); `folded` says whether the data is folded
    // text. `seen` has a mark per word, all kNone, and is given back so.
    // With `high`, the groups of bytes that hold a byte of 128 or above are
    // noted there too, in order.
    void FindAll(const char* data, std::size_t size, bool folded, std::vector<WordHit>& hits,
                 std::vector<std::size_t>& seen, HighBytes* high = nullptr) const {
        hits.clear();
        HitList list{*this, hits, seen, folded, kHitsBeforeCompacting};
        if (high) {
            high->Prepare(MostGroups(size));
            FindAllMarking<true>(data, size, list, *high);
        } else {
            HighBytes none;
            FindAllMarking<false>(data, size, list, none);
        }
    }

private:
    // A line may hold a word at every byte, and only a few in its title
    // count: past this many hits, the list keeps those alone, so that it
    // stays within a few times the number of lines.
    static constexpr std::size_t kHitsBeforeCompacting = 1u << 16;

    // Keeps, of hits in file order, those that ScoreLines needs: in the
    // title of each line and for each word, the first, each that lies in a
    // better place than those kept before it, and the first whose place is
    // unknown; at most five a word. `seen` has a mark per word, all kNone,
    // and `places` as many bytes. `line` is the line last looked at, kept
    // from call to call: a long line is walked once.
    void KeepNeededInTitles(const char* data, std::size_t size, bool folded, std::vector<WordHit>& hits,
                            std::vector<std::size_t>& seen, std::vector<std::uint8_t>& places,
                            std::optional<Line>& line) const {
        constexpr std::uint8_t kUnknownKept = 8;  // beside the best place kept, in its low bits
        places.resize(seen.size());
        std::size_t kept = 0;
        for (const WordHit& hit : hits) {
            if (!line || hit.at < line->start || hit.at >= line->end) line = LineAround(data, size, hit.at, folded);
            if (hit.at < line->title || hit.at + Length(hit.word) > line->contentEnd) continue;
            std::uint8_t& state = places[hit.word];
            if (seen[hit.word] != line->start) {
                seen[hit.word] = line->start;
                state = kNoPlace;
            }
            const std::uint8_t place = PlaceOfHit(data, *line, hit.at, Length(hit.word), folded);
            if (place == kUnknownPlace) {
                if (state & kUnknownKept) continue;
                state |= kUnknownKept;
            } else {
                if (place >= (state & 7)) continue;
                state = std::uint8_t((state & kUnknownKept) | place);
            }
            hits[kept++] = hit;
        }
        hits.resize(kept);
    }

    struct HitList {
        const WordScanner& scanner;
        std::vector<WordHit>& hits;
        std::vector<std::size_t>& seen;
        bool folded;
        std::size_t limit;
        std::optional<Line> line = std::nullopt;
        std::vector<std::uint8_t> places = {};

        void KeepSmall(const char* data, std::size_t size) {
            if (hits.size() < limit) return;
            scanner.KeepNeededInTitles(data, size, folded, hits, seen, places, line);
            std::fill(seen.begin(), seen.end(), kNone);  // as it was given
            limit = std::max(limit, 2 * hits.size());
        }
    };

    // How many groups FindAllMarking may note for `size` bytes: one per
    // group of 16 or more, and one per byte of the end that it looks at
    // byte by byte.
    std::size_t MostGroups(std::size_t size) const {
#if defined(__SSE2__)
        return size / 16 + m_longest + 16;
#else
        return size + 1;
#endif
    }

    template <bool kMark>
    void FindAllMarking(const char* data, std::size_t size, HitList& list, HighBytes& high) const {
        std::size_t i = 0;
#if defined(__x86_64__)
        if (m_wide) i = FindAllWide<kMark>(data, size, list, high);
#endif
#if defined(__SSE2__)
        for (; i + 15 + m_longest <= size; i += 16) {
            const __m128i head = Load16(data + i);
            if constexpr (kMark) {
                high.Add(i, unsigned(_mm_movemask_epi8(head)));
                high.NoteEndMark(EqualMask(head, 26) != 0);
            }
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
        for (; i < size; ++i) {
            if constexpr (kMark) {
                high.Add(i, static_cast<unsigned char>(data[i]) >> 7);
                high.NoteEndMark(data[i] == 26);
            }
            AddWordsAt(data, size, i, list.hits);
        }
        list.KeepSmall(data, size);
    }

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
    // Calls scan(std::integral_constant<std::size_t, N>) for N, the number
    // of words, from 1 to 6, so that a scan made for that many keeps its
    // keys in registers; returns kNone for more words.
    template <class Scan>
    static std::size_t WithWordCount(std::size_t words, Scan scan) {
        switch (words) {
        case 1: return scan(std::integral_constant<std::size_t, 1>{});
        case 2: return scan(std::integral_constant<std::size_t, 2>{});
        case 3: return scan(std::integral_constant<std::size_t, 3>{});
        case 4: return scan(std::integral_constant<std::size_t, 4>{});
        case 5: return scan(std::integral_constant<std::size_t, 5>{});
        case 6: return scan(std::integral_constant<std::size_t, 6>{});
        default: return kNone;
        }
    }

    // Sixty-four or thirty-two positions at a time where the processor can;
    // returns where it stopped, near the end of the data, for the narrower
    // scan to go on.
    template <bool kMark>
    std::size_t FindAllWide(const char* data, std::size_t size, HitList& list, HighBytes& high) const {
        if (m_wider && m_longest <= 64) {
            const std::size_t stopped = WithWordCount(m_keys.size(), [&](auto words) {
                return FindAllWiderWith<decltype(words)::value, kMark>(data, size, list, high);
            });
            if (stopped != kNone) return stopped;
        }
        const std::size_t stopped = WithWordCount(m_keys.size(), [&](auto words) {
            return FindAllWideWith<decltype(words)::value, kMark>(data, size, list, high);
        });
        return stopped != kNone ? stopped : 0;
    }
    // With the number of words known, the keys stay in registers.
    template <std::size_t N, bool kMark>
    __attribute__((target("avx2"))) std::size_t FindAllWideWith(const char* data, std::size_t size, HitList& list,
                                                                HighBytes& high) const {
        __m256i firsts[N];
        __m256i lasts[N];
        std::size_t offsets[N];
        for (std::size_t k = 0; k < N; ++k) {
            firsts[k] = _mm256_set1_epi8(m_keys[k].first);
            lasts[k] = _mm256_set1_epi8(m_keys[k].last);
            offsets[k] = m_keys[k].lastOffset;
        }
        // Kept in registers through the loop: the stores of the groups
        // could otherwise reach them, as far as the compiler knows.
        HighGroup* const groups = high.Groups();
        std::size_t marked = high.Count();
        // Where bytes 26 were, ORed: kept in a general register, which the
        // calls on finding a word leave alone.
        const __m256i endMark = _mm256_set1_epi8(26);
        unsigned endMarks = 0;
        std::size_t i = 0;
        for (; i + 31 + m_longest <= size; i += 32) {
            const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
            if constexpr (kMark) {
                marked = HighBytes::Add(groups, marked, i, unsigned(_mm256_movemask_epi8(head)));
                endMarks |= unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(head, endMark)));
            }
            unsigned masks[N];
            unsigned any = 0;
            for (std::size_t k = 0; k < N; ++k) {
                const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + offsets[k]));
                masks[k] = unsigned(
                    _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(head, firsts[k]), _mm256_cmpeq_epi8(tail, lasts[k]))));
                any |= masks[k];
            }
            if (any == 0) continue;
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
        if constexpr (kMark) {
            high.SetCount(marked);
            high.NoteEndMark(endMarks != 0);
        }
        return i;
    }
    // What the sixty-four-position scan hands over from one stretch to the
    // next: the words it found, in order, and where it stands.
    template <std::size_t N>
    struct WiderScan {
        // Room for the hits of a stretch: it ends with room left for a group
        // of 64 positions of every word.
        static constexpr std::size_t kRoom = 64 * N + 448;
        std::size_t at;            // where the scan goes on
        std::size_t marked;        // the groups of high bytes noted so far
        bool endMark = false;      // whether a byte 26 was met
        std::size_t found = 0;
        WordHit hits[kRoom];
    };

    // Scans on from scan.at to `stop`, 64 positions at a time, and keeps
    // the places where a word of at most 64 bytes lies whole, until `stop`
    // or until the hits fill their room. Nothing is called from it, so the
    // keys and counts stay in registers however often the words are found.
    template <std::size_t N, bool kMark>
    __attribute__((target("avx512f,avx512bw"), noinline)) static void ScanWider(const char* data, std::size_t stop,
                                                                                const ScanKey* keys, HighGroup* groups,
                                                                                WiderScan<N>& scan) {
        __m512i firsts[N];
        __m512i lasts[N];
        __m512i words[N];
        std::uint64_t wordBytes[N];
        const char* tails[N];
        for (std::size_t k = 0; k < N; ++k) {
            firsts[k] = _mm512_set1_epi8(keys[k].first);
            lasts[k] = _mm512_set1_epi8(keys[k].last);
            const std::size_t length = keys[k].lastOffset + 1;
            wordBytes[k] = LowBits(length);
            words[k] = _mm512_maskz_loadu_epi8(wordBytes[k], keys[k].bytes);
            tails[k] = data + keys[k].lastOffset;
        }
        const __m512i endMark = _mm512_set1_epi8(26);
        std::size_t marked = scan.marked;
        // A byte 26 leaves a zero here; the lowest byte so far, no mask
        // taken out of the vector unit for it.
        __m512i endMarks = _mm512_set1_epi8(-1);
        std::size_t found = scan.found;
        std::size_t i = scan.at;
        for (; i < stop && found <= WiderScan<N>::kRoom - 64 * N; i += 64) {
            const __m512i head = _mm512_loadu_si512(data + i);
            if constexpr (kMark) {
                marked = HighBytes::Add(groups, marked, i, _mm512_movepi8_mask(head));
                endMarks = _mm512_min_epu8(endMarks, _mm512_xor_si512(head, endMark));
            }
            std::uint64_t masks[N];
            std::uint64_t any = 0;
            for (std::size_t k = 0; k < N; ++k) {
                masks[k] = _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(head, firsts[k]),
                                                       _mm512_loadu_si512(tails[k] + i), lasts[k]);
                any |= masks[k];
            }
            // In order of place, and at one place in the order of the
            // words; a word is compared whole, its bytes alone loaded.
            for (; any != 0; any &= any - 1) {
                const std::uint64_t bit = any & (0 - any);
                const std::size_t at = i + std::size_t(__builtin_ctzll(any));
                for (std::size_t k = 0; k < N; ++k) {
                    const __m512i bytes = _mm512_maskz_loadu_epi8(wordBytes[k], data + at);
                    scan.hits[found] = WordHit{at, k};
                    found += (masks[k] & bit) != 0 && _mm512_cmpneq_epi8_mask(bytes, words[k]) == 0;
                }
            }
        }
        if (_mm512_cmpeq_epi8_mask(endMarks, _mm512_setzero_si512()) != 0) scan.endMark = true;
        scan.at = i;
        scan.marked = marked;
        scan.found = found;
    }

    // Sixty-four positions at a time, the same way, for words of at most 64
    // bytes.
    template <std::size_t N, bool kMark>
    __attribute__((target("avx512f,avx512bw"))) std::size_t FindAllWiderWith(const char* data, std::size_t size,
                                                                             HitList& list, HighBytes& high) const {
        const std::size_t stop = size >= 63 + m_longest ? size - 63 - m_longest : 0;
        WiderScan<N> scan;
        scan.at = 0;
        scan.marked = high.Count();
        do {
            scan.found = 0;
            ScanWider<N, kMark>(data, stop, m_keys.data(), high.Groups(), scan);
            list.hits.insert(list.hits.end(), scan.hits, scan.hits + scan.found);
            list.KeepSmall(data, size);
        } while (scan.at < stop);
        if constexpr (kMark) {
            high.SetCount(scan.marked);
            high.NoteEndMark(scan.endMark);
        }
        return scan.at;
    }
#endif

    std::vector<ScanKey> m_keys;
    std::size_t m_longest = 0;
    bool m_wide = false;
    bool m_wider = false;
};

// Which lines holding bytes of 128 or above must be folded to be searched.
// A word is found in a folded line either in ASCII bytes, as the line holds
// them (the scan of the block finds it there), or where it takes letters
// from a run of such bytes, or spans a run that folds to nothing (marks).
// A run of r bytes folds to at most r ASCII bytes (a character of UTF-8
// takes two bytes or more, one of Windows-1252 one, and folds to at most one
// character), and the bytes around a run are ASCII. So a word can take from
// a run only if the byte before the run, the byte after it, or both, are
// the word's letters at the right distance, or if the word is no longer than
// the run. A line with no run that allows it holds the words in its ASCII
// bytes or not at all. The runs it lets through are judged again by the
// letters their bytes may give (MostAsciiFrom), which rules out most runs of
// other scripts, and then by what they fold to: an accented letter is
// beside the words' letters in most titles, but is seldom the one a word
// needs there. Only words folded to ASCII are looked at so; another word
// makes every such line folded.
class AccentFilter {
public:
    explicit AccentFilter(const Query& query) {
        for (const Word& w : query.words)
            for (const char c : w.folded)
                if (static_cast<unsigned char>(c) >= 0x80) return;  // every run lets its line through
        m_words = &query.words;
        for (unsigned b = 0x80; b < 0x100; ++b) {
            m_vanishes[b - 0x80] = MayStartVanishing(std::uint8_t(b));
            m_letters[b - 0x80] = std::uint8_t(MostAsciiFrom(std::uint8_t(b)));
        }
#if defined(__x86_64__)
        m_countWide = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
                      *std::max_element(m_letters.begin(), m_letters.end()) < 8;
#endif
        std::size_t allowAll = kLongRun;  // the shortest run that lets every line through
        for (const Word& word : query.words) allowAll = std::min(allowAll, word.folded.size());
        // Indexed by ASCII bytes: the fewest letters of a run that allow a word.
        std::array<std::uint8_t, 128> after;
        std::array<std::uint8_t, 128> before;
        std::array<std::array<std::uint8_t, 128>, 128> gap;  // one letter or more
        after.fill(std::uint8_t(allowAll));
        before.fill(std::uint8_t(allowAll));
        for (auto& row : gap) row.fill(std::uint8_t(allowAll));
        // Only runs shorter than allowAll are looked at, so only that many
        // letters of a run: the tables cost at most that much per letter of
        // a word, however long a word is typed.
        const std::size_t most = allowAll - 1;
        for (const Word& word : query.words) {
            const std::string& w = word.folded;
            const std::size_t n = w.size();
            for (std::size_t k = 1; k <= std::min(most, n - 1); ++k) {
                // The run gives the word's first k letters, the byte after it is w[k].
                Lower(after[Byte(w[k])], k);
                // The run gives its last k letters, the byte before it is w[n-1-k].
                Lower(before[Byte(w[n - 1 - k])], k);
            }
            // The byte before is w[j-1] and the byte after w[t]: the run
            // gives the t - j letters between, or folds to nothing.
            for (std::size_t j = 1; j < n; ++j) {
                m_pairs[Byte(w[j - 1])][Byte(w[j])] |= kAdjacent;
                for (std::size_t t = j + 1; t < n && t - j <= most; ++t) Lower(gap[Byte(w[j - 1])][Byte(w[t])], t - j);
            }
        }
        // One look-up per run: the fewest letters that allow a word by any
        // of the ways above.
        for (std::size_t b = 0; b < 128; ++b)
            for (std::size_t a = 0; a < 128; ++a)
                m_pairs[b][a] |= std::min({after[a], before[b], gap[b][a]});
    }

    // Whether a word could take letters from, or span, the run of `length`
    // bytes of 128 or above that starts with `first` and lies between the
    // ASCII bytes `before` and `after` (a line feed where the run starts or
    // ends the block). Without a branch: the answer is taken for every run.
    unsigned Allows(std::size_t length, unsigned char first, unsigned char before, unsigned char after) const {
        const std::uint8_t pair = m_pairs[before][after];
        return unsigned((pair & kFewest) <= length) | unsigned(pair >> 7 & m_vanishes[first - 0x80]);
    }

    // The same for the run at bytes[run], judged by the letters its bytes
    // may give rather than by its length (the letters of other scripts give
    // none, and a run of them is long), then by what it folds to. Taken for
    // the runs that Allows lets through; `size` ends the bytes.
    bool AllowsLetters(const unsigned char* bytes, std::size_t size, std::size_t run) const {
        std::size_t end = run;
        std::size_t letters = 0;
#if defined(__x86_64__)
        // Runs of other scripts are long: up to 64 bytes are counted at once.
        if (m_countWide) end = CountLettersWide(bytes, size, run, letters);
#endif
        for (; end < size && bytes[end] >= 0x80; ++end) letters += m_letters[bytes[end] - 0x80];
        const unsigned char before = run > 0 ? bytes[run - 1] : '\n';
        const unsigned char after = end < size ? bytes[end] : '\n';
        if (Allows(letters, bytes[run], before, after) == 0) return false;
        // A long run is let through as it is: titles of other scripts that
        // get this far are few.
        return m_words == nullptr || end - run > kFoldedRunBytes || MayGive(bytes + run, end - run, before, after);
    }

private:
    // The longest run that MayGive folds, in a buffer of its own.
    static constexpr std::size_t kFoldedRunBytes = 48;

    // Whether a word can take letters from the run[0, length) folded, or
    // span it where it folds to nothing, between the bytes `before` and
    // `after`. Folded as UTF-8 where it is, and as Windows-1252: a line's
    // encoding is that of all its bytes, not known here.
    bool MayGive(const unsigned char* run, std::size_t length, unsigned char before, unsigned char after) const {
        char folded[kFoldedRunBytes * 8];
        if (FoldedRoom(length) > sizeof folded) return true;  // the room the folds ask for
        const std::string_view text(reinterpret_cast<const char*>(run), length);
        const std::size_t utf8 = FoldUtf8Into(text, folded);
        if (utf8 != SIZE_MAX && AnyWordTakes(std::string_view(folded, utf8), before, after)) return true;
        return AnyWordTakes(std::string_view(folded, FoldCp1252Into(text, folded)), before, after);
    }

    // Whether a word lies in the folded run, or goes on from its end, or
    // ends in it, or spans it, with `before` and `after` the bytes around
    // it: every way a word found in a folded line takes from a run.
    bool AnyWordTakes(std::string_view folded, unsigned char before, unsigned char after) const {
        const std::size_t f = folded.size();
        for (const Word& word : *m_words) {
            const std::string& w = word.folded;
            const std::size_t n = w.size();
            if (f >= n && folded.find(w) != std::string_view::npos) return true;
            for (std::size_t k = 1; k < n && k <= f; ++k) {
                // The word's first k letters end the run, its next is after it.
                if (Byte(w[k]) == after && folded.substr(f - k) == std::string_view(w).substr(0, k)) return true;
                // Its last k letters start the run, the one before is before it.
                if (Byte(w[n - k - 1]) == before && folded.substr(0, k) == std::string_view(w).substr(n - k))
                    return true;
            }
            // The run is the word's letters from j on, between w[j - 1] and w[j + f].
            for (std::size_t j = 1; j + f < n; ++j)
                if (Byte(w[j - 1]) == before && Byte(w[j + f]) == after && w.compare(j, f, folded) == 0) return true;
        }
        return false;
    }

#if defined(__x86_64__)
    // Adds to `letters` what the run at bytes[run] may give in its first 64
    // bytes at most, and returns where the count stopped: the run's end, or
    // 64 bytes on where it goes further.
    __attribute__((target("avx512f,avx512bw,avx512vbmi"))) std::size_t CountLettersWide(
        const unsigned char* bytes, std::size_t size, std::size_t run, std::size_t& letters) const {
        const std::size_t left = size - run;
        const std::uint64_t present = LowBits(left);
        const __m512i group = _mm512_maskz_loadu_epi8(present, bytes + run);
        // The run's bytes: those of 128 or above from the first on.
        const std::uint64_t high = _mm512_movepi8_mask(group) & present;
        const std::uint64_t others = ~high;
        const std::size_t length = others != 0 ? std::size_t(__builtin_ctzll(others)) : 64;
        const std::uint64_t inRun = LowBits(length);
        const __m512i table0 = _mm512_loadu_si512(m_letters.data());
        const __m512i table1 = _mm512_loadu_si512(m_letters.data() + 64);
        const __m512i each = _mm512_maskz_permutex2var_epi8(inRun, table0, group, table1);
        // A byte gives at most 7 letters (m_countWide): three bits to count.
        for (unsigned bit = 0; bit < 3; ++bit)
            letters += std::size_t(__builtin_popcountll(_mm512_test_epi8_mask(each, _mm512_set1_epi8(char(1 << bit)))))
                       << bit;
        return run + length;
    }
#endif

    // A run this long lets every line through: titles in other scripts
    // hold such runs, a Latin title rarely.
    static constexpr std::size_t kLongRun = 64;
    // A pair's byte: the fewest letters, and whether the two bytes are
    // next to each other in a word (a run that folds to nothing allows it).
    static constexpr std::uint8_t kFewest = 0x7F;
    static constexpr std::uint8_t kAdjacent = 0x80;
    static std::size_t Byte(char c) { return static_cast<unsigned char>(c); }
    static void Lower(std::uint8_t& slot, std::size_t value) { slot = std::uint8_t(std::min<std::size_t>(slot, value)); }

    // By the ASCII bytes before and after a run; all 0, every run allowed,
    // where the words are not all ASCII.
    std::array<std::array<std::uint8_t, 128>, 128> m_pairs{};
    std::array<bool, 128> m_vanishes{};       // by the run's first byte, from 128
    std::array<std::uint8_t, 128> m_letters{};  // the most a byte from 128 gives (MostAsciiFrom)
    bool m_countWide = false;                   // whether CountLettersWide may run here
    // The query's words, which outlive the filter, for MayGive; none where
    // every run is let through.
    const std::vector<Word>* m_words = nullptr;
};

// A line of a block that holds a byte of 128 or above and was folded: where
// it starts in the file's bytes, where its line feed (or the end of the
// block) is there and in the folded lines, and its encoding.
struct FoldedLine {
    std::size_t rawStart;
    std::size_t contentEnd;  // the end of its bytes that count
    std::size_t foldedEnd;
    bool utf8;
};

// A line to list, in the file's bytes.
struct Hit {
    std::size_t start;
    std::size_t contentEnd;
    LineFields fields;
    unsigned found;  // the weights of the words found
    bool utf8;       // whether the line is valid UTF-8
    WordPlace place;
};

// Where the runs of bytes of 128 or above of a block start, in order: all
// of them, and those that an AccentFilter allows.
struct Runs {
    ScratchArray<std::size_t> all;
    ScratchArray<std::size_t> allowed;
    std::size_t allCount = 0;
    std::size_t allowedCount = 0;
};

// What one part of a search keeps between its blocks, so a block allocates nothing.
struct Scratch {
    HighBytes high;
    Runs runs;
    ScratchArray<char> folded;  // the folded lines, one after the other
    std::vector<FoldedLine> lines;  // in file order
    std::vector<WordHit> hits;
    std::vector<WordHit> foldedHits;
    std::vector<Hit> foldedFound;   // the folded lines to list, in file order
    std::vector<std::size_t> seen;  // per word, the start of the last line it counted in
    std::vector<std::uint8_t> places;  // per word, its best place in that line
    std::string foldedTitle;  // a title whose place the file's bytes do not tell
};

// The start of the line that holds data[at], looking back no further than
// `from`. Inlined: the line feed is rarely more than a title away.
inline std::size_t LineStart(const char* data, std::size_t from, std::size_t at) {
    std::size_t i = at;
#if defined(__SSE2__)
    for (; i >= from + 16; i -= 16)
        if (const unsigned feeds = EqualMask(Load16(data + i - 16), '\n')) return i - 16 + HighestBit(feeds) + 1;
#endif
    while (i > from && data[i - 1] != '\n') --i;
    return i;
}

// The runs of data[0, size) noted in `high`, into `runs`. Every run is
// looked at the same way, without a branch on the answer: a line holding
// such bytes is no rarer than one in four, and the answers follow no pattern.
void FindRuns(const char* data, std::size_t size, const HighBytes& high, const AccentFilter& filter, Runs& runs) {
    // Runs are parted by an ASCII byte at least, and a group of 64 bytes
    // holds 32 starts at most.
    const std::size_t most = std::min(size / 2 + 1, high.Count() * 32 + 1);
    const auto* const bytes = reinterpret_cast<const unsigned char*>(data);
    std::size_t* const all = runs.all.Reserve(most);
    std::size_t* const allowed = runs.allowed.Reserve(most);
    std::size_t count = 0;
    std::size_t allowedCount = 0;
    for (const HighGroup& group : high) {
        // Where a run starts: a byte whose byte before is ASCII. A run that
        // goes on from the group before was taken whole there.
        std::uint64_t starts = group.bytes & ~(group.bytes << 1);
        if ((starts & 1u) != 0 && group.at > 0 && bytes[group.at - 1] >= 0x80) starts &= ~std::uint64_t(1);
        for (; starts != 0; starts &= starts - 1) {
            const unsigned bit = unsigned(__builtin_ctzll(starts));
            const std::size_t run = group.at + bit;
            // The group's bytes from there on, and past its end, more bytes
            // where the run goes on. A group of 64 such bytes from its
            // first has no byte after the run to count to.
            const std::uint64_t rest = ~(group.bytes >> bit);
            std::size_t end = run + (rest != 0 ? std::size_t(__builtin_ctzll(rest)) : 64);
            while (end < size && bytes[end] >= 0x80) ++end;
            const unsigned char before = run > 0 ? bytes[run - 1] : '\n';
            const unsigned char after = end < size ? bytes[end] : '\n';
            all[count++] = run;
            allowed[allowedCount] = run;
            allowedCount += filter.Allows(end - run, bytes[run], before, after);
        }
    }
    runs.allCount = count;
    runs.allowedCount = allowedCount;
}

// Folds, at out[o], the bytes that count of the line at data[start] that
// goes past them, as a line of its own, unless `run` lies past them; sets
// `folded` to the line's end and returns where the folded bytes end.
__attribute__((noinline, cold)) std::size_t FoldLineBytesThatCount(const char* data, std::size_t size, std::size_t start,
                                                                   std::size_t run, std::size_t o, std::size_t& folded,
                                                                   Scratch& scratch) {
    const auto* feed = static_cast<const char*>(std::memchr(data + run, '\n', size - run));
    const std::size_t end = feed ? std::size_t(feed - data) : size;
    const std::size_t contentEnd = std::min(ContentEnd(data, size, start, end), start + kLineLimit);
    folded = feed ? end + 1 : end;
    if (run >= contentEnd) return o;
    char* const out = scratch.folded.get();
    const FoldedTail line = FoldLineTail(data + start, contentEnd - start, out + o);
    o += line.written;
    scratch.lines.push_back(FoldedLine{start, contentEnd, o, line.utf8});
    out[o++] = '\n';  // the folded lines stay lines
    return o;
}

// Folds, one after the other into scratch.folded, the complete lines of
// data[0, size) that hold a run that `filter` allows, and lists them;
// returns the folded size.
std::size_t FoldLinesThatMayHold(const char* data, std::size_t size, const AccentFilter& filter, Scratch& scratch) {
    FindRuns(data, size, scratch.high, filter, scratch.runs);
    // A folded byte takes at most FoldedRoom(1), and the copies write up to
    // eight bytes ahead.
    char* const out = scratch.folded.Reserve(FoldedRoom(size) + 64);
    scratch.lines.clear();
    std::size_t o = 0;
    std::size_t folded = 0;  // the end of the lines folded so far
    for (std::size_t r = 0; r < scratch.runs.allowedCount; ++r) {
        const std::size_t run = scratch.runs.allowed[r];
        if (run < folded) continue;  // its line is folded
        if (!filter.AllowsLetters(reinterpret_cast<const unsigned char*>(data), size, run)) continue;
        // The whole line, with the encoding of its bytes from the first, as
        // far as the bytes that count may go.
        const std::size_t start = LineStart(data, folded, run);
        const FoldedTail line = FoldLineTail(data + start, std::min(size - start, kLineLimit + 2), out + o);
        const std::size_t end = start + line.read;
        const bool feed = data[end - 1] == '\n';
        const std::size_t contentEnd = ContentEnd(data, size, start, feed ? end - 1 : end);
        if ((feed || end == size) && contentEnd - start <= kLineLimit) {
            o += line.written;
            folded = end;
            scratch.lines.push_back(FoldedLine{start, contentEnd, feed ? o - 1 : o, line.utf8});
        } else {
            o = FoldLineBytesThatCount(data, size, start, run, o, folded, scratch);
        }
    }
    return o;
}

void AppendRecord(const char* data, const Hit& hit, const Query& query, CMatchTextWriter& writer, CFilmMatches& out) {
    const std::string_view line(data + hit.start, hit.contentEnd - hit.start);
    out.AppendMade(
        [&] { return writer.Make(line, hit.fields, float(hit.found) / query.wordCount, hit.utf8, hit.place); });
}

// What a line's title holds of the words.
struct FoundWords {
    unsigned weights = 0;  // of the words found
    std::uint8_t place = 0;  // a WordPlace, or kUnknownPlace
};

// Calls `score(line, found)` for each line of data[0, size) in whose title
// `hits` (from FindAll, in order) finds words, with the weights of the words
// found and their place, the worst of each word's best; each word counts
// once, when it lies whole in the title. `folded` says whether the data is
// folded text.
template <class Score>
void ScoreLines(const char* data, std::size_t size, bool folded, const std::vector<WordHit>& hits,
                const WordScanner& scanner, Scratch& scratch, Score score) {
    std::vector<std::size_t>& seen = scratch.seen;
    std::vector<std::uint8_t>& places = scratch.places;
    seen.assign(scanner.WordCount(), kNone);
    places.resize(scanner.WordCount());
    for (std::size_t h = 0; h < hits.size();) {
        const Line line = LineAround(data, size, hits[h].at, folded);
        FoundWords found;
        bool unknown = false;
        bool bettered = false;  // a word found again in a better place
        for (; h < hits.size() && hits[h].at < line.end; ++h) {
            const WordHit& hit = hits[h];
            const std::size_t length = scanner.Length(hit.word);
            if (hit.at < line.title || hit.at + length > line.contentEnd) continue;
            const std::uint8_t place = PlaceOfHit(data, line, hit.at, length, folded);
            unknown |= place == kUnknownPlace;
            if (seen[hit.word] != line.start) {
                seen[hit.word] = line.start;
                places[hit.word] = place;
                found.weights += scanner.Weight(hit.word);
                found.place = std::max(found.place, place);
            } else if (place < places[hit.word]) {
                places[hit.word] = place;
                bettered = true;
            }
        }
        if (found.weights == 0) continue;
        if (unknown) {
            found.place = kUnknownPlace;
        } else if (bettered) {
            found.place = 0;
            for (std::size_t w = 0; w < seen.size(); ++w)
                if (seen[w] == line.start) found.place = std::max(found.place, places[w]);
        }
        score(line, found);
    }
}

// The words as every part of a search looks for them, made once.
struct PreparedWords {
    PreparedWords(const Query& q, std::size_t widestScan) : query(q), scanner(q, widestScan), filter(q) {
        for (const Word& w : q.words) folded.push_back(w.folded);
    }

    const Query& query;
    const WordScanner scanner;
    const AccentFilter filter;
    std::vector<std::string> folded;  // the words, for PlaceOfWords
};

// The folded lines to list, in the file's bytes, into scratch.foldedFound.
void ScoreFoldedLines(const char* data, std::size_t size, const PreparedWords& words, Scratch& scratch) {
    const WordScanner& scanner = words.scanner;
    scratch.foldedFound.clear();
    const std::size_t foldedSize = FoldLinesThatMayHold(data, size, words.filter, scratch);
    if (scratch.lines.empty()) return;
    const char* const folded = scratch.folded.get();
    scanner.FindAll(folded, foldedSize, true, scratch.foldedHits, scratch.seen);
    std::size_t next = 0;
    ScoreLines(folded, foldedSize, true, scratch.foldedHits, scanner, scratch, [&](const Line& line, FoundWords found) {
        while (scratch.lines[next].foldedEnd < line.start) ++next;
        // Its fields are found again in its own bytes.
        const FoldedLine& raw = scratch.lines[next];
        Hit hit{};
        hit.start = raw.rawStart;
        hit.contentEnd = raw.contentEnd;
        hit.fields = LineFields::Of(std::string_view(data + hit.start, hit.contentEnd - hit.start));
        hit.found = found.weights;
        hit.utf8 = raw.utf8;
        hit.place = WordPlace(found.place);  // folded text tells every place
        scratch.foldedFound.push_back(hit);
    });
}

// Scores the complete lines data[0, size) and appends the listed records,
// in file order: the folded lines from their folded form, the others as the
// block holds them. Returns false, having appended nothing, when the bytes
// hold a byte 26.
bool SearchBlock(const char* data, std::size_t size, const PreparedWords& words, Scratch& scratch,
                 CMatchTextWriter& writer, CFilmMatches& out) {
    const Query& query = words.query;
    const WordScanner& scanner = words.scanner;
    scratch.seen.assign(scanner.WordCount(), kNone);
    scanner.FindAll(data, size, false, scratch.hits, scratch.seen, &scratch.high);
    if (scratch.high.EndMark()) return false;
    ScoreFoldedLines(data, size, words, scratch);
    const std::vector<FoldedLine>& lines = scratch.lines;
    const std::vector<Hit>& foldedFound = scratch.foldedFound;
    const Runs& runs = scratch.runs;
    std::size_t nextLine = 0;
    std::size_t nextFound = 0;
    std::size_t nextRun = 0;
    ScoreLines(data, size, false, scratch.hits, scanner, scratch, [&](const Line& line, FoundWords found) {
        while (nextLine < lines.size() && lines[nextLine].rawStart < line.start) ++nextLine;
        // A folded line was scored in its folded form.
        if (nextLine < lines.size() && lines[nextLine].rawStart == line.start) return;
        for (; nextFound < foldedFound.size() && foldedFound[nextFound].start < line.start; ++nextFound)
            AppendRecord(data, foldedFound[nextFound], query, writer, out);
        Hit hit{};
        hit.start = line.start;
        hit.contentEnd = line.contentEnd;
        if (line.firstTab != kNone) hit.fields = LineFields{line.firstTab - line.start, line.title - line.start};
        hit.found = found.weights;
        // A line left unfolded may still hold bytes of 128 or above, from its first run on.
        while (nextRun < runs.allCount && runs.all[nextRun] < line.start) ++nextRun;
        hit.utf8 = nextRun >= runs.allCount || runs.all[nextRun] >= line.contentEnd ||
                   IsValidUtf8(std::string_view(data + runs.all[nextRun], line.contentEnd - runs.all[nextRun]));
        if (found.place == kUnknownPlace) {
            FoldTitle(std::string_view(data + line.title, line.contentEnd - line.title), hit.utf8, scratch.foldedTitle);
            hit.place = PlaceOfWords(scratch.foldedTitle, words.folded);
        } else {
            hit.place = WordPlace(found.place);
        }
        AppendRecord(data, hit, query, writer, out);
    });
    for (; nextFound < foldedFound.size(); ++nextFound) AppendRecord(data, foldedFound[nextFound], query, writer, out);
    return true;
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
    PartSearch(const PreparedWords& w, Part& p) : words(w), part(p) {}

    const PreparedWords& words;
    Part& part;
    Scratch scratch;
    CMatchTextWriter writer;
    // The block read, in a buffer kept from block to block, so that it
    // stays in the processor's cache; it grows only where a block is set
    // smaller than a line's bytes that count.
    ScratchArray<char> block;
};

// Reads [pos, pos + length) into the part's block.
void ReadBlock(CStdioFile& file, const CString& path, std::uint64_t pos, std::size_t length, PartSearch& s) {
    // Fewer bytes than the size taken at the start: the file shrank under
    // the search (another program cut it short).
    if (file.ReadAt(s.block.Reserve(length), length, pos) != length) throw Shrunk(path);
}

// The text ends at the byte 26 at data[size]: the lines before it are the
// part's last.
void EndAt(const char* data, std::size_t size, PartSearch& s) {
    SearchBlock(data, size, s.words, s.scratch, s.writer, s.part.found);
    s.part.stoppedByEndMark = true;
}

void CheckCancel(const SearchOptions& options) {
    if (options.cancelled && options.cancelled()) throw CSearchCancelled();
}

// A block that holds this much of a line without its line feed holds all
// the bytes of the line that count (kLineLimit), its CR aside.
constexpr std::size_t kLongLineBlock = kLineLimit + 2;
static_assert(kIndexBlockBytes >= kLongLineBlock);

// Passes over the rest of a line, from `pos` to its line feed, `chunk`
// bytes at a time in the part's block; returns where the next line starts,
// or nothing when a byte 26 ends the text first.
std::optional<std::uint64_t> SkipLineRest(CStdioFile& file, const CString& path, std::uint64_t pos, std::size_t chunk,
                                          PartSearch& s, const SearchOptions& options) {
    while (pos < s.part.end) {
        CheckCancel(options);
        const std::size_t length = std::size_t(std::min<std::uint64_t>(chunk, s.part.end - pos));
        ReadBlock(file, path, pos, length, s);
        const char* const data = s.block.get();
        const auto* feed = static_cast<const char*>(std::memchr(data, '\n', length));
        const std::size_t upTo = feed ? std::size_t(feed - data) : length;
        if (std::memchr(data, 26, upTo)) return std::nullopt;
        if (feed) return pos + upTo + 1;
        pos += length;
    }
    return s.part.end;
}

// The index is not mapped but read a block at a time into a buffer that
// stays in the cache: on the machines measured, the system's copy costs less
// than the page faults and cache misses of scanning mapped pages, and a
// file that shrinks under the search is a short read, not a fault. A line
// cut by a block's end is read again at the start of the next block.
void SearchPart(CStdioFile& file, const CString& path, const PreparedWords& words, const SearchOptions& options,
                Part& part) {
    PartSearch s(words, part);
    const std::size_t blockBytes = std::max<std::size_t>(options.blockBytes, 1);
    std::size_t want = blockBytes;
    std::uint64_t pos = part.begin;
    while (pos < part.end) {
        CheckCancel(options);
        const std::size_t length = std::size_t(std::min<std::uint64_t>(want, part.end - pos));
        ReadBlock(file, path, pos, length, s);
        const char* const data = s.block.get();
        std::size_t size = length;
        if (pos + length < part.end) {
            const void* lastFeed = ::memrchr(data, '\n', length);
            if (!lastFeed) {
                // A line longer than the block, unless a byte 26 ends the
                // text in it: read more of it, up to the bytes that count.
                if (const void* stop = std::memchr(data, 26, length)) {
                    EndAt(data, std::size_t(static_cast<const char*>(stop) - data), s);
                    return;
                }
                if (length < kLongLineBlock) {
                    want = std::min(2 * want, kLongLineBlock);
                    continue;
                }
                // Its first kLineLimit bytes are searched as a line, the
                // rest passed over in the same buffer.
                SearchBlock(data, kLineLimit, s.words, s.scratch, s.writer, part.found);
                const std::optional<std::uint64_t> next = SkipLineRest(file, path, pos + length, length, s, options);
                if (!next) {
                    part.stoppedByEndMark = true;
                    return;
                }
                pos = *next;
                want = blockBytes;
                continue;
            }
            size = std::size_t(static_cast<const char*>(lastFeed) - data) + 1;
        }
        // The scan of the block watches for a byte 26 on its way; it is
        // looked for again only where there is one.
        if (!SearchBlock(data, size, s.words, s.scratch, s.writer, part.found)) {
            EndAt(data, std::size_t(static_cast<const char*>(std::memchr(data, 26, size)) - data), s);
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
    const PreparedWords prepared(query, options.widestScan);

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
        SearchPart(file, path, prepared, options, first);
        return std::move(first.found);
    }
    Helper helper([&] { SearchPart(file, path, prepared, options, second); });
    try {
        SearchPart(file, path, prepared, options, first);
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
