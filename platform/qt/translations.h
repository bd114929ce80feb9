// Qt's own texts in French: the file dialog, its questions, the standard
// buttons and the fields' context menus speak the program's language, from
// the catalogue that Qt installs (qtbase_fr.qm, Debian's qt6-translations-l10n),
// and its dates and numbers are written the French way.
#pragma once

// French dates and numbers, whatever the system's locale: the program's
// window is French, and a file dialog's dates and month names must match it.
// Qt writes a file dialog's dates in the system's locale, which it reads from
// the environment once, while the application object is made. So:
// PrepareFrenchLocale() just before the application object is made sets a
// French time locale in the environment; UseFrenchLocale() just after puts
// the user's environment and C library locale back (a child process, the C
// library's own texts get the user's), and makes French Qt's default locale.
void PrepareFrenchLocale();
void UseFrenchLocale();

// Loads Qt's French catalogue from Qt's translations folder into the running
// application, once. False, with one line on stderr, when it is not there
// (Qt's own texts then stay in English).
bool InstallQtTranslations();
