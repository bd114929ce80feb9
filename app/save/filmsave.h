// Saving a film: the pair temp.film and temp.jpg copied under a name the user
// chose, the sheet in text mode (its line ends become CR LF), the picture
// byte for byte. Plain C++ without Qt; the dialog's handler is in save.cpp.
#pragma once

#include "platform/windef.h"

#include <cstddef>
#include <functional>

// The title as a proposed file name: each \ / : * ? < > | becomes a space,
// one for one, so the name keeps the title's length. Every other character,
// the double quote included, stays.
CString ProposedFileName(CString title);

// The longest extension a chosen name may have.
constexpr std::size_t kMaxExtensionLength = 5;

// The extension of a path's file name: what follows its last dot, without
// the dot, when that is 1 to 5 ASCII letters or digits; otherwise the name
// has none and this is empty. A title such as "DR. FOLAMOUR" has a dot but
// no extension, so that its picture does not become "DR.jpg", the picture of
// every other "DR. ..." film.
CString FileExtension(const CString& path);

// The sheet's path for a name the user chose: the name itself when it ends
// in ".film" (in any case), else the name with ".film" appended, whatever
// dots it holds ("Le.Parrain.1972" gives "Le.Parrain.1972.film", whose
// picture is "Le.Parrain.1972.jpg" and not another film's "Le.Parrain.jpg").
CString SheetPathFor(const CString& chosenPath);

// The picture's path for a sheet's: the extension replaced by "jpg" (the dot
// kept), or ".jpg" appended to a name that has none, so that the picture
// never runs into the name ("film" gives "film.jpg", not "filmjpg").
CString PicturePathFor(const CString& sheetPath);

// Whether two paths name the same file, through symbolic links; either may not exist yet.
bool IsSameFile(const CString& first, const CString& second);

// Asks whether a file that exists may be replaced; true replaces it.
using ReplaceQuestion = std::function<bool(const CString& question)>;

// "« name » existe déjà. Le remplacer ?", for the file's own name.
CString ReplaceQuestionText(const CString& path);

// The question through the message sink, as a box with "Oui" and "Non";
// "Non", the default, keeps the file.
bool AskThroughMessageSink(const CString& question);

// Whether `path` may be written: it does not exist (not even as a link to
// nothing), or `ask` agreed to replace it.
bool MayReplace(const CString& path, const ReplaceQuestion& ask);

// Copies the pair. Both sources are opened before any target, so a missing
// source writes nothing. Each target is written beside itself under a
// scratch name and renamed into place once both are complete: on any
// failure the files of that name stay as they were and no partial file is
// left. An existing picture is replaced only when `askPicture` agrees (the
// sheet's own name was confirmed by the file dialog); false when it did
// not, and nothing was written. Throws CFileException naming the file and
// the cause.
bool SaveFilm(const CString& sourceSheet, const CString& sourcePicture, const CString& targetSheet,
              const CString& targetPicture, const ReplaceQuestion& askPicture = AskThroughMessageSink);
