#include "app/library/folderindex.h"

#include "app/search/filmindex.h"
#include "app/search/textfold.h"
#include "platform/encoding.h"
#include "platform/textfile.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>

namespace {

// Every word of every film at once: an Aho-Corasick automaton over the
// folded words' bytes, its alphabet cut down to the bytes the words use.
class CWordAutomaton {
public:
    explicit CWordAutomaton(const std::vector<std::string>& words) {
        for (const std::string& word : words)
            for (const char c : word)
                if (m_class[std::uint8_t(c)] == 0) m_class[std::uint8_t(c)] = std::uint16_t(++m_classes);
        ++m_classes;  // class 0: every byte no word holds
        AddState();
        for (std::size_t w = 0; w < words.size(); ++w) Insert(words[w], std::uint32_t(w));
        Link();
    }

    // Calls found(word) for each word at each place it ends in `text`.
    template <class Found>
    void Scan(std::string_view text, Found found) const {
        std::uint32_t state = 0;
        for (const char c : text) {
            state = m_next[std::size_t(state) * m_classes + m_class[std::uint8_t(c)]];
            for (std::uint32_t at = m_outputFrom[state]; at != kNone; at = m_outputNext[at]) found(m_outputWord[at]);
        }
    }

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;

    std::uint32_t AddState() {
        m_next.resize(m_next.size() + m_classes, kNone);
        m_fail.push_back(0);
        m_word.push_back(kNone);
        m_outputFrom.push_back(kNone);
        return std::uint32_t(m_fail.size() - 1);
    }

    void Insert(const std::string& word, std::uint32_t id) {
        if (word.empty()) return;  // found nowhere, as the search finds it
        std::uint32_t state = 0;
        for (const char c : word) {
            std::uint32_t& next = m_next[std::size_t(state) * m_classes + m_class[std::uint8_t(c)]];
            if (next == kNone) {
                const std::uint32_t made = AddState();
                m_next[std::size_t(state) * m_classes + m_class[std::uint8_t(c)]] = made;
                state = made;
            } else {
                state = next;
            }
        }
        m_word[state] = id;
    }

    // Breadth first: failure links, the full transition table, and each
    // state's words (its own, then its failure's).
    void Link() {
        std::vector<std::uint32_t> queue;
        for (std::size_t c = 0; c < m_classes; ++c) {
            std::uint32_t& next = m_next[c];
            if (next == kNone) {
                next = 0;
            } else {
                m_fail[next] = 0;
                queue.push_back(next);
            }
        }
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const std::uint32_t state = queue[head];
            for (std::size_t c = 0; c < m_classes; ++c) {
                std::uint32_t& next = m_next[std::size_t(state) * m_classes + c];
                const std::uint32_t viaFail = m_next[std::size_t(m_fail[state]) * m_classes + c];
                if (next == kNone) {
                    next = viaFail;
                } else {
                    m_fail[next] = viaFail;
                    queue.push_back(next);
                }
            }
        }
        // Outputs, in the order the states were reached: a state's failure is shallower, so done first.
        m_outputFrom[0] = kNone;
        for (const std::uint32_t state : queue) {
            std::uint32_t from = m_outputFrom[m_fail[state]];
            if (m_word[state] != kNone) {
                m_outputWord.push_back(m_word[state]);
                m_outputNext.push_back(from);
                from = std::uint32_t(m_outputWord.size() - 1);
            }
            m_outputFrom[state] = from;
        }
    }

    std::array<std::uint16_t, 256> m_class{};
    std::size_t m_classes = 0;
    std::vector<std::uint32_t> m_next;  // states × classes
    std::vector<std::uint32_t> m_fail;
    std::vector<std::uint32_t> m_word;  // the word a state ends, or kNone
    std::vector<std::uint32_t> m_outputFrom;  // per state, its first output
    std::vector<std::uint32_t> m_outputWord;  // outputs, linked
    std::vector<std::uint32_t> m_outputNext;
};

bool IsAscii(std::string_view bytes) {
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t chunk;
        std::memcpy(&chunk, bytes.data() + i, 8);
        if (chunk & 0x8080808080808080ull) return false;
    }
    for (; i < bytes.size(); ++i)
        if (std::uint8_t(bytes[i]) & 0x80) return false;
    return true;
}

class CFolderIndexPass {
public:
    explicit CFolderIndexPass(const std::vector<CFolderQuery>& queries) : m_queries(queries) {
        std::map<std::string, std::uint32_t> ids;
        std::vector<std::string> words;
        for (std::size_t film = 0; film < queries.size(); ++film) {
            m_tallies.emplace_back(queries[film].year);
            for (const CString& word : queries[film].words) {
                const std::string folded = FoldWord(word);
                const auto [at, made] = ids.emplace(folded, std::uint32_t(words.size()));
                if (made) {
                    words.push_back(folded);
                    m_postings.emplace_back();
                }
                auto& posting = m_postings[at->second];
                if (!posting.empty() && posting.back().first == film)
                    ++posting.back().second;  // a word typed twice counts twice
                else
                    posting.emplace_back(std::uint32_t(film), 1u);
            }
        }
        m_automaton = std::make_unique<CWordAutomaton>(words);
        m_seenOnLine.assign(words.size(), 0);
        m_found.assign(queries.size(), 0);
    }

