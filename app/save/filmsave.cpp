#include "app/save/filmsave.h"

#include "platform/atomicfile.h"
#include "platform/message.h"
#include "platform/textfile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

namespace {

// The platform's copy loop moves this many bytes at a time; the files below
// it buffer their own reads and writes.
constexpr UINT kCopyBufferSize = 100;

// One file of the saved pair through the program's atomic writer, its
// failures raised as the file exception that names the file the user chose.
class CSavedFile {
public:
    enum Mode { binary, text };

    CSavedFile(const CString& fileName, Mode mode)
        : m_strFileName(fileName), m_mode(mode), m_file(FileTarget(fileName)) {
        if (!m_file.IsOpen()) Raise(CFileException::opening);
    }

    // Text mode writes each line feed as a carriage return and a line feed.
    void Write(const char* data, UINT count) {
        const auto put = [this](const char* bytes, std::size_t size) {
            if (!m_file.Write(bytes, size)) Raise(CFileException::writing);
        };
        if (m_mode == binary)
            put(data, count);
        else
            WriteTextModeBytes(data, count, put);
    }
    void Finish() {
        if (!m_file.Finish()) Raise(CFileException::writing);
    }
    void Commit() {
        if (!m_file.Commit()) Raise(CFileException::writing);
    }

private:
    // A saved sheet or picture is a file: an existing name that is a pipe or
    // a device is refused (the writer would write into it in place, and a
    // pipe would hold the window until something reads it).
    static std::string FileTarget(const CString& fileName) {
        struct stat existing {};
        if (::stat(fileName.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode))
            throw CFileException::FromErrno(EACCES, fileName, CFileException::opening);
        return fileName;
    }

    [[noreturn]] void Raise(CFileException::Operation operation) const {
        if (m_file.DanglingLink())
            throw CFileException(CFileException::danglingLink, m_file.Error(), m_strFileName, operation);
        throw CFileException::FromErrno(m_file.Error(), m_strFileName, operation);
    }

    CString m_strFileName;  // as the user named it, for messages
    Mode m_mode;
    CAtomicFile m_file;
};

void Copy(CStdioFile& source, CSavedFile& target) {
    char buffer[kCopyBufferSize];
    while (const UINT got = source.Read(buffer, kCopyBufferSize)) target.Write(buffer, got);
}

// The absolute name of a file, through symbolic links, whether it exists or not.
CString CanonicalName(const CString& path) {
    if (char* resolved = realpath(path.c_str(), nullptr)) {
        CString name(resolved);
        std::free(resolved);
        return name;
    }
    const std::size_t slash = path.rfind('/');
    const CString directory = slash == CString::npos ? CString(".") : path.substr(0, slash == 0 ? 1 : slash);
    const CString base = slash == CString::npos ? path : path.substr(slash + 1);
    if (char* resolved = realpath(directory.c_str(), nullptr)) {
        CString name(resolved);
        std::free(resolved);
        return name + (name.back() == '/' ? "" : "/") + base;
    }
    return path;
}

}  // namespace

CString ProposedFileName(CString title) {
    for (char& c : title) {
        if (std::strchr("\\/:*?<>|", c) && c != '\0') c = ' ';
    }
    return title;
}

namespace {

// Where the file name of a path starts.
std::size_t NameStart(const CString& path) {
    const std::size_t slash = path.rfind('/');
    return slash == CString::npos ? 0 : slash + 1;
}

bool IsExtensionChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

CString FileExtension(const CString& path) {
    const std::size_t dot = path.rfind('.');
    if (dot == CString::npos || dot < NameStart(path)) return CString();
    const CString extension = path.substr(dot + 1);
    if (extension.empty() || extension.size() > kMaxExtensionLength) return CString();
    if (!std::all_of(extension.begin(), extension.end(), IsExtensionChar)) return CString();
    return extension;
}

CString SheetPathFor(const CString& chosenPath) {
    CString extension = FileExtension(chosenPath);
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension == "film" ? chosenPath : chosenPath + ".film";
}

CString PicturePathFor(const CString& sheetPath) {
    const CString extension = FileExtension(sheetPath);
    if (extension.empty()) return sheetPath + ".jpg";
    return sheetPath.substr(0, sheetPath.size() - extension.size()) + "jpg";
}

bool IsSameFile(const CString& first, const CString& second) {
    return first == second || CanonicalName(first) == CanonicalName(second);
}

CString ReplaceQuestionText(const CString& path) {
    return "« " + path.substr(NameStart(path)) + " » existe déjà. Le remplacer ?";
}

bool AskThroughMessageSink(const CString& question) {
    return AfxMessageBox(question, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

bool MayReplace(const CString& path, const ReplaceQuestion& ask) {
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) != 0) return true;
    return ask && ask(ReplaceQuestionText(path));
}

bool SaveFilm(const CString& sourceSheet, const CString& sourcePicture, const CString& targetSheet,
              const CString& targetPicture, const ReplaceQuestion& askPicture) {
    CStdioFile sheetIn(sourceSheet, CStdioFile::modeRead | CStdioFile::typeText);
    CStdioFile pictureIn(sourcePicture, CStdioFile::modeRead | CStdioFile::typeBinary);
    // Asked once the sources are known to be there, before anything is written.
    if (!MayReplace(targetPicture, askPicture)) return false;
    CSavedFile sheetOut(targetSheet, CSavedFile::text);
    CSavedFile pictureOut(targetPicture, CSavedFile::binary);

    Copy(sheetIn, sheetOut);
    Copy(pictureIn, pictureOut);

    // Both complete on disk before either takes its name.
    sheetOut.Finish();
    pictureOut.Finish();
    // The picture takes its name first: a sheet, the name the user chose,
    // is never there without its picture, even when the save is cut short.
    pictureOut.Commit();
    sheetOut.Commit();
    return true;
}
