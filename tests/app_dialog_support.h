// The main dialog made on a scratch start-up directory, as the dialog, index
// and cover tests all start it; free of the JPEG fixtures, which only the
// cover tests need.
#pragma once

#include "app/coverapp.h"
#include "platform/message.h"
#include "tests/app_qtsupport.h"
#include "tests/support/testsupport.h"

#include <QLineEdit>
#include <QString>

#include <memory>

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
    }

    // In this order so that the dialog goes first: the recorder still catches
    // what it says as it closes, and the directories outlive both (the
    // settings the dialog keeps as it closes go to a scratch folder).
    ScopedConfigHome m_config;
    testsupport::TempDir m_dir;
    ScopedMessageRecorder m_messages;
    std::unique_ptr<CCoverSearchDlg> m_dlg;
};
