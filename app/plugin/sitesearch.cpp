/*
 * Runs one search over the site plug-ins on a worker thread and merges what they find into the
 * result list on the window's side. Start stops the running search, waits one turn of the event
 * loop and calls Begin, whose job asks the sites one after another and reports back through small
 * closures. Those closures carry the serial of their search, and the receiving methods drop what
 * belongs to an older one. OnEnd closes the round: it runs the step StopThen left waiting, or else
 * emits finished.
 */
#include "app/plugin/sitesearch.h"

#include "app/plugin/pluginworker.h"
#include "app/resultlist.h"
#include "platform/qt/utf8text.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// The fields of an index line are separated by TABs and the line by its end, so a field holding
// one of these would shift or cut the rest.
bool FitsInLine(const CString& field) {
    return !field.empty() && field.find_first_of("\t\r\n") == CString::npos;
}

// What `found` is given as its context: where the films of one site go.
struct FoundContext {
    // Borrowed from the running job: the context sits on the worker's stack for one search call,
    // and a plug-in must not use it after that call returns.
    const CPluginWorker::Reporter* report;
    std::uint64_t serial;
    CString site;
    std::function<void(std::uint64_t, const CString&, const CString&, const CString&)> deliver;
    long reported = 0;  // films handed to the window
    long leftOut = 0;   // films beyond CSiteSearch::kFilmsPerSite, only counted
};

void Found(void* context, const char* id, const char* title) {
    auto* found = static_cast<FoundContext*>(context);
    // A search for no words (CheckKeys) lists nothing, whatever a plug-in reports.
    if (!found || !id || !found->deliver) return;
    // Counted here, on the plug-in's thread: films the list will not take
    // never cross to the window.
    if (found->reported >= CSiteSearch::kFilmsPerSite) {
        // A site that reports 503 films has 500 sent on and leaves 3 here. The count is made
        // before OnFound drops films already listed, so those use up the allowance too.
        ++found->leftOut;
        return;
    }
    ++found->reported;
    // Copies: the texts are valid during this callback only.
    (*found->report)([deliver = found->deliver, serial = found->serial, site = found->site, id = CString(id),
                      title = CString(title ? title : "")] { deliver(serial, site, id, title); });
}

}  // namespace

CString SearchFailureText(int result, const CString& text) {
    if (!text.empty()) return text;
    if (result == TALVORE_NEEDS_KEY) return "clé manquante ou refusée";
    return "la recherche a échoué (code " + std::to_string(result) + ")";
}

// Two rows without a listed score compare as equal, false both ways, which keeps this a valid
// strict order and lets OnFound put the newer one last.
bool ListedBefore(const CFilmMatch& first, const CFilmMatch& second, int sortDir) {
    const bool firstListed = IsListedScore(first.GetScore());
    const bool secondListed = IsListedScore(second.GetScore());
    if (firstListed != secondListed) return firstListed;
    if (!firstListed) return false;
    return CompareMatchOrder(first, second, sortDir) < 0;
}

CString SiteFoundLine(const CString& site, const CString& id, const CString& title) {
    if (!FitsInLine(site) || !FitsInLine(id)) return CString();
    // Upper-cased with Unicode's rules, as the typed words are; a TAB or a
    // line end inside the title would cut it, a space takes its place.
    QString upper = Utf8Text(title).toUpper();
    for (QChar& c : upper)
        if (c == u'\t' || c == u'\r' || c == u'\n') c = u' ';
    // Site "a", id "12" and title "Le Bal" give "a", "12" and "LE BAL" with a TAB between them. An
    // empty title is accepted; the line then ends with the second TAB.
    return site + "\t" + id + "\t" + Utf8Bytes(upper);
}

CSiteSearch::CSiteSearch(CResultList& list, QObject* parent)
    : QObject(parent), m_list(list), m_pWorker(new CPluginWorker(this)) {
    m_pWorker->onProgress = [this](int position) { emit progress(position); };
    m_pWorker->onFinished = [this](const PluginCallOutcome& outcome) { OnEnd(outcome); };
}

bool CSiteSearch::AnySiteSearches() { return !FindSearchingSites().empty(); }

// Also true in the turn between Start and Begin, when the worker is still idle but a search is
// already due.
bool CSiteSearch::IsRunning() const { return m_pWorker->IsRunning() || m_bStartPending; }

// Forgetting m_next matters as much as stopping the worker: otherwise OnEnd would go on to start
// the search that was waiting.
void CSiteSearch::Cancel() {
    m_bStartPending = false;
    m_next = nullptr;
    m_pWorker->Cancel();
}

// There is one waiting step, not a queue: a second call before the worker returns replaces the
// first one's `next`. A null `next` just stops the search, and OnEnd then emits finished.
void CSiteSearch::StopThen(std::function<void()> next) {
    m_bStartPending = false;
    if (!m_pWorker->IsRunning()) {
        if (next) next();
        return;
    }
    m_pWorker->Cancel();
    m_next = std::move(next);
}

