// Progress for a program that runs talvore-index (the window's "Mettre à
// jour l'index…"), one line per step on the file descriptor named by
// --progress-fd, each written whole with one write(2):
//
//   list I N NAME        list I of N starts (NAME: its file name)
//   read I N PERCENT     PERCENT (0 to 100) of list I read, at each change
//   write                the lists are read; the index is being written
//   done FILMS KEPT SKIPPED   the index is in place
//   error CODE DETAIL    the run failed: CODE says why in a word that
//                        stays from version to version (IndexFailureCode),
//                        DETAIL is the message also written to standard
//                        error, on one line
//
// A failure ends with an "error" line and no "done" line.
#pragma once

#include <cstdint>
#include <string>

// Why a run failed, for a reader that says it in its own words.
enum class CIndexFailure {
    noExport,   // no daily export of the days tried is published
    network,    // the server could not be reached, or the download broke off
    http,       // the server answered with an error status
    disk,       // a file could not be read or written (the index, a local list)
    memory,     // the memory ran out
    cancelled,  // stopped by a signal (the window's "Annuler")
    badData,    // the list is not what it should be: not gzip, damaged, no films
    tooLarge,   // the list goes past the tool's limits
};

// The word of the "error" line: no_export, network, http, disk, memory,
// cancelled, bad_data, too_large.
const char* IndexFailureCode(CIndexFailure failure);

class CProgressFd {
public:
    // -1: no report.
    explicit CProgressFd(int fd) : m_fd(fd) {}

    void List(int index, int count, const std::string& name);
    void Read(int index, int count, double share);
    void Writing();
    void Done(std::uint64_t films, std::uint64_t kept, std::uint64_t skipped);
    void Error(CIndexFailure failure, const std::string& detail);

private:
    void Line(const std::string& text);
    int m_fd;
    int m_percent = -1;
};
