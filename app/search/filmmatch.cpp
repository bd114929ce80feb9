#include "app/search/filmmatch.h"

#include "app/search/filmmatches.h"
#include "app/search/matchmemory.h"

#include "app/search/textfold.h"
#include "platform/encoding.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <memory>
#include <utility>

namespace {

// Large text blocks are asked for in the processor's large pages where the
// system allows it: a search listing millions of films then takes one page
// fault per 2 MiB instead of one per 4 KiB.
constexpr std::size_t kLargePage = 2u << 20;

// Frees text bytes the way they were taken.
struct FreeText {
    std::size_t capacity = 0;
    void operator()(char* p) const {
        if (capacity % kLargePage == 0) matchmemory::UnmapLarge(p, capacity);
        else std::free(p);
    }
};
using TextBytes = std::unique_ptr<char, FreeText>;

TextBytes AllocateText(std::size_t capacity) {
    if (capacity % kLargePage == 0)
        return TextBytes(static_cast<char*>(matchmemory::MapLarge(capacity)), FreeText{capacity});
    auto* p = static_cast<char*>(std::malloc(capacity));
    if (!p) throw std::bad_alloc();
    return TextBytes(p, FreeText{capacity});
}

}  // namespace

class CMatchText {
public:
    explicit CMatchText(std::size_t capacity) : m_bytes(AllocateText(capacity)), m_capacity(capacity) {}

    char* Bytes() { return m_bytes.get(); }
    std::size_t Free() const { return m_capacity - m_used; }
    // Copies `bytes` in and returns their offset; the caller checked Free().
    std::uint32_t Append(std::string_view bytes) {
        const std::size_t at = m_used;
        std::memcpy(m_bytes.get() + at, bytes.data(), bytes.size());
        m_used += bytes.size();
        return std::uint32_t(at);
    }
    void Hold(std::size_t count = 1) { m_refs.fetch_add(count, std::memory_order_relaxed); }
    void Release(std::size_t count = 1) {
        if (m_refs.fetch_sub(count, std::memory_order_acq_rel) == count) delete this;
    }

private:
    TextBytes m_bytes;
    std::size_t m_capacity;
    std::size_t m_used = 0;
    std::atomic<std::size_t> m_refs{0};
};

namespace {

// A record holds the bytes of its line that count (kLineLimit), which also
// keeps its offsets in 32 bits.
std::string_view Storable(std::string_view line) { return line.substr(0, std::min(line.size(), kLineLimit)); }
static_assert(kLineLimit <= UINT32_MAX);

// Lines go into blocks of this size, the first of a search smaller, so that
// a search listing few films takes little; a line of more than a quarter of
// a block gets a block of its own, so little of a block is left unused.
constexpr std::size_t kTextBlockBytes = kLargePage;
constexpr std::size_t kFirstTextBlockBytes = 64u << 10;

}  // namespace

// The place of the words rides in the record's padding: a search may list millions.
static_assert(sizeof(CFilmMatch) <= 40);

CFilmMatch::CFilmMatch(CMatchText* text, std::uint32_t offset, std::uint32_t length, const LineFields& fields,
                       float score, bool utf8, WordPlace place)
    : m_fScore(score), m_nOffset(offset), m_pText(text), m_nLength(length),
      m_nSiteLength(std::uint32_t(std::min<std::size_t>(fields.siteLength, length))),
      m_nTitleStart(std::uint32_t(std::min<std::size_t>(fields.titleStart, length))), m_bUtf8(utf8), m_place(place) {}

LineFields LineFields::Of(std::string_view line) {
    const std::size_t first = line.find('\t');
    if (first == std::string_view::npos) return {};
    return LineFields{first, line.rfind('\t') + 1};
}

CFilmMatch::CFilmMatch(std::string_view line, float score, WordPlace place) {
    line = Storable(line);
    auto* text = new CMatchText(std::max<std::size_t>(line.size(), 1));
    text->Hold();
    *this = CFilmMatch(text, text->Append(line), std::uint32_t(line.size()), LineFields::Of(line), score,
                       IsValidUtf8(line), place);
}

