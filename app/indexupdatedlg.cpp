/*
 * Runs the index tool as a child process and turns its line-by-line report into the dialog's
 * status text, bar and buttons. OnStart clears the last run's results and launches the tool; its
 * standard output goes through OnOutput to OnProgressLine, which moves the bar or stores the film
 * count or failure that OnFinished turns into the closing message. Stopping has two steps, a
 * polite terminate and then a kill after a grace time. The state of the index in place is read
 * separately by m_stateReader, at construction and again after each run that ends.
 */
#include "app/indexupdatedlg.h"

#include "app/indexstate.h"
#include "app/modal.h"
#include "app/resource.h"
#include "platform/dynlib.h"
#include "platform/qt/dialogunits.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// How long a stopped tool may take to clean up before it is killed.
constexpr int kStopGraceMs = 5000;
// The most of the tool's messages kept: its last lines say what failed.
constexpr qsizetype kMaxErrors = 64 * 1024;

// Plain text keeps a "<" in a file name or system message from being taken as markup. Word wrap
// also gives the label a height that depends on its width, which Relayout asks for.
QLabel* MakeLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// Groups digits the French way, so 1234567 reads as 1 234 567, whatever the system's locale.
QString Thousands(qint64 value) { return QLocale(QLocale::French).toString(value); }

// The last non-empty line of the tool's messages that is not its closing count.
QString LastMessage(const QByteArray& errors) {
    // Searched from the end: "a\nb\n" splits into "a", "b" and an empty piece, which is passed
    // over, and "b" is returned. OnFinished falls back on this when the tool gave no detail of its
    // own.
    const QList<QByteArray> lines = errors.split('\n');
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const QString text = QString::fromUtf8(line->trimmed());
        if (!text.isEmpty() && !text.contains(QStringLiteral(" films written, "))) return text;
    }
    return QString();
}

// The tool's failure codes (talvore-index --progress-fd) and what the
// dialog says of each.
struct FailureSentence {
    const char* code;
    // UTF-8, without capital or full stop, because FailureText sets it in the middle of its own
    // sentence.
    const char* sentence;
};
const FailureSentence kFailureSentences[] = {
    {"no_export", "aucune liste de TMDb n'est publiée pour ces derniers jours"},
    {"network", "le serveur des listes ne répond pas, ou la connexion a été coupée"},
    {"http", "le serveur des listes a refusé la demande"},
    {"disk", "un fichier n'a pas pu être lu ou écrit (disque plein, droits ou dossier manquants)"},
    {"memory", "la mémoire a manqué pour construire l'index"},
    {"cancelled", "la mise à jour a été interrompue"},
    {"bad_data", "la liste reçue est abîmée, ou n'est pas une liste de films"},
    {"too_large", "la liste reçue dépasse les limites de l'outil d'index"},
};

// The most lines of details shown at once; more scroll.
constexpr int kMostDetailLines = 12;

}  // namespace

