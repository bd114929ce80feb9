// Saving a fetched film for the library: its .nfo and its poster (and its
// fanart when the plug-in left one) written beside the film the user owns,
// in the names media centres read. The film itself is never opened.
#pragma once

#include "app/library/filmfile.h"
#include "app/library/nfo.h"
#include "app/save/filmsave.h"

#include <vector>

struct CLibrarySave {
    enum Outcome {
        saved,     // at least one file written
        declined,  // every file that was there was kept: nothing written
        failed,    // nothing was there to save, or a file could not be written
    };
    Outcome outcome = failed;
    // saved/declined: the line under the list, saying what was written;
    // failed: one French sentence for a stop-icon box.
    CString strMessage;
    // The files written, full paths, in the order they took their names.
    std::vector<CString> written;
};

// Whether a fetch left its pair (temp.film and temp.jpg, both files) in the
// start-up directory `startDir` (with or without its final "/"): until then
// there is nothing to save.
bool FetchedFilmIsThere(const CString& startDir);

// The question for an .nfo that is not XML with a <movie> root.
CString ForeignNfoQuestion(const CString& path);

// The film's existing .nfo: the films it names (NfoIds), empty when there is
// none or it is not a movie .nfo.
std::vector<CNfoId> ExistingNfoIds(const CFilmFile& film);

// Writes the film's .nfo from `startDir` + "temp.film" (merged into an .nfo
// already there), its poster as a byte copy of "temp.jpg", and its fanart
// from "temp-fanart.jpg" when that file exists. `startDir` is the start-up
// directory, with or without its final "/"; `site` and `id` name the film
// fetched. A file that exists is replaced only when `ask` agrees, and a
// declined file is left as it is while the others are written. Every file
// goes through CAtomicFile: all are complete on the disk before the first
// takes its name, the pictures before the .nfo.
CLibrarySave SaveToLibrary(const CFilmFile& film, const CString& startDir, const CString& site, const CString& id,
                           const ReplaceQuestion& ask);
