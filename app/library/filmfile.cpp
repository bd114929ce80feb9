/*
 * Decides whether a path names a film and derives the names of the files that go beside it.
 * FindFilm makes the path absolute, asks DiscFolderOf first and only then tests for a regular file
 * with a known extension, so a video inside a disc's structure stands for the whole disc. The
 * resulting CFilmFile builds its paths from text alone, without looking at the disk.
 */
#include "app/library/filmfile.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

namespace {

// Lower case and without the dot, as IsVideoFileName compares them. The size must match the list:
// a spare entry would be empty and accept a name ending in ".".
constexpr std::array<std::string_view, 18> kVideoExtensions = {
    "mkv", "mp4", "m4v", "avi", "mov", "wmv", "mpg", "mpeg", "ts", "m2ts",
    "mts", "vob", "iso", "divx", "ogm", "webm", "flv", "3gp"};

// Changes ASCII letters only, so the bytes of accented UTF-8 letters stay as they are.
CString Lower(CString text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

bool IsDirectory(const CString& path) {
    struct stat st {};
    // stat follows symbolic links; any error, such as a missing path or a refused folder, counts
    // as no.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const CString& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The path without trailing slashes ("/" stays).
CString Trimmed(CString path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

CString Parent(const CString& path) {
    // "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives an empty text.
    const std::size_t slash = path.rfind('/');
    if (slash == CString::npos) return CString();
    return slash == 0 ? CString("/") : path.substr(0, slash);
}

bool IsDiscStructure(const CString& name) {
    const CString lower = Lower(name);
    return lower == "video_ts" || lower == "bdmv";
}

// The absolute form of a path whose folders are followed through symbolic
// links; a film that is a link keeps its own name, so that what is saved
// beside it is named after it. Empty when nothing is there.
CString Absolute(const CString& path) {
    const CString base = FileNameOf(path);
    // "." and ".." are no names to keep, so such a path is resolved whole, as is "/", whose last
    // name is empty.
    const bool plainName = !base.empty() && base != "." && base != "..";
    const CString folder = plainName ? (path.find('/') == CString::npos ? CString(".") : Parent(path)) : path;
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (!resolved) return CString();
    CString name(resolved);
    std::free(resolved);
    // With "films" a link to /mnt/f, "films/a.mkv" becomes "/mnt/f/a.mkv". The root already ends
    // in "/", so none is added after it.
    if (plainName) name += (name == "/" ? "" : "/") + base;
    struct stat st {};
    // lstat accepts a link whose target is gone; FindFilm then refuses it, as IsRegularFile
    // follows the link.
    return ::lstat(name.c_str(), &st) == 0 ? name : CString();
}

CString Joined(const CString& folder, const CString& name) {
    return folder + (folder.empty() || folder.back() == '/' ? "" : "/") + name;
}

}  // namespace

CString FileNameOf(const CString& path) {
    const std::size_t slash = path.rfind('/');
    return slash == CString::npos ? path : path.substr(slash + 1);
}

bool IsVideoFileName(const CString& name) {
    const CString base = FileNameOf(name);
    const std::size_t dot = base.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".mkv" is no video.
    if (dot == CString::npos || dot == 0) return false;
    const CString extension = Lower(base.substr(dot + 1));
    return std::find(kVideoExtensions.begin(), kVideoExtensions.end(), extension) != kVideoExtensions.end();
}

CString DiscFolderOf(const CString& path) {
    CString at = Trimmed(path);
    if (at.empty()) return CString();
    if (IsDirectory(at)) {
        for (const char* structure : {"VIDEO_TS", "video_ts", "BDMV", "bdmv"})
            if (IsDirectory(Joined(at, structure))) return at;
    }
    // A disc's own structure, or a file or folder inside it (BDMV/STREAM/00000.m2ts).
    for (CString child = at; !child.empty() && child != "/"; child = Parent(child)) {
        // From /f/Film/BDMV/STREAM/00000.m2ts the climb stops at BDMV and gives /f/Film. The
        // directory test passes over a plain file that bears such a name.
        if (IsDiscStructure(FileNameOf(child)) && IsDirectory(child)) {
            const CString folder = Parent(child);
            // A relative "BDMV" has no parent in its text; its folder is then the current one.
            return folder.empty() ? CString(".") : folder;
        }
    }
    return CString();
}

std::optional<CFilmFile> FindFilm(const CString& path) {
    const CString absolute = Absolute(Trimmed(path));
    if (absolute.empty()) return std::nullopt;
    CFilmFile film;
    film.strPath = absolute;
    const CString disc = DiscFolderOf(absolute);
    if (!disc.empty()) {
        film.bDisc = true;
        film.strFolder = disc;
        film.strName = FileNameOf(disc);
        return film;
    }
    if (!IsRegularFile(absolute) || !IsVideoFileName(absolute)) return std::nullopt;
    film.strFolder = Parent(absolute);
    const CString base = FileNameOf(absolute);
    // IsVideoFileName has made sure of a dot, and only the last one cuts: "Le.Film.1999.mkv" gives
    // "Le.Film.1999".
    film.strName = base.substr(0, base.rfind('.'));
    return film;
}

CString CFilmFile::DisplayName() const { return bDisc ? strName : FileNameOf(strPath); }

// A disc has its folder to itself and takes a fixed name; a file's own name keeps films in one
// folder apart.
CString CFilmFile::NfoPath() const { return Joined(strFolder, bDisc ? "movie.nfo" : strName + ".nfo"); }

CString CFilmFile::PosterPath() const { return Joined(strFolder, bDisc ? "poster.jpg" : strName + "-poster.jpg"); }

CString CFilmFile::FanartPath() const { return Joined(strFolder, bDisc ? "fanart.jpg" : strName + "-fanart.jpg"); }

CString VideoFileFilter() {
    CString filter = "Films (";
    // Built from the list IsVideoFileName uses, so a new extension reaches both. Each is given in
    // lower and upper case, but not in mixed case.
    for (const std::string_view known : kVideoExtensions) {
        const CString extension(known);
        CString upper = extension;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        filter += (extension == kVideoExtensions.front() ? "*." : " *.") + extension + " *." + upper;
    }
    return filter + ")";
}
