// Saving a film: "Enregistrer" copies temp.film and temp.jpg under a name
// the user chooses, proposing the film's title.
#include "app/coversearchdlg.h"

#include "app/save/filmsave.h"
#include "platform/encoding.h"
#include "platform/message.h"
#include "platform/qt/filedialog.h"
#include "platform/textfile.h"

#include <QFile>
#include <QLineEdit>

namespace {

QString ProposedName(const QString& title) {
    const QByteArray utf8 = title.toUtf8();
    const CString name = ProposedFileName(CString(utf8.constData(), std::size_t(utf8.size())));
    return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

CString FileSystemName(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    return CString(bytes.constData(), std::size_t(bytes.size()));
}

}  // namespace

void CCoverSearchDlg::OnSave() {
    SaveFileRequest request;
    request.parent = this;
    request.title = QStringLiteral("Enregistrer sous");
    request.filters = {QStringLiteral("Film (*.film)"), QStringLiteral("Tous les Fichiers (*.*)")};
    request.defaultSuffix = QStringLiteral("film");
    request.initialName = ProposedName(m_wndLine1->text());
    request.confirmOverwrite = true;

    const std::optional<QString> chosen = GetSaveFileName(request);
    if (!chosen) return;

    const CString strSheet = FileSystemName(*chosen);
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
    }
}
