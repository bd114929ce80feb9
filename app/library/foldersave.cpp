#include "app/library/foldersave.h"

#include "app/library/librarysave.h"
#include "app/plugin/scratchpair.h"
#include "app/plugin/sitecallgate.h"
#include "platform/textfile.h"

#include <sys/stat.h>

namespace {

bool Exists(const CString& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

CFolderSave NotSaved(CString message) { return CFolderSave{false, std::move(message)}; }

}  // namespace

CFolderSave SaveSureFilm(const CFilmFile& film, const CSiteExports& site, const CString& id, const CString& startDir,
                         TalvoreProgress* progress) {
    // A file there is the user's, or another program's: no question per
    // film in a folder's save, the film is passed over instead.
    for (const CString& path : {film.NfoPath(), film.PosterPath()})
        if (Exists(path)) return NotSaved("« " + FileNameOf(path) + " » existe déjà : rien n'a été écrit pour ce film.");
    if (!site.importFilm) return NotSaved("Aucun module pour le site « " + site.site + " ».");

    const CString dir = startDir.empty() || startDir.back() == '/' ? startDir : startDir + "/";
    CScratchPair scratch(dir);
    if (!scratch.IsReady()) return NotSaved(scratch.ErrorMessage());
    {
        const SiteCallTurn turn =
            WaitForSiteCallTurn([progress] { return progress->cancelled(progress->window) != 0; });
        if (!turn.owns_lock()) return NotSaved("Arrêté.");
        const char* idText = id.c_str();
        const char* sheetText = scratch.SheetFile().c_str();
        const char* pictureText = scratch.PictureFile().c_str();
        const int result = site.importFilm(&idText, &sheetText, &pictureText, progress);
        if (progress->cancelled(progress->window)) return NotSaved("Arrêté.");
        if (result != 0) {
            CString text;
            if (site.importError)
                if (const char* said = site.importError(); said && *said) text = said;
            if (text.empty()) text = "le module « " + site.site + " » a échoué (code " + std::to_string(result) + ")";
            return NotSaved(text);
        }
    }
    // The same writer as "Enregistrer": every file whole before the first
    // takes its name. A file that came meanwhile is kept, without a question.
    const CLibrarySave saved = SaveToLibrary(film, scratch.Folder(), site.site, id, [](const CString&) { return false; });
    if (saved.outcome == CLibrarySave::saved) return CFolderSave{true, saved.strMessage};
    return NotSaved(saved.strMessage);
}
