// The dialog's handlers for films on the disk: a film file or a disc folder
// opened (command line, drop, "Ouvrir un film…"), its words searched, the
// films its .nfo already names listed first, the row of its year chosen,
// and "Enregistrer" writing beside it what media centres read. The work is
// the library's (openfilm.h, librarysave.h); these only wire it to the controls.
#include "app/coversearchdlg.h"

#include "app/indexsearch.h"
#include "app/library/filmwords.h"
#include "app/library/folderdlg.h"
#include "app/library/folderwalk.h"
#include "app/library/librarysave.h"
#include "app/library/openfilm.h"
#include "app/plugin/siteplugins.h"
#include "app/resultlist.h"
#include "platform/encoding.h"
#include "platform/message.h"
#include "platform/qt/filedialog.h"
#include "platform/qt/utf8text.h"
#include "platform/textfile.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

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
    m_nFolderRow = -1;  // OpenFolderFilm sets it again for a film of the folder window
    m_strFilmYear = opened->words.strYear;
    m_existingSheets.clear();
    // Only the films of a site that has a plug-in can be fetched again.
    for (const CNfoId& sheet : opened->existing)
        if (CSitePlugins::Process().FindImport(sheet.strSite)) m_existingSheets.push_back(sheet);
    ShowFilmFileLine();
    m_wndWords->setText(Utf8Text(opened->words.strWords));
    m_bYearPending = !m_strFilmYear.empty();
    m_bExistingPending = !m_existingSheets.empty();
    OnSearch();
    m_bFilmSearch = true;
}

void CCoverSearchDlg::ShowFilmFileLine() {
    if (!m_filmFile) return;
    const QString place = m_pFolderDlg && m_nFolderRow >= 0 ? m_pFolderDlg->DoubtfulPlace(m_nFolderRow) : QString();
    m_wndFilmFile->setText((place.isEmpty() ? QStringLiteral("Film") : place) + QStringLiteral(" : ") +
                           Utf8Text(DecodeText(m_filmFile->DisplayName())));
    m_wndFilmFile->setToolTip(PathText(m_filmFile->strPath));
    m_wndFilmFile->show();
    m_wndNextFilm->setVisible(m_pFolderDlg && m_nFolderRow >= 0);
    PlaceControls();
}

void CCoverSearchDlg::OpenFilmFolder(const CString& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        AfxMessageBox("« " + DecodeText(path) + " » n'est pas un dossier.", MB_ICONSTOP);
        return;
    }
    // A folder that cannot be read says why, rather than listing no film.
    if (::access(path.c_str(), R_OK | X_OK) != 0) {
        AfxMessageBox(CFileException::FromErrno(errno, path, CFileException::opening).GetErrorMessage(), MB_ICONSTOP);
        return;
    }
    // One folder at a time: the window of another one closes, its job stopped.
    if (m_pFolderDlg) {
        // It says nothing more to this window: its end must not touch the new one.
        disconnect(m_pFolderDlg, nullptr, this, nullptr);
        m_pFolderDlg->close();
        m_pFolderDlg = nullptr;
        m_nFolderRow = -1;
    }
    auto* folder = new CFilmFolderDlg(path, m_strDir, this);
    folder->setAttribute(Qt::WA_DeleteOnClose);
    m_pFolderDlg = folder;
    connect(folder, &CFilmFolderDlg::openFilm, this, [this](int row, const CString& film) { OpenFolderFilm(row, film); });
    connect(folder, &QObject::destroyed, this, [this] {
        // Only its QObject is left by now: the pointer is let go before anything reads it.
        m_pFolderDlg = nullptr;
        m_nFolderRow = -1;
        if (m_wndNextFilm) m_wndNextFilm->hide();
        ShowFilmFileLine();
    });
    folder->show();
}

void CCoverSearchDlg::OnOpenFilmFolder() {
    OpenFileRequest request;
    request.parent = this;
    request.title = QStringLiteral("Ouvrir un dossier de films");
    request.folder = true;
    if (m_filmFile) request.directory = PathText(m_filmFile->strFolder);
    const std::optional<QString> chosen = GetOpenFileName(request);
    if (chosen) OpenFilmFolder(PathBytes(*chosen));
}

void CCoverSearchDlg::OpenFolderFilm(int row, const CString& path) {
    OpenFilmFile(path);
    if (!m_filmFile || m_filmFile->strPath != path) return;
    m_nFolderRow = row;
    ShowFilmFileLine();
    raise();
    activateWindow();
}

void CCoverSearchDlg::OnNextFilm() {
    if (!m_pFolderDlg) return;
    if (!m_pFolderDlg->OpenNextDoubtful(m_nFolderRow))
        SetSearchNote(QStringLiteral("Plus aucun film du dossier à choisir."));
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
    // One film at a time: the first one dropped. A folder that is no disc
    // but holds films opens as a folder of films.
    const CString path = PathBytes(files.first());
    if (!FindFilm(path) && HoldsFilms(path)) {
        OpenFilmFolder(path);
        return;
    }
    OpenFilmFile(path);
}

void CCoverSearchDlg::PlaceFilmFileLine(QRect& list) {
    if (!m_wndFilmFile || m_wndFilmFile->isHidden()) return;
    // The open film's line takes the list's top, one line of text.
    const bool next = m_wndNextFilm && !m_wndNextFilm->isHidden();
    const int height = std::max(m_wndFilmFile->fontMetrics().height() + 2, next ? m_wndNextFilm->sizeHint().height() : 0);
    // "Suivant" for a film of a folder stands at the line's end.
    int width = list.width();
    if (next) {
        const QSize button = m_wndNextFilm->sizeHint();
        m_wndNextFilm->setGeometry(list.right() + 1 - button.width(), list.top(), button.width(), height);
        width = std::max(1, width - button.width() - height / 2);
    }
    m_wndFilmFile->setGeometry(list.left(), list.top(), width, height);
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
    // The folder window hears of it: the film is done, "Suivant" goes on.
    if (m_pFolderDlg && m_nFolderRow >= 0 && saved.outcome == CLibrarySave::saved) {
        m_pFolderDlg->MarkSaved(m_nFolderRow, m_filmFile->strPath);
        ShowFilmFileLine();
    }
}
