// The demo site's plug-in: it serves the films of the demo index from a
// catalogue shipped beside it (demo-catalogue/<id>.film and <id>.jpg in the
// directory of this library), so that the program does its whole job
// without a network. A plug-in for a real site would fetch the same two
// files from it. Between its steps it stops when the user asks, and after a
// failure it tells the user why through import_error. Its `search` looks
// through the same catalogue, offline, as a real site's search would look
// through the site's films: by French title, original title and director.
// Its `artwork` offers each film's two posters and its backdrop, drawn
// beside the cover in the catalogue, with their thumbnails.
#include "app/plugin/talvore_plugin.h"
#include "platform/atomicfile.h"
#include "platform/filedescriptor.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

enum Result {
    kDone = 0,
    kBadArguments = 1,
    kUnknownFilm = 2,
    kCannotWrite = 3,
    kCancelled = 4,
};

// The text of the last failure; the host reads it right after the call,
// and calls run one at a time.
std::string g_strError;

int Fail(Result result, std::string text) {
    g_strError = std::move(text);
    return result;
}

int UnknownFilm(const char* id) {
    return Fail(kUnknownFilm, std::string("Le site de démonstration ne connaît pas le film « ") + id + " ».");
}

// Identifiers of the demo index are short and plain; anything else could
// point outside the catalogue.
bool IsCatalogueId(const char* id) {
    std::size_t length = 0;
    for (const char* p = id; *p; ++p, ++length) {
        const char c = *p;
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
        if (!plain || length >= 64) return false;
    }
    return length > 0;
}

// The catalogue lies beside the library file, wherever it was installed.
std::string CatalogueDirectory() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&IsCatalogueId), &info) || !info.dli_fname) return std::string();
    // A link to the library (a plug-in folder of links) leads to the real one.
    char* real = realpath(info.dli_fname, nullptr);
    std::string library(real ? real : info.dli_fname);
    std::free(real);
    const std::size_t slash = library.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string(".") : library.substr(0, slash);
    return directory + "/demo-catalogue/";
}

bool ReadWhole(const std::string& path, std::vector<char>& bytes) {
    CFileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return false;
    bytes.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
}

void SetProgress(TalvoreProgress* progress, int position) {
    if (progress && progress->setPos) progress->setPos(progress->window, position);
}

bool Cancelled(TalvoreProgress* progress) {
    return progress && progress->cancelled && progress->cancelled(progress->window);
}

// The catalogue's sheets are UTF-8 or, for the older ones, Windows-1252;
// the host wants UTF-8.
bool IsUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

std::string AsUtf8(const std::string& text) {
    if (IsUtf8(text)) return text;
    // Latin-1 for every byte but the few Windows-1252 letters of the 0x80 row.
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case 0x8C: AppendUtf8(out, 0x152); break;
        case 0x9C: AppendUtf8(out, 0x153); break;
        case 0x92: AppendUtf8(out, 0x2019); break;
        default: AppendUtf8(out, byte >= 0x80 && byte < 0xA0 ? '?' : byte);
        }
    }
    return out;
}

// Small letters without accents, for a search that ignores both, as a
// site's own search does. Only the Latin letters of the catalogue fold.
std::string Folded(const std::string& utf8) {
    static const char kLatin1[] = "aaaaaaaceeeeiiiidnooooo ouuuuyts"   // U+00C0..U+00DF
                                  "aaaaaaaceeeeiiiidnooooo ouuuuyty";  // U+00E0..U+00FF
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte < 0x80) {
            out += char(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
            continue;
        }
        if ((byte == 0xC3 || byte == 0xC5) && i + 1 < utf8.size()) {
            const unsigned code = ((byte & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
            if (code >= 0xC0 && code <= 0xFF && kLatin1[code - 0xC0] != ' ') {
                out += kLatin1[code - 0xC0];
                if (code == 0xC6 || code == 0xE6) out += 'e';
                ++i;
                continue;
            }
            if (code == 0x152 || code == 0x153) {
                out += "oe";
                ++i;
                continue;
            }
        }
        out += char(byte);
    }
    return out;
}

std::vector<std::string> Words(const std::string& typed) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : Folded(typed) + " ") {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

std::vector<std::string> Lines(const std::vector<char>& bytes, std::size_t count) {
    std::vector<std::string> lines;
    std::string line;
    for (const char c : bytes) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(AsUtf8(line));
            line.clear();
            if (lines.size() == count) return lines;
        } else {
            line += c;
        }
    }
    lines.push_back(AsUtf8(line));
    lines.resize(count);
    return lines;
}

