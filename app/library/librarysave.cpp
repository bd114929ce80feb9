/*
 * Writes a fetched film's sheet and pictures beside the user's film file. SaveToLibrary first
 * checks the sources and the target names, then asks its questions while building a list of
 * targets, and hands that list to WriteAll. WriteAll prepares each file completely before giving
 * the first one its name, so a full disk or an unreadable source is met while the old files are
 * still in place. Failures come back as a message in the result, with the outcome left at its
 * default, failed.
 */
#include "app/library/librarysave.h"

#include "platform/atomicfile.h"
#include "platform/textfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace {

// The files held this way are opened for reading, so the result of fclose carries no news and is
// dropped.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

CString Quoted(const CString& path) { return "« " + FileNameOf(path) + " »"; }

// A whole file of at most `limit` bytes; errno set and false otherwise.
bool ReadWhole(const CString& path, std::size_t limit, CString& bytes) {
    // The path is opened first and measured afterwards with fstat, so type and size belong to the
    // file being read even if another takes its name meanwhile.
    const FilePointer file(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
    struct stat st {};
    if (::fstat(fileno(file.get()), &st) != 0) return false;
    // Checked before the buffer is sized, so an oversized file costs no memory.
    if (!S_ISREG(st.st_mode) || std::uint64_t(st.st_size) > limit) {
        errno = S_ISREG(st.st_mode) ? EFBIG : EINVAL;
        return false;
    }
    bytes.resize(std::size_t(st.st_size));
    const std::size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file.get());
    if (std::ferror(file.get())) return false;
    // The file may have shrunk since fstat; the unread tail of the buffer is cut off. Bytes added
    // since then are not read.
    bytes.resize(got);
    return true;
}

// One file to write: its bytes from memory, or copied from a source file.
struct Target {
    CString path;
    CString bytes;
    CString source;  // copied byte for byte when set
};

// The largest picture a plug-in leaves that is copied.
constexpr std::size_t kMaxPictureSize = std::size_t(256) << 20;

// An existing target that is no regular file (a folder, a pipe, a device)
// is refused: the writer would write a pipe or a device in place.
bool IsWritableName(const CString& path) {
    struct stat st {};
    // A name that stat cannot resolve counts as free. Links are followed, so a link to a regular
    // file is accepted and a link to a folder is refused.
    return ::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

CString ErrorMessage(int error, const CString& path, CFileException::Operation operation) {
    return CFileException::FromErrno(error, path, operation).GetErrorMessage();
}

CLibrarySave Failure(CString message) {
    CLibrarySave result;
    result.strMessage = std::move(message);
    return result;
}

CString ListOfNames(const std::vector<CString>& paths) {
    CString list;
    for (const CString& path : paths) list += (list.empty() ? "" : ", ") + Quoted(path);
    return list;
}

CString WithSeparator(const CString& directory) {
    return directory.empty() || directory.back() == '/' ? directory : directory + "/";
}

bool Exists(const CString& path) {
    struct stat st {};
    // lstat sees the link itself, so a link whose target is gone still counts as there and leads
    // to a question.
    return ::lstat(path.c_str(), &st) == 0;
}

// The .nfo to write: merged into a movie .nfo that is there (after the
// question), or fresh; empty path when the user keeps the file there.
Target PlanNfo(const CFilmFile& film, const SheetLines& lines, const CString& site, const CString& id,
               const ReplaceQuestion& ask) {
    const CString path = film.NfoPath();
    Target target{path, NfoText(lines, site, id), CString()};
    if (!Exists(path)) return target;
    CString existing;
    // An .nfo that is too large, unreadable or malformed counts as foreign: the user gets the
    // other question, and a yes replaces it whole instead of merging.
    const bool movie = ReadWhole(path, kMaxNfoSize, existing) && IsMovieNfo(existing);
    const CString question = movie ? ReplaceQuestionText(path) : ForeignNfoQuestion(path);
    // Without an `ask` the existing file is kept. The empty path tells SaveToLibrary to leave the
    // .nfo out of its targets.
    if (!ask || !ask(question)) return Target{};
    if (movie) target.bytes = MergedNfoText(existing, lines, site, id);
    return target;
}

// Writes the targets: all complete before the first takes its name.
CString WriteAll(const std::vector<Target>& targets) {
    // Keeps the finished files alive, still without their final names, until the second loop
    // commits them.
    std::vector<std::unique_ptr<CAtomicFile>> files;
    for (const Target& target : targets) {
        files.push_back(std::make_unique<CAtomicFile>(target.path));
        CAtomicFile& file = *files.back();
        if (!file.IsOpen()) return ErrorMessage(file.Error(), target.path, CFileException::opening);
        if (target.source.empty()) {
            if (!file.Write(target.bytes.data(), target.bytes.size()))
                return ErrorMessage(file.Error(), target.path, CFileException::writing);
        } else {
            const FilePointer source(std::fopen(target.source.c_str(), "rb"));
            if (!source) return ErrorMessage(errno, target.source, CFileException::opening);
            char buffer[65536];
            // fread gives 0 both at the end and on an error, so ferror is asked after the loop;
            // otherwise a half-read picture would pass for a whole one.
            while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, source.get()))
                if (!file.Write(buffer, got)) return ErrorMessage(file.Error(), target.path, CFileException::writing);
            if (std::ferror(source.get())) return ErrorMessage(EIO, target.source, CFileException::reading);
        }
        // Finish comes before any Commit: an error found here returns while no target has changed
        // its content yet.
        if (!file.Finish()) return ErrorMessage(file.Error(), target.path, CFileException::writing);
    }
    // Commits in the order of the list, which is why the caller puts the .nfo last. If one fails,
    // those before it already have their new content.
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!files[i]->Commit()) return ErrorMessage(files[i]->Error(), targets[i].path, CFileException::writing);
    return CString();
}

}  // namespace

