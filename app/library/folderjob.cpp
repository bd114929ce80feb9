/*
 * Runs the three long tasks of a film folder (listing, matching, saving) on one plug-in worker.
 * Walk, MatchAll and SaveSure each pack their inputs into a closure and hand it to Begin, which
 * refuses it while another runs and wraps the worker's progress so that the job's own stop is seen
 * too. The closures own their inputs and reach this object only through report, whose small
 * functions emit the signals. The worker's end then becomes finished, with the kind of job and
 * whether it was stopped or truncated.
 */
#include "app/library/folderjob.h"

#include "app/library/folderindex.h"
#include "app/library/folderwalk.h"
#include "app/plugin/pluginworker.h"
#include "app/search/filmindex.h"
#include "platform/textfile.h"

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <memory>
#include <new>

namespace {

bool IsCancelled(TalvoreProgress* progress) { return progress->cancelled(progress->window) != 0; }

// A percentage rounded down: 100 films done of 250 give 40. An empty total counts as complete,
// which also avoids dividing by zero.
void SetPosition(TalvoreProgress* progress, std::size_t done, std::size_t total) {
    progress->setPos(progress->window, total == 0 ? 100 : int(done * 100 / total));
}

CFolderFilm FilmOfWalk(CFilmFile film) {
    CFolderFilm row;
    // A disc's words come from its folder, as when it is opened alone.
    row.words = WordsFromName(film.bDisc ? film.strFolder : film.strPath);
    // lstat does not follow links, so a symbolic link at the .nfo path counts as an existing sheet
    // even when its target is gone.
    struct stat st {};
    row.state = ::lstat(film.NfoPath().c_str(), &st) == 0 ? CFolderFilm::existing : CFolderFilm::toSearch;
    // Moved last: the words and the .nfo path above are still read from it.
    row.film = std::move(film);
    return row;
}

// The progress the job's steps see: the worker's bar, and a stop that is
// either the worker's cancel (closing) or the job's own ("Annuler"), which
// leaves the worker's reports flowing, so that a film saved just before
// the stop is still heard of.
struct StoppableProgress {
    TalvoreProgress* outer;
    std::shared_ptr<std::atomic<bool>> stop;
};

void ForwardPosition(void* window, int position) {
    const auto* progress = static_cast<const StoppableProgress*>(window);
    progress->outer->setPos(progress->outer->window, position);
}

// The window pointer is the StoppableProgress that Begin put in the table, not the worker's own
// window, so both callbacks must unwrap it before calling outward.
int StopAsked(void* window) {
    const auto* progress = static_cast<const StoppableProgress*>(window);
    return progress->stop->load() || progress->outer->cancelled(progress->outer->window) ? 1 : 0;
}

}  // namespace

CFolderJob::CFolderJob(QObject* parent) : QObject(parent), m_pWorker(new CPluginWorker(this)) {
    m_pWorker->onProgress = [this](int position) { emit progress(position); };
    m_pWorker->onFinished = [this](const PluginCallOutcome& outcome) {
        // Cleared before the signal goes out, so a slot sees Running() as none, and a job it
        // starts keeps the kind it sets.
        const Kind kind = std::exchange(m_kind, Kind::none);
        emit finished(kind, outcome.cancelled || (m_stop && m_stop->load()), m_bTruncated);
    };
}

bool CFolderJob::IsRunning() const { return m_pWorker->IsRunning(); }

// Only raises the flag; the job ends when it next asks. Before the first job there is no flag and
// nothing happens.
void CFolderJob::Cancel() {
    if (m_stop) m_stop->store(true);
}

bool CFolderJob::CloseWait() {
    if (!m_pWorker->IsRunning()) return true;
    Cancel();
    const bool returned = m_pWorker->CancelAndWait(CPluginWorker::kCloseWait);
    // A job left behind reports no end, so the kind that onFinished would have cleared is cleared
    // here.
    if (!returned) m_kind = Kind::none;
    return returned;
}

bool CFolderJob::Begin(Kind kind,
                       std::function<int(TalvoreProgress*, const std::function<void(std::function<void()>)>&)> job) {
    if (m_pWorker->IsRunning()) return false;
    m_bTruncated = false;
    // A new flag for each job, so a stop asked of the previous one does not end this one at once.
    // The closure shares ownership of it.
    m_stop = std::make_shared<std::atomic<bool>>(false);
    CPluginWorker::Job work = [job = std::move(job), stop = m_stop](TalvoreProgress* progress,
                                                                   const CPluginWorker::Reporter& report) {
        // Both live on this call's stack and steps points into stoppable, so a job must not keep
        // its progress pointer after it returns.
        StoppableProgress stoppable{progress, stop};
        TalvoreProgress steps{&stoppable, &ForwardPosition, &StopAsked};
        return job(&steps, [&report](std::function<void()> r) { report(std::move(r)); });
    };
    // The kind is set only once the worker has accepted the job; a refused start leaves Running()
    // as it was.
    if (!m_pWorker->StartJob(std::move(work), nullptr, CPluginWorker::Turns::byTheJob)) return false;
    m_kind = kind;
    return true;
}

