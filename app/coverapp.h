// The application: its one object, theApp, and the start-up that runs the
// whole program inside InitInstance.
#pragma once

#include "app/aboutdlg.h"
#include "app/coversearchdlg.h"
#include "app/resource.h"
#include "app/startdir.h"

class CCoverApp {
public:
    CCoverApp();
    CCoverApp(const CCoverApp&) = delete;
    CCoverApp& operator=(const CCoverApp&) = delete;
    virtual ~CCoverApp();

    // Starts the socket layer, opens the start page and runs the main
    // dialog; returns 0 when the dialog ends, and the program ends with it.
    virtual BOOL InitInstance();

    // What main sets from its command line before InitInstance: the start-up
    // directory named, else the current one with an index, else the data
    // folder; and the film named, if any.
    void UseCommandLine(const CCommandLine& line);

    // The main dialog while it runs, else null.
    CCoverSearchDlg* m_pMainWnd = nullptr;

    // Set by main before InitInstance. The directory named on the command
    // line (absolute, checked), or empty; then, with `m_bUseDataFolder`, the
    // current directory when it holds an index, else the user's data folder;
    // without it, the current directory as it stands.
    CString m_strStartDir;
    bool m_bUseDataFolder = false;
    // The film named on the command line (a video file or a disc folder,
    // absolute), or empty: the dialog opens it once it runs.
    CString m_strFilmFile;
    // The folder of films named with --films, or empty.
    CString m_strFilmFolder;
    // The program's exit status: non-zero when no start-up directory could
    // be prepared.
    int m_nExitCode = 0;

private:
    // The start-up directory without its separator, or empty after telling
    // the user why there is none.
    CString StartDirectory();
};

extern CCoverApp theApp;

// The program's icon (resource 128): 32 x 32 and 16 x 16, 16 colours.
QIcon LoadAppIcon();

// Makes the program's Qt resources (icon, start page) reachable; idempotent.
void InitAppResources();
