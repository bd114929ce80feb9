// The pair a plug-in writes during a call: two scratch names beside
// temp.film and temp.jpg, taken over only when the call succeeds. A plug-in
// that fails half-way, is cancelled or dies with the program never leaves a
// half-written film where the last good one stood: the screen and the next
// start keep showing the last good pair.
#pragma once

#include "platform/windef.h"

class CScratchPair {
public:
    // `directory` is the start-up directory with its "/". The names carry the
    // process id, so that two programs started in the same directory never
    // write over each other's scratch files.
    explicit CScratchPair(CString directory);

    // ".temp-<pid>.film" and ".temp-<pid>.jpg" in the directory.
    const CString& SheetFile() const { return m_strSheet; }
    const CString& PictureFile() const { return m_strPicture; }

    // Renames the pair over temp.film and temp.jpg, the picture first. The
    // previous picture keeps a third name (".temp-<pid>.old.jpg") until the
    // sheet is in place, so that when the sheet cannot take its place the
    // previous picture is put back and the pair on disk is as it was. False
    // then (or when either scratch file is missing); the scratch files are
    // removed either way.
    bool Commit() const;

    // Removes both scratch files; either may be missing.
    void Remove() const;

private:
    CString m_strDir;
    CString m_strSheet;
    CString m_strPicture;
    CString m_strOldPicture;  // the previous temp.jpg while a commit runs
};

// Removes the scratch files that a run which ended without cleaning up
// (killed, crashed, or ended while a plug-in would not stop) left in the
// start-up directory. A run that died in the middle of a commit gets its
// previous picture back, so that temp.film and temp.jpg belong together.
// The files of a program still running (another Talvore in the same
// directory) are left alone.
void RemoveStaleScratchFiles(const CString& directory);
