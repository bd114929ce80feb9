#include "tools/index/indexfile.h"

#include "platform/regularfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <sys/stat.h>

CIndexFile::CIndexFile(std::string target, bool keepOtherSites)
    : m_target(std::move(target)), m_keepOtherSites(keepOtherSites) {}

CIndexFile::~CIndexFile() {
    if (m_old) std::fclose(m_old);
}

bool CIndexFile::Fail(const std::string& cause) {
    m_cause = cause;
    if (errno != 0) m_cause += std::string(": ") + std::strerror(errno);
    m_cause += " (any index already there is kept)";
    m_file.reset();  // the scratch file goes at once, not when the run ends
    return false;
}

bool CIndexFile::Open() {
    errno = 0;
    m_file.emplace(m_target);
    if (!m_file->IsOpen()) {
        errno = m_file->Error();
        return Fail(m_file->DanglingLink() ? "the index is a symbolic link to nothing" : "cannot write the index");
    }
    // Only a regular file is an index to keep lines from: a pipe or a
    // device named by -o (/dev/stdout) is written, never read.
    struct stat existing {};
    if (!m_keepOtherSites || (::stat(m_target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))) return true;
    m_old = OpenRegularStream(m_target.c_str());
    if (!m_old && errno != ENOENT) return Fail("cannot read the index to keep its other sites' lines");
    errno = 0;
    return true;
}

// The old index is read as the program reads it (a byte 26 ends it); each
// line whose site is not ours goes over byte for byte, in its place in the
// order, with a line feed added to a last line that had none. Blank lines
// hold no film and are left out.
bool CIndexFile::CopyOtherSites(std::FILE* out) {
    if (!m_old) return true;
    char* line = nullptr;
    std::size_t capacity = 0;
    const std::string_view site = kIndexSite;
    bool ok = true;
    for (ssize_t length; ok && (length = getline(&line, &capacity, m_old)) > 0;) {
        std::string_view text(line, std::size_t(length));
        const std::size_t eof = text.find('\x1a');
        if (eof != std::string_view::npos) text = text.substr(0, eof);
        const bool blank = text.empty() || text == "\n" || text == "\r\n";
        const bool ours = text.starts_with(site) && text.size() > site.size() && text[site.size()] == '\t';
        if (!blank && !ours) {
            ok = std::fwrite(text.data(), 1, text.size(), out) == text.size() &&
                 (text.back() == '\n' || std::fputc('\n', out) != EOF);
            ++m_kept;
        }
        if (eof != std::string_view::npos) break;
    }
    if (std::ferror(m_old)) ok = false;
    std::free(line);
    return ok;
}

bool CIndexFile::Write(const CFilmList& films, const volatile std::sig_atomic_t* stop) {
    if (!m_file || !m_file->file()) return Fail("cannot write the index");
    errno = 0;
    std::FILE* out = m_file->file();
    if (!CopyOtherSites(out)) {
        m_kept = 0;
        return Fail("cannot carry the other sites' lines over");
    }
    // Written whole, then committed: a title the conversion refuses must not
    // put half an index in place of the old one.
    if (!WriteFilmIndex(films, out)) {
        m_kept = 0;
        return Fail("cannot write the index");
    }
    if (stop && *stop) {
        m_kept = 0;
        errno = 0;
        return Fail("interrupted");
    }
    if (!m_file->Commit()) {
        errno = m_file->Error();
        m_kept = 0;
        return Fail("cannot write the index");
    }
    return true;
}
