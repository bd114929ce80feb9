/*
 * Runs one plug-in job at a time for a window of picture grids and moves the results into widgets.
 * The first show calls Start, whose job reports the list to OnListed and thumbnails to
 * OnThumbnail; a timer then empties that queue one item per turn. Activating an item leads to
 * StartWholePicture, at once or after the thumbnail job has ended, and OnWholePictureFinished
 * commits the file before it moves the frame and emits a signal. m_running says which job an
 * outcome belongs to, and a position in m_pictures identifies a picture throughout.
 */
#include "app/artwork/artworkdlg.h"

#include "platform/textfile.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

constexpr int kFrameWidth = 4;  // the current picture's frame, in pixels

QString Utf8(const CString& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

QSize BoxOf(ArtworkKind kind) { return kind == ArtworkKind::kPoster ? kPosterThumbnailBox : kFanartThumbnailBox; }

QListWidget* MakeGrid(QWidget* parent, ArtworkKind kind) {
    auto* grid = new QListWidget(parent);
    grid->setObjectName(kind == ArtworkKind::kPoster ? QStringLiteral("IDC_POSTERS") : QStringLiteral("IDC_FANARTS"));
    grid->setViewMode(QListView::IconMode);
    grid->setMovement(QListView::Static);
    grid->setResizeMode(QListView::Adjust);
    grid->setWrapping(true);
    grid->setWordWrap(true);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    // A poster's box is 120 x 180, which makes its cell 120 + 8 + 16 = 144 wide and 180 + 8 + 44 =
    // 232 high.
    const QSize box = BoxOf(kind);
    grid->setIconSize(box);
    // Room for the frame and two lines of label under each picture.
    grid->setGridSize(QSize(box.width() + 2 * kFrameWidth + 16, box.height() + 2 * kFrameWidth + 44));
    return grid;
}

// A thumbnail that could not be had: an empty grey box of the grid's size.
QImage Placeholder(ArtworkKind kind) {
    // Half the box each way, so a poster's placeholder is 60 x 90.
    QImage empty(BoxOf(kind) / 2, QImage::Format_RGB32);
    empty.fill(QColor(0xC8, 0xC8, 0xC8));
    return empty;
}

// The frame is added around the picture, not painted over its edge: 120 x 180 becomes 128 x 188.
// An unframed picture keeps its own size.
QIcon IconOf(const QImage& picture, bool framed, const QColor& frame) {
    if (!framed) return QIcon(QPixmap::fromImage(picture));
    QImage withFrame(picture.size() + QSize(2 * kFrameWidth, 2 * kFrameWidth), QImage::Format_RGB32);
    withFrame.fill(frame);
    QPainter painter(&withFrame);
    painter.drawImage(QPoint(kFrameWidth, kFrameWidth), picture);
    painter.end();
    return QIcon(QPixmap::fromImage(withFrame));
}

}  // namespace

CArtworkDlg::CArtworkDlg(const CSiteExports& site, const CString& filmId, const CString& directory, QWidget* parent)
    : QDialog(parent), m_site(site), m_strFilmId(filmId), m_strDir(directory), m_worker(new CPluginWorker(this)) {
    setObjectName(QStringLiteral("IDD_ARTWORK"));
    setWindowTitle(QStringLiteral("Autres images"));

    m_wndTabs = new QTabWidget(this);
    m_wndPosters = MakeGrid(m_wndTabs, ArtworkKind::kPoster);
    auto* fanartPage = new QWidget(m_wndTabs);
    m_wndBackdrop = new QLabel(fanartPage);
    m_wndBackdrop->setObjectName(QStringLiteral("IDC_BACKDROP"));
    m_wndBackdrop->setAlignment(Qt::AlignCenter);
    m_wndBackdrop->hide();
    m_wndFanarts = MakeGrid(fanartPage, ArtworkKind::kFanart);
    auto* fanartLayout = new QVBoxLayout(fanartPage);
    fanartLayout->addWidget(m_wndBackdrop);
    fanartLayout->addWidget(m_wndFanarts, 1);
    m_wndTabs->addTab(m_wndPosters, QStringLiteral("Affiches"));
    m_wndTabs->addTab(fanartPage, QStringLiteral("Fonds"));

    m_wndProgress = new QProgressBar(this);
    m_wndProgress->setRange(0, 100);
    m_wndProgress->setValue(0);
    m_wndProgress->setTextVisible(false);
    m_wndStatus = new QLabel(this);
    m_wndStatus->setWordWrap(true);
    m_wndCancel = new QPushButton(QStringLiteral("Annuler"), this);
    auto* close = new QPushButton(QStringLiteral("Fermer"), this);
    // Enter belongs to the grids: it chooses a picture, it presses no button.
    for (QPushButton* button : {m_wndCancel, close}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    m_wndCancel->setEnabled(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_wndProgress, 1);
    buttons->addWidget(m_wndCancel);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_wndTabs, 1);
    layout->addWidget(m_wndStatus);
    layout->addLayout(buttons);
    resize(4 * (kPosterThumbnailBox.width() + 40) + 40, 2 * (kPosterThumbnailBox.height() + 60) + 120);

    connect(m_wndCancel, &QPushButton::clicked, this, &CArtworkDlg::Cancel);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    for (QListWidget* grid : {m_wndPosters, m_wndFanarts})
        connect(grid, &QListWidget::itemActivated, this, &CArtworkDlg::OnActivated);

    // A single shot of zero delay fires when the event loop next turns, and ShowNextThumbnail
    // starts it again for as long as the queue holds something.
    m_showTimer.setSingleShot(true);
    m_showTimer.setInterval(0);
    connect(&m_showTimer, &QTimer::timeout, this, &CArtworkDlg::ShowNextThumbnail);

    m_worker->onProgress = [this](int position) { m_wndProgress->setValue(position); };
    // One worker serves both kinds of job, so m_running must still name the finished one here; the
    // two handlers reset it themselves.
    m_worker->onFinished = [this](const PluginCallOutcome& outcome) {
        if (m_running == Running::kWholePicture)
            OnWholePictureFinished(outcome);
        else
            OnFinished(outcome);
    };
}

