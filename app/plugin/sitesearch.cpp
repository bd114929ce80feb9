#include "app/plugin/sitesearch.h"

#include "app/coversearchdlg.h"
#include "app/indexsearch.h"
#include "app/plugin/pluginworker.h"
#include "app/plugin/sitekeydlg.h"
#include "app/resultlist.h"
#include "platform/qt/dialogunits.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// The status line sits in the bottom of the list's place, which gives it
// the room while it shows.
constexpr int kStatusHeight = 9;
constexpr int kStatusGap = 2;

QString Utf8Text(const CString& utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

CString Utf8Bytes(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return CString(bytes.constData(), std::size_t(bytes.size()));
}

bool FitsInLine(const CString& field) {
    return !field.empty() && field.find_first_of("\t\r\n") == CString::npos;
}

CString FailureText(int result, const CString& text) {
    if (!text.empty()) return text;
    if (result == TALVORE_NEEDS_KEY) return "clé manquante ou refusée";
    return "la recherche a échoué (code " + std::to_string(result) + ")";
}

// What `found` is given as its context: where the films of one site go.
struct FoundContext {
    const CPluginWorker::Reporter* report;
    std::uint64_t serial;
    CString site;
    std::function<void(std::uint64_t, const CString&, const CString&, const CString&)> deliver;
};

void Found(void* context, const char* id, const char* title) {
    const auto* found = static_cast<const FoundContext*>(context);
    if (!found || !id) return;
    // Copies: the texts are valid during this callback only.
    (*found->report)([deliver = found->deliver, serial = found->serial, site = found->site, id = CString(id),
                      title = CString(title ? title : "")] { deliver(serial, site, id, title); });
}

}  // namespace

bool ListedBefore(const CFilmMatch& first, const CFilmMatch& second, int sortDir) {
    const bool firstListed = IsListedScore(first.GetScore());
    const bool secondListed = IsListedScore(second.GetScore());
    if (firstListed != secondListed) return firstListed;
    if (!firstListed) return false;
    return CompareScores(first.GetScore(), second.GetScore(), sortDir) < 0;
}

CString SiteFoundLine(const CString& site, const CString& id, const CString& title) {
    if (!FitsInLine(site) || !FitsInLine(id)) return CString();
    // Upper-cased with Unicode's rules, as the typed words are; a TAB or a
    // line end inside the title would cut it, a space takes its place.
    QString upper = Utf8Text(title).toUpper();
    for (QChar& c : upper)
        if (c == u'\t' || c == u'\r' || c == u'\n') c = u' ';
    return site + "\t" + id + "\t" + Utf8Bytes(upper);
}

CSiteSearch::CSiteSearch(CCoverSearchDlg& dlg) : QObject(&dlg), m_dlg(dlg), m_pWorker(new CPluginWorker(this)) {
    m_pWorker->onProgress = [this](int position) { m_dlg.m_wndProgress->setValue(position); };
    m_pWorker->onFinished = [this](const PluginCallOutcome& outcome) { OnEnd(outcome); };

    m_wndStatus = new QLabel(&dlg);
    m_wndStatus->setObjectName(QStringLiteral("IDC_SEARCHSTATUS"));
    m_wndStatus->setTextFormat(Qt::RichText);
    m_wndStatus->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    m_wndStatus->hide();
    connect(m_wndStatus, &QLabel::linkActivated, this, [this](const QString& link) {
        // The link names the site whose key is wanted; once the site has
        // it, the search that failed for want of it runs again.
        OpenSiteKeyDialog(m_dlg, Utf8Bytes(link), [this] { m_dlg.m_wndSearch->click(); });
    });
    // After the dialog's own handler: the index's rows are listed first.
    connect(m_dlg.m_wndSearch, &QPushButton::clicked, this, [this] { Start(); });
}

bool CSiteSearch::AnySiteSearches() { return !FindSearchingSites().empty(); }

bool CSiteSearch::IsRunning() const { return m_pWorker->IsRunning() || m_bStartPending; }

bool CSiteSearch::IsAsking() const { return m_bShown; }

void CSiteSearch::Cancel() {
    m_bStartPending = false;
    m_next = nullptr;
    m_pWorker->Cancel();
    m_dlg.m_wndCancelFetch->setEnabled(false);
}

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

void CSiteSearch::Start() {
    // The index search failed (its box said why): its list stays, untouched.
    const std::uint64_t generation = m_dlg.m_wndResults->Model()->Generation();
    if (generation == m_nListGeneration) return;
    m_nListGeneration = generation;
    const QString typed = m_dlg.m_wndWords->text();
    CStringList words = TypedWords(*m_dlg.m_wndWords);
    ++m_nSerial;  // whatever the running search still finds belongs to the old list
    m_failures.clear();
    ShowStatus();
    // No word, no search: the index lists nothing either. No plug-in
    // folder (a test's window), no thread.
    if (words.empty() || SitePluginFolders().empty()) {
        StopThen(nullptr);
        return;
    }
    StopThen([this, text = Utf8Bytes(typed), words = std::move(words)]() mutable {
        // Once the window has drawn the index's rows: not even the thread's
        // start comes before them.
        m_bStartPending = true;
        QTimer::singleShot(0, this, [this, serial = m_nSerial, text, words = std::move(words)]() mutable {
            if (!m_bStartPending || serial != m_nSerial) return;
            m_bStartPending = false;
            Begin(text, std::move(words));
        });
    });
}

