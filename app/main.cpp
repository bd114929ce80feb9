// The program: its command line, Qt's application object, the real message
// boxes, and the application's start-up, which runs the whole program.
#include "app/coverapp.h"
#include "app/startdir.h"
#include "platform/qt/qtmessage.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    // Read before Qt starts, so that --help and a refused directory need no display.
    const CCommandLine commandLine = ParseCommandLine(argc, argv);
    switch (commandLine.action) {
    case CCommandLine::Help: std::fputs(UsageText().c_str(), stdout); return 0;
    case CCommandLine::Version: std::fputs(VersionText().c_str(), stdout); return 0;
    case CCommandLine::Refused: std::fprintf(stderr, "%s\n", commandLine.strError.c_str()); return kExitUsage;
    case CCommandLine::Run: break;
    }

    // Qt sees no argument: the command line is ours alone.
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    InstallQtMessageSink();
    theApp.m_strStartDir = commandLine.strDirectory;
    theApp.m_bUseDataFolder = true;
    theApp.InitInstance();
    return theApp.m_nExitCode;
}
