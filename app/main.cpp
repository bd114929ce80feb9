// The program: its command line, Qt's application object, the real message
// boxes, Qt's own texts and dates in French, and the application's
// start-up, which runs the whole program.
#include "app/coverapp.h"
#include "app/plugin/pluginworker.h"
#include "app/startdir.h"
#include "platform/qt/qtmessage.h"
#include "platform/qt/translations.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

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
    PrepareFrenchLocale();
    QApplication application(qtArgc, argv);
    UseFrenchLocale();
    InstallQtMessageSink();
    InstallQtTranslations();
    theApp.UseCommandLine(commandLine);
    theApp.InitInstance();
    const int result = theApp.m_nExitCode;
    // A plug-in that would not stop when the window closed is still inside
    // its library: the program ends at once, without the exit handlers that
    // would unload libraries and release memory under it.
    if (CPluginWorker::CallsLeftBehind() > 0) {
        std::fflush(nullptr);
        std::_Exit(result);
    }
    return result;
}
