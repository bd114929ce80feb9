/*
 * Shows the films of one folder in a list and runs the jobs that find them, search for them and
 * save the sure ones. A CFolderJob does the work and reports through signals; the handlers here
 * write each result into the model's row, then refresh the status line and the buttons. The row
 * number ties everything together: the job, the openFilm signal and the main window's MarkSaved
 * all name a film by it, which holds because rows are only appended here, not removed or sorted.
 * One job runs at a time, while films can still be opened and chosen in the main window.
 */
#include "app/library/folderdlg.h"

#include "app/library/folderwalk.h"
#include "platform/encoding.h"
#include "platform/qt/utf8text.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// A path of the file system as shown (its bytes may be no UTF-8).
QString ShownText(const CString& bytes) { return Utf8Text(DecodeText(bytes)); }

// Gives "le parrain (1972)", or the words alone when the name held no year.
QString GuessText(const CFilmWords& words) {
    QString text = Utf8Text(words.strWords);
    if (!words.strYear.empty()) text += QStringLiteral(" (") + Utf8Text(words.strYear) + QStringLiteral(")");
    return text;
}

// Gives the control a name and a number by which it can be found from outside, the number as a
// dynamic property.
void Identify(QWidget& control, const char* name, int id) {
    control.setObjectName(QString::fromLatin1(name));
    control.setProperty("controlId", id);
}

}  // namespace

// A valid parent is a film's row, which has no children; answering 0 keeps the model flat for the
// tree view.
int CFolderFilmsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_films.size());
}

int CFolderFilmsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant CFolderFilmsModel::data(const QModelIndex& index, int role) const {
    // An invalid index or a row past the end gets an empty value rather than a read outside the
    // vector.
    if (!index.isValid() || index.row() >= int(m_films.size())) return QVariant();
    const CFolderFilm& film = m_films[std::size_t(index.row())];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case 0: return ShownText(film.film.DisplayName());
        case 1: return GuessText(film.words);
        case 2: return FolderStateText(film);
        }
    }
    // The state column explains itself with the film's message when it has one; elsewhere the
    // tooltip is the full path, since the first column shows just a display name.
    if (role == Qt::ToolTipRole) {
        if (index.column() == 2 && !film.strError.empty()) return Utf8Text(film.strError);
        return ShownText(film.film.strPath);
    }
    return QVariant();
}

QVariant CFolderFilmsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
    switch (section) {
    case 0: return QStringLiteral("Fichier");
    case 1: return QStringLiteral("Mots et année");
    case 2: return QStringLiteral("État");
    }
    return QVariant();
}

void CFolderFilmsModel::Append(const std::vector<CFolderFilm>& films) {
    // An empty insertion would announce a last row before the first one, which Qt does not accept.
    if (films.empty()) return;
    const int first = int(m_films.size());
    // Qt wants the range announced before the vector grows, both ends included: with 40 rows and 3
    // new films it is 40 to 42.
    beginInsertRows(QModelIndex(), first, first + int(films.size()) - 1);
    m_films.insert(m_films.end(), films.begin(), films.end());
    endInsertRows();
}

// To be called after the film was changed through Film(row). The range runs to column 2, so it
// must follow columnCount if a column is added.
void CFolderFilmsModel::RowChanged(int row) { emit dataChanged(index(row, 0), index(row, 2)); }

CFilmFolderDlg::CFilmFolderDlg(const CString& folder, const CString& startDir, QWidget* parent)
    : QDialog(parent, Qt::Window), m_strFolder(folder), m_strStartDir(startDir) {
    Identify(*this, "IDD_FILMFOLDER", IDD_FILMFOLDER);
    setWindowTitle(QStringLiteral("Films de ") + ShownText(FileNameOf(folder)));
    setModal(false);
    // The model and the job must exist before CreateControls, which gives the model to the view
    // and ends in EnableButtons, where both are read. The signals are connected before Walk starts
    // so that no result is missed.
    m_model = new CFolderFilmsModel(this);
    m_job = new CFolderJob(this);
    connect(m_job, &CFolderJob::filmsFound, this, &CFilmFolderDlg::OnFilmsFound);
    connect(m_job, &CFolderJob::decided, this, &CFilmFolderDlg::OnDecided);
    connect(m_job, &CFolderJob::saved, this, &CFilmFolderDlg::OnSaved);
    connect(m_job, &CFolderJob::working, this, &CFilmFolderDlg::OnWorking);
    connect(m_job, &CFolderJob::finished, this, &CFilmFolderDlg::OnFinished);
    CreateControls();
    // The running state is shown only if the walk did start.
    if (m_job->Walk(folder)) {
        m_wndStatus->setText(QStringLiteral("Lecture du dossier…"));
        ShowRunning(true);
    }
    EnableButtons();
}