CIndexUpdateDlg::CIndexUpdateDlg(const CString& strDir, QWidget* pParent)
    : QDialog(pParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      m_strDir(strDir) {
    setObjectName(QStringLiteral("IDD_INDEXUPDATE"));
    setProperty("controlId", IDD_INDEXUPDATE);
    setWindowTitle(QStringLiteral("Mettre à jour l'index"));
    // Positions are in dialog units, scaled by the font. Relayout repeats several of these
    // rectangles (status, bar, buttons, width), so a change here must be made there too.
    const DialogBaseUnits base = BaseUnitsOf(font());
    setFixedSize(MapDialogRect(QRect(0, 0, 300, 140), base).size());

    PlaceControl(MakeLabel(QStringLiteral("Liste de films à télécharger :"), this), IDC_STATIC, "IDC_STATIC",
                 QRect(7, 7, 286, 8), base);
    m_wndTmdb = new QRadioButton(QStringLiteral("TMDb : titres originaux"), this);
    PlaceControl(m_wndTmdb, IDC_SOURCE_TMDB, "IDC_SOURCE_TMDB", QRect(12, 18, 281, 10), base);
    m_wndTmdb->setChecked(true);
    PlaceControl(MakeLabel(QStringLiteral("Environ un million de films ; environ 10 Mo à télécharger."), this),
                 IDC_STATIC, "IDC_STATIC", QRect(24, 28, 269, 8), base);
    m_wndImdb = new QRadioButton(QStringLiteral("IMDb avec les titres français"), this);
    PlaceControl(m_wndImdb, IDC_SOURCE_IMDB, "IDC_SOURCE_IMDB", QRect(12, 40, 281, 10), base);
    PlaceControl(MakeLabel(QStringLiteral("Environ 700 000 films ; quelques centaines de Mo à télécharger. Les "
                                          "listes d'IMDb sont réservées à un usage personnel et non commercial."),
                           this),
                 IDC_STATIC, "IDC_STATIC", QRect(24, 50, 269, 16), base);

    m_wndState = MakeLabel(QString(), this);
    PlaceControl(m_wndState, IDC_INDEX_STATE, "IDC_INDEX_STATE", QRect(7, 72, 286, 8), base);
    m_wndStatus = MakeLabel(QString(), this);
    PlaceControl(m_wndStatus, IDC_INDEX_STATUS, "IDC_INDEX_STATUS", QRect(7, 84, 286, 16), base);
    m_wndProgress = new QProgressBar(this);
    PlaceControl(m_wndProgress, IDC_INDEX_PROGRESS, "IDC_INDEX_PROGRESS", QRect(7, 102, 286, 10), base);
    m_wndProgress->setRange(0, 100);
    m_wndProgress->setValue(0);
    m_wndProgress->setTextVisible(false);

    m_wndStart = new QPushButton(QStringLiteral("Mettre à jour"), this);
    PlaceControl(m_wndStart, IDC_INDEX_START, "IDC_INDEX_START", QRect(177, 119, 58, 14), base);
    m_wndStart->setDefault(true);
    connect(m_wndStart, &QPushButton::clicked, this, [this] { OnStart(); });
    m_wndCancel = new QPushButton(QStringLiteral("Fermer"), this);
    PlaceControl(m_wndCancel, IDCANCEL, "IDCANCEL", QRect(241, 119, 52, 14), base);
    m_wndDetailsLabel = MakeLabel(QStringLiteral("Détails :"), this);
    // The details' rectangles here overlap the buttons' row; both controls stay hidden until
    // ShowDetails, whose Relayout gives them a place of their own and moves the buttons below.
    PlaceControl(m_wndDetailsLabel, IDC_STATIC, "IDC_STATIC", QRect(7, 114, 286, 8), base);
    m_wndDetails = new QTextEdit(this);
    PlaceControl(m_wndDetails, IDC_INDEX_DETAILS, "IDC_INDEX_DETAILS", QRect(7, 124, 286, 16), base);
    m_wndDetails->setReadOnly(true);
    m_wndDetails->setAcceptRichText(false);
    // Addresses and paths have no spaces: they break anywhere rather than run off.
    m_wndDetails->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_wndDetails->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_wndDetailsLabel->hide();
    m_wndDetails->hide();
    // A dialog's push buttons are auto-default unless told otherwise: with the focus here, this
    // one would take over the default role from "Mettre à jour".
    m_wndCancel->setAutoDefault(false);
    // One button, two roles: during a run it stops the tool and leaves the dialog open to show the
    // outcome; otherwise it closes the dialog.
    connect(m_wndCancel, &QPushButton::clicked, this, [this] {
        if (IsRunning())
            OnCancel();
        else
            reject();
    });

    // The process, the timer and the reader are children of the dialog, so they outlive the
    // destructor's body, which still uses the process.
    m_process = new QProcess(this);
    m_killTimer = new QTimer(this);
    m_killTimer->setSingleShot(true);
    connect(m_killTimer, &QTimer::timeout, this, [this] {
        if (IsRunning()) m_process->kill();
    });
    connect(m_process, &QProcess::readyReadStandardOutput, this, [this] { OnOutput(); });
    // Emptied as it arrives and cut from the front: 65000 bytes held plus 1000 new make 66000, of
    // which the first 464 go. The cut may fall inside a line, which matters little as LastMessage
    // reads from the end.
    connect(m_process, &QProcess::readyReadStandardError, this, [this] {
        m_errors += m_process->readAllStandardError();
        if (m_errors.size() > kMaxErrors) m_errors = m_errors.right(kMaxErrors);
    });
    connect(m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) { OnFinished(code, status); });
    // A process that fails to start never emits finished, so this is the one error handled here.
    // After a crash finished does come, and OnFinished handles it.
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) OnFailedToStart();
    });
    m_stateReader = new CIndexStateReader(this);
    connect(m_stateReader, &CIndexStateReader::StateRead, this, [this](const IndexState& state) { OnIndexStateRead(state); });
    // Comes last, since it needs both the reader and the connection that brings back its answer.
    ShowIndexState();
}