bool CFolderJob::Walk(const CString& folder) {
    return Begin(Kind::walk, [this, folder](TalvoreProgress* progress, const auto& report) {
        CFolderWalk walk = WalkFilmFolder(folder, [progress] { return IsCancelled(progress); });
        if (walk.bTruncated) report([this] { m_bTruncated = true; });
        std::vector<CFolderFilm> batch;
        for (std::size_t i = 0; i < walk.films.size() && !IsCancelled(progress); ++i) {
            batch.push_back(FilmOfWalk(std::move(walk.films[i])));
            // A full batch or the last film sends the report: 250 films go out as 100, 100 and 50.
            // A stop between reports drops the films gathered since the last one.
            if (batch.size() == kFilmsPerReport || i + 1 == walk.films.size()) {
                report([this, films = std::move(batch)] { emit filmsFound(films); });
                // A moved-from vector has no promised content, so it is emptied before being
                // filled again.
                batch.clear();
                SetPosition(progress, i + 1, walk.films.size());
            }
        }
        // Zero even after a stop: finished learns of that from the worker's outcome and the stop
        // flag.
        return 0;
    });
}

bool CFolderJob::MatchAll(std::vector<std::pair<int, CFolderFilm>> films, const CString& indexPath) {
    return Begin(Kind::match, [this, films = std::move(films), indexPath](TalvoreProgress* progress,
                                                                          const auto& report) {
        // The index is read once for every film (folderindex.h): a fifth of the bar.
        std::vector<CFolderQuery> queries;
        for (const auto& [row, film] : films) queries.push_back({SearchWordsOf(film.words.strWords), film.words.strYear});
        std::vector<CMatchTally> tallies;
        CString indexFailure;
        try {
            tallies = TallyIndex(
                indexPath, queries, [progress] { return IsCancelled(progress); },
                [progress](int read) { progress->setPos(progress->window, read / 5); });
        } catch (const CSearchCancelled&) {
            // Stopped while reading the index: no film has been decided, so none is reported.
            return 0;
        } catch (const CFileException& error) {
            // Without an index the sites answer alone, as in the window.
            if (error.m_cause != CFileException::fileNotFound) indexFailure = error.GetErrorMessage();
        } catch (const std::bad_alloc&) {
            indexFailure = "Index trop grand pour la mémoire.";
        }
        // After a failed read there are no tallies. Each query gets an empty one with its year, so
        // that tallies[i] below still matches films[i].
        if (tallies.size() != queries.size()) {
            tallies.clear();
            for (const CFolderQuery& query : queries) tallies.emplace_back(query.year);
        }
        // Found on this thread: loading a library never holds up the window.
        const std::vector<CSiteExports> sites = FindSearchingSites();
        for (std::size_t i = 0; i < films.size() && !IsCancelled(progress); ++i) {
            const auto& [row, film] = films[i];
            // The row is copied into the report, which therefore holds no reference to the list of
            // films.
            report([this, row = row] { emit working(row); });
            std::vector<CString> failures = AskSites(tallies[i], film.words.strWords, sites, progress);
            // Asked again after the sites: a stop may have cut their answers short, and a decision
            // on part of them must not be reported.
            if (IsCancelled(progress)) break;
            // An index that could not be read concerns every film, so its message leads each
            // film's failures.
            if (!indexFailure.empty()) failures.insert(failures.begin(), indexFailure);
            const CMatchDecision decision = DecideWithFailures(tallies[i], failures);
            report([this, row = row, decision] { emit decided(row, decision); });
            // The sites fill the bar from 20 to 100: after 12 films of 48 it stands at 20 + 12 *
            // 80 / 48 = 40.
            progress->setPos(progress->window, 20 + int((i + 1) * 80 / films.size()));
        }
        return 0;
    });
}

bool CFolderJob::SaveSure(std::vector<std::pair<int, CFolderFilm>> films, const CString& startDir) {
    return Begin(Kind::save, [this, films = std::move(films), startDir](TalvoreProgress* progress,
                                                                        const auto& report) {
        std::map<CString, CSiteExports> sites;
        // emplace keeps the first module found for a site; a later one with the same site is
        // ignored.
        for (const CSiteExports& site : FindSiteExports()) sites.emplace(site.site, site);
        for (std::size_t i = 0; i < films.size() && !IsCancelled(progress); ++i) {
            const auto& [row, film] = films[i];
            report([this, row = row] { emit working(row); });
            const auto site = sites.find(film.strSite);
            const CFolderSave result =
                site == sites.end() ? CFolderSave{false, "Aucun module pour le site « " + film.strSite + " »."}
                                    : SaveSureFilm(film.film, site->second, film.strId, startDir, progress);
            // A film stopped half-way keeps its state: nothing of it was written.
            if (IsCancelled(progress) && !result.bSaved) break;
            report([this, row = row, result] { emit saved(row, result); });
            SetPosition(progress, i + 1, films.size());
        }
        return 0;
    });
}