// Closing the window already waits in done(); this covers a window deleted without being closed,
// for instance along with its parent. The wait comes before the job, a child object, is destroyed.
CFilmFolderDlg::~CFilmFolderDlg() { m_job->CloseWait(); }

void CFilmFolderDlg::CreateControls() {
    m_wndStatus = new QLabel(this);
    Identify(*m_wndStatus, "IDC_FOLDERSTATUS", IDC_FOLDERSTATUS);
    m_wndStatus->setWordWrap(true);

    m_wndFilms = new QTreeView(this);
    Identify(*m_wndFilms, "IDC_FOLDERFILMS", IDC_FOLDERFILMS);
    m_wndFilms->setModel(m_model);
    // A flat list of thousands of rows: one height for all, no tree.
    m_wndFilms->setUniformRowHeights(true);
    m_wndFilms->setRootIsDecorated(false);
    m_wndFilms->setItemsExpandable(false);
    m_wndFilms->setAllColumnsShowFocus(true);
    m_wndFilms->setSelectionMode(QAbstractItemView::SingleSelection);
    m_wndFilms->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_wndFilms->header()->setStretchLastSection(true);
    // Widths are counted in average characters, so they follow the font.
    m_wndFilms->header()->resizeSection(0, fontMetrics().averageCharWidth() * 40);
    m_wndFilms->header()->resizeSection(1, fontMetrics().averageCharWidth() * 28);
    // Double-click and Enter.
    connect(m_wndFilms, &QTreeView::activated, this, [this](const QModelIndex& index) { OnActivated(index.row()); });

    m_wndMatchAll = new QPushButton(QStringLiteral("Tout chercher"), this);
    Identify(*m_wndMatchAll, "IDC_MATCHALL", IDC_MATCHALL);
    m_wndSaveSure = new QPushButton(QStringLiteral("Enregistrer les sûrs"), this);
    Identify(*m_wndSaveSure, "IDC_SAVESURE", IDC_SAVESURE);
    m_wndNext = new QPushButton(QStringLiteral("Suivant"), this);
    Identify(*m_wndNext, "IDC_NEXTFILM", IDC_NEXTFILM);
    m_wndNext->setToolTip(QStringLiteral("Le film suivant à choisir, dans la fenêtre principale (Ctrl+N)"));
    m_wndCancel = new QPushButton(QStringLiteral("Annuler"), this);
    Identify(*m_wndCancel, "IDC_FOLDERCANCEL", IDC_FOLDERCANCEL);
    auto* close = new QPushButton(QStringLiteral("Fermer"), this);
    Identify(*close, "IDCANCEL", 2);
    m_wndProgress = new QProgressBar(this);
    Identify(*m_wndProgress, "IDC_FOLDERPROGRESS", IDC_FOLDERPROGRESS);
    m_wndProgress->setRange(0, 100);
    m_wndProgress->setTextVisible(false);

    connect(m_wndMatchAll, &QPushButton::clicked, this, &CFilmFolderDlg::OnMatchAll);
    connect(m_wndSaveSure, &QPushButton::clicked, this, &CFilmFolderDlg::OnSaveSure);
    connect(m_wndNext, &QPushButton::clicked, this, [this] {
        // The search starts after the current row, or at the top when there is none.
        const QModelIndex current = m_wndFilms->currentIndex();
        OpenNextDoubtful(current.isValid() ? current.row() : -1);
    });
    connect(m_wndCancel, &QPushButton::clicked, this, [this] {
        m_job->Cancel();
        // One request is enough: the button stays disabled until the next job starts, and
        // OnFinished hides it when this one ends.
        m_wndCancel->setEnabled(false);
    });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // Enter on a row opens its film: no button of the window takes it instead.
    for (QPushButton* button : {m_wndMatchAll, m_wndSaveSure, m_wndNext, m_wndCancel, close}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_wndMatchAll);
    buttons->addWidget(m_wndSaveSure);
    buttons->addWidget(m_wndNext);
    buttons->addStretch(1);
    buttons->addWidget(close);
    auto* bar = new QHBoxLayout;
    bar->addWidget(m_wndProgress, 1);
    bar->addWidget(m_wndCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_wndStatus);
    layout->addWidget(m_wndFilms, 1);
    layout->addLayout(bar);
    layout->addLayout(buttons);
    // Needs the buttons, the progress bar and the cancel button created above, as it sets the
    // state of them all.
    ShowRunning(false);

    const int unit = fontMetrics().averageCharWidth();
    resize(unit * 130, fontMetrics().height() * 30);
}

