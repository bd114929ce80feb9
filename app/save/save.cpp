// Saving a film: "Enregistrer" copies temp.film and temp.jpg under a name
// the user chooses, proposing the film's title.
#include "app/coversearchdlg.h"

#include "app/save/filmsave.h"
#include "app/settings.h"
#include "platform/encoding.h"
#include "platform/message.h"
#include "platform/qt/filedialog.h"
#include "platform/qt/utf8text.h"
#include "platform/textfile.h"

#include <QFile>
#include <QLineEdit>

namespace {

QString ProposedName(const QString& title) { return Utf8Text(ProposedFileName(Utf8Bytes(title))); }

// The sheet's name for a confirmed name, by the program's rule, in the
// dialog's own text (UTF-8 there and back loses nothing).
QString CompleteSheetName(const QString& path) { return Utf8Text(SheetPathFor(Utf8Bytes(path))); }

QString DirectoryText(const CString& directory) {
    return QFile::decodeName(QByteArray(directory.data(), qsizetype(directory.size())));
}

// The file system's bytes for a path the dialog gave back. A directory whose
// name is not UTF-8 has no exact text (its odd bytes read as U+FFFD), so
// when the path lies in the directory the dialog was opened on, that part
// is taken back from the directory's own bytes.
CString FileSystemName(const QString& path, const CString& openedOn) {
    const QString directory = DirectoryText(openedOn);
    if (!openedOn.empty() && path.startsWith(directory) && path.size() > directory.size()) {
        const QByteArray rest = QFile::encodeName(path.mid(directory.size()));
        return openedOn + CString(rest.constData(), std::size_t(rest.size()));
    }
    const QByteArray bytes = QFile::encodeName(path);
    return CString(bytes.constData(), std::size_t(bytes.size()));
}

// The directory of a path, with its final "/".
CString DirectoryPrefix(const CString& path) {
    const std::size_t slash = path.rfind('/');
    return slash == CString::npos ? CString() : path.substr(0, slash + 1);
}

}  // namespace

void CCoverSearchDlg::OnSave() {
    // A film file open: beside it, in the names media centres read, without a dialog.
    if (m_filmFile) {
        SaveToFilmLibrary();
        return;
    }
    // The dialog opens where the last save went, in this run or an earlier
    // one, else in the start-up directory.
    const CString strOpenOn = m_strSaveDir.empty() ? m_strDir : m_strSaveDir;

    SaveFileRequest request;
    request.parent = this;
    request.title = QStringLiteral("Enregistrer sous");
    request.filters = {QStringLiteral("Film (*.film)"), QStringLiteral("Tous les Fichiers (*.*)")};
    request.defaultSuffix = QStringLiteral("film");
    request.initialName = ProposedName(m_wndLine1->text());
    request.directory = DirectoryText(strOpenOn);
    request.confirmOverwrite = true;
    request.completeName = CompleteSheetName;

    const std::optional<QString> chosen = GetSaveFileName(request);
    if (!chosen) return;

    const CString strSheet = SheetPathFor(FileSystemName(*chosen, strOpenOn));
    const CString strPicture = PicturePathFor(strSheet);
    if (IsSameFile(strSheet, strPicture)) {
        // Saved under one name, the picture would take the sheet's place.
        AfxMessageBox("La fiche ne peut pas porter le nom « " + DecodeText(strSheet) +
                          " », que prend l'image : choisissez une autre extension que jpg.",
                      MB_ICONSTOP);
        return;
    }
    try {
        SaveFilm(m_strDir + "temp.film", m_strDir + "temp.jpg", strSheet, strPicture);
    } catch (const CFileException& e) {
        AfxMessageBox(e.GetErrorMessage(), MB_ICONSTOP);
        return;
    }
    m_strSaveDir = DirectoryPrefix(strSheet);
    StoreSaveDir(m_strSaveDir);  // the next run's saves start there too
}
