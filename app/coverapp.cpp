#include "app/coverapp.h"

#include "app/modal.h"
#include "platform/message.h"
#include "platform/qt/shell.h"
#include "platform/system.h"

#include <QIcon>

CCoverApp theApp;

CCoverApp::CCoverApp() = default;

CCoverApp::~CCoverApp() = default;

BOOL CCoverApp::InitInstance() {
    if (!AfxSocketInit()) {
        AfxMessageBox(LoadResString(IDP_SOCKETS_INIT_FAILED));
        return FALSE;
    }

    CCoverSearchDlg dlg;
    m_pMainWnd = &dlg;
    // Every data file is looked for here for the whole run, even if the
    // current directory changes later. The separator is always appended.
    dlg.m_strDir = GetCurrentDirectoryString() + "/";
    ShellOpenFile(dlg.m_strDir + "talvore.htm");
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
}

// Q_INIT_RESOURCE must be used outside any namespace; it also makes sure the
// resources of the static library are linked into the tests.
static void InitAppResources() { Q_INIT_RESOURCE(talvore); }

QIcon LoadAppIcon() {
    InitAppResources();
    QIcon icon;
    icon.addFile(QStringLiteral(":/talvore/icon-32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/talvore/icon-16.png"), QSize(16, 16));
    return icon;
}
