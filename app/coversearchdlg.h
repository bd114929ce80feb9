// The main dialog (template 102, "Recherche Talvore"): the word box, the
// result list, the eight sheet fields and the cover.
// The dialog is a view over its jobs: the index search (indexsearch.h), the
// search at the sites (plugin/sitesearch.h) and the plug-in call
// (plugin/pluginworker.h) each run off the window's thread, know the result
// list and nothing of this class, and tell what they found through signals
// or callbacks of their own. Its handlers, grouped by job (search in
// searchdlg.cpp, sheet display in sheet/, the plug-in call and the sites'
// keys in plugin/plugincall.cpp, saving in save/), stay thin: they read the
// controls, start a job and connect its results to the controls.
#pragma once

#include "app/library/filmfile.h"
#include "app/library/nfo.h"
#include "app/resource.h"
#include "app/search/filmmatches.h"
#include "image/cimage.h"

#include <QDialog>
#include <QIcon>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct CTalvoreSettings;
struct DialogGrowth;
struct PluginCallOutcome;
struct CSiteExports;
struct SearchRequest;
class CFileException;

class CCoverFrame;
class CFilmFolderDlg;
class CIndexSearch;
class CPluginWorker;
class CResultList;
class CSiteSearch;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

using LPARAM = std::intptr_t;

// The result list's comparison: lParam1 and lParam2 are the addresses of two
// CFilmMatch records, lParamSort the dialog's. Negative puts the first one first.
int CompareMatches(LPARAM lParam1, LPARAM lParam2, LPARAM lParamSort);

class CCoverSearchDlg : public QDialog {
    Q_OBJECT

public:
    explicit CCoverSearchDlg(QWidget* pParent = nullptr);
    ~CCoverSearchDlg() override;

    // OnInitDialog, then the modal loop; returns the dialog's result.
    int DoModal();
    virtual BOOL OnInitDialog();

    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    QIcon OnQueryDragIcon() const { return m_hIcon; }
    void OnSearch();                       // searchdlg.cpp
    void OnColumnClickResults(int column); // searchdlg.cpp
    void OnSiteKeys();                     // plugin/plugincall.cpp
    void OnDblClkResults();                // plugin/plugincall.cpp
    void OnCancelFetch();                  // plugin/plugincall.cpp
    void OnSave();                         // save/save.cpp
    // A film the user owns (a video file or a disc folder) as the start:
    // its words searched, its .nfo's film listed first, "Enregistrer" then
    // writing beside it (library/filmopendlg.cpp).
    void OpenFilmFile(const CString& path);
    void OnOpenFilm();                     // library/filmopendlg.cpp
    // A collector's folder as the start: its films listed in a window of
    // their own beside this one (library/folderdlg.h), matched and saved
    // there, the doubtful ones opened here one after the other
    // (library/filmopendlg.cpp).
    void OpenFilmFolder(const CString& path);
    void OnOpenFilmFolder();               // library/filmopendlg.cpp
    // "Suivant" (Ctrl+N): the folder's next film to choose (library/filmopendlg.cpp).
    void OnNextFilm();
    void OnShowPoster();                   // posterwindow.cpp
    // "Autres images…": the film's posters and backdrops to choose from (artwork/otherpictures.cpp).
    void OnOtherPictures();
    // Offers "Autres images…" for the film now shown when its site has pictures (artwork/otherpictures.cpp).
    void OfferOtherPictures();
    void OpenOtherPictures(const CSiteExports& exports);
    void LoadSheet();                      // sheet/sheet.cpp
    void ShowSheet();                      // sheet/sheet.cpp

    // The window menu (the platform's system menu): its entries go through OnSysCommand.
    QMenu* GetSystemMenu() const { return m_pSysMenu; }
    // Appends an entry with that command to the window menu; an empty text is a separator.
    void AppendSystemMenu(UINT nID, const QString& text);
    // The control with that id, or null.
    QWidget* GetDlgItem(int nID) const;
    // Sorts the result list with CompareMatches and the current direction.
    void SortResults();
    // Whether a plug-in call runs (plugin/plugincall.cpp).
    bool IsFetching() const;
    // Closing during a plug-in call first stops it (plugin/plugincall.cpp).
    void done(int result) override;

