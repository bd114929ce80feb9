// Where a run works: the command line `talvore [DIRECTORY | FILM]`, and the user's
// data folder that a start from the desktop menu (current directory: the
// home folder, which holds no index) falls back on.
#pragma once

#include "platform/windef.h"

struct CCommandLine {
    enum Action { Run, Help, Version, Refused };
    Action action = Run;
    // Run: the directory named on the command line, absolute and checked
    // (it exists, is a directory and may be read); empty when none was named.
    CString strDirectory;
    // Run: the film named instead, a video file or a disc folder (absolute;
    // see FindFilm), or empty. The start-up directory is then chosen as
    // without DIRECTORY.
    CString strFilmFile;
    // Run: the folder of films named with --films (absolute, a readable
    // folder), or empty; it opens in its own window beside the main one.
    CString strFilmFolder;
    // Refused: the French message for stderr, one line, no trailing newline.
    CString strError;
};

// Reads `talvore [-h|--help] [-V|--version] [--films FOLDER] [--] [DIRECTORY | FILM]`. The
// argument is a film when it is a video file, or a disc folder (one holding
// VIDEO_TS or BDMV, or a file inside one) without an index Film.id2; any
// other directory is the start-up directory, as it always was. A path that
// is missing, is neither, or is a directory that cannot be read is refused
// here, so that the program ends with a message before any window opens.
CCommandLine ParseCommandLine(int argc, const char* const* argv);

// What --help and --version print (in French, ending with a newline).
CString UsageText();
CString VersionText();

// The exit status of a refused command line (distinct from a run's failure).
constexpr int kExitUsage = 2;
// The exit status when the start-up directory cannot be prepared.
constexpr int kExitNoDirectory = 1;

// $XDG_DATA_HOME/talvore, or ~/.local/share/talvore when that variable is
// unset, empty or not absolute (as the XDG rules say); empty when not even
// the home folder is known.
CString UserDataFolder();

// Makes the data folder (and its parents) when it does not exist yet, and on
// that first start writes the French start page talvore.htm into it. A start
// page the user removed later is not written again. False with a French
// message in `strError` when the folder cannot be made or written.
bool PrepareDataFolder(const CString& folder, CString& strError);

// The start page of a new data folder, for the folder `folder`.
CString StartPageText(const CString& folder);

// The start-up directory of a run without DIRECTORY: the current directory
// when it holds an index (Film.id2), otherwise the user's data folder.
// Empty with `strError` set when the data folder cannot be prepared.
CString ChooseStartDirectory(const CString& currentDirectory, CString& strError);

// What writers killed in earlier runs left behind: their scratch files in
// the start-up directory and in the TMDb plug-in's cache. Run once at
// start-up, before anything is written.
void RemoveStaleWriterScratch(const CString& startDirectory);
