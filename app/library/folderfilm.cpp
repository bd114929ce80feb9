/*
 * Turns a film's state into the French text shown for it; only a sure film adds something of its
 * own, its title, converted from UTF-8.
 */
#include "app/library/folderfilm.h"

QString FolderStateText(const CFolderFilm& film) {
    switch (film.state) {
    case CFolderFilm::existing: return QStringLiteral("Fiche existante");
    case CFolderFilm::toSearch: return QStringLiteral("À chercher");
    case CFolderFilm::sure:
        return QStringLiteral("Sûr : ") + QString::fromUtf8(film.strTitle.data(), qsizetype(film.strTitle.size()));
    case CFolderFilm::toChoose: return QStringLiteral("À choisir");
    case CFolderFilm::notFound: return QStringLiteral("Introuvable");
    case CFolderFilm::saved: return QStringLiteral("Enregistré");
    case CFolderFilm::error: return QStringLiteral("Erreur");
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return QString();
}