    // Members shared by the dialog's handlers.
    CString m_strDir;                  // start-up directory and "/"
    CString m_strSaveDir;              // where the last save went (this run or one before), and "/"; empty: none
    CImage m_image;
    CString m_strLine1;
    CString m_strLine2;
    CString m_strLine3;
    CString m_strLine4;
    CString m_strLine5;
    CString m_strLine6;
    CString m_strLine7;
    CString m_strLine8;
    QIcon m_hIcon;
    int m_nSortDir = 1;
    int m_nSortColumn = 1;

    // Controls, in template order.
    QPushButton* m_wndCancel = nullptr;    // 2 IDCANCEL
    QPushButton* m_wndSearch = nullptr;    // 3 IDC_SEARCH
    QLineEdit* m_wndWords = nullptr;       // 1004 IDC_WORDS
    CResultList* m_wndResults = nullptr;   // 1005 IDC_RESULTS
    QLineEdit* m_wndLine1 = nullptr;       // 1006 IDC_LINE1
    QLineEdit* m_wndLine2 = nullptr;       // 1007
    QLineEdit* m_wndLine3 = nullptr;       // 1008
    QLineEdit* m_wndLine4 = nullptr;       // 1009
    QLineEdit* m_wndLine5 = nullptr;       // 1011
    QLineEdit* m_wndLine6 = nullptr;       // 1012
    QLineEdit* m_wndLine7 = nullptr;       // 1013
    QPlainTextEdit* m_wndLine8 = nullptr;  // 1014 IDC_LINE8
    CCoverFrame* m_wndCover = nullptr;     // 1015 IDC_COVER
    QPushButton* m_wndSave = nullptr;      // 4 IDC_SAVE
    QLabel* m_wndPrompt = nullptr;         // -1
    QProgressBar* m_wndProgress = nullptr; // 1017 IDC_PROGRESS
    QPushButton* m_wndCancelFetch = nullptr; // 1018 IDC_CANCELFETCH, shown while a plug-in works
    QPushButton* m_wndMenu = nullptr;      // 1019 IDC_MENU, the window menu within sight (F10)
    QLabel* m_wndStatus = nullptr;         // IDC_SEARCHSTATUS, the line under the list, shown when it has something to say
    QPushButton* m_wndStatusAction = nullptr;  // IDC_STATUSACTION, what that line offers to do ("Saisir la clé…")

