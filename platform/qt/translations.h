// Qt's own texts in French: the file dialog, its questions, the standard
// buttons and the fields' context menus speak the program's language, from
// the catalogue that Qt installs (qtbase_fr.qm, Debian's qt6-translations-l10n).
#pragma once

// Loads Qt's French catalogue from Qt's translations folder into the running
// application, once. False, with one line on stderr, when it is not there
// (Qt's own texts then stay in English).
bool InstallQtTranslations();