// Without a parent the window stays where the window system puts it.
void CFilmFolderDlg::PlaceBesideParent() {
    const QWidget* main = parentWidget();
    if (!main) return;
    // Beside the main window, on the side the screen has room for.
    const QRect frame = main->frameGeometry();
    const QScreen* onScreen = main->screen();
    const QRect free = onScreen ? onScreen->availableGeometry() : QRect();
    QPoint at(frame.right() + 1, frame.top());
    // With the main window from x = 100 to 899 and this one 700 wide, the right side would end
    // near 1600. On a screen whose last column is 1365 it goes left instead, to max(0, 100 - 700)
    // = 0, so its left edge stays visible.
    if (free.isValid() && at.x() + width() > free.right()) at.setX(std::max(free.left(), frame.left() - width()));
    move(at);
}

// Places the window once, the first time the program shows it. A show event that comes from the
// window system, as after minimising, does not count, and a later show leaves the window where the
// user moved it.
void CFilmFolderDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Where the main window stands now that both are shown.
    if (!event->spontaneous() && !std::exchange(m_bPlaced, true)) PlaceBesideParent();
}

// Both shortcuts go through click(), which does nothing on a disabled button: a second Escape
// while the job is stopping is swallowed here. With no job running, Escape reaches QDialog, which
// closes the window.
void CFilmFolderDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_N && event->modifiers() == Qt::ControlModifier) {
        m_wndNext->click();
        event->accept();
        return;
    }
    // Escape stops the job under way; the window stays.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && m_job->IsRunning()) {
        m_wndCancel->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// The "Fermer" button, Escape and the title bar's close all end up here through reject().
void CFilmFolderDlg::done(int result) {
    // The job stops within the plug-in call's close wait, or is left behind.
    m_job->CloseWait();
    QDialog::done(result);
}

// Pairs a copy of each chosen film with its row. The job works on these copies, so rows can change
// meanwhile, and the number leads its results back to the right row.
template <class Take>
std::vector<std::pair<int, CFolderFilm>> CFilmFolderDlg::RowsWhere(Take take) const {
    std::vector<std::pair<int, CFolderFilm>> rows;
    const std::vector<CFolderFilm>& films = m_model->Films();
    for (std::size_t i = 0; i < films.size(); ++i)
        if (take(films[i])) rows.emplace_back(int(i), films[i]);
    return rows;
}

void CFilmFolderDlg::OnMatchAll() {
    if (m_job->IsRunning()) return;
    auto rows = RowsWhere([](const CFolderFilm& film) { return film.IsToSearch(); });
    if (rows.empty()) return;
    m_strNote.clear();
    // The file name is appended as it is, so m_strStartDir has to end with its separator already.
    // If the job does not start, the window stays idle.
    if (!m_job->MatchAll(std::move(rows), m_strStartDir + "Film.id2")) return;
    ShowRunning(true);
}

void CFilmFolderDlg::OnSaveSure() {
    if (m_job->IsRunning()) return;
    // Films still to be chosen are left out; they are saved one by one from the main window.
    auto rows = RowsWhere([](const CFolderFilm& film) { return film.state == CFolderFilm::sure; });
    if (rows.empty()) return;
    m_strNote.clear();
    if (!m_job->SaveSure(std::move(rows), m_strStartDir)) return;
    ShowRunning(true);
}

void CFilmFolderDlg::OnFilmsFound(const std::vector<CFolderFilm>& films) {
    // The slices that reach the window in one turn of its loop go into the
    // list at once: the tree view lays out all its rows again at each
    // insertion, and thousands of films came in twenty of them.
    const bool first = m_pendingFilms.empty();
    m_pendingFilms.insert(m_pendingFilms.end(), films.begin(), films.end());
    // Only the batch that finds the list empty sets the timer; the next ones join it. Three
    // batches of 50 arriving in one turn become a single insertion of 150 rows. The timer is bound
    // to this window and does not fire once it is destroyed.
    if (first) QTimer::singleShot(0, this, [this] { ListPendingFilms(); });
}

void CFilmFolderDlg::ListPendingFilms() {
    // The pending list is emptied as it is taken. When OnFinished has listed the films before the
    // timer fires, the timer's call finds nothing and Append returns at once.
    m_model->Append(std::exchange(m_pendingFilms, {}));
    // The first film becomes current only if no row is, so a selection the user made is kept.
    if (!m_wndFilms->currentIndex().isValid() && m_model->rowCount() > 0)
        m_wndFilms->setCurrentIndex(m_model->index(0, 0));
    // The job may have ended before these rows arrived; the totals and the buttons must then count
    // them.
    if (!m_job->IsRunning()) {
        ShowSummary();
        EnableButtons();
    }
}