// Deleting the worker by hand also takes it off this window's list of children, so QDialog's
// destructor does not delete it a second time.
CArtworkDlg::~CArtworkDlg() {
    // The worker goes first: nothing of its call may reach a window half gone.
    delete m_worker;
    m_worker = nullptr;
}

QListWidget* CArtworkDlg::Grid(ArtworkKind kind) const {
    return kind == ArtworkKind::kPoster ? m_wndPosters : m_wndFanarts;
}

// A current picture may not have reached its grid yet, as its thumbnail can still be on the way;
// that gives -1 too, as does a kind with no current picture.
int CArtworkDlg::CurrentRow(ArtworkKind kind) const {
    const auto current = m_current.find(kind);
    if (current == m_current.end()) return -1;
    const auto item = m_items.find(current->second);
    return item == m_items.end() ? -1 : Grid(kind)->row(item->second);
}

QString CArtworkDlg::StatusText() const { return m_wndStatus->text(); }

void CArtworkDlg::SetStatus(const CString& text) { m_wndStatus->setText(Utf8(text)); }

void CArtworkDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A show event comes each time the window is shown again, and m_started keeps the listing to
    // the first.
    if (!m_started) Start();
}

void CArtworkDlg::reject() {
    // Escape stops what runs; once nothing does, it closes.
    if (IsBusy()) {
        Cancel();
        return;
    }
    QDialog::reject();
}

void CArtworkDlg::closeEvent(QCloseEvent* event) {
    // "Fermer" and the title bar close even during a call: it is asked to
    // stop, and a picture being fetched whole is not taken.
    Cancel();
    // The base version is called because our own reject() would only cancel again, and leave the
    // window open, while the worker is still busy.
    QDialog::reject();
    event->accept();
}

// The new pair replaces m_scratch only once it is ready. On failure the message names the pair's
// folder, or the start-up directory when the pair has none.
bool CArtworkDlg::MakeScratch() {
    auto scratch = std::make_unique<CScratchPair>(m_strDir);
    if (!scratch->IsReady()) {
        SetStatus(CFileException::FromErrno(scratch->Error(), scratch->Folder().empty() ? m_strDir : scratch->Folder(),
                                            CFileException::opening)
                      .GetErrorMessage());
        return false;
    }
    m_scratch = std::move(scratch);
    return true;
}

bool CArtworkDlg::Start() {
    // Set before the checks, so a failed start is not tried again by the next show event.
    m_started = true;
    if (!m_site.HasArtwork()) {
        SetStatus("Ce site ne propose pas d'autres images.");
        return false;
    }
    if (IsBusy()) return true;
    StartThumbnails();
    // StartThumbnails returns nothing, so whether the worker now runs is what tells success.
    return IsBusy();
}

