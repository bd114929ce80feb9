#include "app/indexupdatedlg.h"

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
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// How long a stopped tool may take to clean up before it is killed.
constexpr int kStopGraceMs = 5000;
// The most of the tool's messages kept: its last lines say what failed.
constexpr qsizetype kMaxErrors = 64 * 1024;

QLabel* MakeLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// Lines of an index: one film each (blank lines aside). Counted from line
// feed to line feed rather than byte by byte: the dialog opens on the
// window's thread, and an index may hold millions of films.
qint64 CountIndexLines(QFile& file) {
    qint64 lines = 0;
    bool lineOpen = false;  // the line under way holds a byte other than CR
    QByteArray block;
    while (!(block = file.read(1 << 20)).isEmpty()) {
        const char* p = block.constData();
        const char* const end = p + block.size();
        while (p < end) {
            const auto* feed = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
            const char* const lineEnd = feed ? feed : end;
            if (!lineOpen) lineOpen = std::any_of(p, lineEnd, [](char c) { return c != '\r'; });
            if (!feed) break;
            if (lineOpen) ++lines;
            lineOpen = false;
            p = feed + 1;
        }
    }
    return lines + (lineOpen ? 1 : 0);
}

QString Thousands(qint64 value) { return QLocale(QLocale::French).toString(value); }

// The last non-empty line of the tool's messages that is not its closing count.
QString LastMessage(const QByteArray& errors) {
    const QList<QByteArray> lines = errors.split('\n');
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const QString text = QString::fromUtf8(line->trimmed());
        if (!text.isEmpty() && !text.contains(QStringLiteral(" films written, "))) return text;
    }
    return QString();
}

}  // namespace

CIndexUpdateDlg::CIndexUpdateDlg(const CString& strDir, QWidget* pParent)
    : QDialog(pParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      m_strDir(strDir) {
    setObjectName(QStringLiteral("IDD_INDEXUPDATE"));
    setProperty("controlId", IDD_INDEXUPDATE);
    setWindowTitle(QStringLiteral("Mettre à jour l'index"));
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
    m_wndCancel->setAutoDefault(false);
    connect(m_wndCancel, &QPushButton::clicked, this, [this] {
        if (IsRunning())
            OnCancel();
        else
            reject();
    });

    m_process = new QProcess(this);
    m_killTimer = new QTimer(this);
    m_killTimer->setSingleShot(true);
    connect(m_killTimer, &QTimer::timeout, this, [this] {
        if (IsRunning()) m_process->kill();
    });
    connect(m_process, &QProcess::readyReadStandardOutput, this, [this] { OnOutput(); });
    connect(m_process, &QProcess::readyReadStandardError, this, [this] {
        m_errors += m_process->readAllStandardError();
        if (m_errors.size() > kMaxErrors) m_errors = m_errors.right(kMaxErrors);
    });
    connect(m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) { OnFinished(code, status); });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) OnFailedToStart();
    });
    ShowIndexState();
}

CIndexUpdateDlg::~CIndexUpdateDlg() {
    // Never leave the tool running behind the dialog: stopped, it keeps the old index.
    if (IsRunning()) {
        m_process->disconnect(this);
        m_process->terminate();
        if (!m_process->waitForFinished(kStopGraceMs)) m_process->kill();
        m_process->waitForFinished(kStopGraceMs);
    }
}

int CIndexUpdateDlg::DoModal() { return RunModal(*this); }

QString CIndexUpdateDlg::ToolPath() { return QString::fromStdString(GetProgramDirectory()) + QStringLiteral("/talvore-index"); }

QStringList CIndexUpdateDlg::ToolArguments() const {
    const QString index = QString::fromStdString(m_strDir) + QStringLiteral("Film.id2");
    QStringList arguments;
    if (m_wndImdb->isChecked())
        arguments << QStringLiteral("imdb") << QStringLiteral("--download") << QStringLiteral("--akas")
                  << QStringLiteral("--region") << QStringLiteral("FR");
    else
        arguments << QStringLiteral("tmdb") << QStringLiteral("--download");
    const char* from = std::getenv("TALVORE_INDEX_FROM");
    if (from && *from) arguments << QStringLiteral("--from") << QString::fromLocal8Bit(from);
    // The index goes to the file; standard output carries only the progress.
    arguments << QStringLiteral("-o") << index << QStringLiteral("--progress-fd") << QStringLiteral("1");
    return arguments;
}

