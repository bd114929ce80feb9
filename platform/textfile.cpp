/*
 * Buffers file reads and writes over a plain descriptor and turns system errors into French
 * sentences. Text reads pass byte by byte through one translating function that refills a shared
 * buffer, whereas binary reads drain that buffer and then go straight to the system. Writes
 * collect in a second buffer, which is flushed when it reaches 64 KiB or when the file closes.
 * Failures travel as exceptions carrying the errno value, so errno has to be copied before any
 * cleanup call can change it.
 */
#include "platform/textfile.h"

#include "platform/encoding.h"
#include "platform/regularfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr char kEndOfText = 26;

// Groups errno values into the platform's coarser causes. Values without a case, such as EBADF,
// become genericException; the errno is kept beside the cause, so the message can still be
// precise.
CFileException::Cause CauseOf(int osError) {
    switch (osError) {
    case ENOENT: return CFileException::fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return CFileException::badPath;
    case EMFILE:
    case ENFILE: return CFileException::tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return CFileException::accessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return CFileException::diskFull;
    case EIO: return CFileException::hardIO;
    default: return CFileException::genericException;
    }
}

CString CauseText(int osError, CFileException::Cause cause) {
    // Tested before the errno, which could otherwise select a different sentence for the same
    // failure.
    if (cause == CFileException::danglingLink) return "c'est un lien symbolique vers un fichier qui n'existe pas";
    switch (osError) {
    case ENOENT: return "le fichier n'existe pas";
    case ENOTDIR: return "un élément du chemin n'est pas un dossier";
    case ENAMETOOLONG: return "le nom est trop long";
    case ELOOP: return "trop de liens symboliques dans le chemin";
    case EACCES:
    case EPERM: return "accès refusé";
    case EISDIR: return "c'est un dossier, pas un fichier";
    case kNotARegularFile: return "ce n'est pas un fichier (un tube, une socket ou un périphérique)";
    case EROFS: return "le support est en lecture seule";
    case EMFILE:
    case ENFILE: return "trop de fichiers ouverts";
    case ENOSPC:
    case EDQUOT: return "le disque est plein";
    case EFBIG: return "le fichier est trop grand";
    case EIO: return "erreur matérielle d'entrée-sortie";
    default: break;
    }
    // An errno without a phrase of its own is shown by number, so 9 gives "erreur système 9".
    if (osError != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "erreur système %d", osError);
        return text;
    }
    return cause == CFileException::endOfFile ? "fin de fichier inattendue" : "erreur inconnue";
}

void CloseQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace

CFileException::CFileException(Cause cause, int osError, CString fileName, Operation operation)
    : m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName)), m_operation(operation) {
    // Built last because it reads the other members. what() can then return a stored string
    // without allocating, but later changes to the public fields do not alter it.
    m_strMessage = GetErrorMessage();
}

CFileException CFileException::FromErrno(int osError, const CString& fileName, Operation operation) {
    return CFileException(CauseOf(osError), osError, fileName, operation);
}

CString CFileException::GetErrorMessage() const {
    // The name is decoded first so that the whole sentence is valid UTF-8
    // even when the name itself is in the old 8-bit code page.
    const CString name = "« " + DecodeText(m_strFileName) + " »";
    const CString cause = CauseText(m_lOsError, m_cause);
    switch (m_operation) {
    case reading: return "Erreur de lecture du fichier " + name + " : " + cause + ".";
    case writing: return "Erreur d'écriture du fichier " + name + " : " + cause + ".";
    case opening: break;
    }
    return "Impossible d'ouvrir le fichier " + name + " : " + cause + ".";
}

CStdioFile::CStdioFile(const CString& fileName, UINT flags) {
    CFileException error;
    // Open leaves no descriptor behind when it fails, which matters because the destructor does
    // not run after a constructor throws.
    if (!Open(fileName, flags, &error)) throw error;
}

CStdioFile::~CStdioFile() { Abort(); }

