// The pair a plug-in writes during a call, taken over only when the call
// succeeds. A plug-in that fails half-way, is cancelled or dies with the
// program never leaves a half-written film where the last good one stood.
//
// The pair lives in a folder of its own, made for the call inside the
// start-up directory with mode 0700 under a name nobody can guess, and
// locked (flock) for as long as the call lasts. Nobody else can plant a
// link at a name the program writes or renames, and another Talvore that
// starts in the same directory, on this machine or another one sharing the
// folder, in a container or not, sees the lock and leaves the folder alone.
#pragma once

#include "platform/windef.h"

class CScratchPair {
public:
    // Makes and locks the folder in `directory` (the start-up directory with
    // its "/"). IsReady() is false when that fails; Error() says why.
    explicit CScratchPair(CString directory);
    // Removes the folder with whatever is in it.
    ~CScratchPair();
    CScratchPair(const CScratchPair&) = delete;
    CScratchPair& operator=(const CScratchPair&) = delete;

    bool IsReady() const { return m_folderFd >= 0; }
    // The errno value of a folder that could not be made.
    int Error() const { return m_error; }
    // The same as one French sentence naming the folder (or the directory
    // it was to be made in), for a box or a row.
    CString ErrorMessage() const;
    const CString& Folder() const { return m_strFolder; }

    // "temp.film" and "temp.jpg" in the folder: the names the plug-in gets.
    const CString& SheetFile() const { return m_strSheet; }
    const CString& PictureFile() const { return m_strPicture; }

    // Renames the pair over temp.film and temp.jpg, the picture first, after
    // checking that both are regular files of this user (no link is ever
    // followed). The previous picture waits in the folder until the sheet
    // is in place, so that when the sheet cannot take its place it is put
    // back and the pair on disk is as it was. False then, with a French
    // sentence in `error`.
    bool Commit(CString& error);

    // Renames the picture alone (PictureFile()) over `target`, a name in the
    // start-up directory ("temp.jpg" for a chosen poster, "temp-fanart.jpg"
    // for a backdrop), after the same checks as Commit. One rename: the old
    // picture stays until the new one takes its name whole. False, with a
    // French sentence in `error`, and the old picture kept.
    bool CommitPicture(const char* target, CString& error);

    // Empties the folder: a plug-in left behind writes into nothing that
    // will ever be taken.
    void Remove();

private:
    CString m_strDir;
    CString m_strFolder;
    CString m_strSheet;
    CString m_strPicture;
    int m_dirFd = -1;     // the start-up directory, where the pair is renamed to
    int m_folderFd = -1;  // the folder, locked while this lives
    int m_error = 0;
};

// Recovers what calls that ended without cleaning up (killed, crashed, or
// ended while a plug-in would not stop) left in the start-up directory. A
// call that died in the middle of a commit gets its previous picture back,
// so that temp.film and temp.jpg belong together. Only folders of this
// user whose lock can be taken are touched (a running Talvore holds its
// own); a link is never followed.
void RemoveStaleScratchFolders(const CString& directory);

// The backdrop chosen for the film on screen, beside temp.jpg; the next film
// fetched removes it, so that it never stays with another film.
constexpr char kBackdropFile[] = "temp-fanart.jpg";