CIndexUpdateDlg::~CIndexUpdateDlg() {
    // Never leave the tool running behind the dialog: stopped, it keeps the old index.
    if (IsRunning()) {
        // waitForFinished emits the process's signals while it waits; cut off first, they can't
        // run handlers on a dialog being destroyed.
        m_process->disconnect(this);
        m_process->terminate();
        // Blocks for up to 5 seconds after the request to stop, then kills; the second wait lets
        // the killed process be collected before its QProcess is deleted.
        if (!m_process->waitForFinished(kStopGraceMs)) m_process->kill();
        m_process->waitForFinished(kStopGraceMs);
    }
}

int CIndexUpdateDlg::DoModal() { return RunModal(*this); }

QString CIndexUpdateDlg::ToolPath() { return QString::fromStdString(GetProgramDirectory()) + QStringLiteral("/talvore-index"); }

QStringList CIndexUpdateDlg::ToolArguments() const {
    // No separator is added, so m_strDir must end in "/": "/home/films/" gives
    // "/home/films/Film.id2". It must stay the same file as IndexPath, which the state reader and
    // the closing messages look at.
    const QString index = QString::fromStdString(m_strDir) + QStringLiteral("Film.id2");
    QStringList arguments;
    if (m_wndImdb->isChecked())
        arguments << QStringLiteral("imdb") << QStringLiteral("--download") << QStringLiteral("--akas")
                  << QStringLiteral("--region") << QStringLiteral("FR");
    else
        arguments << QStringLiteral("tmdb") << QStringLiteral("--download");
    // A variable set but empty counts as not set, so the tool never gets an empty address.
    const char* from = std::getenv("TALVORE_INDEX_FROM");
    if (from && *from) arguments << QStringLiteral("--from") << QString::fromLocal8Bit(from);
    // The index goes to the file; standard output carries only the progress.
    arguments << QStringLiteral("-o") << index << QStringLiteral("--progress-fd") << QStringLiteral("1");
    return arguments;
}

QString CIndexUpdateDlg::IndexPath() const { return QString::fromStdString(m_strDir) + QStringLiteral("Film.id2"); }

// Looks at the disk at the moment of the call; a folder or other non-file of that name counts as
// no index. OnFinished uses it to say whether an old index remains.
bool CIndexUpdateDlg::IndexInPlace() const { return QFileInfo(IndexPath()).isFile(); }

void CIndexUpdateDlg::ShowIndexState() {
    // Only a placeholder: the answer comes later through OnIndexStateRead, which replaces it.
    m_wndState->setText(QStringLiteral("Lecture de l'index…"));
    m_stateReader->Read(IndexPath());
}

bool CIndexUpdateDlg::IsReadingIndexState() const { return m_stateReader->IsReading(); }

void CIndexUpdateDlg::OnIndexStateRead(const IndexState& state) {
    switch (state.kind) {
    case IndexState::Kind::none:
        m_wndState->setText(QStringLiteral("Aucun index dans ce dossier pour l'instant."));
        break;
    case IndexState::Kind::notAFile:
        m_wndState->setText(QStringLiteral("Film.id2 n'est pas un fichier : il ne peut servir d'index."));
        break;
    case IndexState::Kind::unreadable:
        m_wndState->setText(QStringLiteral("Index actuel illisible : %1.").arg(state.cause));
        break;
    case IndexState::Kind::index:
        m_wndState->setText(QStringLiteral("Index actuel : %1 films, du %2 à %3.")
                                .arg(Thousands(state.films), state.modified.toString(QStringLiteral("dd/MM/yyyy")),
                                     state.modified.toString(QStringLiteral("HH:mm"))));
        break;
    }
}

QString CIndexUpdateDlg::FailureText(const QString& code, bool indexKept) {
    // Stays when no code matches, as when the tool died without an "error" line and m_failure is
    // empty.
    QString why = QStringLiteral("l'outil d'index s'est arrêté sur une erreur");
    for (const FailureSentence& f : kFailureSentences)
        if (code == QLatin1String(f.code)) why = QString::fromUtf8(f.sentence);
    return QStringLiteral("Échec de la mise à jour : %1 ; %2.")
        .arg(why, indexKept ? QStringLiteral("l'index précédent est gardé") : QStringLiteral("aucun index n'a été écrit"));
}

void CIndexUpdateDlg::ShowDetails(const QString& details) {
    m_wndDetails->setPlainText(details);
    // Visibility is set before Relayout, which leaves room for the details only if they are shown.
    // An empty text hides both controls and shrinks the dialog again. The callers set the status
    // text first, as its height counts too.
    m_wndDetails->setVisible(!details.isEmpty());
    m_wndDetailsLabel->setVisible(!details.isEmpty());
    Relayout();
}