// Writes the search's answer into the row the job was given by RowsWhere. The site and id stored
// here travel with the film when its copy is handed to SaveSure.
void CFilmFolderDlg::OnDecided(int row, const CMatchDecision& decision) {
    if (row < 0 || row >= m_model->rowCount()) return;
    CFolderFilm& film = m_model->Film(row);
    // Saved in the main window meanwhile: that stands.
    if (film.state == CFolderFilm::saved) return;
    film.strSite = decision.strSite;
    film.strId = decision.strId;
    film.strTitle = decision.strTitle;
    // Written even when empty, so that the message of an earlier failure does not stay in the
    // tooltip.
    film.strError = decision.strError;
    switch (decision.kind) {
    case CMatchDecision::sure: film.state = CFolderFilm::sure; break;
    case CMatchDecision::toChoose: film.state = CFolderFilm::toChoose; break;
    case CMatchDecision::notFound: film.state = CFolderFilm::notFound; break;
    case CMatchDecision::failed: film.state = CFolderFilm::error; break;
    }
    m_model->RowChanged(row);
}

void CFilmFolderDlg::OnSaved(int row, const CFolderSave& result) {
    if (row < 0 || row >= m_model->rowCount()) return;
    CFolderFilm& film = m_model->Film(row);
    film.state = result.bSaved ? CFolderFilm::saved : CFolderFilm::error;
    // The message is kept on success too, and the state column's tooltip then shows it.
    film.strError = result.strMessage;
    m_model->RowChanged(row);
}

// The name takes the place of the summary in the status line until ShowSummary writes it again.
void CFilmFolderDlg::OnWorking(int row) {
    if (row < 0 || row >= m_model->rowCount()) return;
    const QString name = ShownText(m_model->Film(row).film.DisplayName());
    m_wndStatus->setText(m_job->Running() == CFolderJob::Kind::save
                             ? QStringLiteral("Enregistrement de « %1 »…").arg(name)
                             : QStringLiteral("Recherche de « %1 »…").arg(name));
}

void CFilmFolderDlg::OnFinished(CFolderJob::Kind kind, bool cancelled, bool truncated) {
    // The last batch may still wait for its timer; listing it now lets the summary count it.
    if (!m_pendingFilms.empty()) ListPendingFilms();
    ShowRunning(false);
    // Truncation goes before cancellation, and an ordinary end clears the note of the previous
    // job.
    if (truncated)
        m_strNote = QStringLiteral("Le dossier compte plus de %1 films : la liste s'arrête là.").arg(kMaxFolderFilms);
    else if (cancelled)
        m_strNote = kind == CFolderJob::Kind::save    ? QStringLiteral("Enregistrement arrêté.")
                    : kind == CFolderJob::Kind::match ? QStringLiteral("Recherche arrêtée.")
                                                      : QStringLiteral("Lecture du dossier arrêtée.");
    else
        m_strNote.clear();
    ShowSummary();
    EnableButtons();
}

// The path goes with the row, and the main window gives both back to MarkSaved once the film is
// saved.
void CFilmFolderDlg::OnActivated(int row) {
    if (row < 0 || row >= m_model->rowCount()) return;
    emit openFilm(row, m_model->Film(row).film.strPath);
}

bool CFilmFolderDlg::OpenNextDoubtful(int row) {
    const std::vector<CFolderFilm>& films = m_model->Films();
    const int count = int(films.size());
    for (int step = 1; step <= count; ++step) {
        // Goes round the list once, starting after the given row and ending on it: with 5 films
        // and row 3 it tries 4, 0, 1, 2, 3, and with -1 it tries 0 to 4. The film just left
        // therefore comes up again if it is the last doubtful one. An empty list never enters the
        // loop, so there is no division by zero.
        const int at = ((row < 0 ? -1 : row) + step) % count;
        if (at < 0 || !films[std::size_t(at)].IsDoubtful()) continue;
        m_wndFilms->setCurrentIndex(m_model->index(at, 0));
        m_wndFilms->scrollTo(m_model->index(at, 0));
        emit openFilm(at, films[std::size_t(at)].film.strPath);
        return true;
    }
    m_strNote = QStringLiteral("Plus aucun film à choisir.");
    ShowSummary();
    return false;
}

