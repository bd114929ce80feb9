// The folder window (IDD_FILMFOLDER, "Films de <dossier>"): a collector's
// folder as a list of films, each with what its name gives and where it
// stands; "Tout chercher" decides which are sure, "Enregistrer les sûrs"
// saves those, and the doubtful ones open one after the other in the main
// window. A view over its job (folderjob.h): the walk, the searches and the
// saves run off the window's thread. It knows nothing of the main window:
// a film to open leaves through openFilm, a film saved there comes back
// through MarkSaved.
#pragma once

#include "app/library/folderfilm.h"
#include "app/library/folderjob.h"

#include <QAbstractTableModel>
#include <QDialog>

#include <utility>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeView;

constexpr int IDD_FILMFOLDER = 140;
constexpr int IDC_FOLDERFILMS = 1201;
constexpr int IDC_MATCHALL = 1202;
constexpr int IDC_SAVESURE = 1203;
constexpr int IDC_NEXTFILM = 1204;
constexpr int IDC_FOLDERCANCEL = 1205;
constexpr int IDC_FOLDERPROGRESS = 1206;
constexpr int IDC_FOLDERSTATUS = 1207;

// The films of the list: three columns, the file's name, the words and year
// guessed, the state (its hover text the error, or the path).
class CFolderFilmsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void Append(const std::vector<CFolderFilm>& films);
    const std::vector<CFolderFilm>& Films() const { return m_films; }
    CFolderFilm& Film(int row) { return m_films[std::size_t(row)]; }
    void RowChanged(int row);

private:
    std::vector<CFolderFilm> m_films;
};

class CFilmFolderDlg : public QDialog {
    Q_OBJECT

public:
    // Opens on `folder` and starts listing its films at once; `startDir` is
    // the start-up directory (with its "/"), where the index is and where
    // the saves make their scratch folders.
    CFilmFolderDlg(const CString& folder, const CString& startDir, QWidget* parent);
    ~CFilmFolderDlg() override;

    const CString& Folder() const { return m_strFolder; }
    const std::vector<CFolderFilm>& Films() const { return m_model->Films(); }
    CFolderJob& Job() { return *m_job; }

    void OnMatchAll();
    void OnSaveSure();
    // Opens the doubtful film after `row` (-1: the first), going round; false when none is left.
    bool OpenNextDoubtful(int row);
    // "Film 12 sur 48 à choisir" for a doubtful row; empty for another.
    QString DoubtfulPlace(int row) const;
    // The film of `row` was saved in the main window (it must still be `path`).
    void MarkSaved(int row, const CString& path);

    QTreeView* m_wndFilms = nullptr;        // IDC_FOLDERFILMS
    QPushButton* m_wndMatchAll = nullptr;   // IDC_MATCHALL
    QPushButton* m_wndSaveSure = nullptr;   // IDC_SAVESURE
    QPushButton* m_wndNext = nullptr;       // IDC_NEXTFILM
    QPushButton* m_wndCancel = nullptr;     // IDC_FOLDERCANCEL
    QProgressBar* m_wndProgress = nullptr;  // IDC_FOLDERPROGRESS
    QLabel* m_wndStatus = nullptr;          // IDC_FOLDERSTATUS

signals:
    // The user asked for this film in the main window.
    void openFilm(int row, const CString& path);

public slots:
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void CreateControls();
    void PlaceBesideParent();
    void OnFilmsFound(const std::vector<CFolderFilm>& films);
    void ListPendingFilms();
    void OnDecided(int row, const CMatchDecision& decision);
    void OnSaved(int row, const CFolderSave& result);
    void OnWorking(int row);
    void OnFinished(CFolderJob::Kind kind, bool cancelled, bool truncated);
    void OnActivated(int row);
    void ShowRunning(bool running);
    void EnableButtons();
    void ShowSummary();
    // The rows a job works on: each of `films` for which `take` holds.
    template <class Take>
    std::vector<std::pair<int, CFolderFilm>> RowsWhere(Take take) const;

    CString m_strFolder;
    CString m_strStartDir;
    CFolderFilmsModel* m_model = nullptr;
    CFolderJob* m_job = nullptr;
    QString m_strNote;  // what the last job said (stopped, truncated)
    bool m_bPlaced = false;
    std::vector<CFolderFilm> m_pendingFilms;  // found, listed at the next turn of the loop
};
