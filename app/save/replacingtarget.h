// One file of a saved film, written under a scratch name in its own
// directory and put in place only once every byte is on disk, so that a save
// that fails (a missing source, a full disk, a read-only directory) leaves
// the file it would have replaced as it was, and no partial file.
#pragma once

#include "platform/textfile.h"

#include <vector>

class CReplacingTarget {
public:
    enum Mode { binary, text };

    // Creates the scratch file beside `fileName` (through a symbolic link:
    // beside the file it names). Throws CFileException naming `fileName`
    // when the target is a directory or may not be written, or the scratch
    // file cannot be created.
    CReplacingTarget(const CString& fileName, Mode mode);
    // Removes the scratch file unless Commit put it in place.
    ~CReplacingTarget();
    CReplacingTarget(const CReplacingTarget&) = delete;
    CReplacingTarget& operator=(const CReplacingTarget&) = delete;

    // Text mode writes each line feed as a carriage return and a line feed.
    void Write(const void* buffer, UINT count);
    // Writes out what is buffered, forces it to the disk and closes.
    void Finish();
    // Renames the finished scratch file over the target.
    void Commit();

    const CString& GetFilePath() const { return m_strFileName; }

private:
    void WriteRaw(const char* data, std::size_t size);
    void Flush();
    [[noreturn]] void Fail(int osError, CFileException::Operation operation) const;
    void Abandon();

    CString m_strFileName;  // as the user named it, for messages
    CString m_strTarget;    // the file that is replaced
    CString m_strScratch;   // where it is written meanwhile
    Mode m_mode;
    int m_fd = -1;
    std::vector<char> m_buffer;
};
