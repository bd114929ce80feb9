#include "app/plugin/scratchpair.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string_view>

#include <signal.h>
#include <unistd.h>

namespace {

constexpr std::string_view kPrefix = ".temp-";
constexpr std::string_view kSheetSuffix = ".film";
constexpr std::string_view kPictureSuffix = ".jpg";
constexpr std::string_view kOldPictureSuffix = ".old.jpg";

CString ScratchName(const CString& directory, long pid, std::string_view suffix) {
    return directory + CString(kPrefix) + std::to_string(pid) + CString(suffix);
}

// The process id in a scratch file's name, or 0 for any other name.
long ScratchOwner(std::string_view name) {
    if (!name.starts_with(kPrefix)) return 0;
    name.remove_prefix(kPrefix.size());
    long pid = 0;
    std::size_t digits = 0;
    // Process ids stay far below a billion; more digits is no name of ours.
    while (digits < name.size() && digits < 10 && name[digits] >= '0' && name[digits] <= '9')
        pid = pid * 10 + (name[digits++] - '0');
    if (digits == 0 || digits == 10) return 0;
    const std::string_view suffix = name.substr(digits);
    const bool ours = suffix == kSheetSuffix || suffix == kPictureSuffix || suffix == kOldPictureSuffix;
    return ours ? pid : 0;
}

// Whether a process of that id runs: kill with signal 0 sends nothing and
// tells whether the process exists (EPERM: it does, under another user).
bool IsRunning(long pid) {
    // Our own id on a file means an earlier run that had it: that one is over.
    if (pid <= 0 || pid == long(getpid())) return false;
    return kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

bool Exists(const CString& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

CScratchPair::CScratchPair(CString directory) : m_strDir(std::move(directory)) {
    const long pid = long(getpid());
    m_strSheet = ScratchName(m_strDir, pid, kSheetSuffix);
    m_strPicture = ScratchName(m_strDir, pid, kPictureSuffix);
    m_strOldPicture = ScratchName(m_strDir, pid, kOldPictureSuffix);
}

void CScratchPair::Remove() const {
    unlink(m_strSheet.c_str());
    unlink(m_strPicture.c_str());
}

bool CScratchPair::Commit() const {
    const CString sheet = m_strDir + "temp.film";
    const CString picture = m_strDir + "temp.jpg";
    // A plug-in that reports success without both files changes nothing.
    if (!Exists(m_strSheet) || !Exists(m_strPicture)) {
        Remove();
        return false;
    }

    // Renamed, not copied: the previous picture is never rewritten, and
    // every step below is one rename that either happens whole or not.
    const bool hadPicture = rename(picture.c_str(), m_strOldPicture.c_str()) == 0;
    if (!hadPicture && errno != ENOENT) {
        Remove();
        return false;
    }
    const bool pictureMoved = rename(m_strPicture.c_str(), picture.c_str()) == 0;
    if (!pictureMoved || rename(m_strSheet.c_str(), sheet.c_str()) != 0) {
        if (hadPicture)
            rename(m_strOldPicture.c_str(), picture.c_str());
        else if (pictureMoved)
            unlink(picture.c_str());
        Remove();
        return false;
    }
    if (hadPicture) unlink(m_strOldPicture.c_str());
    return true;
}

void RemoveStaleScratchFiles(const CString& directory) {
    namespace fs = std::filesystem;
    std::map<long, bool> owners;  // process id -> whether it still runs
    std::error_code error;
    for (fs::directory_iterator entry(fs::path(directory), error), end; !error && entry != end;
         entry.increment(error)) {
        const long pid = ScratchOwner(entry->path().filename().native());
        if (pid > 0) owners.emplace(pid, false);
    }
    for (auto& [pid, running] : owners) running = IsRunning(pid);

    for (const auto& [pid, running] : owners) {
        if (running) continue;
        const CString sheet = ScratchName(directory, pid, kSheetSuffix);
        const CString oldPicture = ScratchName(directory, pid, kOldPictureSuffix);
        // A previous picture that is still kept aside belongs to a commit
        // that died before the sheet took its place: it goes back. Once the
        // scratch sheet is gone the new pair is whole and it is not needed.
        if (Exists(oldPicture) && Exists(sheet)) rename(oldPicture.c_str(), (directory + "temp.jpg").c_str());
        unlink(oldPicture.c_str());
        unlink(sheet.c_str());
        unlink(ScratchName(directory, pid, kPictureSuffix).c_str());
    }
}