void CSiteSearch::Begin(const CString& typed, CStringList words) {
    // A film is fetched meanwhile: the site answers one call at a time.
    if (m_dlg.m_pPluginCall && m_dlg.m_pPluginCall->IsRunning()) return;
    m_words = std::move(words);
    m_listedIds.clear();
    const std::uint64_t serial = m_nSerial;
    auto deliverFound = [this](std::uint64_t s, const CString& site, const CString& id, const CString& title) {
        OnFound(s, site, id, title);
    };
    auto deliverFailure = [this](std::uint64_t s, Failure failure) { OnFailed(s, std::move(failure)); };
    auto deliverAsking = [this] { ShowRunning(true); };
    CPluginWorker::Job job = [typed, serial, deliverFound, deliverFailure, deliverAsking](
                                 TalvoreProgress* progress, const CPluginWorker::Reporter& report) {
        // Found on this thread: loading a library never holds up the window.
        for (const CSiteExports& site : FindSearchingSites()) {
            if (progress->cancelled(progress->window)) break;
            FoundContext context{&report, serial, site.site, deliverFound};
            // The bar and "Annuler" show once a site is asked, not for a
            // folder without any site that searches.
            report(deliverAsking);
            progress->setPos(progress->window, 0);
            const int result = site.search(typed.c_str(), &Found, &context, progress);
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

bool CSiteSearch::IsListed(const CString& site, const CString& id) {
    auto found = m_listedIds.find(site);
    if (found == m_listedIds.end()) {
        // The index's films of this site, gathered once, when its first film comes.
        std::set<CString>& ids = m_listedIds[site];
        for (const CFilmMatch* match : m_dlg.m_wndResults->Model()->Rows())
            if (match->Site() == site) ids.insert(match->GetId());
        found = m_listedIds.find(site);
    }
    return !found->second.insert(id).second;
}

void CSiteSearch::OnFound(std::uint64_t serial, const CString& site, const CString& id, const CString& title) {
    if (serial != m_nSerial) return;
    const CString line = SiteFoundLine(site, id, title);
    if (line.empty() || IsListed(site, id)) return;
    const CFilmMatch& match = m_dlg.m_matches.AppendMade([&] { return CFilmMatch(line, m_words); });

    CMatchListModel* model = m_dlg.m_wndResults->Model();
    const std::vector<const CFilmMatch*>& rows = model->Rows();
    const int sortDir = m_dlg.m_nSortDir;
    const auto at = std::upper_bound(rows.begin(), rows.end(), &match, [sortDir](const CFilmMatch* a, const CFilmMatch* b) {
        return ListedBefore(*a, *b, sortDir);
    });
    model->InsertRow(int(at - rows.begin()), &match, true);
}

void CSiteSearch::OnFailed(std::uint64_t serial, Failure failure) {
    if (serial != m_nSerial) return;
    m_failures.push_back(std::move(failure));
    ShowStatus();
}

void CSiteSearch::OnEnd(const PluginCallOutcome& /*outcome*/) {
    if (m_bShown) ShowRunning(false);
    if (auto next = std::exchange(m_next, nullptr)) next();
}

void CSiteSearch::ShowRunning(bool running) {
    if (running == m_bShown) return;
    m_bShown = running;
    m_dlg.m_wndProgress->setValue(0);
    // An import, or one waiting for this search to stop, has the bar and
    // the button to itself; it hides them itself.
    if (m_dlg.m_bFetchPending || (m_dlg.m_pPluginCall && m_dlg.m_pPluginCall->IsRunning())) return;
    m_dlg.m_wndCancelFetch->setEnabled(running);
    m_dlg.m_wndCancelFetch->setVisible(running);
    m_dlg.PlaceProgressBar();
}

void CSiteSearch::ShowStatus() {
    QWidget* list = m_dlg.m_wndResults;
    // The list's own place, kept on first use: the line takes its bottom.
    QVariant place = list->property("siteSearchUnits");
    if (!place.isValid()) {
        place = list->property("dialogUnits");
        list->setProperty("siteSearchUnits", place);
    }
    QRect listUnits = place.toRect();
    const bool show = !m_failures.empty();
    if (show) {
        QStringList parts;
        CString keySite;
        for (const Failure& failure : m_failures) {
            parts << (Utf8Text(failure.site) + QStringLiteral(" : ") + Utf8Text(FailureText(failure.result, failure.text)))
                         .toHtmlEscaped();
            if (failure.result == TALVORE_NEEDS_KEY && keySite.empty() && SiteTakesKey(failure.site))
                keySite = failure.site;
        }
        QString html = parts.join(QStringLiteral(" ; "));
        if (!keySite.empty())
            html += QStringLiteral(" <a href=\"%1\">Saisir la clé…</a>").arg(Utf8Text(keySite).toHtmlEscaped());
        m_wndStatus->setText(html);
        m_wndStatus->setToolTip(m_wndStatus->text());
        const QRect statusUnits(listUnits.left(), listUnits.bottom() + 1 - kStatusHeight, listUnits.width(),
                                kStatusHeight);
        m_wndStatus->setProperty("dialogUnits", statusUnits);
        listUnits.setBottom(statusUnits.top() - kStatusGap);
    }
    const DialogBaseUnits base = BaseUnitsOf(m_dlg.font());
    list->setProperty("dialogUnits", listUnits);
    list->setGeometry(MapDialogRect(listUnits, base));
    if (show) m_wndStatus->setGeometry(MapDialogRect(m_wndStatus->property("dialogUnits").toRect(), base));
    m_wndStatus->setVisible(show);
}