void CIndexUpdateDlg::ShowIndexState() {
    QFile file(QString::fromStdString(m_strDir) + QStringLiteral("Film.id2"));
    if (!file.open(QIODevice::ReadOnly)) {
        m_wndState->setText(QStringLiteral("Aucun index dans ce dossier pour l'instant."));
        return;
    }
    const QDateTime when = QFileInfo(file).lastModified();
    const qint64 films = CountIndexLines(file);
    m_wndState->setText(QStringLiteral("Index actuel : %1 films, du %2 à %3.")
                            .arg(Thousands(films), when.toString(QStringLiteral("dd/MM/yyyy")),
                                 when.toString(QStringLiteral("HH:mm"))));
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
    m_errors.clear();
    m_films.clear();
    m_cancelled = false;
    m_wndProgress->setValue(0);
    m_wndStatus->setText(QStringLiteral("Connexion…"));
    ShowRunning(true);
    // Arguments as a list, never through a shell: no path or address is read as a command.
    m_process->setProgram(ToolPath());
    m_process->setArguments(ToolArguments());
    m_process->start(QIODevice::ReadOnly);
    return true;
}

void CIndexUpdateDlg::OnCancel() {
    if (!IsRunning()) return;
    m_cancelled = true;
    m_wndStatus->setText(QStringLiteral("Arrêt en cours…"));
    m_wndCancel->setEnabled(false);
    m_process->terminate();
    m_killTimer->start(kStopGraceMs);
}

void CIndexUpdateDlg::done(int result) {
    if (IsRunning()) {
        OnCancel();
        m_process->waitForFinished(kStopGraceMs + 1000);
    }
    QDialog::done(result);
}

void CIndexUpdateDlg::OnOutput() {
    while (m_process->canReadLine()) OnProgressLine(QString::fromUtf8(m_process->readLine()).trimmed());
}

// The tool's report (talvore-index(1), --progress-fd): "list I N NAME",
// "read I N PERCENT", "write", "done FILMS KEPT SKIPPED".
void CIndexUpdateDlg::OnProgressLine(const QString& line) {
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty()) return;
    const QString& step = words[0];
    if (step == QLatin1String("list") && words.size() >= 4) {
        m_wndStatus->setText(QStringLiteral("Téléchargement de %1 (liste %2 sur %3)…")
                                 .arg(words.mid(3).join(QLatin1Char(' ')), words[1], words[2]));
    } else if (step == QLatin1String("read") && words.size() == 4) {
        const int list = words[1].toInt(), lists = words[2].toInt(), percent = words[3].toInt();
        if (list < 1 || lists < list || percent < 0 || percent > 100) return;
        // Writing the index takes a last share of the bar.
        const int value = ((list - 1) * 100 + percent) * 95 / (lists * 100);
        if (value > m_wndProgress->value()) m_wndProgress->setValue(value);
    } else if (step == QLatin1String("write")) {
        m_wndStatus->setText(QStringLiteral("Écriture de l'index…"));
        m_wndProgress->setValue(std::max(95, m_wndProgress->value()));
    } else if (step == QLatin1String("done") && words.size() >= 2) {
        m_films = words[1];
    }
}

void CIndexUpdateDlg::OnFinished(int exitCode, QProcess::ExitStatus status) {
    m_killTimer->stop();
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
        m_wndStatus->setText(QStringLiteral("Mise à jour annulée : l'index précédent est gardé."));
    } else {
        m_wndProgress->setValue(0);
        const QString message = LastMessage(m_errors);
        m_wndStatus->setText(QStringLiteral("Échec de la mise à jour ; l'index précédent est gardé.") +
                             (message.isEmpty() ? QString() : QStringLiteral("\n") + message));
        m_wndStatus->setToolTip(message);
    }
    ShowIndexState();
}

void CIndexUpdateDlg::OnFailedToStart() {
    ShowRunning(false);
    m_wndCancel->setEnabled(true);
    m_wndStatus->setText(QStringLiteral("Impossible de lancer %1 : %2").arg(ToolPath(), m_process->errorString()));
}