CFilmMatch::CFilmMatch(const CString& line, const CStringList& words) : CFilmMatch(std::string_view(line), 0.0f) {
    // Words and title are compared without their accents, as decoded text.
    std::string title;
    FoldTitle(Title(), m_bUtf8, title);
    std::vector<std::string> folded;
    folded.reserve(words.size());
    std::size_t found = 0;
    for (const CString& word : words) {
        folded.push_back(FoldWord(word));
        if (!folded.back().empty() && title.find(folded.back()) != std::string::npos) ++found;
    }
    m_fScore = float(found) / float(words.size());
    m_place = PlaceOfWords(title, folded);
}

CFilmMatch::CFilmMatch(const CFilmMatch& other)
    : m_fScore(other.m_fScore), m_nOffset(other.m_nOffset), m_pText(other.m_pText), m_nLength(other.m_nLength),
      m_nSiteLength(other.m_nSiteLength), m_nTitleStart(other.m_nTitleStart), m_bUtf8(other.m_bUtf8),
      m_place(other.m_place) {
    if (m_pText) m_pText->Hold();
}

CFilmMatch& CFilmMatch::operator=(const CFilmMatch& other) {
    if (this != &other) *this = CFilmMatch(other);
    return *this;
}

CFilmMatch::CFilmMatch(CFilmMatch&& other) noexcept
    : m_fScore(other.m_fScore), m_nOffset(other.m_nOffset), m_pText(std::exchange(other.m_pText, nullptr)),
      m_nLength(std::exchange(other.m_nLength, 0)), m_nSiteLength(std::exchange(other.m_nSiteLength, 0)),
      m_nTitleStart(std::exchange(other.m_nTitleStart, 0)), m_bUtf8(other.m_bUtf8), m_place(other.m_place) {}

CFilmMatch& CFilmMatch::operator=(CFilmMatch&& other) noexcept {
    if (this == &other) return *this;
    if (m_pText) m_pText->Release();
    m_fScore = other.m_fScore;
    m_nOffset = other.m_nOffset;
    m_pText = std::exchange(other.m_pText, nullptr);
    m_nLength = std::exchange(other.m_nLength, 0);
    m_nSiteLength = std::exchange(other.m_nSiteLength, 0);
    m_nTitleStart = std::exchange(other.m_nTitleStart, 0);
    m_bUtf8 = other.m_bUtf8;
    m_place = other.m_place;
    return *this;
}

CFilmMatch::~CFilmMatch() {
    if (m_pText) m_pText->Release();
}

void CFilmMatch::DestroyRecords(CFilmMatch* records, std::size_t count) noexcept {
    CMatchText* text = nullptr;
    std::size_t holds = 0;
    for (std::size_t i = 0; i < count; ++i) {
        CFilmMatch& record = records[i];
        if (record.m_pText != text) {
            if (text) text->Release(holds);
            text = record.m_pText;
            holds = 0;
        }
        if (record.m_pText) ++holds;
        record.m_pText = nullptr;  // its hold is counted in the run's
        record.CFilmMatch::~CFilmMatch();
    }
    if (text) text->Release(holds);
}

const char* CFilmMatch::Line() const { return m_pText ? m_pText->Bytes() + m_nOffset : ""; }

std::string_view CFilmMatch::Site() const { return std::string_view(Line(), m_nSiteLength); }

std::string_view CFilmMatch::Id() const {
    // Between the first and the last TAB; none with fewer than two.
    const std::uint32_t start = m_nSiteLength + 1;
    if (m_nTitleStart <= start) return {};
    return std::string_view(Line() + start, m_nTitleStart - 1 - start);
}

std::string_view CFilmMatch::Title() const {
    return std::string_view(Line() + m_nTitleStart, m_nLength - m_nTitleStart);
}

CString CFilmMatch::GetTitleText() const { return m_bUtf8 ? CString(Title()) : Cp1252ToUtf8(Title()); }

