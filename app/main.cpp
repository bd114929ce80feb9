// The program: Qt's application object, the real message boxes, Qt's own
// texts in French, and the application's start-up, which runs the whole program.
#include "app/coverapp.h"
#include "platform/qt/qtmessage.h"
#include "platform/qt/translations.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    InstallQtMessageSink();
    InstallQtTranslations();
    return theApp.InitInstance();
}
