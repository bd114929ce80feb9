// Saving a sure film of a folder without the user: the site's `import`
// into a private scratch folder of its own (never the window's temp.film
// and temp.jpg, so the film on screen stays), then its .nfo and poster
// beside the film, as "Enregistrer" writes them, with no question: a film
// that already has either file is left alone and said so.
#pragma once

#include "app/library/filmfile.h"
#include "app/plugin/sitefolders.h"

struct CFolderSave {
    bool bSaved = false;
    CString strMessage;  // French: what was written, or why nothing was
};

// Fetches the film `id` of `site` into a scratch folder made in `startDir`
// (the start-up directory, with or without its "/") and writes the files
// beside `film`. `progress` is the caller's (its cancel stops the fetch,
// and a cancelled fetch writes nothing); the call waits for its turn at
// the plug-ins (sitecallgate.h).
CFolderSave SaveSureFilm(const CFilmFile& film, const CSiteExports& site, const CString& id, const CString& startDir,
                         TalvoreProgress* progress);
