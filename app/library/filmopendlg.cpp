// The dialog's handlers for films on the disk: a film file or a disc folder
// opened (command line, drop, "Ouvrir un film…"), its words searched, the
// films its .nfo already names listed first, the row of its year chosen,
// and "Enregistrer" writing beside it what media centres read. The work is
// the library's (openfilm.h, librarysave.h); these only wire it to the controls.
#include "app/coversearchdlg.h"

#include "app/indexsearch.h"
#include "app/library/filmwords.h"
#include "app/library/librarysave.h"
#include "app/library/openfilm.h"
#include "app/plugin/siteplugins.h"
#include "app/resultlist.h"
#include "platform/encoding.h"
#include "platform/message.h"
#include "platform/qt/filedialog.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include <utility>

namespace {

QString Utf8Text(const CString& utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

// A path of the file system as the dialog shows it (the file system's bytes may be no UTF-8).
QString PathText(const CString& path) { return QFile::decodeName(QByteArray(path.data(), qsizetype(path.size()))); }

CString PathBytes(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    return CString(bytes.constData(), std::size_t(bytes.size()));
}

// The local files a drop carries, in order.
QStringList DroppedFiles(const QMimeData* data) {
    QStringList files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) files << url.toLocalFile();
    return files;
}

}  // namespace

void CCoverSearchDlg::OpenFilmFile(const CString& path) {
    std::optional<COpenedFilm> opened = OpenFilm(path);
    if (!opened) {
        AfxMessageBox("« " + DecodeText(path) + " » n'est pas un film.", MB_ICONSTOP);
        return;
    }
    m_filmFile = opened->film;
    m_strFilmYear = opened->words.strYear;
    m_existingSheets.clear();
    // Only the films of a site that has a plug-in can be fetched again.
    for (const CNfoId& sheet : opened->existing)
        if (CSitePlugins::Process().FindImport(sheet.strSite)) m_existingSheets.push_back(sheet);
    m_wndFilmFile->setText(QStringLiteral("Film : ") + Utf8Text(DecodeText(opened->film.DisplayName())));
    m_wndFilmFile->setToolTip(PathText(opened->film.strPath));
    m_wndFilmFile->show();
    PlaceControls();
    m_wndWords->setText(Utf8Text(opened->words.strWords));
    m_bYearPending = !m_strFilmYear.empty();
    m_bExistingPending = !m_existingSheets.empty();
    OnSearch();
    m_bFilmSearch = true;
}

void CCoverSearchDlg::OnOpenFilm() {
    OpenFileRequest request;
    request.parent = this;
    request.title = QStringLiteral("Ouvrir un film");
    request.filters = {Utf8Text(VideoFileFilter()), QStringLiteral("Tous les fichiers (*)")};
    if (m_filmFile) request.directory = PathText(m_filmFile->strFolder);
    const std::optional<QString> chosen = GetOpenFileName(request);
    if (chosen) OpenFilmFile(PathBytes(*chosen));
}

void CCoverSearchDlg::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void CCoverSearchDlg::dropEvent(QDropEvent* event) {
    const QStringList files = DroppedFiles(event->mimeData());
    if (files.isEmpty()) return;
    event->acceptProposedAction();
    // One film at a time: the first one dropped.
    OpenFilmFile(PathBytes(files.first()));
}

void CCoverSearchDlg::PlaceFilmFileLine(QRect& list) {
    if (!m_wndFilmFile || m_wndFilmFile->isHidden()) return;
    // The open film's line takes the list's top, one line of text.
    const int height = m_wndFilmFile->fontMetrics().height() + 2;
    m_wndFilmFile->setGeometry(list.left(), list.top(), list.width(), height);
    list.setTop(std::min(list.bottom(), list.top() + height + height / 4));
}

void CCoverSearchDlg::ListExistingSheets() {
    if (!std::exchange(m_bExistingPending, false) || !m_filmFile || m_existingSheets.empty()) return;
    CMatchListModel* model = m_wndResults->Model();
    int row = 0;
    for (const CNfoId& sheet : m_existingSheets) {
        // The title is the word box's: the sheet is named by its site and id.
        const QByteArray title = m_wndWords->text().toUpper().toUtf8();
        const CString line = sheet.strSite + "\t" + sheet.strId + "\t" + CString(title.constData(), std::size_t(title.size()));
        const CFilmMatch& match = model->Matches().AppendMade([&] { return CFilmMatch(line, 1.0f); });
        model->InsertRow(row++, &match, CString("fiche existante"));
    }
    // The film already saved comes first and is the one chosen.
    m_bYearPending = false;
    m_wndResults->selectionModel()->setCurrentIndex(model->index(0, 0),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void CCoverSearchDlg::SelectYearRow() {
    if (!m_bYearPending || m_strFilmYear.empty()) return;
    CMatchListModel* model = m_wndResults->Model();
    const std::vector<const CFilmMatch*>& rows = model->Rows();
    // The rows are in score order: the first that holds the year is the best of them.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!IsListedScore(rows[i]->GetScore()) || !TitleHoldsYear(rows[i]->GetTitleText(), m_strFilmYear)) continue;
        model->ListUpTo(i);
        m_wndResults->selectionModel()->setCurrentIndex(model->index(int(i), 0),
                                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_wndResults->scrollTo(model->index(int(i), 0));
        return;
    }
}

void CCoverSearchDlg::EnableSave() {
    m_wndSave->setEnabled(!IsFetching() && FetchedFilmIsThere(m_strDir));
}

void CCoverSearchDlg::SaveToFilmLibrary() {
    const CLibrarySave saved = SaveToLibrary(*m_filmFile, m_strDir, m_strFetchedSite, m_strFetchedId, AskThroughMessageSink);
    if (saved.outcome == CLibrarySave::failed) {
        AfxMessageBox(saved.strMessage, MB_ICONSTOP);
        return;
    }
    SetSearchNote(Utf8Text(saved.strMessage));
}
