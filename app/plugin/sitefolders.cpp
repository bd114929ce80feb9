/*
 * Finds the site plug-ins in the plug-in folders, loads their libraries and reads the entry points
 * each one exports. FindSiteExports does the scan, and the narrower lookups filter its result, so
 * each of them goes through every folder again. One mutex guards both the folder override and the
 * table of loaded libraries. Libraries stay loaded, so the function pointers handed out remain
 * callable after the lock is released.
 */
#include "app/plugin/sitefolders.h"

#include "app/plugin/siteplugins.h"
#include "platform/dynlib.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::mutex g_mutex;
std::optional<std::vector<CString>> g_folders;
// Never unloaded: a plug-in may leave a thread running in its code.
std::map<CString, CDynamicLibrary>& LoadedLibraries() {
    // Keyed by full path, so libraries of the same name in two folders are separate entries.
    static auto* libraries = new std::map<CString, CDynamicLibrary>();
    return *libraries;
}

template <class Function>
Function Export(const CDynamicLibrary& library, const char* name) {
    return reinterpret_cast<Function>(library.FindSymbol(name));
}

// The library files of one folder whose names make safe site names, sorted.
std::vector<fs::path> LibrariesIn(const CString& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    // A folder that is missing or cannot be read sets the error code instead of throwing, and
    // gives no files.
    for (fs::directory_iterator it(fs::path(folder), error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        if (path.extension() != ".so" || !IsSafeSiteName(path.stem().string())) continue;
        // A failed check skips this entry only: the increment that follows sets the error code
        // afresh before the loop tests it.
        if (!it->is_regular_file(error)) continue;
        found.push_back(path);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The caller holds g_mutex. The pointer returned stays valid after later loads, because map
// entries do not move and none is erased. A failed load is not recorded.
const CDynamicLibrary* LoadedLocked(const fs::path& path) {
    auto& libraries = LoadedLibraries();
    auto found = libraries.find(path.string());
    if (found == libraries.end()) {
        CDynamicLibrary library(RTLD_NODELETE);
        if (!library.Load(path.string())) return nullptr;
        found = libraries.emplace(path.string(), std::move(library)).first;
    }
    return &found->second;
}

}  // namespace

CSiteExports ReadSiteExports(const CString& site, const CDynamicLibrary& library) {
    CSiteExports exports;
    exports.site = site;
    exports.importFilm = Export<TalvoreImportFunction>(library, "import");
    exports.importError = Export<TalvoreImportErrorFunction>(library, "import_error");
    exports.search = Export<TalvoreSearchFunction>(library, "search");
    exports.keyPrompt = Export<TalvoreKeyPromptFunction>(library, "key_prompt");
    exports.setKey = Export<TalvoreSetKeyFunction>(library, "set_key");
    exports.artwork = Export<TalvoreArtworkListFunction>(library, "artwork");
    exports.fetchArtwork = Export<TalvoreFetchArtworkFunction>(library, "fetch_artwork");
    return exports;
}

std::vector<CString> SitePluginFolders() {
    {
        std::lock_guard lock(g_mutex);
        // An override that is an empty list counts as set: no folder is then searched, not the
        // default ones.
        if (g_folders) return *g_folders;
    }
    const CString program = GetProgramDirectory();
    if (program.empty()) return {};
    return {program, InstalledPluginDirectory(program)};
}

void SetSitePluginFolders(std::optional<std::vector<CString>> folders) {
    std::lock_guard lock(g_mutex);
    g_folders = std::move(folders);
}

std::vector<CSiteExports> FindSiteExports() {
    // Taken before the lock below: SitePluginFolders locks the same mutex, which is not recursive.
    const std::vector<CString> folders = SitePluginFolders();
    std::vector<CSiteExports> sites;
    std::set<CString> seen;
    std::lock_guard lock(g_mutex);
    for (const CString& folder : folders) {
        for (const fs::path& path : LibrariesIn(folder)) {
            const CString site = path.stem().string();
            // The name is claimed before loading: if x.so in the first folder fails to load, x.so
            // in the second is still skipped and x is absent.
            if (!seen.insert(site).second) continue;
            const CDynamicLibrary* library = LoadedLocked(path);
            if (!library) continue;
            sites.push_back(ReadSiteExports(site, *library));
        }
    }
    return sites;
}

std::vector<CSiteExports> FindSearchingSites() {
    std::vector<CSiteExports> sites = FindSiteExports();
    std::erase_if(sites, [](const CSiteExports& s) { return !s.search; });
    return sites;
}

std::vector<CSiteExports> FindKeySites() {
    std::vector<CSiteExports> sites = FindSiteExports();
    std::erase_if(sites, [](const CSiteExports& s) { return !s.keyPrompt || !s.setKey; });
    return sites;
}

std::optional<CSiteExports> FindSiteExportsOf(const CString& site) {
    // Looking for one site still loads every library found that is not loaded yet.
    for (CSiteExports& exports : FindSiteExports())
        if (exports.site == site) return std::move(exports);
    return std::nullopt;
}

bool SiteHasArtwork(const CString& site) {
    const std::optional<CSiteExports> exports = FindSiteExportsOf(site);
    return exports && exports->HasArtwork();
}