    void Line(std::string_view line) {
        line = line.substr(0, std::min(line.size(), kLineLimit));
        const LineFields fields = LineFields::Of(line);
        const std::string_view title = line.substr(fields.titleStart);
        const bool ascii = IsAscii(line);
        const bool utf8 = ascii || IsValidUtf8(line);
        std::string_view folded = title;
        if (!ascii) {
            m_folded.clear();
            FoldTitle(title, utf8, m_folded);
            folded = m_folded;
        }
        ++m_lineNumber;
        m_touched.clear();
        m_automaton->Scan(folded, [this](std::uint32_t word) {
            if (m_seenOnLine[word] == m_lineNumber) return;
            m_seenOnLine[word] = m_lineNumber;
            for (const auto& [film, times] : m_postings[word]) {
                if (m_found[film] == 0) m_touched.push_back(film);
                m_found[film] += times;
            }
        });
        const std::string_view site = line.substr(0, fields.siteLength);
        const std::size_t idStart = fields.siteLength + 1;
        const std::string_view id =
            fields.titleStart > idStart ? line.substr(idStart, fields.titleStart - 1 - idStart) : std::string_view();
        for (const std::uint32_t film : m_touched) {
            // The score the search gives the line: the words found over the words typed.
            const float score = float(m_found[film]) / float(m_queries[film].words.size());
            m_tallies[film].Add(score, site, id, title, utf8);
            m_found[film] = 0;
        }
    }

    std::vector<CMatchTally> Take() { return std::move(m_tallies); }

private:
    const std::vector<CFolderQuery>& m_queries;
    std::vector<CMatchTally> m_tallies;
    std::unique_ptr<CWordAutomaton> m_automaton;
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> m_postings;  // word: (film, times typed)
    std::vector<std::uint32_t> m_seenOnLine;  // word: the last line it was found on
    std::vector<std::uint32_t> m_found;       // film: words found on this line
    std::vector<std::uint32_t> m_touched;     // films with words on this line
    std::uint32_t m_lineNumber = 0;
    std::string m_folded;
};

constexpr std::size_t kReadBytes = 1u << 20;

}  // namespace

std::vector<CMatchTally> TallyIndex(const CString& path, const std::vector<CFolderQuery>& queries,
                                    const std::function<bool()>& cancelled, const std::function<void(int)>& progress) {
    CStdioFile file(path, CStdioFile::modeRead | CStdioFile::typeBinary);
    CFolderIndexPass pass(queries);
    const std::uint64_t size = file.GetLength();
    std::vector<char> block(kReadBytes);
    std::string carry;        // the start of a line cut by the block's end
    bool skipping = false;    // past a line's bytes that count, until its line feed
    std::uint64_t pos = 0;
    const auto endLine = [&pass](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pass.Line(line);
    };
    while (pos < size) {
        if (cancelled && cancelled()) throw CSearchCancelled();
        const std::size_t want = std::size_t(std::min<std::uint64_t>(kReadBytes, size - pos));
        const std::size_t got = file.ReadAt(block.data(), want, pos);
        // Fewer bytes than the size taken at the start: cut short under the pass.
        if (got != want) throw CFileException(CFileException::endOfFile, 0, path, CFileException::reading);
        pos += got;
        std::string_view data(block.data(), got);
        bool ended = false;
        if (const void* mark = std::memchr(data.data(), 26, data.size())) {
            data = data.substr(0, std::size_t(static_cast<const char*>(mark) - data.data()));
            ended = true;
        }
        while (!data.empty()) {
            const std::size_t feed = data.find('\n');
            const std::string_view piece = data.substr(0, feed);
            if (!skipping) {
                if (feed != std::string_view::npos && carry.empty()) {
                    endLine(piece);
                } else {
                    // A CR may end the piece: kept one byte past the limit, so the line end can still drop it.
                    carry.append(piece.substr(0, std::min(piece.size(), kLineLimit + 1 - carry.size())));
                    if (feed != std::string_view::npos) {
                        endLine(carry);
                        carry.clear();
                    } else if (carry.size() > kLineLimit) {
                        pass.Line(std::string_view(carry).substr(0, kLineLimit));
                        carry.clear();
                        skipping = true;
                    }
                }
            }
            if (feed == std::string_view::npos) break;
            skipping = false;
            data.remove_prefix(feed + 1);
        }
        if (progress && size > 0) progress(int(pos * 100 / size));
        if (ended) break;
    }
    // The last line, with no line feed: a carriage return there is the line's own.
    if (!carry.empty()) pass.Line(carry);
    return pass.Take();
}
