#include "app/coverapp.h"

#include "app/modal.h"
#include "app/startdir.h"
#include "platform/message.h"
#include "platform/qt/shell.h"
#include "platform/system.h"

#include <QIcon>

#include <unistd.h>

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
    const CString strDir = StartDirectory();
    if (strDir.empty()) {
        m_pMainWnd = nullptr;
        m_nExitCode = kExitNoDirectory;
        return FALSE;
    }
    // Every data file is looked for here for the whole run, even if the
    // current directory changes later. The separator is always appended.
    dlg.m_strDir = strDir + "/";
    // A film named on the command line is opened once the window runs.
    dlg.m_strOpenFilm = m_strFilmFile;
    dlg.m_strOpenFolder = m_strFilmFolder;
    RemoveStaleWriterScratch(strDir);
    ShellOpenFile(dlg.m_strDir + "talvore.htm");
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
}

void CCoverApp::UseCommandLine(const CCommandLine& line) {
    m_strStartDir = line.strDirectory;
    m_strFilmFile = line.strFilmFile;
    m_strFilmFolder = line.strFilmFolder;
    m_bUseDataFolder = true;
}

CString CCoverApp::StartDirectory() {
    if (!m_strStartDir.empty() || m_bUseDataFolder) {
        CString strError;
        const CString strDir =
            m_strStartDir.empty() ? ChooseStartDirectory(GetCurrentDirectoryString(), strError) : m_strStartDir;
        if (strDir.empty()) {
            AfxMessageBox(strError);
            return CString();
        }
        // The file dialog of "Enregistrer" opens in the current directory,
        // which is then this one, as when the program is started in it. The
        // data files are named from strDir, so a failure here moves nothing.
        [[maybe_unused]] const int moved = chdir(strDir.c_str());
        return strDir;
    }
    return GetCurrentDirectoryString();
}

// Q_INIT_RESOURCE must be used outside any namespace; it also makes sure the
// resources of the static library are linked into the tests.
void InitAppResources() { Q_INIT_RESOURCE(talvore); }

QIcon LoadAppIcon() {
    InitAppResources();
    QIcon icon;
    icon.addFile(QStringLiteral(":/talvore/icon-32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/talvore/icon-16.png"), QSize(16, 16));
    return icon;
}