    // The plug-in call running on its worker thread, if any.
    CPluginWorker* m_pPluginCall = nullptr;
    // The index search, typed and entered (indexsearch.h).
    CIndexSearch* m_pIndexSearch = nullptr;
    CString m_strFetchSite;  // the site of that call
    CString m_strFetchId;    // the film of that call
    CString m_strFetchedSite;  // the site and film now in temp.film, when this run fetched it
    CString m_strFetchedId;
    // The film file open in the window (library/filmopendlg.cpp), and the
    // year its name gives, which chooses a row after each search.
    std::optional<CFilmFile> m_filmFile;
    CString m_strFilmYear;
    bool m_bYearPending = false;
    bool m_bExistingPending = false;
    bool m_bFilmSearch = false;       // the search under way was started by opening a film  // the open's search lists the .nfo's films first
    CString m_strOpenFilm;  // set before DoModal: OnInitDialog opens it
    CString m_strOpenFolder;  // likewise, a folder of films
    // The folder window, while it is open, and the row of its film open here (-1: none).
    QPointer<CFilmFolderDlg> m_pFolderDlg;
    int m_nFolderRow = -1;
    QPushButton* m_wndNextFilm = nullptr;  // IDC_NEXTFILM, at the end of the film's line when it came from a folder
    QLabel* m_wndFilmFile = nullptr;  // IDC_FILMFILE, the open film above the list
    bool m_bFetchPending = false;  // a double-click waits for the sites' search to stop
    // The search at the sites that follows the index's (plugin/sitesearch.cpp).
    CSiteSearch* m_pSiteSearch = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Escape stops a plug-in call instead of closing; F1 opens the about box.
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // A film file or a disc folder dropped on the window opens (library/filmopendlg.cpp).
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // The window's size is kept for the next run as the window closes.
    void hideEvent(QHideEvent* event) override;

private:
    void CreateControls();
    // The index search's request for the words now in the word box (searchdlg.cpp).
    SearchRequest MakeSearchRequest() const;
    // The index search's ends (searchdlg.cpp).
    void OnIndexListed(int kind, int sortDir);
    void OnIndexFailed(const CFileException& error);
    void OnIndexBusy(bool busy);
    // The search at the sites follows the index's rows (searchdlg.cpp).
    void StartSiteSearch();
    void OnSiteAsking(bool asking);
    void OnSiteAsked(const CString& site);
    void OnSiteSearchEnd();
    // The line under the list: what the sites said, or a word of ours (searchdlg.cpp).
    void ShowSearchStatus();
    void SetSearchNote(const QString& note);
    void OnStatusAction();
    // Shows the bar and "Annuler" for a job under way, or hides them (searchdlg.cpp).
    void ShowJobRunning(bool running, bool busy);
    // The key dialog of `site`, once no site search runs (one call at a
    // time); `accepted` runs once the site kept a key (plugin/plugincall.cpp).
    void OpenKeyDialog(const CString& site, std::function<void()> accepted);
    // A key was kept: the line forgets the want of it and the search runs again.
    void OnKeyKept();
    // The window's smallest size, the template's at the font in use, and
    // every control placed (PlaceControls).
    void LayOut();
    // Every control at its template rectangle in the units of the font in
    // use, moved and grown by what the window has beyond the template
    // (dialoglayout.h).
    void PlaceControls();
    QSize TemplateSize() const;
    DialogGrowth Growth() const;
    // Takes the sort, the folder of the last save and the window's size of the last run.
    void RestoreSettings(const CTalvoreSettings& kept);
    void PlaceProgressBar();
    void ShowSystemMenu(const QPoint& globalPos);
    void OnPluginCallEnd(const PluginCallOutcome& outcome);  // plugin/plugincall.cpp
    void ShowPluginCallRunning(bool running);                // plugin/plugincall.cpp

    // Places the line under the list and its action in the list's bottom (searchdlg.cpp).
    void PlaceSearchStatus(QRect& list);
    // Places the open film's line in the list's top (library/filmopendlg.cpp).
    void PlaceFilmFileLine(QRect& list);
    // The film line's text: the film's name and, from a folder, its place among those to choose.
    void ShowFilmFileLine();
    // A film of the folder window asked for here.
    void OpenFolderFilm(int row, const CString& path);
    // Selects the best row whose title holds the film file's year (library/filmopendlg.cpp).
    void SelectYearRow();
    // Lists the films the open film's .nfo names first (library/filmopendlg.cpp).
    void ListExistingSheets();
    // "Enregistrer" beside the open film (library/filmopendlg.cpp).
    void SaveToFilmLibrary();
    // "Enregistrer" only once a fetch has left a film to save.
    void EnableSave();
    // The cover read again when the frame has grown past what it was read for (sheet/sheet.cpp).
    void ReadCoverAgainIfGrown();

    QMenu* m_pSysMenu = nullptr;
    QSize m_sizeTemplate;  // the template's size at the font of the last layout
    QSize m_coverReadFor;  // the frame's inside the cover was read for (sheet/sheet.cpp)
    CString m_strSiteTyped;     // the word box's text of the last Enter, for the sites
    QString m_strSearchNote;    // a word of ours on the line under the list, or empty
    bool m_bSiteAskPending = false;  // Enter's index rows come first, then the sites
    std::vector<CNfoId> m_existingSheets;  // the films the open film's .nfo names
};
