// The one place where talvore-index writes an index file: the lines of
// other sites carried over from the index it replaces, then the films, in a
// scratch file that takes the index's place only when all of it was
// written. Any index already there is otherwise left as it was.
#pragma once

#include "platform/atomicfile.h"
#include "tools/index/filmlist.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

class CIndexFile {
public:
    // `keepOtherSites`: carry the lines of other sites over from `target`.
    CIndexFile(std::string target, bool keepOtherSites);
    ~CIndexFile();
    CIndexFile(const CIndexFile&) = delete;
    CIndexFile& operator=(const CIndexFile&) = delete;

    // Checked before a long read, not after it: the scratch file can be
    // made, and the index to keep lines from can be read. False with
    // cause() set otherwise.
    bool Open();
    // Writes the kept lines and `films` and puts the file in place, unless
    // `stop` (a signal's flag, may be null) was set by then. False with
    // cause() set when any of it failed; the old index is then kept.
    bool Write(const CFilmList& films, const volatile std::sig_atomic_t* stop = nullptr);

    const std::string& cause() const { return m_cause; }
    // Lines of other sites written into the new index.
    std::uint64_t kept() const { return m_kept; }

private:
    bool Fail(const std::string& cause);
    bool CopyOtherSites(std::FILE* out);

    std::string m_target;
    bool m_keepOtherSites;
    std::optional<CAtomicFile> m_file;
    std::FILE* m_old = nullptr;  // the index replaced, read for its other sites' lines
    std::string m_cause;
    std::uint64_t m_kept = 0;
};
