// A film the user owns, as a file on the disk or as a disc copied into a
// folder, and the names beside it that media centres read.
#pragma once

#include "platform/windef.h"

#include <optional>

struct CFilmFile {
    // The path the user gave, made absolute.
    CString strPath;
    // A DVD or Blu-ray copied as a folder (VIDEO_TS, BDMV).
    bool bDisc = false;
    // Where the library's files go: the file's folder, or for a disc the
    // folder that holds VIDEO_TS or BDMV. No final "/".
    CString strFolder;
    // The file's name without its extension; for a disc, the film's folder's name.
    CString strName;

    // What the window shows after "Film : ": the file's name, or the disc's folder's name.
    CString DisplayName() const;

    CString NfoPath() const;     // <name>.nfo, or movie.nfo for a disc
    CString PosterPath() const;  // <name>-poster.jpg, or poster.jpg
    CString FanartPath() const;  // <name>-fanart.jpg, or fanart.jpg
};

// The last name of a path: what follows its last "/".
CString FileNameOf(const CString& path);

// Whether a file name ends in one of the video extensions, in any case.
bool IsVideoFileName(const CString& name);

// The disc folder a path names: a folder holding VIDEO_TS or BDMV, one of
// those two folders, or anything inside one of them. Empty when the path
// belongs to no disc. Looks at the disk.
CString DiscFolderOf(const CString& path);

// The film that a path names: a video file (a regular file, through
// symbolic links) or a disc. nullopt for anything else, missing paths
// included.
std::optional<CFilmFile> FindFilm(const CString& path);

// The file dialog's filter on video files, "Films (*.mkv *.MKV ...)".
CString VideoFileFilter();
