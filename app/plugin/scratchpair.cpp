#include "app/plugin/scratchpair.h"

#include "platform/filedescriptor.h"
#include "platform/textfile.h"

#include <cerrno>
#include <ctime>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kFolderPrefix = ".talvore-call-";
constexpr char kSheet[] = "temp.film";
constexpr char kPicture[] = "temp.jpg";
// The previous temp.jpg while a commit runs, or, when there was none, a
// mark that says so: either tells a recovery what to put back.
constexpr char kOldPicture[] = "old.jpg";
constexpr char kNoOldPicture[] = "no-old.jpg";
// A folder found empty and unlocked may belong to a call that has just made
// it and is about to lock it: it is left for this long.
constexpr time_t kEmptyFolderGrace = 60;
// Plug-ins have no reason to nest folders deeper than this in the scratch folder.
constexpr int kMaxDepth = 16;

bool Exists(int dirFd, const char* name) {
    struct stat st {};
    return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Whether `name` in the folder is a regular file of this user, opened
// without following a link (O_NONBLOCK: a planted pipe cannot hold us), and
// on the disk before it takes a name the user relies on. errno tells why not.
bool IsOwnRegularFile(int dirFd, const char* name) {
    const CFileDescriptor file(openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || fstat(file.get(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        errno = EPERM;
        return false;
    }
    fsync(file.get());
    return true;
}

// Empties a folder held open, never following a link: a link is removed as
// a name, a sub-folder is opened with O_NOFOLLOW and emptied in turn.
void EmptyFolder(int dirFd, int depth) {
    // A fresh open of the folder: a dup would share, and leave at the end, its reading position.
    const int listFd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    DIR* listing = fdopendir(listFd);
    if (!listing) {
        close(listFd);
        return;
    }
    while (const dirent* entry = readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth < kMaxDepth) {
                const CFileDescriptor sub(openat(dirFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (sub.get() >= 0) EmptyFolder(sub.get(), depth + 1);
            }
            unlinkat(dirFd, entry->d_name, AT_REMOVEDIR);
        } else {
            unlinkat(dirFd, entry->d_name, 0);
        }
    }
    closedir(listing);
}

bool IsEmptyFolder(int dirFd) {
    // A fresh open of the folder: a dup would share, and leave at the end, its reading position.
    const int listFd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return false;
    DIR* listing = fdopendir(listFd);
    if (!listing) {
        close(listFd);
        return false;
    }
    bool empty = true;
    while (const dirent* entry = readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") empty = false;
    }
    closedir(listing);
    return empty;
}

// Undoes the first half of a commit that did not end: the previous picture
// (or its absence) goes back under temp.jpg. Once the sheet has left the
// folder the new pair is whole and nothing is undone.
void PutBackPicture(int dirFd, int folderFd) {
    if (!Exists(folderFd, kSheet)) return;
    if (Exists(folderFd, kOldPicture)) {
        // Only what a commit of ours put there, never a link.
        struct stat st {};
        if (fstatat(folderFd, kOldPicture, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == geteuid())
            renameat(folderFd, kOldPicture, dirFd, kPicture);
    } else if (Exists(folderFd, kNoOldPicture)) {
        unlinkat(dirFd, kPicture, 0);
    }
    fsync(dirFd);
}

CString CommitError(const CString& cause) {
    return "Le film reçu n'a pas pu remplacer temp.film et temp.jpg (" + cause +
           ") : le film précédent est gardé.";
}

CString SystemCause(int error, const CString& file) {
    return CFileException::FromErrno(error, file, CFileException::writing).GetErrorMessage();
}

}  // namespace

CString CScratchPair::ErrorMessage() const {
    return CFileException::FromErrno(m_error, m_strFolder.empty() ? m_strDir : m_strFolder, CFileException::opening)
        .GetErrorMessage();
}

CScratchPair::CScratchPair(CString directory) : m_strDir(std::move(directory)) {
    // Appended in place: GCC 12 warns falsely (-Wrestrict) of the chain of + in Release.
    CString name = m_strDir;
    name.append(kFolderPrefix).append("XXXXXX");
    if (!mkdtemp(name.data())) {
        m_error = errno;
        return;
    }
    m_strFolder = name;
    m_strSheet = m_strFolder + "/" + kSheet;
    m_strPicture = m_strFolder + "/" + kPicture;
    m_dirFd = open(m_strDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int folderFd = open(m_strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_dirFd < 0 || folderFd < 0 || flock(folderFd, LOCK_EX | LOCK_NB) != 0) {
        m_error = errno;
        if (folderFd >= 0) close(folderFd);
        rmdir(m_strFolder.c_str());
        return;
    }
    m_folderFd = folderFd;
}

CScratchPair::~CScratchPair() {
    if (m_folderFd >= 0) {
        EmptyFolder(m_folderFd, 0);
        // Removed while still locked, so that no cleanup takes it meanwhile.
        unlinkat(m_dirFd, m_strFolder.substr(m_strDir.size()).c_str(), AT_REMOVEDIR);
        close(m_folderFd);
    }
    if (m_dirFd >= 0) close(m_dirFd);
}

void CScratchPair::Remove() {
    if (m_folderFd >= 0) EmptyFolder(m_folderFd, 0);
}

bool CScratchPair::Commit(CString& error) {
    if (!IsReady()) {
        error = CommitError(SystemCause(m_error, m_strFolder));
        return false;
    }
    for (const char* name : {kSheet, kPicture}) {
        if (!IsOwnRegularFile(m_folderFd, name)) {
            const int cause = errno;
            error = CommitError(cause == ENOENT ? "le module n'a pas écrit " + CString(name)
                                : cause == ELOOP || cause == EPERM
                                    ? CString(name) + " n'est pas un fichier ordinaire à vous"
                                    : SystemCause(cause, m_strFolder + "/" + name));
            return false;
        }
    }

    // A folder of the user's at temp.jpg would be moved into ours and go
    // with it: it is left where it is and the pair is not taken.
    struct stat current {};
    if (fstatat(m_dirFd, kPicture, &current, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(current.st_mode)) {
        error = CommitError(SystemCause(EISDIR, m_strDir + kPicture));
        return false;
    }

    // Renamed, never copied: each step below happens whole or not at all,
    // and a link at temp.jpg or temp.film is replaced as a name, not followed.
    const bool hadPicture = renameat(m_dirFd, kPicture, m_folderFd, kOldPicture) == 0;
    if (!hadPicture && errno != ENOENT) {
        error = CommitError(SystemCause(errno, m_strDir + kPicture));
        return false;
    }
    if (!hadPicture) close(openat(m_folderFd, kNoOldPicture, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    fsync(m_folderFd);

    if (renameat(m_folderFd, kPicture, m_dirFd, kPicture) != 0) {
        error = CommitError(SystemCause(errno, m_strDir + kPicture));
        PutBackPicture(m_dirFd, m_folderFd);
        return false;
    }
    if (renameat(m_folderFd, kSheet, m_dirFd, kSheet) != 0) {
        error = CommitError(SystemCause(errno, m_strDir + kSheet));
        PutBackPicture(m_dirFd, m_folderFd);
        return false;
    }
    // The pair is the new film's: a backdrop chosen for the film before is not its own.
    unlinkat(m_dirFd, kBackdropFile, 0);
    fsync(m_dirFd);
    unlinkat(m_folderFd, kOldPicture, 0);
    unlinkat(m_folderFd, kNoOldPicture, 0);
    return true;
}

bool CScratchPair::CommitPicture(const char* target, CString& error) {
    const auto fail = [&](const CString& cause) {
        error = "L'image reçue n'a pas pu remplacer " + CString(target) + " (" + cause + ") : l'image précédente est gardée.";
        return false;
    };
    if (!IsReady()) return fail(SystemCause(m_error, m_strFolder));
    if (!IsOwnRegularFile(m_folderFd, kPicture)) {
        const int cause = errno;
        return fail(cause == ENOENT ? CString("le module n'a pas écrit l'image")
                    : cause == ELOOP || cause == EPERM ? CString("l'image n'est pas un fichier ordinaire à vous")
                                                       : SystemCause(cause, m_strPicture));
    }
    struct stat current {};
    if (fstatat(m_dirFd, target, &current, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(current.st_mode))
        return fail(SystemCause(EISDIR, m_strDir + target));
    // A link at the target is replaced as a name, never followed.
    if (renameat(m_folderFd, kPicture, m_dirFd, target) != 0) return fail(SystemCause(errno, m_strDir + target));
    fsync(m_dirFd);
    return true;
}

void RemoveStaleScratchFolders(const CString& directory) {
    const CFileDescriptor dirFd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() < 0) return;
    const int listFd = openat(dirFd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!listing) {
        if (listFd >= 0) close(listFd);
        return;
    }
    const time_t now = time(nullptr);
    while (const dirent* entry = readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (!name.starts_with(kFolderPrefix)) continue;
        // O_NOFOLLOW: a link planted under such a name leads nowhere.
        const CFileDescriptor folder(openat(dirFd.get(), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (folder.get() < 0 || fstat(folder.get(), &st) != 0 || st.st_uid != geteuid()) continue;
        // A running call holds its lock for as long as its folder lives.
        if (flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (IsEmptyFolder(folder.get()) && now - st.st_mtime < kEmptyFolderGrace) continue;
        PutBackPicture(dirFd.get(), folder.get());
        EmptyFolder(folder.get(), 0);
        unlinkat(dirFd.get(), entry->d_name, AT_REMOVEDIR);
    }
    closedir(listing);
}
