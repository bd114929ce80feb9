// Progress for a program that runs talvore-index (the window's "Mettre à
// jour l'index…"), one line per step on the file descriptor named by
// --progress-fd, each written whole with one write(2):
//
//   list I N NAME        list I of N starts (NAME: its file name)
//   read I N PERCENT     PERCENT (0 to 100) of list I read, at each change
//   write                the lists are read; the index is being written
//   done FILMS KEPT SKIPPED   the index is in place
//
// A failure ends with no "done" line; its message goes to standard error
// as for any run.
#pragma once

#include <cstdint>
#include <string>

class CProgressFd {
public:
    // -1: no report.
    explicit CProgressFd(int fd) : m_fd(fd) {}

    void List(int index, int count, const std::string& name);
    void Read(int index, int count, double share);
    void Writing();
    void Done(std::uint64_t films, std::uint64_t kept, std::uint64_t skipped);

private:
    void Line(const std::string& text);
    int m_fd;
    int m_percent = -1;
};
