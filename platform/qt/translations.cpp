#include "platform/qt/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdio>

bool InstallQtTranslations() {
    static bool installed = false;
    if (installed) return true;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // The application object owns it.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_fr"), folder)) {
        delete translator;
        std::fprintf(stderr, "talvore : catalogue français de Qt introuvable dans %s\n", qPrintable(folder));
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = true;
    return true;
}
