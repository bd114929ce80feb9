// A film of the folder window's list: the file, what its name gives, and
// where it stands on its way to a saved sheet.
#pragma once

#include "app/library/filmfile.h"
#include "app/library/filmwords.h"

#include <QString>

struct CFolderFilm {
    enum State {
        existing,  // "Fiche existante": an .nfo is there
        toSearch,  // "À chercher"
        sure,      // "Sûr": one film, with its title
        toChoose,  // "À choisir"
        notFound,  // "Introuvable"
        saved,     // "Enregistré"
        error,     // "Erreur": strError on hover
    };
    CFilmFile film;
    CFilmWords words;
    State state = toSearch;
    CString strSite;   // sure and saved: the film chosen
    CString strId;
    CString strTitle;  // UTF-8
    CString strError;  // error, or a note on another state: French

    // Whether "Suivant" stops at it: a person is needed there.
    bool IsDoubtful() const { return state == toChoose || state == notFound; }
    // Whether "Tout chercher" asks for it.
    bool IsToSearch() const { return state != existing && state != saved; }
};

// The state as the list shows it ("Sûr : LE PARRAIN (1972)" for a sure film).
QString FolderStateText(const CFolderFilm& film);
