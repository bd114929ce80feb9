// Enter's search as the benchmarks await it: the index is read off the
// window's thread, and its rows are listed once it is done.
#pragma once

#include "app/coverapp.h"
#include "app/indexsearch.h"

#include <QApplication>

namespace dialogsearch {

inline void EnterAndWait(CCoverSearchDlg& dlg) {
    dlg.OnSearch();
    while (dlg.m_pIndexSearch->IsSearchingNow()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

}  // namespace dialogsearch
