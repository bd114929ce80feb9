#include "app/library/openfilm.h"

#include "app/library/librarysave.h"

std::optional<COpenedFilm> OpenFilm(const CString& path) {
    std::optional<CFilmFile> film = FindFilm(path);
    if (!film) return std::nullopt;
    COpenedFilm opened;
    // A disc's words come from its folder, whatever file inside it was named.
    opened.words = WordsFromName(film->bDisc ? film->strFolder : film->strPath);
    opened.existing = ExistingNfoIds(*film);
    opened.film = std::move(*film);
    return opened;
}