CString CFilmMatch::GetSiteText() const { return m_bUtf8 ? CString(Site()) : Cp1252ToUtf8(Site()); }

CMatchTextWriter::~CMatchTextWriter() { Leave(); }

// The writer holds its block once for itself and once for each record it
// may still give out from it, so a record is made without touching the
// shared count; what was not given is handed back when the block is left.
void CMatchTextWriter::Leave() {
    if (m_pBlock) m_pBlock->Release(m_nUnused + 1);
    m_pBlock = nullptr;
    m_nUnused = 0;
}

CFilmMatch CMatchTextWriter::Make(std::string_view line, const LineFields& fields, float score, bool utf8,
                                  WordPlace place) {
    line = Storable(line);
    if (line.size() > kFirstTextBlockBytes / 4) {
        auto* own = new CMatchText(std::max<std::size_t>(line.size(), 1));
        own->Hold();
        return CFilmMatch(own, own->Append(line), std::uint32_t(line.size()), fields, score, utf8, place);
    }
    if (!m_pBlock || m_pBlock->Free() < line.size() || m_nUnused == 0) {
        const std::size_t size = m_pBlock ? kTextBlockBytes : kFirstTextBlockBytes;
        Leave();
        m_pBlock = new CMatchText(size);
        m_nUnused = size + 1;  // more than the lines the block can take
        m_pBlock->Hold(m_nUnused + 1);
    }
    --m_nUnused;
    return CFilmMatch(m_pBlock, m_pBlock->Append(line), std::uint32_t(line.size()), fields, score, utf8, place);
}

bool IsListedScore(float score) { return !std::isnan(score) && score != 0.0f; }

CStringList SplitWords(std::string_view text) {
    CStringList words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        std::size_t end = i;
        while (end < text.size() && text[end] != ' ') ++end;
        if (end > i) words.emplace_back(text.substr(i, end - i));
        i = end;
    }
    return words;
}

CString PercentText(float score) {
    char text[32];
    std::snprintf(text, sizeof text, "%i%%", int(double(score) * 100.0));
    return text;
}

int CompareScores(float s1, float s2, int sortDir) {
    if (s2 == s1) return 0;
    return s2 > s1 ? sortDir : -sortDir;
}

int CompareMatchOrder(const CFilmMatch& m1, const CFilmMatch& m2, int sortDir) {
    if (const int byScore = CompareScores(m1.GetScore(), m2.GetScore(), sortDir)) return byScore;
    if (m1.GetPlace() != m2.GetPlace()) return m1.GetPlace() < m2.GetPlace() ? -1 : 1;
    if (m1.TitleLength() != m2.TitleLength()) return m1.TitleLength() < m2.TitleLength() ? -1 : 1;
    return 0;
}

