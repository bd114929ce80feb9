/*
 * Reports a run as lines of text, each opening with a keyword and written straight to a
 * descriptor. The reports all pass through Line, which does nothing while m_fd is negative. List
 * and Read share m_percent, so a percent is sent once per list, not at each call.
 */
#include "tools/index/progressfd.h"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

void CProgressFd::Line(const std::string& text) {
    if (m_fd < 0) return;
    const std::string line = text + "\n";
    // A reader that went away costs the report, never the index (SIGPIPE
    // is ignored by the program).
    ssize_t written;
    do written = ::write(m_fd, line.data(), line.size());
    while (written < 0 && errno == EINTR);
    // Turns reporting off after a failed write, so later calls return at once.
    if (written < 0) m_fd = -1;
}

void CProgressFd::List(int index, int count, const std::string& name) {
    // No percent equals -1, so the new list's first Read is sent even if the last list ended on
    // the same number.
    m_percent = -1;
    Line("list " + std::to_string(index) + " " + std::to_string(count) + " " + name);
}

void CProgressFd::Read(int index, int count, double share) {
    if (share < 0) return;
    // Cut, not rounded: 0.429 gives 42.
    const int percent = std::clamp(int(share * 100), 0, 100);
    if (percent == m_percent) return;
    m_percent = percent;
    Line("read " + std::to_string(index) + " " + std::to_string(count) + " " + std::to_string(percent));
}

void CProgressFd::Writing() { Line("write"); }

void CProgressFd::Done(std::uint64_t films, std::uint64_t kept, std::uint64_t skipped) {
    Line("done " + std::to_string(films) + " " + std::to_string(kept) + " " + std::to_string(skipped));
}

const char* IndexFailureCode(CIndexFailure failure) {
    switch (failure) {
    case CIndexFailure::noExport: return "no_export";
    case CIndexFailure::network: return "network";
    case CIndexFailure::http: return "http";
    case CIndexFailure::disk: return "disk";
    case CIndexFailure::memory: return "memory";
    case CIndexFailure::cancelled: return "cancelled";
    case CIndexFailure::badData: return "bad_data";
    case CIndexFailure::tooLarge: return "too_large";
    }
    // Without a default above, a compiler can warn of an enumerator left out.
    return "bad_data";
}

void CProgressFd::Error(CIndexFailure failure, const std::string& detail) {
    // One line whatever the message holds.
    std::string oneLine = detail;
    for (char& c : oneLine)
        if (c == '\n' || c == '\r') c = ' ';
    // The detail comes last because it may hold spaces; the code before it is one word.
    Line(std::string("error ") + IndexFailureCode(failure) + " " + oneLine);
}
