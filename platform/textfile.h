// Files as the system reads and writes them: a text mode in which a line feed
// ends a line, a carriage return just before it is dropped on reading and
// added on writing, and a byte 26 ends the file; and a binary mode that moves
// bytes unchanged. A file that cannot be opened, read or written raises
// CFileException, which names the file and the cause.
#pragma once

#include "platform/windef.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

// Hands `data` to `writeRaw` as text mode writes it: each line feed becomes
// a carriage return and a line feed.
template <class WriteRaw>
void WriteTextModeBytes(const char* data, std::size_t count, WriteRaw&& writeRaw) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (data[i] != '\n') continue;
        writeRaw(data + start, i - start);
        writeRaw("\r\n", std::size_t(2));
        start = i + 1;
    }
    writeRaw(data + start, count - start);
}

class CFileException : public std::exception {
public:
    // The platform's causes; the French text comes from the system error when
    // there is one, so the user sees what really went wrong.
    enum Cause {
        none,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile,
        danglingLink,  // a symbolic link that names no file
    };
    enum Operation { opening, reading, writing };

    CFileException() = default;
    CFileException(Cause cause, int osError, CString fileName, Operation operation);
    // An exception for the system error `osError` (an errno value).
    static CFileException FromErrno(int osError, const CString& fileName, Operation operation);

    // One sentence in French naming the file and the cause, for a stop-icon box.
    CString GetErrorMessage() const;
    const char* what() const noexcept override { return m_strMessage.c_str(); }

    Cause m_cause = none;
    int m_lOsError = 0;
    CString m_strFileName;
    Operation m_operation = opening;

private:
    CString m_strMessage;
};

class CStdioFile {
public:
    // The platform's open flags; only these are acted on. Neither type flag
    // means text, as on the platform.
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = 0x8000,
    };

    CStdioFile() = default;
    // Opens the file or throws CFileException.
    CStdioFile(const CString& fileName, UINT flags);
    CStdioFile(const CStdioFile&) = delete;
    CStdioFile& operator=(const CStdioFile&) = delete;
    // Closes the file; a write error at this point is lost (call Close to see it).
    virtual ~CStdioFile();

    // Opens the file; on failure returns FALSE and fills `error` when given.
    // A directory is refused, as the platform refuses to open one as a file.
    BOOL Open(const CString& fileName, UINT flags, CFileException* error = nullptr);
    // Writes what is buffered and closes; throws CFileException on a write error.
    void Close();
    // Closes, ignoring every error.
    void Abort();
    bool IsOpen() const { return m_fd >= 0; }
    const CString& GetFilePath() const { return m_strFileName; }

    // Up to `count` bytes; 0 at the end of the file. Throws on a read error.
    UINT Read(void* buffer, UINT count);
    // Binary reading at a position, leaving the file position alone: up to
    // `count` bytes, fewer only at the end of the file. Throws on a read error.
    std::size_t ReadAt(void* buffer, std::size_t count, std::uint64_t offset);
    // The file's size in bytes. Throws when it cannot be known.
    std::uint64_t GetLength() const;
    // Throws on a write error.
    void Write(const void* buffer, UINT count);
    // One line without its line end; FALSE at the end of the file. Lines may
    // be of any length.
    BOOL ReadString(CString& line);
    void WriteString(const CString& text);

private:
    bool IsText() const { return (m_flags & typeBinary) == 0; }
    // Refills the read buffer; false at the end of the file.
    bool Fill();
    // Next byte of text mode, or -1 at the end of the text.
    int NextTextByte();
    void FlushWrites();
    void WriteRaw(const char* data, std::size_t size);

    int m_fd = -1;
    UINT m_flags = 0;
    CString m_strFileName;
    std::vector<char> m_readBuffer;
    std::size_t m_readPos = 0;
    std::size_t m_readEnd = 0;
    bool m_atEnd = false;  // end of the file reached (or a byte 26 in text mode)
    std::vector<char> m_writeBuffer;
};