// Also serves to resume: with m_pictures already filled the job skips the listing and goes on from
// m_nextThumbnail. Each call gets a fresh scratch pair, released at once if the job does not
// start.
void CArtworkDlg::StartThumbnails() {
    if (!MakeScratch()) return;
    ArtworkSinks sinks;
    sinks.listed = [this](std::vector<CArtwork> pictures) { OnListed(std::move(pictures)); };
    sinks.thumbnail = [this](int index, QImage thumbnail) { OnThumbnail(index, std::move(thumbnail)); };
    sinks.backdrop = [this](QImage preview) { ShowBackdrop(preview); };
    CPluginWorker::Job job = ThumbnailsJob(m_site, m_strFilmId, m_pictures, m_nextThumbnail, m_scratch->PictureFile(),
                                           m_strDir + kBackdropFile, std::move(sinks));
    if (!m_worker->StartJob(std::move(job), m_site.importError)) {
        m_scratch.reset();
        return;
    }
    m_running = Running::kThumbnails;
    m_wndCancel->setEnabled(true);
}

void CArtworkDlg::StartWholePicture(int index) {
    // The index is tested first, so a bad one creates no folder.
    if (index < 0 || index >= int(m_pictures.size()) || !MakeScratch()) return;
    m_strFetchError.clear();
    const CArtwork& picture = m_pictures[std::size_t(index)];
    // The job keeps its own copy of the picture, and its two callbacks only store what
    // OnWholePictureFinished will need.
    CPluginWorker::Job job = WholePictureJob(
        m_site, m_strFilmId, picture, m_scratch->PictureFile(), [this](QImage shown) { m_fetchedPreview = shown; },
        [this](CString text) { m_strFetchError = std::move(text); });
    if (!m_worker->StartJob(std::move(job), m_site.importError)) {
        m_scratch.reset();
        return;
    }
    m_fetchedPreview = QImage();
    m_fetching = index;
    m_running = Running::kWholePicture;
    m_wndCancel->setEnabled(true);
    SetStatus(CString());
}

// Items, thumbnails and current pictures are all found by position in this list, so it must not be
// reordered or replaced once thumbnails have arrived.
void CArtworkDlg::OnListed(std::vector<CArtwork> pictures) {
    m_pictures = std::move(pictures);
    if (m_pictures.empty()) SetStatus("Le site n'a pas d'autre image de ce film.");
    // The poster on screen is the one the plug-in chose when it fetched the
    // film: the first it lists.
    for (std::size_t i = 0; i < m_pictures.size(); ++i)
        if (m_pictures[i].kind == ArtworkKind::kPoster) {
            // No item exists yet for this picture; ShowNextThumbnail draws the frame when its
            // thumbnail comes. Backdrops get no current picture until one is chosen.
            m_current[ArtworkKind::kPoster] = int(i);
            break;
        }
}

void CArtworkDlg::OnThumbnail(int index, QImage thumbnail) {
    // Counted on arrival, not when the job fetches: after picture 11 arrives a resumed job starts
    // at 12, and a thumbnail whose report was dropped is fetched again. A null thumbnail counts as
    // arrived, so a failed one is not retried.
    m_nextThumbnail = std::max(m_nextThumbnail, index + 1);
    m_arrived.emplace_back(index, std::move(thumbnail));
    if (!m_showTimer.isActive()) m_showTimer.start();
}

void CArtworkDlg::ShowNextThumbnail() {
    if (m_arrived.empty()) return;
    auto [index, thumbnail] = std::move(m_arrived.front());
    m_arrived.pop_front();
    // An index outside the list is dropped, and so is a second thumbnail for a picture that
    // already has its item.
    if (index >= 0 && index < int(m_pictures.size()) && !m_items.count(index)) {
        const CArtwork& picture = m_pictures[std::size_t(index)];
        if (thumbnail.isNull()) thumbnail = Placeholder(picture.kind);
        const auto current = m_current.find(picture.kind);
        const bool framed = current != m_current.end() && current->second == index;
        auto* item = new QListWidgetItem(IconOf(thumbnail, framed, palette().color(QPalette::Highlight)),
                                         Utf8(picture.label));
        // The row cannot stand for the picture, because the two grids share one list: with two
        // posters listed first, the first backdrop is row 0 of its grid but picture 2.
        item->setData(Qt::UserRole, index);
        item->setToolTip(Utf8(picture.label));
        Grid(picture.kind)->addItem(item);
        // Kept without a frame, so SetCurrent can redraw the icon either way.
        m_thumbnails[index] = std::move(thumbnail);
        m_items[index] = item;
    }
    // One a turn: the window paints and answers between any two.
    if (!m_arrived.empty()) m_showTimer.start();
}