// Counts doubtful films only: if they are rows 2, 5 and 9, row 5 gives "Film 2 sur 3 à choisir". A
// film that is not doubtful gives an empty text, which the main window replaces with plain "Film".
// The total falls as films are settled.
QString CFilmFolderDlg::DoubtfulPlace(int row) const {
    const std::vector<CFolderFilm>& films = m_model->Films();
    if (row < 0 || row >= int(films.size()) || !films[std::size_t(row)].IsDoubtful()) return QString();
    int place = 0;
    int total = 0;
    for (int i = 0; i < int(films.size()); ++i) {
        if (!films[std::size_t(i)].IsDoubtful()) continue;
        ++total;
        if (i <= row) ++place;
    }
    return QStringLiteral("Film %1 sur %2 à choisir").arg(place).arg(total);
}

void CFilmFolderDlg::MarkSaved(int row, const CString& path) {
    if (row < 0 || row >= m_model->rowCount()) return;
    CFolderFilm& film = m_model->Film(row);
    // The row alone is not enough: the path must agree too, or another film would be marked.
    if (film.film.strPath != path) return;
    film.state = CFolderFilm::saved;
    film.strError.clear();
    m_model->RowChanged(row);
    ShowSummary();
    EnableButtons();
}

void CFilmFolderDlg::ShowRunning(bool running) {
    m_wndProgress->setValue(0);
    m_wndProgress->setVisible(running);
    m_wndCancel->setVisible(running);
    m_wndCancel->setEnabled(running);
    if (running) {
        // Qt would add a second connection at each start and the bar would be set several times
        // per signal; removing the old one first keeps a single one.
        disconnect(m_job, &CFolderJob::progress, m_wndProgress, nullptr);
        connect(m_job, &CFolderJob::progress, m_wndProgress, &QProgressBar::setValue);
    }
    EnableButtons();
}

void CFilmFolderDlg::EnableButtons() {
    // Searching and saving wait for the running job to end. "Suivant" does not, since it only
    // opens a film in the main window.
    const bool idle = !m_job->IsRunning();
    const std::vector<CFolderFilm>& films = m_model->Films();
    const auto any = [&films](auto take) { return std::any_of(films.begin(), films.end(), take); };
    m_wndMatchAll->setEnabled(idle && any([](const CFolderFilm& f) { return f.IsToSearch(); }));
    m_wndSaveSure->setEnabled(idle && any([](const CFolderFilm& f) { return f.state == CFolderFilm::sure; }));
    m_wndNext->setEnabled(any([](const CFolderFilm& f) { return f.IsDoubtful(); }));
}

void CFilmFolderDlg::ShowSummary() {
    // One counter per state, indexed by the state's own value: a new state needs a larger array
    // and a line below, or it would be counted outside it.
    int counts[7] = {};
    for (const CFolderFilm& film : m_model->Films()) ++counts[film.state];
    QStringList parts;
    const auto add = [&parts](int count, const QString& one, const QString& many) {
        // States with no film are left out: 5 sure, 1 to choose and 6 saved give "12 films : 5
        // sûrs, 1 à choisir, 6 enregistrés."
        if (count > 0) parts << QStringLiteral("%1 %2").arg(count).arg(count == 1 ? one : many);
    };
    add(counts[CFolderFilm::sure], QStringLiteral("sûr"), QStringLiteral("sûrs"));
    add(counts[CFolderFilm::toChoose], QStringLiteral("à choisir"), QStringLiteral("à choisir"));
    add(counts[CFolderFilm::notFound], QStringLiteral("introuvable"), QStringLiteral("introuvables"));
    add(counts[CFolderFilm::saved], QStringLiteral("enregistré"), QStringLiteral("enregistrés"));
    add(counts[CFolderFilm::existing], QStringLiteral("fiche existante"), QStringLiteral("fiches existantes"));
    add(counts[CFolderFilm::error], QStringLiteral("en erreur"), QStringLiteral("en erreur"));
    add(counts[CFolderFilm::toSearch], QStringLiteral("à chercher"), QStringLiteral("à chercher"));
    const int total = m_model->rowCount();
    QString text = total == 0 ? QStringLiteral("Aucun film dans ce dossier.")
                              : QStringLiteral("%1 film%2 : ").arg(total).arg(total == 1 ? "" : "s") + parts.join(", ") + ".";
    // The note outlives this call: it is repeated at each summary until a new job or the end of
    // one clears it.
    if (!m_strNote.isEmpty()) text += QStringLiteral(" ") + m_strNote;
    m_wndStatus->setText(text);
}
