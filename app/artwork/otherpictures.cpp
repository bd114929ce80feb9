// The dialog's handlers for the film's other pictures: "Autres images…" is
// offered on the cover and the poster window when the film's site exports
// its pictures, and the chooser's choices redraw the cover. The work is the
// chooser's (artworkdlg.h), on a worker of its own.
#include "app/coversearchdlg.h"

#include "app/artwork/artworkdlg.h"
#include "app/coverframe.h"
#include "app/plugin/pluginworker.h"
#include "app/plugin/siteplugins.h"
#include "app/plugin/sitesearch.h"
#include "app/posterwindow.h"

void CCoverSearchDlg::OfferOtherPictures() {
    const bool offered = !m_strFetchedSite.empty() && CSitePlugins::Process().FindExports(m_strFetchedSite).HasArtwork();
    m_wndCover->onOtherPictures = offered ? std::function<void()>([this] { OnOtherPictures(); }) : nullptr;
}

void CCoverSearchDlg::OnOtherPictures() {
    // One call into a site at a time: not while a film is fetched or sought.
    if (IsFetching() || m_strFetchedSite.empty()) return;
    const CSiteExports exports = CSitePlugins::Process().FindExports(m_strFetchedSite);
    if (!exports.HasArtwork()) return;
    // A site asked whether it has its key (at start) answers first.
    m_pSiteSearch->StopThen([this, exports] { OpenOtherPictures(exports); });
}

void CCoverSearchDlg::OpenOtherPictures(const CSiteExports& exports) {
    auto* chooser = new CArtworkDlg(exports, m_strFetchedId, m_strDir, this);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    connect(chooser, &CArtworkDlg::coverChanged, this, [this] {
        m_coverReadFor = QSize();
        LoadSheet();
        ShowSheet();
        // An open poster window shows the new picture.
        for (CPosterWindow* shown : findChildren<CPosterWindow*>(QString(), Qt::FindDirectChildrenOnly)) {
            shown->Load(m_strDir + "temp.jpg");
            shown->update();
        }
    });
    chooser->open();
}
