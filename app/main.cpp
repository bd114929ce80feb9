// The program: Qt's application object, the real message boxes, Qt's own
// texts in French, and the application's start-up, which runs the whole program.
#include "app/coverapp.h"
#include "app/plugin/pluginworker.h"
#include "platform/qt/qtmessage.h"
#include "platform/qt/translations.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    InstallQtMessageSink();
    InstallQtTranslations();
    const int result = theApp.InitInstance();
    // A plug-in that would not stop when the window closed is still inside
    // its library: the program ends at once, without the exit handlers that
    // would unload libraries and release memory under it.
    if (CPluginWorker::CallsLeftBehind() > 0) {
        std::fflush(nullptr);
        std::_Exit(result);
    }
    return result;
}
