// The site plug-in call: a double-click hands the selected film to the
// plug-in of its site, which writes temp.film and temp.jpg; the dialog then
// shows them.
#include "app/coversearchdlg.h"

#include "app/plugin/siteplugins.h"
#include "app/resultlist.h"

#include <QProgressBar>

#include <algorithm>

namespace {

// TalvoreProgress::setPos: the bar shows the new position at once, since the
// window processes no events while the plug-in works.
void SetProgressPosition(void* window, int position) {
    auto* bar = static_cast<QProgressBar*>(window);
    if (!bar) return;
    bar->setValue(std::clamp(position, bar->minimum(), bar->maximum()));
    bar->repaint();
}

}  // namespace

void CCoverSearchDlg::OnDblClkResults() {
    const CFilmMatch* match = m_wndResults->SelectedMatch();
    if (!match) return;

    // Copies: a plug-in that lets events through could see the list change under it.
    const CString strSite = match->GetSite();
    const CString strId = match->GetId();
    const CString strSheet = m_strDir + "temp.film";
    const CString strPicture = m_strDir + "temp.jpg";

    bool imported = false;
    if (TalvoreImportFunction importFilm = CSitePlugins::Process().FindImport(strSite)) {
        const char* id = strId.c_str();
        const char* sheet = strSheet.c_str();
        const char* picture = strPicture.c_str();
        TalvoreProgress progress{m_wndProgress, &SetProgressPosition, nullptr};
        imported = importFilm(&id, &sheet, &picture, &progress) == 0;
    }
    SetProgressPosition(m_wndProgress, 0);

    if (imported) LoadSheet();
    OnPaint();
}
