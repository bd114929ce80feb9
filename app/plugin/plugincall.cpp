// The site plug-in call: a double-click hands the selected film to the
// plug-in of its site, which works on a worker thread (pluginworker.h) while
// the window stays alive; when it has written the pair, the dialog shows it.
#include "app/coversearchdlg.h"

#include "app/plugin/pluginworker.h"
#include "app/plugin/sitekeydlg.h"
#include "app/plugin/siteplugins.h"
#include "app/plugin/sitesearch.h"
#include "app/indexsearch.h"
#include "app/library/folderdlg.h"
#include "app/resultlist.h"
#include "platform/message.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <utility>

void CCoverSearchDlg::OnDblClkResults() {
    // During a search at the sites, the film chosen is fetched once that
    // search has stopped: the rows found so far stay, and the site answers
    // one call at a time.
    if (m_pSiteSearch && m_pSiteSearch->IsRunning()) {
        if (m_bFetchPending) return;
        // Shown as a fetch at once: the double-click is taken.
        m_bFetchPending = true;
        ShowPluginCallRunning(true);
        m_pSiteSearch->StopThen([this] {
            if (!m_bFetchPending) return;
            m_bFetchPending = false;
            ShowPluginCallRunning(false);
            OnDblClkResults();
        });
        return;
    }
    // One call at a time: the list is disabled meanwhile, this guards the rest.
    if (IsFetching()) return;
    const CFilmMatch* match = m_wndResults->SelectedMatch();
    if (!match) return;

    // Copies: the list may change under the call (a new search).
    const CString strSite = match->GetSite();
    const CString strId = match->GetId();

    CSitePlugins& plugins = CSitePlugins::Process();
    if (TalvoreImportFunction importFilm = plugins.FindImport(strSite)) {
        if (m_pPluginCall->Start(importFilm, plugins.FindImportError(strSite), strId, m_strDir)) {
            m_strFetchSite = strSite;
            m_strFetchId = strId;
            ShowPluginCallRunning(true);
            return;
        }
        if (!m_pPluginCall->StartError().empty()) AfxMessageBox(m_pPluginCall->StartError(), MB_OK | MB_ICONSTOP);
    }
    // No call made: as after a failed one.
    m_wndProgress->setValue(0);
    OnPaint();
}

void CCoverSearchDlg::OnPluginCallEnd(const PluginCallOutcome& outcome) {
    m_wndProgress->setValue(0);
    ShowPluginCallRunning(false);
    if (outcome.imported) {
        m_strFetchedSite = m_strFetchSite;
        m_strFetchedId = m_strFetchId;
        LoadSheet();
        OfferOtherPictures();
    }
    EnableSave();
    OnPaint();
    // A plug-in that says why it failed is heard; one the user stopped has
    // nothing to say, whatever it returned.
    // A film reported written that could not take its place is no silent failure.
    if (!outcome.commitError.empty()) AfxMessageBox(outcome.commitError, MB_OK | MB_ICONSTOP);
    if (outcome.cancelled || outcome.result == 0) return;
    // A site that wants its key offers the dialog that takes it.
    if (outcome.result == TALVORE_NEEDS_KEY && SiteTakesKey(m_strFetchSite)) {
        const CString text = outcome.errorText.empty()
                                 ? "Le site « " + m_strFetchSite + " » demande une clé que vous n'avez pas encore donnée."
                                 : outcome.errorText;
        if (AfxMessageBoxChoice(text, "Saisir la clé…", MB_OK | MB_ICONEXCLAMATION) == IDCHOICE)
            OpenKeyDialog(m_strFetchSite, [this] {
                // The film that asked for the key is fetched again with it.
                m_pSiteSearch->ClearStatus();
                OnDblClkResults();
            });
        return;
    }
    if (!outcome.errorText.empty()) AfxMessageBox(outcome.errorText, MB_OK | MB_ICONEXCLAMATION);
}

void CCoverSearchDlg::OnCancelFetch() {
    if (m_bFetchPending) {
        // The film was not asked for yet: nothing of it happens.
        m_bFetchPending = false;
        m_pSiteSearch->Cancel();
        ShowPluginCallRunning(false);
        return;
    }
    if (m_pIndexSearch->IsSearchingNow()) {
        // The index's read stops; the sites, which come after it, are not asked.
        m_bSiteAskPending = false;
        m_pIndexSearch->Cancel();
    }
    if (m_pSiteSearch && m_pSiteSearch->IsAsking() && !m_pPluginCall->IsRunning()) {
        m_pSiteSearch->Cancel();
        m_wndCancelFetch->setEnabled(false);
        return;
    }
    if (!IsFetching()) return;
    m_pPluginCall->Cancel();
    // Asked once; the button waits with the rest for the plug-in to return.
    m_wndCancelFetch->setEnabled(false);
}

bool CCoverSearchDlg::IsFetching() const {
    return (m_pPluginCall && m_pPluginCall->IsRunning()) || m_bFetchPending ||
           (m_pSiteSearch && m_pSiteSearch->IsAsking()) || (m_pIndexSearch && m_pIndexSearch->IsSearchingNow());
}

void CCoverSearchDlg::OnSiteKeys() {
    const CString site = ChooseKeySite(this);
    if (!site.empty()) OpenKeyDialog(site, [this] { OnKeyKept(); });
}

void CCoverSearchDlg::OpenKeyDialog(const CString& site, std::function<void()> accepted) {
    // The site answers one call at a time: not while it fetches a film, and
    // once its search has stopped.
    if (m_pPluginCall->IsRunning()) return;
    m_pSiteSearch->StopThen([this, site, accepted = std::move(accepted)] {
        if (RunSiteKeyDialog(site, this) && accepted) accepted();
    });
}

void CCoverSearchDlg::ShowPluginCallRunning(bool running) {
    m_wndProgress->setRange(0, 100);
    m_wndResults->setEnabled(!running);
    m_wndSearch->setEnabled(!running);
    if (running)
        m_wndSave->setEnabled(false);
    else
        EnableSave();
    if (running) {
        m_wndCancelFetch->setEnabled(true);
        m_wndCancelFetch->show();
        PlaceProgressBar();
        m_wndCancelFetch->setFocus(Qt::OtherFocusReason);
        // Busy, not blocked: the arrow stays over the one button that does something.
        setCursor(Qt::BusyCursor);
        m_wndCancelFetch->setCursor(Qt::ArrowCursor);
        return;
    }
    m_wndCancelFetch->hide();
    PlaceProgressBar();
    unsetCursor();
    // Back where the double-click was, unless the user went on typing words.
    if (!m_wndWords->hasFocus()) m_wndResults->setFocus(Qt::OtherFocusReason);
}

void CCoverSearchDlg::done(int result) {
    // The folder window goes with the main one, its job stopped as a call is.
    if (m_pFolderDlg) m_pFolderDlg->close();
    // A plug-in that does not return within the wait is left behind: the
    // window closes anyway and the program ends without it.
    if (m_pIndexSearch) m_pIndexSearch->Cancel();
    if (m_pSiteSearch) m_pSiteSearch->CloseWait();
    if (m_bFetchPending) {
        m_bFetchPending = false;
        ShowPluginCallRunning(false);
    }
    if (IsFetching() && !m_pPluginCall->CancelAndWait(CPluginWorker::kCloseWait)) {
        m_wndProgress->setValue(0);
        ShowPluginCallRunning(false);
    }
    QDialog::done(result);
}