// The catalogue's films, by identifier.
std::vector<std::string> CatalogueIds(const std::string& catalogue) {
    std::vector<std::string> ids;
    DIR* directory = opendir(catalogue.c_str());
    if (!directory) return ids;
    while (const dirent* entry = readdir(directory)) {
        std::string name(entry->d_name);
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".film") == 0) {
            name.resize(name.size() - 5);
            if (IsCatalogueId(name.c_str())) ids.push_back(name);
        }
    }
    closedir(directory);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// "Title (year)", or "Title (Original title, year)" when the two differ.
std::string ShownTitle(const std::string& title, const std::string& original, const std::string& year) {
    std::string shown = title;
    std::string note = original.empty() || Folded(original) == Folded(title) ? std::string() : original;
    // A sheet without a known year says so in words: no year then.
    const bool isYear = !year.empty() && year.find_first_not_of("0123456789") == std::string::npos;
    if (isYear) note += (note.empty() ? "" : ", ") + year;
    if (!note.empty()) shown += " (" + note + ")";
    return shown;
}

// A film's other pictures: the artwork id, its kind, its label, its size,
// and the catalogue files of the whole picture and of its thumbnail.
struct DemoPicture {
    const char* artworkId;
    const char* kind;
    const char* label;
    int width, height;
    const char* file;       // after "<id>"
    const char* thumbnail;  // after "<id>"
};
constexpr DemoPicture kPictures[] = {
    {"affiche1", "poster", "fr · 320×411", 320, 411, ".jpg", "-vignette1.jpg"},
    {"affiche2", "poster", "en · 320×411", 320, 411, "-affiche2.jpg", "-vignette2.jpg"},
    {"fond", "fanart", "sans texte · 960×540", 960, 540, "-fond.jpg", "-vignette-fond.jpg"},
};

const DemoPicture* FindPicture(const char* artworkId) {
    for (const DemoPicture& picture : kPictures)
        if (std::string_view(picture.artworkId) == artworkId) return &picture;
    return nullptr;
}

