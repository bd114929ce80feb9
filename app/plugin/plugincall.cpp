// The site plug-in call: a double-click hands the selected film to the
// plug-in of its site, which works on a worker thread (pluginworker.h) while
// the window stays alive; when it has written the pair, the dialog shows it.
#include "app/coversearchdlg.h"

#include "app/plugin/pluginworker.h"
#include "app/plugin/siteplugins.h"
#include "app/resultlist.h"
#include "platform/message.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

void CCoverSearchDlg::OnDblClkResults() {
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
    if (outcome.imported) LoadSheet();
    OnPaint();
    // A plug-in that says why it failed is heard; one the user stopped has
    // nothing to say, whatever it returned.
    if (!outcome.cancelled && outcome.result != 0 && !outcome.errorText.empty())
        AfxMessageBox(outcome.errorText, MB_OK | MB_ICONEXCLAMATION);
    // A film reported written that could not take its place is no silent failure.
    if (!outcome.commitError.empty()) AfxMessageBox(outcome.commitError, MB_OK | MB_ICONSTOP);
}

void CCoverSearchDlg::OnCancelFetch() {
    if (!IsFetching()) return;
    m_pPluginCall->Cancel();
    // Asked once; the button waits with the rest for the plug-in to return.
    m_wndCancelFetch->setEnabled(false);
}

bool CCoverSearchDlg::IsFetching() const { return m_pPluginCall && m_pPluginCall->IsRunning(); }

void CCoverSearchDlg::ShowPluginCallRunning(bool running) {
    m_wndResults->setEnabled(!running);
    m_wndSearch->setEnabled(!running);
    m_wndSave->setEnabled(!running);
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
    // A plug-in that does not return within the wait is left behind: the
    // window closes anyway and the program ends without it.
    if (IsFetching() && !m_pPluginCall->CancelAndWait(CPluginWorker::kCloseWait)) {
        m_wndProgress->setValue(0);
        ShowPluginCallRunning(false);
    }
    QDialog::done(result);
}
