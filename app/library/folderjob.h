// The folder window's work, off the window's thread: the walk that lists a
// folder's films, "Tout chercher" (each film's search and decision) and
// "Enregistrer les sûrs" (each sure film fetched and saved beside it). One
// job at a time, on a plug-in worker (plugin/pluginworker.h), whose
// reports reach the window a slice per turn of its loop. The job takes its
// turn at the plug-ins call by call, so the main window's own calls go in
// between. It knows nothing of the windows: they hear it through its signals.
#pragma once

#include "app/library/folderfilm.h"
#include "app/library/foldermatch.h"
#include "app/library/foldersave.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class CPluginWorker;

class CFolderJob : public QObject {
    Q_OBJECT

public:
    enum class Kind { none, walk, match, save };

    // The films a walk hands to the window at once.
    static constexpr std::size_t kFilmsPerReport = 100;

    explicit CFolderJob(QObject* parent = nullptr);

    // Lists the films of `folder` (folderwalk.h), each with the words of its
    // name and whether an .nfo is there. False while another job runs.
    bool Walk(const CString& folder);
    // Searches each film (row, film) and decides (foldermatch.h); the index
    // is at `indexPath`, the sites are those of the plug-in folders.
    bool MatchAll(std::vector<std::pair<int, CFolderFilm>> films, const CString& indexPath);
    // Fetches and saves each sure film (foldersave.h) through scratch
    // folders made in `startDir`.
    bool SaveSure(std::vector<std::pair<int, CFolderFilm>> films, const CString& startDir);

    bool IsRunning() const;
    Kind Running() const { return m_kind; }
    // "Annuler": the job stops after the call under way, which is asked to stop.
    void Cancel();
    // Closing: Cancel, then wait up to the plug-in call's close wait. False
    // when the job would not stop in time: it is left behind and heard no more.
    bool CloseWait();

signals:
    void filmsFound(const std::vector<CFolderFilm>& films);
    void decided(int row, const CMatchDecision& decision);
    void saved(int row, const CFolderSave& result);
    // A film is being worked on (search or save), for the bar's text.
    void working(int row);
    void progress(int position);
    // The job ended, whole or stopped; `truncated`: a walk stopped at its limit.
    void finished(CFolderJob::Kind kind, bool cancelled, bool truncated);

private:
    bool Begin(Kind kind, std::function<int(TalvoreProgress*, const std::function<void(std::function<void()>)>&)> job);

    CPluginWorker* m_pWorker = nullptr;
    Kind m_kind = Kind::none;
    bool m_bTruncated = false;
    std::shared_ptr<std::atomic<bool>> m_stop;  // the running job's own stop ("Annuler")
};