// Whether the catalogue holds the film `id`.
bool HasFilm(const std::string& catalogue, const char* id) {
    struct stat st {};
    return IsCatalogueId(id) && stat((catalogue + id + ".film").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

extern "C" TALVORE_PLUGIN_EXPORT int artwork(const char* const* id, TalvoreArtworkFunction found, void* context,
                                             TalvoreProgress* progress) {
    g_strError.clear();
    if (!id || !*id || !found) return Fail(kBadArguments, "Le site de démonstration a reçu une demande incomplète.");
    const std::string catalogue = CatalogueDirectory();
    if (catalogue.empty()) return Fail(kUnknownFilm, "Le catalogue du site de démonstration est introuvable.");
    if (!HasFilm(catalogue, *id)) return UnknownFilm(*id);
    for (const DemoPicture& picture : kPictures) {
        if (Cancelled(progress)) return kCancelled;
        found(context, picture.kind, picture.artworkId, picture.label, picture.width, picture.height);
    }
    SetProgress(progress, 100);
    return kDone;
}

extern "C" TALVORE_PLUGIN_EXPORT int fetch_artwork(const char* const* id, const char* const* artworkId, int thumbnail,
                                                   const char* const* pictureFile, TalvoreProgress* progress) {
    g_strError.clear();
    if (!id || !*id || !artworkId || !*artworkId || !pictureFile || !*pictureFile)
        return Fail(kBadArguments, "Le site de démonstration a reçu une demande incomplète.");
    const std::string catalogue = CatalogueDirectory();
    if (catalogue.empty()) return Fail(kUnknownFilm, "Le catalogue du site de démonstration est introuvable.");
    const DemoPicture* picture = FindPicture(*artworkId);
    if (!picture || !HasFilm(catalogue, *id)) return UnknownFilm(*id);
    std::vector<char> bytes;
    if (!ReadWhole(catalogue + *id + (thumbnail ? picture->thumbnail : picture->file), bytes)) return UnknownFilm(*id);
    if (Cancelled(progress)) return kCancelled;
    SetProgress(progress, 60);
    if (WriteFileAtomically(*pictureFile, std::string_view(bytes.data(), bytes.size())) != 0)
        return Fail(kCannotWrite, "Impossible d'écrire l'image dans le dossier de Talvore.");
    SetProgress(progress, 100);
    return kDone;
}

extern "C" TALVORE_PLUGIN_EXPORT int search(const char* words, TalvoreFoundFunction found, void* context,
                                            TalvoreProgress* progress) {
    g_strError.clear();
    if (!words || !found) return Fail(kBadArguments, "Le site de démonstration a reçu une demande incomplète.");
    const std::vector<std::string> wanted = Words(words);
    if (wanted.empty()) return kDone;
    const std::string catalogue = CatalogueDirectory();
    if (catalogue.empty()) return Fail(kUnknownFilm, "Le catalogue du site de démonstration est introuvable.");
    const std::vector<std::string> ids = CatalogueIds(catalogue);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (Cancelled(progress)) return kCancelled;
        std::vector<char> sheet;
        if (!ReadWhole(catalogue + ids[i] + ".film", sheet)) continue;
        // Lines 1 to 4: title, original title, year, director.
        const std::vector<std::string> lines = Lines(sheet, 4);
        const std::string searched = Folded(lines[0] + " " + lines[1] + " " + lines[3]);
        const bool all = std::all_of(wanted.begin(), wanted.end(),
                                     [&](const std::string& word) { return searched.find(word) != std::string::npos; });
        if (all) found(context, ids[i].c_str(), ShownTitle(lines[0], lines[1], lines[2]).c_str());
        SetProgress(progress, int((i + 1) * 100 / ids.size()));
    }
    return kDone;
}

extern "C" TALVORE_PLUGIN_EXPORT int import(const char* const* id, const char* const* sheetFile,
                                            const char* const* pictureFile, TalvoreProgress* progress) {
    g_strError.clear();
    if (!id || !*id || !sheetFile || !*sheetFile || !pictureFile || !*pictureFile)
        return Fail(kBadArguments, "Le site de démonstration a reçu une demande incomplète.");
    if (!IsCatalogueId(*id)) return UnknownFilm(*id);
    SetProgress(progress, 10);

    const std::string catalogue = CatalogueDirectory();
    if (catalogue.empty()) return Fail(kUnknownFilm, "Le catalogue du site de démonstration est introuvable.");
    std::vector<char> sheet, picture;
    if (!ReadWhole(catalogue + *id + ".film", sheet)) return UnknownFilm(*id);
    if (Cancelled(progress)) return kCancelled;
    SetProgress(progress, 40);
    if (!ReadWhole(catalogue + *id + ".jpg", picture)) return UnknownFilm(*id);
    if (Cancelled(progress)) return kCancelled;
    SetProgress(progress, 70);

    const char* const cannotWrite = "Impossible d'écrire la fiche et l'affiche dans le dossier de Talvore.";
    if (WriteFileAtomically(*sheetFile, std::string_view(sheet.data(), sheet.size())) != 0) return Fail(kCannotWrite, cannotWrite);
    if (Cancelled(progress)) return kCancelled;
    SetProgress(progress, 85);
    if (WriteFileAtomically(*pictureFile, std::string_view(picture.data(), picture.size())) != 0) return Fail(kCannotWrite, cannotWrite);
    SetProgress(progress, 100);
    return kDone;
}

extern "C" TALVORE_PLUGIN_EXPORT const char* import_error(void) {
    return g_strError.empty() ? nullptr : g_strError.c_str();
}