void CSiteSearch::CloseWait() {
    m_bStartPending = false;
    m_next = nullptr;
    m_pWorker->CancelAndWait(CPluginWorker::kCloseWait);
}

// The serial stays as it is, so a search still running can add new failures to the line
// afterwards.
void CSiteSearch::ClearStatus() {
    m_failures.clear();
    m_leftOut.clear();
    m_strKeyWanted.clear();
    emit statusChanged();
}

void CSiteSearch::CheckKeys() {
    if (SitePluginFolders().empty() || IsRunning()) return;
    // Taken without raising it: a Start that comes before the answer raises m_nSerial, and
    // OnKeyWanted then drops the answer.
    const std::uint64_t serial = m_nSerial;
    auto deliver = [this](std::uint64_t s, const CString& site) { OnKeyWanted(s, site); };
    CPluginWorker::Job job = [serial, deliver](TalvoreProgress* progress, const CPluginWorker::Reporter& report) {
        for (const CSiteExports& site : FindSearchingSites()) {
            if (progress->cancelled(progress->window)) break;
            if (!site.keyPrompt || !site.setKey) continue;
            FoundContext context{&report, serial, site.site, nullptr};
            // Every other result, a failure included, is passed over in silence and the next site
            // is tried.
            if (site.search("", &Found, &context, progress) != TALVORE_NEEDS_KEY) continue;
            report([deliver, serial, name = site.site] { deliver(serial, name); });
            break;
        }
        return 0;
    };
    m_pWorker->StartJob(std::move(job), nullptr);
}

void CSiteSearch::OnKeyWanted(std::uint64_t serial, const CString& site) {
    if (serial != m_nSerial) return;
    m_strKeyWanted = site;
    emit statusChanged();
}

void CSiteSearch::Start(const CString& typed, CStringList words, int sortDir) {
    ++m_nSerial;  // whatever the running search still finds belongs to the old list
    m_sortDir = sortDir;
    m_failures.clear();
    m_leftOut.clear();
    m_strKeyWanted.clear();
    emit statusChanged();
    // No word, no search: the index lists nothing either. No plug-in
    // folder (a test's window), no thread.
    if (words.empty() || SitePluginFolders().empty()) {
        // The old search is stopped even when no new one follows; its late films are already
        // dropped by the raised serial.
        StopThen(nullptr);
        return;
    }
    StopThen([this, typed, words = std::move(words)]() mutable {
        // Once the window has drawn the index's rows: not even the thread's
        // start comes before them.
        m_bStartPending = true;
        QTimer::singleShot(0, this, [this, serial = m_nSerial, typed, words = std::move(words)]() mutable {
            // The flag catches a Cancel, the serial a newer Start. If search 5 starts while the
            // timer of search 4 is pending, the flag is set again for 5, and the serial alone
            // tells 4 to give up. It returns without clearing the flag, which now belongs to 5.
            if (!m_bStartPending || serial != m_nSerial) return;
            m_bStartPending = false;
            m_words = std::move(words);
            Begin(typed);
        });
    });
}

void CSiteSearch::Begin(const CString& typed) {
    // The ids gathered for the previous list say nothing about the rows now shown; IsListed
    // gathers them anew.
    m_listedIds.clear();
    // Copied for the job, since m_nSerial belongs to the window's side and may change while the
    // worker runs.
    const std::uint64_t serial = m_nSerial;
    auto deliverFound = [this](std::uint64_t s, const CString& site, const CString& id, const CString& title) {
        OnFound(s, site, id, title);
    };
    auto deliverFailure = [this](std::uint64_t s, Failure failure) { OnFailed(s, std::move(failure)); };
    auto deliverLeftOut = [this](std::uint64_t s, const CString& site, long films) { OnLeftOut(s, site, films); };
    auto deliverAsking = [this, serial](const CString& site) {
        if (serial == m_nSerial) SetAsking(true, site);
    };
    CPluginWorker::Job job = [typed, serial, deliverFound, deliverFailure, deliverLeftOut, deliverAsking](
                                 TalvoreProgress* progress, const CPluginWorker::Reporter& report) {
        // Found on this thread: loading a library never holds up the window.
        for (const CSiteExports& site : FindSearchingSites()) {
            // Stops the round between two sites; within a call, it is up to the plug-in to look at
            // the same flag and return.
            if (progress->cancelled(progress->window)) break;
            FoundContext context{&report, serial, site.site, deliverFound};
            // The bar and "Annuler" show once a site is asked, not for a
            // folder without any site that searches.
            report([deliverAsking, name = site.site] { deliverAsking(name); });
            // Puts the bar back to the start, so that a site does not begin where the one before
            // it stopped.
            progress->setPos(progress->window, 0);
            const int result = site.search(typed.c_str(), &Found, &context, progress);
            // Comes before the test of the result: films left out are told even when the search
            // then failed or was cancelled.
            if (context.leftOut > 0)
                report([deliverLeftOut, serial, name = site.site, films = context.leftOut] {
                    deliverLeftOut(serial, name, films);
                });
            // A call the user stopped may well return an error, which is not worth a line under
            // the list. After a cancel, `continue` leads to the test at the top of the loop, which
            // ends it.
            if (result == 0 || progress->cancelled(progress->window)) continue;
            Failure failure{site.site, result, CString()};
            // Asked on the thread of the call, right after it.
            if (site.importError)
                if (const char* text = site.importError()) failure.text = text;
            report([deliverFailure, serial, failure] { deliverFailure(serial, failure); });
        }
        return 0;
    };
    m_pWorker->StartJob(std::move(job), nullptr);
}

