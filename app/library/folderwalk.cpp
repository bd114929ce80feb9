/*
 * Lists the films below a folder by a depth-first walk. CFolderWalker reads all names of a folder
 * first, takes the folder itself as one film when it holds a disc structure, and otherwise goes
 * through the sorted names, descending into folders and adding video files. Its counters and stop
 * flag span the whole recursion, so a limit or a cancel met at one level also ends the levels
 * above it. WalkFilmFolder runs it with wide limits and takes the list, while HoldsFilms stops it
 * at the first film.
 */
#include "app/library/folderwalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// Changes ASCII letters alone, whatever the locale, so the bytes of UTF-8 characters pass through
// intact.
CString Lower(CString text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// Expects lowered text: a capital would count as a separator. Bytes from 0x80 up are parts of
// UTF-8 characters and count as letters.
bool IsWordByte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c & 0x80) != 0; }

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPointer = std::unique_ptr<DIR, DirCloser>;

CString Joined(const CString& folder, const CString& name) {
    return folder + (folder.empty() || folder.back() == '/' ? "" : "/") + name;
}

bool IsDiscStructureName(const CString& name) {
    const CString lower = Lower(name);
    return lower == "video_ts" || lower == "bdmv";
}

// lstat does not follow links, so a link to a folder is no folder here and is not walked into.
bool IsFolder(const CString& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class CFolderWalker {
public:
    CFolderWalker(std::function<bool()> cancelled, std::size_t maxFilms, std::size_t maxEntries)
        : m_cancelled(std::move(cancelled)), m_maxFilms(maxFilms), m_maxEntries(maxEntries) {}

    void Walk(const CString& folder, int depth) {
        if (Stopped() || depth > kMaxDepth) return;
        DirPointer dir(::opendir(folder.c_str()));
        // A folder that cannot be opened is passed over, and the walk goes on with its neighbours.
        if (!dir) return;
        std::vector<std::pair<CString, bool>> names;  // name, whether a real folder
        while (const dirent* entry = ::readdir(dir.get())) {
            const CString name = entry->d_name;
            if (name == "." || name == "..") continue;
            // Counted over the whole walk, not per folder. Passing the limit drops the names just
            // read from this folder but keeps the films already added.
            if (++m_entries > m_maxEntries) {
                m_stopped = true;
                m_truncated = true;
                return;
            }
            names.emplace_back(name, IsFolder(Joined(folder, name)));
        }
        // Closed before going deeper, so the recursion holds one directory open at a time, however
        // deep it is.
        dir.reset();
        // A disc copied as a folder is one film: the folder that holds its structure.
        const bool disc = std::any_of(names.begin(), names.end(),
                                      [](const auto& n) { return n.second && IsDiscStructureName(n.first); });
        if (disc) {
            Add(folder);
            return;
        }
        // readdir promises no order. The sort is by bytes, so "B" comes before "a".
        std::sort(names.begin(), names.end());
        for (const auto& [name, isFolder] : names) {
            if (Stopped()) return;
            if (IsSkippedName(name, isFolder)) continue;
            const CString path = Joined(folder, name);
            if (isFolder) {
                if (!IsDiscStructureName(name)) Walk(path, depth + 1);
            } else if (IsVideoFileName(name)) {
                Add(path);
            }
        }
    }

    CFolderWalk Take() {
        CFolderWalk walk;
        walk.films = std::move(m_films);
        walk.bTruncated = m_truncated;
        return walk;
    }

    bool FoundAny() const { return !m_films.empty(); }

private:
    // Deeper than any collection is sorted; a loop of bind mounts stops here.
    static constexpr int kMaxDepth = 32;

    bool Stopped() {
        if (m_stopped) return true;
        // The caller is asked at each 64th check, which keeps a costly callback cheap. Its yes is
        // remembered in m_stopped and not asked for again.
        if (m_cancelled && (++m_asked % 64 == 0) && m_cancelled()) m_stopped = true;
        return m_stopped;
    }

    void Add(const CString& path) {
        // FindFilm checks the file through links and makes the names beside it.
        std::optional<CFilmFile> film = FindFilm(path);
        if (!film) return;
        m_films.push_back(std::move(*film));
        // Reaching the limit exactly already counts as truncated, since the walk stops without
        // knowing whether more would follow.
        if (m_films.size() >= m_maxFilms) {
            m_truncated = true;
            m_stopped = true;
        }
    }

    const std::function<bool()> m_cancelled;
    const std::size_t m_maxFilms;
    const std::size_t m_maxEntries;
    std::size_t m_entries = 0;
    std::size_t m_asked = 0;
    bool m_stopped = false;
    bool m_truncated = false;
    std::vector<CFilmFile> m_films;
};

}  // namespace

bool IsSkippedName(const CString& name, bool isFolder) {
    if (name.empty() || name[0] == '.') return true;
    CString lower = Lower(name);
    if (!isFolder) {
        const std::size_t dot = lower.rfind('.');
        // Without its extension "film-sample.mkv" is "film-sample", whose last word then ends at
        // the end of the text.
        if (dot != CString::npos) lower.resize(dot);
    }
    if (isFolder) return lower == "sample" || lower == "samples";
    // "sample" as a word of the name, not inside one ("samplers" is a title).
    for (std::size_t at = lower.find("sample"); at != CString::npos; at = lower.find("sample", at + 1)) {
        // In "film-sample" the match at 5 follows "-" and ends the text, so the name is skipped.
        // In "samplers" the match at 0 is followed by "r", so the name is kept.
        const bool startsWord = at == 0 || !IsWordByte(lower[at - 1]);
        const std::size_t end = at + 6;
        const bool endsWord = end == lower.size() || !IsWordByte(lower[end]);
        if (startsWord && endsWord) return true;
    }
    return false;
}

CFolderWalk WalkFilmFolder(const CString& folder, const std::function<bool()>& cancelled) {
    // Allows 20 names per film of the limit, 2,000,000 in all, so a tree with few films in it ends
    // too.
    CFolderWalker walker(cancelled, kMaxFolderFilms, kMaxFolderFilms * 20);
    walker.Walk(folder, 0);
    return walker.Take();
}

bool HoldsFilms(const CString& folder, std::size_t maxEntries) {
    struct stat st {};
    // stat follows links, so a link to a folder is accepted as the starting point, unlike a link
    // met during the walk.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !DiscFolderOf(folder).empty()) return false;
    // With a limit of one, the first film added stops the walk.
    CFolderWalker walker({}, 1, maxEntries);
    walker.Walk(folder, 0);
    return walker.FoundAny();
}