namespace {

// A score is found / words, so one search gives few distinct scores, and
// the places and the lengths of titles are few too: a stable distribution
// into one bucket per score, place and length beats a comparison sort.
constexpr std::size_t kMaxScores = 64;
// Titles of this many bytes or more share the last length; they are put in
// order afterwards, by comparison, and are rare.
constexpr std::size_t kLengthSlots = 256;
constexpr std::size_t kSlotsPerScore = kWordPlaces * kLengthSlots;
using SortKey = std::uint16_t;
static_assert(kMaxScores * kSlotsPerScore - 1 <= UINT16_MAX);

const CFilmMatch& Record(const CFilmMatch& m) { return m; }
const CFilmMatch& Record(const CFilmMatch* m) { return *m; }

// Each record's key, in one pass over the records: the place of its score
// among the distinct scores in the order they are met, then the place of
// its words and its title's length. False when there are too many scores
// (or one is not a number) for buckets.
template <class Records>
bool FindKeys(const Records& records, std::vector<float>& scores, std::vector<SortKey>& keys) {
    scores.clear();
    keys.resize(records.size());
    std::size_t i = 0;
    std::size_t last = 0;  // neighbours mostly share a score
    for (const auto& r : records) {
        const CFilmMatch& m = Record(r);
        const float score = m.GetScore();
        if (scores.empty() || !(score == scores[last])) {
            last = std::size_t(std::find(scores.begin(), scores.end(), score) - scores.begin());
            if (last == scores.size()) {
                if (scores.size() == kMaxScores || std::isnan(score)) return false;
                scores.push_back(score);
            }
        }
        keys[i++] = SortKey(last * kSlotsPerScore + std::size_t(m.GetPlace()) * kLengthSlots +
                            std::min(m.TitleLength(), kLengthSlots - 1));
    }
    return true;
}

// The scores' buckets in the list's order.
std::vector<std::size_t> ScoreOrder(const std::vector<float>& scores, int sortDir) {
    std::vector<std::size_t> order(scores.size());
    for (std::size_t b = 0; b < order.size(); ++b) order[b] = b;
    std::sort(order.begin(), order.end(),
              [&](std::size_t x, std::size_t y) { return CompareScores(scores[x], scores[y], sortDir) < 0; });
    return order;
}

// A list of `count` rows whose pages are present before they are written:
// a list of millions of rows would otherwise fault one page at a time.
std::vector<const CFilmMatch*> RowList(std::size_t count) {
    std::vector<const CFilmMatch*> rows;
    rows.reserve(count);
    matchmemory::Prefault(rows.data(), count * sizeof(const CFilmMatch*));
    rows.resize(count);
    return rows;
}

// The rows in the list's order: the keys' buckets in order, the records of
// one bucket in their own order, written straight into place.
template <class Records>
std::vector<const CFilmMatch*> Distribute(const Records& records, const std::vector<float>& scores,
                                          const std::vector<SortKey>& keys, int sortDir) {
    std::vector<std::size_t> next(scores.size() * kSlotsPerScore, 0);
    for (const SortKey k : keys) ++next[k];
    std::vector<std::pair<std::size_t, std::size_t>> longTitles;  // the runs of the last length: start, end
    std::size_t at = 0;
    for (const std::size_t b : ScoreOrder(scores, sortDir))
        for (std::size_t slot = b * kSlotsPerScore; slot < (b + 1) * kSlotsPerScore; ++slot) {
            const std::size_t count = next[slot];
            if (slot % kLengthSlots == kLengthSlots - 1 && count > 1) longTitles.emplace_back(at, at + count);
            next[slot] = at;
            at += count;
        }
    std::vector<const CFilmMatch*> rows = RowList(records.size());
    std::size_t i = 0;
    for (const auto& r : records) rows[next[keys[i++]]++] = &Record(r);
    for (const auto& [start, end] : longTitles)
        std::stable_sort(rows.begin() + std::ptrdiff_t(start), rows.begin() + std::ptrdiff_t(end),
                         [](const CFilmMatch* x, const CFilmMatch* y) { return x->TitleLength() < y->TitleLength(); });
    return rows;
}

template <class Records>
std::vector<const CFilmMatch*> SortedByComparison(const Records& records, int sortDir) {
    std::vector<const CFilmMatch*> rows = RowList(records.size());
    std::size_t i = 0;
    for (const auto& r : records) rows[i++] = &Record(r);
    std::stable_sort(rows.begin(), rows.end(), [sortDir](const CFilmMatch* x, const CFilmMatch* y) {
        return CompareMatchOrder(*x, *y, sortDir) < 0;
    });
    return rows;
}

template <class Records>
std::vector<const CFilmMatch*> Sorted(const Records& records, int sortDir) {
    std::vector<float> scores;
    std::vector<SortKey> keys;
    if (!FindKeys(records, scores, keys)) return SortedByComparison(records, sortDir);
    return Distribute(records, scores, keys, sortDir);
}

}  // namespace

void SortMatches(std::vector<const CFilmMatch*>& matches, int sortDir) {
    std::vector<const CFilmMatch*> sorted = Sorted(matches, sortDir);
    matches.swap(sorted);
}

std::vector<const CFilmMatch*> SortedRows(const CFilmMatches& matches, int sortDir) { return Sorted(matches, sortDir); }