// Also records the id, so a call both asks and marks: the first call for a new id "12" inserts it
// and returns false, the second returns true. This drops films the index already lists as well as
// those a site reports twice.
bool CSiteSearch::IsListed(const CString& site, const CString& id) {
    auto found = m_listedIds.find(site);
    if (found == m_listedIds.end()) {
        // The index's films of this site, gathered once, when its first film comes.
        std::set<CString>& ids = m_listedIds[site];
        for (const CFilmMatch* match : m_list.Model()->Rows())
            if (match->Site() == site) ids.insert(match->GetId());
        found = m_listedIds.find(site);
    }
    return !found->second.insert(id).second;
}

void CSiteSearch::OnFound(std::uint64_t serial, const CString& site, const CString& id, const CString& title) {
    if (serial != m_nSerial) return;
    const CString line = SiteFoundLine(site, id, title);
    // The line is tested first, so an id that cannot stand in a line never enters the set of
    // listed ones.
    if (line.empty() || IsListed(site, id)) return;
    CMatchListModel* model = m_list.Model();
    // The rows hold pointers to matches, so the reference given here has to stay valid as more
    // films are appended.
    const CFilmMatch& match = model->Matches().AppendMade([&] { return CFilmMatch(line, m_words); });
    const std::vector<const CFilmMatch*>& rows = model->Rows();
    const int sortDir = m_sortDir;
    // Needs rows already sorted by ListedBefore in the present direction. A film that ties with
    // the rows at 3 and 4 goes in at 5, so equal films keep the order they came in.
    const auto at = std::upper_bound(rows.begin(), rows.end(), &match, [sortDir](const CFilmMatch* a, const CFilmMatch* b) {
        return ListedBefore(*a, *b, sortDir);
    });
    model->InsertRow(int(at - rows.begin()), &match, true);
}

void CSiteSearch::OnFailed(std::uint64_t serial, Failure failure) {
    if (serial != m_nSerial) return;
    m_failures.push_back(std::move(failure));
    emit statusChanged();
}

void CSiteSearch::OnLeftOut(std::uint64_t serial, const CString& site, long films) {
    if (serial != m_nSerial) return;
    m_leftOut[site] += films;
    emit statusChanged();
}

void CSiteSearch::OnEnd(const PluginCallOutcome& /*outcome*/) {
    SetAsking(false);
    // Emptied before the call, because `next` may itself lead to a StopThen that sets it again. In
    // this branch finished is not emitted: one search is giving way to another step.
    if (auto next = std::exchange(m_next, nullptr)) {
        next();
        return;
    }
    emit finished();
}

void CSiteSearch::SetAsking(bool asking, const CString& site) {
    // With two sites asked in one round, askingChanged(true) comes once, siteAsked twice, and
    // askingChanged(false) once at the end.
    if (asking != m_bAsking) {
        m_bAsking = asking;
        emit askingChanged(asking);
    }
    if (asking) emit siteAsked(site);
}

// Site names and error texts come from plug-ins and the result is rich text, so they are escaped
// before they join the line. The wanted key comes first, then the failures in order of arrival,
// then the films left out by site name.
QString CSiteSearch::StatusHtml() const {
    QStringList parts;
    if (!m_strKeyWanted.empty())
        parts << (m_strKeyWanted == "tmdb" ? QStringLiteral("Pour chercher sur TMDb, saisissez votre clé (gratuite).")
                                           : QStringLiteral("Pour chercher sur %1, saisissez votre clé.")
                                                 .arg(Utf8Text(m_strKeyWanted).toHtmlEscaped()));
    for (const Failure& failure : m_failures)
        parts << (Utf8Text(failure.site) + QStringLiteral(" : ") + Utf8Text(SearchFailureText(failure.result, failure.text)))
                     .toHtmlEscaped();
    for (const auto& [site, films] : m_leftOut)
        parts << QStringLiteral("%1 : %2 films listés, %3 de plus non listés ; précisez les mots")
                     .arg(Utf8Text(site).toHtmlEscaped())
                     .arg(kFilmsPerSite)
                     .arg(films);
    return parts.join(QStringLiteral(" ; "));
}

// Follows the order of StatusHtml: the key found missing by CheckKeys comes first, then the
// earliest failure that asks for one. Other failures offer no key to type.
CString CSiteSearch::StatusKeySite() const {
    if (!m_strKeyWanted.empty()) return m_strKeyWanted;
    for (const Failure& failure : m_failures)
        if (failure.result == TALVORE_NEEDS_KEY) return failure.site;
    return CString();
}