// Expects a valid index. The old picture loses its frame before the new one gains it, so choosing
// the current picture again leaves it framed. Either may still lack an item, and then only
// m_current changes.
void CArtworkDlg::SetCurrent(int index) {
    const ArtworkKind kind = m_pictures[std::size_t(index)].kind;
    const QColor frame = palette().color(QPalette::Highlight);
    const auto before = m_current.find(kind);
    if (before != m_current.end() && m_items.count(before->second))
        m_items[before->second]->setIcon(IconOf(m_thumbnails[before->second], false, frame));
    m_current[kind] = index;
    if (m_items.count(index)) m_items[index]->setIcon(IconOf(m_thumbnails[index], true, frame));
}

void CArtworkDlg::ShowBackdrop(const QImage& preview) {
    // A null preview leaves the backdrop area as it was.
    if (preview.isNull()) return;
    m_wndBackdrop->setPixmap(QPixmap::fromImage(preview));
    m_wndBackdrop->show();
}

void CArtworkDlg::Choose(ArtworkKind kind, int row) {
    // QListWidget gives null for a row it does not have, so such a choice does nothing.
    QListWidgetItem* item = Grid(kind)->item(row);
    if (item) OnActivated(item);
}

// What happens depends on the running job: a whole picture makes the choice ignored, thumbnails
// make it wait in m_chosen, where a later choice replaces it, and with nothing running the fetch
// starts at once.
void CArtworkDlg::OnActivated(QListWidgetItem* item) {
    if (!item) return;
    const int index = item->data(Qt::UserRole).toInt();
    if (m_running == Running::kWholePicture) return;  // one picture at a time
    if (m_running == Running::kThumbnails) {
        // The thumbnails stop for the picture chosen, and come back after it.
        m_chosen = index;
        m_worker->Cancel();
        return;
    }
    StartWholePicture(index);
}

void CArtworkDlg::Cancel() {
    if (!IsBusy()) return;
    // Nothing sets this back to false, so thumbnails stay stopped even after a later picture is
    // fetched. The waiting choice is dropped as well, or OnFinished would start it.
    m_userCancelled = true;
    m_chosen.reset();
    m_worker->Cancel();
}

void CArtworkDlg::OnFinished(const PluginCallOutcome& outcome) {
    // The finished call's folder goes first, since StartWholePicture below makes its own.
    m_scratch.reset();
    m_running = Running::kNothing;
    m_wndCancel->setEnabled(false);
    m_wndProgress->setValue(0);
    if (!outcome.cancelled && outcome.result != 0)
        SetStatus(outcome.errorText.empty() ? CString("Les images de ce film n'ont pas pu être obtenues.")
                                            : outcome.errorText);
    if (m_chosen) {
        // Copied and cleared before the fetch starts, so the choice is used only once.
        const int chosen = *m_chosen;
        m_chosen.reset();
        StartWholePicture(chosen);
    }
}

void CArtworkDlg::OnWholePictureFinished(const PluginCallOutcome& outcome) {
    // Taken before m_fetching is cleared; the frame, the target file and the signal all depend on
    // it. m_scratch has to stay until the commit below.
    const int index = m_fetching;
    m_fetching = -1;
    m_running = Running::kNothing;
    m_wndCancel->setEnabled(false);
    m_wndProgress->setValue(0);
    const ArtworkKind kind = m_pictures[std::size_t(index)].kind;
    CString error;
    // Cancellation is tested before the result, so a picture that arrived whole but was cancelled
    // is not committed.
    if (outcome.cancelled) {
        SetStatus("Chargement annulé : l'image précédente est gardée.");
    } else if (outcome.result != 0) {
        // The text of the failed read-back comes first, then the plug-in's own, then a general
        // one.
        SetStatus(!m_strFetchError.empty() ? m_strFetchError
                  : !outcome.errorText.empty()
                      ? outcome.errorText
                      : CString("L'image n'a pas pu être chargée : l'image précédente est gardée."));
    } else if (!m_scratch->CommitPicture(kind == ArtworkKind::kPoster ? "temp.jpg" : kBackdropFile, error)) {
        SetStatus(error);
    } else {
        // Reached only after the commit, so the frame and the signals match the file on disk.
        SetCurrent(index);
        if (kind == ArtworkKind::kPoster) {
            emit coverChanged();
        } else {
            ShowBackdrop(m_fetchedPreview);
            emit backdropChanged();
        }
    }
    // Released before StartThumbnails, which makes a new pair for its own call.
    m_scratch.reset();
    // The thumbnails the choice stopped come back, unless the user stopped them.
    if (!m_userCancelled && m_nextThumbnail < int(m_pictures.size())) StartThumbnails();
}
