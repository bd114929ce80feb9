// What opening a film file gives the window at once: the film, the words
// and year to search for, and the films its .nfo already names.
#pragma once

#include "app/library/filmfile.h"
#include "app/library/filmwords.h"
#include "app/library/nfo.h"

#include <optional>
#include <vector>

struct COpenedFilm {
    CFilmFile film;
    CFilmWords words;
    // From an .nfo already beside the film, the one marked default first;
    // the window lists those of sites that have a plug-in.
    std::vector<CNfoId> existing;
};

// nullopt when the path is no film (see FindFilm).
std::optional<COpenedFilm> OpenFilm(const CString& path);