void CIndexUpdateDlg::Relayout() {
    const DialogBaseUnits base = BaseUnitsOf(font());
    // Gives x, width and height only; y is a running pixel position, since the status line above
    // may have grown.
    const auto units = [&base](int x, int width, int height) { return MapDialogRect(QRect(x, 0, width, height), base); };
    // Vertical distances are read from a height, because horizontal and vertical dialog units have
    // different pixel sizes.
    const int gap = units(0, 0, 2).height();
    const int margin = units(0, 0, 7).height();
    const QRect status = MapDialogRect(QRect(7, 84, 286, 16), base);
    // At least the 16 units of the original layout, more when the text wrapped at this width needs
    // it.
    const int statusHeight = std::max(status.height(), m_wndStatus->heightForWidth(status.width()));
    m_wndStatus->setGeometry(status.x(), status.y(), status.width(), statusHeight);
    int y = status.y() + statusHeight + gap;
    const QRect bar = units(7, 286, 10);
    m_wndProgress->setGeometry(bar.x(), y, bar.width(), bar.height());
    y += bar.height() + margin;
    // isVisibleTo, not isVisible: it also answers yes when the details are to be shown but the
    // dialog itself isn't on screen yet.
    if (m_wndDetails->isVisibleTo(this)) {
        const QRect label = units(7, 286, 8);
        m_wndDetailsLabel->setGeometry(label.x(), y, label.width(), label.height());
        y += label.height() + gap;
        // As high as its text wrapped at its width, up to a number of lines.
        const int frame = 2 * m_wndDetails->frameWidth();
        QTextDocument* const text = m_wndDetails->document();
        // The width must be set before the size is asked for, as the wrapping decides the height.
        // The frame takes its share on both sides.
        text->setTextWidth(label.width() - frame);
        const int most = kMostDetailLines * m_wndDetails->fontMetrics().lineSpacing();
        // Rounded up so that no part of a pixel row is lost. With a line spacing of 16 and a frame
        // of 1 pixel, the control stops growing at 12 * 16 + 2 = 194 pixels.
        const int height = std::min(int(std::ceil(text->size().height())), most) + frame;
        m_wndDetails->setGeometry(label.x(), y, label.width(), height);
        y += height + margin;
    }
    const int buttons = units(0, 0, 14).height();
    const QRect start = units(177, 58, 14), cancel = units(241, 52, 14);
    m_wndStart->setGeometry(start.x(), y, start.width(), buttons);
    m_wndCancel->setGeometry(cancel.x(), y, cancel.width(), buttons);
    // Replaces the fixed size set before, so the dialog can grow for a failure and shrink at the
    // next start.
    setFixedSize(MapDialogRect(QRect(0, 0, 300, 0), base).width(), y + buttons + margin);
}

bool CIndexUpdateDlg::IsRunning() const { return m_process->state() != QProcess::NotRunning; }

void CIndexUpdateDlg::ShowRunning(bool running) {
    m_wndStart->setEnabled(!running);
    m_wndTmdb->setEnabled(!running);
    m_wndImdb->setEnabled(!running);
    m_wndCancel->setText(running ? QStringLiteral("Annuler") : QStringLiteral("Fermer"));
}

bool CIndexUpdateDlg::OnStart() {
    if (IsRunning()) return false;
    // What the last run left must go first: OnFinished reads these fields, and an old m_cancelled
    // would present a new failure as a cancellation.
    m_errors.clear();
    m_films.clear();
    m_failure.clear();
    m_failureDetail.clear();
    m_cancelled = false;
    m_wndProgress->setValue(0);
    m_wndStatus->setText(QStringLiteral("Connexion…"));
    m_wndStatus->setToolTip(QString());
    ShowDetails(QString());
    ShowRunning(true);
    // Arguments as a list, never through a shell: no path or address is read as a command.
    m_process->setProgram(ToolPath());
    m_process->setArguments(ToolArguments());
    // Returns without waiting for the tool, so true means only that a start was tried; a failure
    // comes through OnFailedToStart.
    m_process->start(QIODevice::ReadOnly);
    return true;
}

void CIndexUpdateDlg::OnCancel() {
    if (!IsRunning()) return;
    // Set before the tool is told to stop, so OnFinished can tell a wanted end from a failure. The
    // button stays disabled until the run has ended.
    m_cancelled = true;
    m_wndStatus->setText(QStringLiteral("Arrêt en cours…"));
    m_wndCancel->setEnabled(false);
    m_process->terminate();
    m_killTimer->start(kStopGraceMs);
}