bool FetchedFilmIsThere(const CString& startDir) {
    const CString dir = WithSeparator(startDir);
    struct stat st {};
    // Links are followed: a link to a regular file counts as the file.
    const auto isFile = [&st](const CString& path) { return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode); };
    return isFile(dir + "temp.film") && isFile(dir + "temp.jpg");
}

CString ForeignNfoQuestion(const CString& path) {
    return Quoted(path) + " existe déjà mais n'est pas une fiche XML <movie> (ce peut être une simple adresse). "
                          "Le remplacer par la fiche du film ?";
}

std::vector<CNfoId> ExistingNfoIds(const CFilmFile& film) {
    CString bytes;
    // A missing, unreadable or oversized .nfo gives an empty list, the same answer as one that
    // names no film.
    if (!ReadWhole(film.NfoPath(), kMaxNfoSize, bytes)) return {};
    return NfoIds(bytes);
}

CLibrarySave SaveToLibrary(const CFilmFile& film, const CString& startDir, const CString& site, const CString& id,
                           const ReplaceQuestion& ask) {
    const CString dir = WithSeparator(startDir);
    const CString sheetFile = dir + "temp.film";
    const CString pictureFile = dir + "temp.jpg";
    const CString fanartFile = dir + "temp-fanart.jpg";

    SheetLines lines;
    // The sheet is read before anything is asked, so a save without a fetched film ends without a
    // question.
    if (!ReadSheetFile(sheetFile, lines))
        return Failure("Aucun film récupéré à enregistrer : « " + sheetFile + " » ne peut être lu.");
    struct stat st {};
    // Gives 0 for a regular file, the errno of stat when it fails, and EINVAL when the name is
    // something else, such as a folder.
    const int pictureError = ::stat(pictureFile.c_str(), &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (pictureError != 0) return Failure(ErrorMessage(pictureError, pictureFile, CFileException::opening));
    // `st` still describes the picture here; the fanart's stat below overwrites it, so this check
    // has to stay above it.
    if (std::uint64_t(st.st_size) > kMaxPictureSize)
        return Failure(ErrorMessage(EFBIG, pictureFile, CFileException::reading));
    // The fanart is optional: when it is missing it is left out, where a missing poster makes the
    // save fail.
    const bool fanart = ::stat(fanartFile.c_str(), &st) == 0 && S_ISREG(st.st_mode);

    // Checked for the three names even when no fanart was fetched, and before the questions, so
    // the user is not asked about a save that is bound to fail.
    for (const CString& path : {film.NfoPath(), film.PosterPath(), film.FanartPath()}) {
        // Never the film itself, whatever names the folder holds.
        if (IsSameFile(path, film.strPath)) return Failure(ErrorMessage(EEXIST, path, CFileException::opening));
        if (!IsWritableName(path)) return Failure(ErrorMessage(EISDIR, path, CFileException::opening));
    }

    // The questions first, then the files: pictures before the .nfo, so an
    // .nfo never names a poster that is not there.
    std::vector<Target> targets;
    // Planned first, so its question is the first one, but added to the targets last.
    const Target nfo = PlanNfo(film, lines, site, id, ask);
    if (MayReplace(film.PosterPath(), ask)) targets.push_back(Target{film.PosterPath(), CString(), pictureFile});
    if (fanart && MayReplace(film.FanartPath(), ask))
        targets.push_back(Target{film.FanartPath(), CString(), fanartFile});
    if (!nfo.path.empty()) targets.push_back(nfo);

    CLibrarySave result;
    // Reached when the .nfo and the poster were both kept, and the fanart was kept or not fetched.
    if (targets.empty()) {
        result.outcome = CLibrarySave::declined;
        result.strMessage = "Rien n'a été enregistré : les fichiers déjà là sont gardés.";
        return result;
    }
    // The result for a failure lists no written files, even if some took their names before the
    // error.
    if (CString error = WriteAll(targets); !error.empty()) return Failure(std::move(error));
    result.outcome = CLibrarySave::saved;
    for (const Target& target : targets) result.written.push_back(target.path);
    result.strMessage = "Enregistré à côté du film : " + ListOfNames(result.written) + ".";
    return result;
}
