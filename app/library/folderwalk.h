// The films of a collector's folder: every video file and disc folder below
// it, as "Ouvrir un dossier de films…" lists them.
#pragma once

#include "app/library/filmfile.h"

#include <functional>
#include <vector>

// The most films one folder lists: a walk that passes it stops there (a
// mount of the whole disk is no film folder), and says so.
constexpr std::size_t kMaxFolderFilms = 100000;

struct CFolderWalk {
    std::vector<CFilmFile> films;  // in the order of their paths
    bool bTruncated = false;       // kMaxFolderFilms was reached
};

// Whether a file or folder name is left out of the walk: hidden names
// (".x", the media centres' and the desktop's own), and the samples that
// releases ship beside the film ("sample.mkv", "film-sample.mkv", "Sample/").
bool IsSkippedName(const CString& name, bool isFolder);

// Walks `folder` recursively. A folder that holds VIDEO_TS or BDMV is one
// film (a disc) and is not walked into; links to folders are not followed,
// so a link back up never loops; links to files are. `cancelled` (may be
// empty) is asked now and then: true stops the walk with what it found.
CFolderWalk WalkFilmFolder(const CString& folder, const std::function<bool()>& cancelled = {});

// Whether `folder` is a folder, no disc, with a video file somewhere below
// it: what a drop needs to open it as a folder of films. Looks at no more
// than `maxEntries` names.
bool HoldsFilms(const CString& folder, std::size_t maxEntries = 20000);
