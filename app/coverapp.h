// The application: its one object, theApp, and the start-up that runs the
// whole program inside InitInstance.
#pragma once

#include "app/aboutdlg.h"
#include "app/coversearchdlg.h"
#include "app/resource.h"

class CCoverApp {
public:
    CCoverApp();
    CCoverApp(const CCoverApp&) = delete;
    CCoverApp& operator=(const CCoverApp&) = delete;
    virtual ~CCoverApp();

    // Starts the socket layer, opens the start page and runs the main
    // dialog; returns 0 when the dialog ends, and the program ends with it.
    virtual BOOL InitInstance();

    // The main dialog while it runs, else null.
    CCoverSearchDlg* m_pMainWnd = nullptr;
};

extern CCoverApp theApp;

// The program's icon (resource 128): 32 x 32 and 16 x 16, 16 colours.
QIcon LoadAppIcon();