BOOL CStdioFile::Open(const CString& fileName, UINT flags, CFileException* error) {
    // Reopening first flushes and closes the previous file. If the new open then fails, the object
    // stays closed.
    Abort();
    int access = O_RDONLY;
    // modeReadWrite wins when both write flags are given; with neither, the file is opened for
    // reading.
    if (flags & modeReadWrite)
        access = O_RDWR;
    else if (flags & modeWrite)
        access = O_WRONLY;
    int oflags = access | O_CLOEXEC;
    // Creating also empties an existing file unless modeNoTruncate is set.
    if (flags & modeCreate) oflags |= O_CREAT | ((flags & modeNoTruncate) ? 0 : O_TRUNC);

    const auto fail = [&](int osError) {
        if (error) *error = CFileException::FromErrno(osError, fileName, CFileException::opening);
        return FALSE;
    };
    // A name with a NUL byte inside names no file the system can open.
    if (fileName.find('\0') != CString::npos) return fail(ENOENT);

    // What is only read must be a regular file: the open of a pipe would
    // wait for a writer, and a device or a socket holds no file.
    const bool readOnly = access == O_RDONLY && (flags & modeCreate) == 0;
    int fd;
    if (readOnly) {
        fd = OpenRegularFile(fileName.c_str());
    } else {
        // A signal can interrupt the open, which is then simply tried again. The mode 0666 is
        // narrowed by the process's umask.
        do fd = ::open(fileName.c_str(), oflags, 0666);
        while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) return fail(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Closing may overwrite errno, so the cause is saved first.
        const int e = errno;
        CloseQuietly(fd);
        return fail(e);
    }
    if (S_ISDIR(st.st_mode)) {
        CloseQuietly(fd);
        return fail(EISDIR);
    }

    // The members change only once every check has passed. Resetting the positions and the end
    // mark discards what was buffered from an earlier file.
    m_fd = fd;
    m_flags = flags;
    m_strFileName = fileName;
    m_readPos = m_readEnd = 0;
    m_atEnd = false;
    return TRUE;
}

void CStdioFile::Close() {
    if (m_fd < 0) return;
    try {
        FlushWrites();
    } catch (...) {
        // The failed flush has already emptied the buffer, so Abort only closes the descriptor
        // here and does not try the write again.
        Abort();
        throw;
    }
    const int fd = m_fd;
    // Marked closed before the system call, so that an error thrown below leaves no descriptor
    // number to be closed twice.
    m_fd = -1;
    m_writeBuffer.clear();
    // On Linux the descriptor is released even when close reports EINTR, so that is not treated as
    // a failure.
    if (::close(fd) != 0 && errno != EINTR)
        throw CFileException::FromErrno(errno, m_strFileName, CFileException::writing);
}

void CStdioFile::Abort() {
    if (m_fd < 0) return;
    try {
        FlushWrites();
    } catch (const CFileException&) {
        // Nobody can hear it here; Close reports it to those who ask.
    }
    CloseQuietly(m_fd);
    m_fd = -1;
    m_writeBuffer.clear();
}

// Overwrites the buffer from its start, so it may be called only when every buffered byte has been
// consumed. At the end of the file both positions are zero, which still reads as an empty buffer.
bool CStdioFile::Fill() {
    if (m_fd < 0) return false;
    if (m_readBuffer.size() < kBufferSize) m_readBuffer.resize(kBufferSize);
    for (;;) {
        const ssize_t got = ::read(m_fd, m_readBuffer.data(), m_readBuffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw CFileException::FromErrno(errno, m_strFileName, CFileException::reading);
        m_readPos = 0;
        m_readEnd = std::size_t(got);
        return got > 0;
    }
}

// Translates as it goes: "a\r\nb" comes out as 'a', '\n', 'b', while "\r\r\n" gives '\r', '\n'.
// Once the end mark is set, bytes after a byte 26 are not returned.
int CStdioFile::NextTextByte() {
    if (m_atEnd) return -1;
    if (m_readPos == m_readEnd && !Fill()) {
        m_atEnd = true;
        return -1;
    }
    const char c = m_readBuffer[m_readPos++];
    if (c == kEndOfText) {
        m_atEnd = true;
        return -1;
    }
    if (c == '\r') {
        // Only a carriage return that a line feed follows is dropped.
        if (m_readPos == m_readEnd && !Fill()) return '\r';
        if (m_readBuffer[m_readPos] == '\n') {
            ++m_readPos;
            return '\n';
        }
    }
    // Without the cast, byte 0xFF could become -1 where char is signed and pass for the end of the
    // text.
    return static_cast<unsigned char>(c);
}

std::size_t CStdioFile::ReadAt(void* buffer, std::size_t count, std::uint64_t offset) {
    char* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count && m_fd >= 0) {
        // pread takes its own offset, so the read buffer and its positions stay valid. A short
        // read continues at offset + done.
        const ssize_t got = ::pread(m_fd, out + done, count - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw CFileException::FromErrno(errno, m_strFileName, CFileException::reading);
        if (got == 0) break;
        done += std::size_t(got);
    }
    return done;
}

std::uint64_t CStdioFile::GetLength() const {
    struct stat info {};
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0)
        throw CFileException::FromErrno(m_fd < 0 ? EBADF : errno, m_strFileName, CFileException::reading);
    return std::uint64_t(info.st_size);
}

