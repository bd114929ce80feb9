// The demo site's plug-in: it serves the films of the demo index from a
// catalogue shipped beside it (demo-catalogue/<id>.film and <id>.jpg in the
// directory of this library), so that the program does its whole job
// without a network. A plug-in for a real site would fetch the same two
// files from it. Between its steps it stops when the user asks, and after a
// failure it tells the user why through import_error.
#include "app/plugin/talvore_plugin.h"
#include "platform/atomicfile.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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
    std::string library(info.dli_fname);
    const std::size_t slash = library.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string(".") : library.substr(0, slash);
    return directory + "/demo-catalogue/";
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

bool ReadWhole(const std::string& path, std::vector<char>& bytes) {
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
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

}  // namespace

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
