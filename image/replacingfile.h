// A file written beside the one it replaces and put in its place only once
// every byte went out: a writer that fails half-way (disk full, a picture
// the encoder refuses) leaves the old file as it was, or no file at all.
#pragma once

#include <cstdio>
#include <string>

class CReplacingFile {
public:
    // Opens a new scratch file in the target's directory for writing (a
    // device or a pipe is opened in place). When that fails, or the target
    // exists and may not be written, file() is null.
    explicit CReplacingFile(const char* target);
    // Removes the scratch file unless Commit succeeded.
    ~CReplacingFile();
    CReplacingFile(const CReplacingFile&) = delete;
    CReplacingFile& operator=(const CReplacingFile&) = delete;

    std::FILE* file() const { return m_file; }

    // Flushes and closes the scratch file and renames it over the target.
    // False when any of that, or any earlier write on file(), failed; the
    // scratch file is then removed and the target left untouched.
    bool Commit();

private:
    void Abandon();

    std::string m_target;   // the name the finished file takes
    std::string m_scratch;  // where it is written meanwhile
    std::FILE* m_file = nullptr;
    bool m_inPlace = false;  // a device or pipe, written directly
};