void CIndexUpdateDlg::done(int result) {
    if (IsRunning()) {
        OnCancel();
        // Closing waits here; if the tool ends in time, finished is emitted inside the wait and
        // OnFinished runs before the dialog closes.
        m_process->waitForFinished(kStopGraceMs + 1000);
    }
    QDialog::done(result);
}

void CIndexUpdateDlg::OnOutput() {
    while (m_process->canReadLine()) OnProgressLine(QString::fromUtf8(m_process->readLine()).trimmed());
}

// The tool's report (talvore-index(1), --progress-fd): "list I N NAME",
// "read I N PERCENT", "write", "done FILMS KEPT SKIPPED", "error CODE DETAIL".
void CIndexUpdateDlg::OnProgressLine(const QString& line) {
    // Lines with an unknown first word or too few words match no branch below and are ignored.
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty()) return;
    const QString& step = words[0];
    if (step == QLatin1String("list") && words.size() >= 4) {
        // The name may hold spaces, so words from the fourth on are joined again. With the three
        // texts passed to one arg call, a "%2" inside the name is not replaced.
        m_wndStatus->setText(QStringLiteral("Téléchargement de %1 (liste %2 sur %3)…")
                                 .arg(words.mid(3).join(QLatin1Char(' ')), words[1], words[2]));
    } else if (step == QLatin1String("read") && words.size() == 4) {
        const int list = words[1].toInt(), lists = words[2].toInt(), percent = words[3].toInt();
        // toInt gives 0 for text that is no number, so a bad list number is dropped here. What
        // passes has lists >= list >= 1, which rules out a division by zero below.
        if (list < 1 || lists < list || percent < 0 || percent > 100) return;
        // Writing the index takes a last share of the bar.
        const int value = ((list - 1) * 100 + percent) * 95 / (lists * 100);
        // Lists share the first 95 percent equally: list 2 of 3 at 50 percent gives (100 + 50) *
        // 95 / 300 = 47. The bar only moves forward during a run.
        if (value > m_wndProgress->value()) m_wndProgress->setValue(value);
    } else if (step == QLatin1String("write")) {
        m_wndStatus->setText(QStringLiteral("Écriture de l'index…"));
        m_wndProgress->setValue(std::max(95, m_wndProgress->value()));
    } else if (step == QLatin1String("done") && words.size() >= 2) {
        m_films = words[1];
    } else if (step == QLatin1String("error") && words.size() >= 2) {
        m_failure = words[1];
        // Skips empty fields as the split above does, so "error disk No space left" gives "No
        // space left".
        m_failureDetail = line.section(QLatin1Char(' '), 2, -1, QString::SectionSkipEmpty);
    }
}

void CIndexUpdateDlg::OnFinished(int exitCode, QProcess::ExitStatus status) {
    // Otherwise a timer started by OnCancel could run on into the next update and kill its
    // process.
    m_killTimer->stop();
    // Lines may still be waiting when the process ends, and the "done" or "error" line among them
    // decides the message below.
    OnOutput();
    m_errors += m_process->readAllStandardError();
    ShowRunning(false);
    m_wndCancel->setEnabled(true);
    // A tool that ended well put the new index in place, even when "Annuler"
    // came too late to stop its commit.
    if (status == QProcess::NormalExit && exitCode == 0) {
        m_wndProgress->setValue(100);
        m_wndStatus->setText(QStringLiteral("Index mis à jour : %1 films de la liste.")
                                 .arg(Thousands(m_films.toLongLong())));
    } else if (m_cancelled) {
        m_wndProgress->setValue(0);
        m_wndStatus->setText(IndexInPlace() ? QStringLiteral("Mise à jour annulée : l'index précédent est gardé.")
                                            : QStringLiteral("Mise à jour annulée : aucun index n'a été écrit."));
    } else {
        m_wndProgress->setValue(0);
        // The tool's own words, from its report, or the last it said when it
        // ended without one.
        m_wndStatus->setText(FailureText(m_failure, IndexInPlace()));
        ShowDetails(m_failureDetail.isEmpty() ? LastMessage(m_errors) : m_failureDetail);
    }
    // Asked again whatever the outcome, since the file may have changed.
    ShowIndexState();
}

void CIndexUpdateDlg::OnFailedToStart() {
    // OnFinished doesn't run in this case, so the buttons are given back here.
    ShowRunning(false);
    m_wndCancel->setEnabled(true);
    m_wndStatus->setText(QStringLiteral("Impossible de lancer %1 : %2").arg(ToolPath(), m_process->errorString()));
}
