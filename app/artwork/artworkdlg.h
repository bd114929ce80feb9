// The film's other pictures (window IDD_ARTWORK, "Autres images…"): its
// posters ("Affiches") and backdrops ("Fonds") as grids of thumbnails, each
// with the site's label under it, the current one framed. The thumbnails
// come one by one from the plug-in's worker thread while the bar moves;
// "Annuler" or Escape stops them. Each reaches the grid in a turn of the
// event loop of its own, so even a film of 60 pictures never holds the
// window longer than one insertion.
//
// Choosing a picture (double-click or Enter) fetches it whole into a
// private folder of the call. A poster is then renamed over temp.jpg, a
// backdrop over temp-fanart.jpg (shown across the top of "Fonds"), as
// import's pair is renamed: a failed or cancelled fetch keeps the picture
// there was. coverChanged() and backdropChanged() then tell the main window.
//
// It knows the site only by its exports and the start-up directory, never
// the main dialog.
#pragma once

#include "app/artwork/artworkjob.h"
#include "app/plugin/pluginworker.h"
#include "app/plugin/scratchpair.h"
#include "app/plugin/sitefolders.h"

#include <QDialog>
#include <QImage>
#include <QTimer>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;
class QTabWidget;

class CArtworkDlg : public QDialog {
    Q_OBJECT

public:
    // `site` must export artwork and fetch_artwork (site.HasArtwork());
    // `directory` is the start-up directory with its "/".
    CArtworkDlg(const CSiteExports& site, const CString& filmId, const CString& directory, QWidget* parent);
    // A call still running is asked to stop and waited for as closing does.
    ~CArtworkDlg() override;
    CArtworkDlg(const CArtworkDlg&) = delete;
    CArtworkDlg& operator=(const CArtworkDlg&) = delete;

    // Starts listing the pictures and fetching their thumbnails (the window
    // calls it when first shown). False when the site has no pictures to
    // offer or no private folder can be made (the status line says why).
    bool Start();

    // As a double-click or Enter on the picture in row `row` of the grid of
    // `kind`. While thumbnails are coming, they stop, the picture is
    // fetched, and the rest of them come after.
    void Choose(ArtworkKind kind, int row);

    // As "Annuler" or Escape: stops what runs; a picture being fetched whole
    // is not taken.
    void Cancel();

    // A call of the plug-in runs (the bar shows it).
    bool IsBusy() const { return m_worker->IsRunning(); }

    // The pictures listed, in the plug-in's order, and the grids.
    const std::vector<CArtwork>& Pictures() const { return m_pictures; }
    QListWidget* Grid(ArtworkKind kind) const;
    // The row of the framed picture of `kind` in its grid, -1 for none.
    int CurrentRow(ArtworkKind kind) const;
    // What the status line says (an error, or nothing).
    QString StatusText() const;

    QTabWidget* m_wndTabs = nullptr;
    QLabel* m_wndBackdrop = nullptr;  // temp-fanart.jpg, across the top of "Fonds"
    QProgressBar* m_wndProgress = nullptr;
    QPushButton* m_wndCancel = nullptr;  // "Annuler"

signals:
    // temp.jpg is now the chosen poster.
    void coverChanged();
    // temp-fanart.jpg is now the chosen backdrop.
    void backdropChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void StartThumbnails();
    void StartWholePicture(int index);
    void OnListed(std::vector<CArtwork> pictures);
    void OnThumbnail(int index, QImage thumbnail);
    void ShowNextThumbnail();
    void OnFinished(const PluginCallOutcome& outcome);
    void OnWholePictureFinished(const PluginCallOutcome& outcome);
    void OnActivated(QListWidgetItem* item);
    void SetCurrent(int index);
    void ShowBackdrop(const QImage& preview);
    void SetStatus(const CString& text);
    bool MakeScratch();

    CSiteExports m_site;
    CString m_strFilmId;
    CString m_strDir;
    CPluginWorker* m_worker = nullptr;
    std::unique_ptr<CScratchPair> m_scratch;  // the running call's

    std::vector<CArtwork> m_pictures;
    // Thumbnails arrived, waiting for their own turn of the event loop.
    std::deque<std::pair<int, QImage>> m_arrived;
    QTimer m_showTimer;
    int m_nextThumbnail = 0;                // the first picture whose thumbnail has not been asked for
    std::map<int, QImage> m_thumbnails;     // by picture, as drawn
    std::map<int, QListWidgetItem*> m_items;  // by picture
    std::map<ArtworkKind, int> m_current;   // the framed picture of each grid

    enum class Running { kNothing, kThumbnails, kWholePicture };
    Running m_running = Running::kNothing;
    std::optional<int> m_chosen;        // chosen while thumbnails came: fetched once they stop
    int m_fetching = -1;                // the picture being fetched whole
    bool m_userCancelled = false;       // no thumbnails come back after the user stopped them
    bool m_started = false;
    CString m_strFetchError;  // why the picture fetched whole was refused
    QImage m_fetchedPreview;  // the backdrop fetched whole, as "Fonds" shows it

    QListWidget* m_wndPosters = nullptr;
    QListWidget* m_wndFanarts = nullptr;
    QLabel* m_wndStatus = nullptr;
};
