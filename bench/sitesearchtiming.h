// What the site-search benchmarks share: the dialog's searches at the sites
// awaited, and the time from "Chercher" to the first row a site found.
#pragma once

#include "app/coverapp.h"
#include "app/indexsearch.h"
#include "app/plugin/sitesearch.h"
#include "app/resultlist.h"

#include <QApplication>
#include <QPushButton>

#include <chrono>

namespace sitesearchtiming {

using Clock = std::chrono::steady_clock;

inline double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline void WaitForSites(CCoverSearchDlg& dlg) {
    while (dlg.m_pSiteSearch->IsRunning()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    QApplication::processEvents();
}

// "Chercher" pressed (what Enter does), until the first row a site found is
// in the list; -1 when none came.
inline double FirstSiteRowMs(CCoverSearchDlg& dlg) {
    bool arrived = false;
    const auto connection = QObject::connect(dlg.m_wndResults->Model(), &QAbstractItemModel::rowsInserted,
                                             [&arrived] { arrived = true; });
    const auto start = Clock::now();
    dlg.m_wndSearch->click();
    while (!arrived && (dlg.m_pIndexSearch->IsSearchingNow() || dlg.m_pSiteSearch->IsRunning()))
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    if (!arrived) QApplication::processEvents();
    const double ms = MsSince(start);
    QObject::disconnect(connection);
    WaitForSites(dlg);
    return arrived ? ms : -1;
}

}  // namespace sitesearchtiming
