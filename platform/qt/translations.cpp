#include "platform/qt/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <langinfo.h>

namespace {

// The user's own values, kept while Qt reads the French ones.
struct SavedLocaleVariables {
    std::optional<std::string> all, time;
};
SavedLocaleVariables g_saved;

std::optional<std::string> Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void Restore(const char* name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

}  // namespace

void PrepareFrenchLocale() {
    g_saved = {Variable("LC_ALL"), Variable("LC_TIME")};
    // LC_ALL would win over LC_TIME.
    ::unsetenv("LC_ALL");
    ::setenv("LC_TIME", "fr_FR.UTF-8", 1);
}

void UseFrenchLocale() {
    Restore("LC_ALL", g_saved.all);
    Restore("LC_TIME", g_saved.time);
    // The application object set the C library's locale from the French
    // variable, or left "C" where the system lacks it: the user's again.
    std::setlocale(LC_ALL, "");
    // As Qt does for a locale that is not UTF-8: its file names and texts are.
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
}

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
