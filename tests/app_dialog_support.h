// The main dialog made on a scratch start-up directory, as the dialog, index
// and cover tests all start it; free of the JPEG fixtures, which only the
// cover tests need.
#pragma once

#include "app/coverapp.h"
#include "app/indexsearch.h"
#include "platform/message.h"
#include "tests/app_qtsupport.h"
#include "tests/support/testsupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QString>

#include <memory>

// Enter and "Chercher" read the index off the window's thread: waits until
// its rows are listed (or its box shown), a minute at most.
inline bool WaitForIndexSearch(CCoverSearchDlg& dlg) {
    QElapsedTimer waited;
    waited.start();
    while (dlg.m_pIndexSearch->IsSearchingNow() && waited.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return !dlg.m_pIndexSearch->IsSearchingNow();
}

// The dialog's search, as Enter runs it, once its index rows are listed.
inline void SearchAndWait(CCoverSearchDlg& dlg) {
    dlg.OnSearch();
    WaitForIndexSearch(dlg);
}

class DialogOnScratchDir : public testing::Test {
protected:
    void SetUp() override {
        TestApp();
        Reopen();
    }

    // A dialog that has not run OnInitDialog yet, started on the scratch directory.
    std::unique_ptr<CCoverSearchDlg> NewDialog() const {
        auto dlg = std::make_unique<CCoverSearchDlg>();
        dlg->m_strDir = m_dir.path().string() + "/";
        return dlg;
    }

    // As the next start of the program sees the scratch directory.
    void Reopen() { m_dlg = NewDialog(); }

    void TypeAndPressEnter(const QString& text) {
        m_dlg->show();
        m_dlg->m_wndWords->setText(text);
        m_dlg->m_wndWords->setFocus();
        PressKey(m_dlg->m_wndWords, Qt::Key_Return);
        WaitForIndexSearch(*m_dlg);
    }

    // In this order so that the dialog goes first: the recorder still catches
    // what it says as it closes, and the directories outlive both (the
    // settings the dialog keeps as it closes go to a scratch folder).
    ScopedConfigHome m_config;
    testsupport::TempDir m_dir;
    ScopedMessageRecorder m_messages;
    std::unique_ptr<CCoverSearchDlg> m_dlg;
};