UINT CStdioFile::Read(void* buffer, UINT count) {
    char* out = static_cast<char*>(buffer);
    UINT done = 0;
    if (IsText()) {
        while (done < count) {
            const int c = NextTextByte();
            if (c < 0) break;
            out[done++] = char(c);
        }
        return done;
    }
    // Binary: what is buffered first, then straight into the caller's block.
    const std::size_t buffered = std::min<std::size_t>(m_readEnd - m_readPos, count);
    if (buffered) std::memcpy(out, m_readBuffer.data() + m_readPos, buffered);
    m_readPos += buffered;
    done = UINT(buffered);
    while (done < count && m_fd >= 0) {
        const ssize_t got = ::read(m_fd, out + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw CFileException::FromErrno(errno, m_strFileName, CFileException::reading);
        if (got == 0) break;
        done += UINT(got);
    }
    return done;
}

// FALSE means that no byte was left. An empty line gives TRUE with an empty string, and a last
// line without a line feed is still returned.
BOOL CStdioFile::ReadString(CString& line) {
    line.clear();
    int c = NextTextByte();
    if (c < 0) return FALSE;
    while (c >= 0 && c != '\n') {
        // Copy the plain run up to the next special byte in one go.
        const std::size_t start = m_readPos;
        std::size_t stop = start;
        // Stops before special bytes so that NextTextByte alone decides what they mean. With
        // "abc\r\n", c is 'a', the run is "bc", and the next call returns '\n'.
        while (stop < m_readEnd) {
            const char b = m_readBuffer[stop];
            if (b == '\n' || b == '\r' || b == kEndOfText) break;
            ++stop;
        }
        line.push_back(char(c));
        line.append(m_readBuffer.data() + start, stop - start);
        m_readPos = stop;
        c = NextTextByte();
    }
    return TRUE;
}

void CStdioFile::WriteRaw(const char* data, std::size_t size) {
    m_writeBuffer.insert(m_writeBuffer.end(), data, data + size);
    if (m_writeBuffer.size() >= kBufferSize) FlushWrites();
}

void CStdioFile::Write(const void* buffer, UINT count) {
    // Checked here because small writes only reach the buffer and would otherwise fail much later.
    if (m_fd < 0) throw CFileException(CFileException::genericException, EBADF, m_strFileName, CFileException::writing);
    const char* data = static_cast<const char*>(buffer);
    if (!IsText()) {
        WriteRaw(data, count);
        return;
    }
    // "a\nb" arrives as three pieces: "a", "\r\n" and "b".
    WriteTextModeBytes(data, count, [this](const char* bytes, std::size_t size) { WriteRaw(bytes, size); });
}

void CStdioFile::WriteString(const CString& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // Write counts in UINT, so longer text goes out in parts of at most 1 GiB.
        const std::size_t part = std::min<std::size_t>(text.size() - done, 1u << 30);
        Write(text.data() + done, UINT(part));
        done += part;
    }
}

// write may accept only part of the data, so the loop resumes after the bytes already taken.
void CStdioFile::FlushWrites() {
    std::size_t done = 0;
    while (done < m_writeBuffer.size()) {
        const ssize_t put = ::write(m_fd, m_writeBuffer.data() + done, m_writeBuffer.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            const int e = errno;
            // Dropping the unwritten bytes keeps a later flush from sending again the part that
            // had already gone out.
            m_writeBuffer.clear();
            throw CFileException::FromErrno(e, m_strFileName, CFileException::writing);
        }
        done += std::size_t(put);
    }
    m_writeBuffer.clear();
}
