/*
 * Turns the command line into an action with checked paths or a refusal carrying a French message,
 * and chooses the folder a run works in when none is named. ParseCommandLine sorts the arguments
 * in one pass, then checks the --films folder, and last hands the remaining argument to
 * CheckArgument. Without a directory, ChooseStartDirectory takes the current one if it holds the
 * index, else the folder from UserDataFolder, which PrepareDataFolder creates with its start page.
 * Failures go back to the caller as values; nothing here prints or exits.
 */
#include "app/startdir.h"

#include "app/coverapp.h"
#include "app/library/filmfile.h"
#include "platform/atomicfile.h"
#include "platform/cachefolder.h"
#include "platform/dynlib.h"

#include <QFile>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>

#ifndef TALVORE_VERSION
// Used only when the build defines no version. VersionText joins it to the literals on either
// side, so a build's own definition must be a quoted string.
#define TALVORE_VERSION "1.0"
#endif

namespace {

CString Quoted(const CString& path) { return "« " + path + " »"; }

// The system's reason in French for the failures a user can act on.
CString FrenchReason(int errnum) {
    switch (errnum) {
    case EACCES:
    case EPERM: return "accès refusé";
    case ENOENT: return "le chemin n'existe pas";
    case ENOTDIR: return "un élément du chemin n'est pas un dossier";
    case EEXIST: return "un fichier porte déjà ce nom";
    case ENOSPC: return "le disque est plein";
    case EROFS: return "le disque est en lecture seule";
    // Any other error keeps the library's own wording, which need not be French.
    default: return std::generic_category().message(errnum);
    }
}

CCommandLine Refuse(CString message) {
    CCommandLine line;
    line.action = CCommandLine::Refused;
    line.strError = "talvore : " + std::move(message);
    return line;
}

// The named directory, made absolute so that a later change of the current
// directory does not move the data files, or the named film; or a refusal
// saying what is wrong.
CCommandLine CheckArgument(const CString& argument) {
    struct stat st {};
    if (stat(argument.c_str(), &st) != 0) {
        // Nothing on disk can be inspected, so the name alone decides whether the message speaks
        // of a film or a folder.
        if (errno == ENOENT)
            return Refuse((IsVideoFileName(argument) ? "le film " : "le dossier ") + Quoted(argument) +
                          " n'existe pas.");
        return Refuse("impossible d'atteindre le dossier " + Quoted(argument) + " : " + FrenchReason(errno) + ".");
    }
    // An index wins over a disc layout: a folder holding both VIDEO_TS and Film.id2 is a start-up
    // directory, not a film. Whatever is not a directory goes to FindFilm, which has the last word
    // on it.
    const bool index = S_ISDIR(st.st_mode) && access((argument + "/Film.id2").c_str(), F_OK) == 0;
    const bool film = S_ISDIR(st.st_mode) ? !index && !DiscFolderOf(argument).empty() : true;
    if (film) {
        const std::optional<CFilmFile> found = FindFilm(argument);
        if (!found) return Refuse(Quoted(argument) + " n'est ni un dossier ni un film.");
        CCommandLine line;
        line.strFilmFile = found->strPath;
        return line;
    }
    // The access test is needed because realpath can resolve a directory whose contents the user
    // may not list. realpath allocates its result, hence the free once the path has been copied.
    char* resolved = access(argument.c_str(), R_OK | X_OK) == 0 ? realpath(argument.c_str(), nullptr) : nullptr;
    if (!resolved)
        return Refuse("impossible de lire le dossier " + Quoted(argument) + " : " + FrenchReason(errno) + ".");
    CCommandLine line;
    line.strDirectory = resolved;
    std::free(resolved);
    return line;
}

// One pass over the bytes, so the ampersand of an entity just written is not escaped again. The
// four characters are ASCII, so the bytes of a multi-byte UTF-8 character pass through unchanged.
CString EscapeHtml(const CString& text) {
    CString escaped;
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// expanded again and cannot loop. `from` must not be empty: an empty string would be found at
// every position without end.
void ReplaceAll(CString& text, const CString& from, const CString& to) {
    for (std::size_t at = text.find(from); at != CString::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// stat follows symbolic links, so a link to a directory counts as one; a path that cannot be
// reached gives false.
bool IsDirectory(const CString& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

CString UsageText() {
    return "Usage : talvore [--films DOSSIER_DE_FILMS] [DOSSIER | FILM]\n"
           "Cherche la fiche et l'affiche d'un film dans l'index Film.id2 du dossier de travail.\n"
           "\n"
           "Pour une bibliothèque : talvore FILM (un fichier vidéo ou le dossier d'un disque),\n"
           "ou « Ouvrir un film… » (Ctrl+O) ; la recherche part du nom du fichier, et\n"
           "« Enregistrer » écrit NOM.nfo et NOM-poster.jpg à côté du film (Kodi, Jellyfin, Plex).\n"
           "Pour tout un dossier : talvore --films DOSSIER_DE_FILMS, ou « Ouvrir un dossier de\n"
           "films… » (Ctrl+Maj+O) ; « Tout chercher », puis « Enregistrer les sûrs » enregistre\n"
           "les films reconnus sans doute possible, et « Suivant » (Ctrl+N) ouvre les autres.\n"
           "\n"
           "Le dossier de travail est DOSSIER ; sans DOSSIER, le dossier courant s'il contient\n"
           "Film.id2, sinon le dossier de données $XDG_DATA_HOME/talvore\n"
           "(~/.local/share/talvore par défaut), créé au premier démarrage.\n"
           "\n"
           "Premier démarrage : appuyez sur « Menu… » dans la fenêtre (ou F10), choisissez\n"
           "« Clés des sites… » et donnez votre clé TMDb ; tapez ensuite un titre\n"
           "(« le parrain ») et Entrée. Les films de l'index s'affichent aussitôt, ceux\n"
           "que les sites trouvent s'y ajoutent, marqués « (en ligne) ».\n"
           "\n"
           "  -h, --help     affiche cette aide et quitte\n"
           "  -V, --version  affiche la version et quitte\n";
}

CString VersionText() { return "talvore " TALVORE_VERSION "\n"; }

CCommandLine ParseCommandLine(int argc, const char* const* argv) {
    CCommandLine line;
    bool optionsEnd = false;
    // Kept apart from the text itself, so that an argument given as an empty string is refused
    // below instead of passing for no argument.
    bool haveDirectory = false;
    CString directory;
    CString folder;
    bool haveFolder = false;
    for (int i = 1; i < argc; ++i) {
        const CString argument = argv[i];
        // Only the first "--" ends the options; after it, a name that begins with a dash is taken
        // as a path.
        if (!optionsEnd && argument == "--") {
            optionsEnd = true;
        } else if (!optionsEnd && (argument == "--films" || argument.rfind("--films=", 0) == 0)) {
            if (haveFolder) return Refuse("un seul dossier de films à la fois (voir talvore --help).");
            if (argument == "--films" && i + 1 >= argc) return Refuse("--films attend un dossier de films.");
            // The prefix "--films=" is 8 characters long, so "--films=/v" gives "/v". The two-word
            // form takes the next argument whatever it looks like, even "--help", and the
            // increment keeps the loop from reading it twice.
            folder = argument == "--films" ? CString(argv[++i]) : argument.substr(8);
            haveFolder = true;
        } else if (!optionsEnd && (argument == "-h" || argument == "--help")) {
            // Returns at once: later arguments are not read, and paths already collected are not
            // checked on disk.
            line.action = CCommandLine::Help;
            return line;
        } else if (!optionsEnd && (argument == "-V" || argument == "--version")) {
            line.action = CCommandLine::Version;
            return line;
        } else if (!optionsEnd && argument.size() > 1 && argument[0] == '-') {
            // A lone "-" does not come here: it has one character and is taken as a path.
            return Refuse("option inconnue " + Quoted(argument) + " (voir talvore --help).");
        } else if (haveDirectory) {
            return Refuse("un seul dossier à la fois (voir talvore --help).");
        } else {
            haveDirectory = true;
            directory = argument;
        }
    }
    CString filmFolder;
    if (haveFolder) {
        if (folder.empty()) return Refuse("le nom du dossier de films est vide.");
        struct stat st {};
        int reason = 0;
        char* resolved = nullptr;
        // The first check that fails saves its reason at once, before building the message can
        // change errno. A successful stat on a plain file sets no errno, so ENOTDIR is supplied.
        // Each failure leaves `resolved` null, which is what the refusal tests.
        if (stat(folder.c_str(), &st) != 0)
            reason = errno;
        else if (!S_ISDIR(st.st_mode))
            reason = ENOTDIR;
        else if (access(folder.c_str(), R_OK | X_OK) != 0 || !(resolved = realpath(folder.c_str(), nullptr)))
            reason = errno;
        if (!resolved)
            return Refuse("impossible de lire le dossier de films " + Quoted(folder) + " : " + FrenchReason(reason) + ".");
        filmFolder = resolved;
        std::free(resolved);
    }
    if (!haveDirectory) {
        line.strFilmFolder = filmFolder;
        return line;
    }
    if (directory.empty()) return Refuse("le nom de dossier est vide.");
    CCommandLine checked = CheckArgument(directory);
    // CheckArgument builds a fresh result, so the films folder has to be carried over; a refusal
    // goes back without it.
    if (checked.action == CCommandLine::Run) checked.strFilmFolder = filmFolder;
    return checked;
}

CString UserDataFolder() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // A relative value is passed over as if unset: "data" would otherwise depend on the current
    // directory. HOME gets the same test, and the password database is asked only when HOME gives
    // no absolute path.
    if (dataHome && dataHome[0] == '/') return CString(dataHome) + "/talvore";
    const char* home = std::getenv("HOME");
    CString homeFolder = home && home[0] == '/' ? CString(home) : CString();
    if (homeFolder.empty()) {
        if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
            homeFolder = entry->pw_dir;
    }
    if (homeFolder.empty()) return CString();
    return homeFolder + "/.local/share/talvore";
}

CString StartPageText(const CString& folder) {
    InitAppResources();
    QFile page(QStringLiteral(":/talvore/talvore.htm"));
    if (!page.open(QIODevice::ReadOnly)) return CString();
    const QByteArray bytes = page.readAll();
    CString text(bytes.constData(), std::size_t(bytes.size()));
    // The folder's name goes into HTML, so it is escaped before it is inserted.
    ReplaceAll(text, "{{FOLDER}}", EscapeHtml(folder));
    return text;
}

bool PrepareDataFolder(const CString& folder, CString& strError) {
    // An existing folder is accepted as it stands, so its permissions and its start page are
    // touched only on the run that creates it.
    if (IsDirectory(folder)) return true;
    // The data folder holds the user's own files: only the user may read it.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !IsDirectory(folder)) {
        // When no error was reported but the path is still not a directory, ENOTDIR stands in as
        // the reason.
        const int errnum = error ? error.value() : ENOTDIR;
        strError = "Impossible de créer le dossier de données " + Quoted(folder) + " : " + FrenchReason(errnum) + ".";
        return false;
    }
    // Applies to the last folder only; parents made on the way keep their default permissions.
    chmod(folder.c_str(), 0700);
    const CString page = folder + "/talvore.htm";
    CAtomicFile file(page);
    const CString text = StartPageText(folder);
    // The tests run in order, so Commit is reached only when the file is open and every byte of
    // the page was accepted.
    if (!file.file() || std::fwrite(text.data(), 1, text.size(), file.file()) != text.size() || !file.Commit()) {
        strError = "Impossible d'écrire la page d'accueil " + Quoted(page) + ".";
        return false;
    }
    return true;
}

CString ChooseStartDirectory(const CString& currentDirectory, CString& strError) {
    struct stat st {};
    // With an index here, the user's data folder is neither looked up nor created.
    if (stat((currentDirectory + "/Film.id2").c_str(), &st) == 0) return currentDirectory;
    const CString folder = UserDataFolder();
    if (folder.empty()) {
        strError = "Impossible de trouver le dossier personnel : définissez HOME ou XDG_DATA_HOME.";
        return CString();
    }
    return PrepareDataFolder(folder, strError) ? folder : CString();
}

void RemoveStaleWriterScratch(const CString& startDirectory) {
    RemoveStaleScratchFiles(startDirectory);
    // An empty cache path names no folder, so only the start-up directory is swept then.
    if (const std::string cache = TmdbCacheFolder(); !cache.empty()) RemoveStaleScratchFiles(cache);
}
