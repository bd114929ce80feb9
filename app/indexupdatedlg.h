// "Mettre à jour l'index…" (IDD_INDEXUPDATE), from the window menu: the
// user picks a public film list, and talvore-index (beside the program)
// downloads it and rebuilds Film.id2 in the start-up directory as a child
// process, its progress in the bar, "Annuler" stopping it. The tool keeps
// the index's lines of other sites and puts the new index in place only when
// it is whole, so a cancelled or failed update leaves the old one; the next
// search reads the new one.
//
// A failure is said in one French sentence chosen by the code of the tool's
// "error" line (talvore-index --progress-fd), its own message under
// "Détails"; the dialog grows to show both whole. The index's state is read
// on a thread of its own (CIndexStateReader).
//
// TALVORE_INDEX_FROM, when set in the environment, is handed to the tool as
// --from: the address the lists are downloaded from (a mirror, or the tests'
// local server) instead of TMDb's and IMDb's own.
#pragma once

#include "platform/windef.h"

#include <QDialog>
#include <QProcess>
#include <QString>

class CIndexStateReader;
struct IndexState;
class QLabel;
class QTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;

constexpr int IDD_INDEXUPDATE = 130;
constexpr UINT IDM_INDEXUPDATE = 0x0060;
constexpr int IDC_INDEX_STATE = 1101;
constexpr int IDC_SOURCE_TMDB = 1102;
constexpr int IDC_SOURCE_IMDB = 1103;
constexpr int IDC_INDEX_STATUS = 1104;
constexpr int IDC_INDEX_PROGRESS = 1105;
constexpr int IDC_INDEX_START = 1106;
constexpr int IDC_INDEX_DETAILS = 1107;

class CIndexUpdateDlg : public QDialog {
    Q_OBJECT

public:
    // `strDir`: the start-up directory and "/", where Film.id2 lies.
    CIndexUpdateDlg(const CString& strDir, QWidget* pParent = nullptr);
    ~CIndexUpdateDlg() override;

    int DoModal();
    // Starts the tool on the chosen list; false when it is already running.
    bool OnStart();
    // Stops a running update (the tool removes its scratch file and exits).
    void OnCancel();
    bool IsRunning() const;
    // Shows the index's date and its number of films (or that there is
    // none), once a thread has read them; "Lecture de l'index…" meanwhile.
    void ShowIndexState();
    bool IsReadingIndexState() const;

    // The status line of a failed update: the sentence for the tool's
    // failure `code` (an unknown or empty code has a sentence too), and
    // whether an index is still in place.
    static QString FailureText(const QString& code, bool indexKept);
    // Closing during an update first stops it.
    void done(int result) override;

    // The tool's program file: talvore-index beside the program.
    static QString ToolPath();
    // The tool's arguments for the chosen list.
    QStringList ToolArguments() const;

    CString m_strDir;
    QLabel* m_wndState = nullptr;
    QRadioButton* m_wndTmdb = nullptr;
    QRadioButton* m_wndImdb = nullptr;
    QLabel* m_wndStatus = nullptr;
    QProgressBar* m_wndProgress = nullptr;
    QPushButton* m_wndStart = nullptr;
    QPushButton* m_wndCancel = nullptr;  // "Fermer", "Annuler" while the tool runs
    QLabel* m_wndDetailsLabel = nullptr;  // "Détails :", shown with the details
    QTextEdit* m_wndDetails = nullptr;    // the tool's own message on a failure

private:
    void OnOutput();
    void OnProgressLine(const QString& line);
    void OnFinished(int exitCode, QProcess::ExitStatus status);
    void OnFailedToStart();
    void ShowRunning(bool running);
    void OnIndexStateRead(const IndexState& state);
    void ShowDetails(const QString& details);
    // Places the controls under the status line, which grows to show its
    // whole text, and the details when there are any.
    void Relayout();
    QString IndexPath() const;
    bool IndexInPlace() const;

    QProcess* m_process = nullptr;
    QTimer* m_killTimer = nullptr;
    QByteArray m_errors;  // what the tool said on standard error
    bool m_cancelled = false;
    QString m_films;      // the films written, from the tool's "done" line
    QString m_failure;    // the code of the tool's "error" line
    QString m_failureDetail;
    CIndexStateReader* m_stateReader = nullptr;
};
