#include "app/plugin/siteplugins.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>

namespace {

// One line on stderr: why a site's library gives no entry point. The screen
// stays silent, but whoever installs a plug-in can see what went wrong. The
// name comes from the index: its control bytes are shown escaped.
void ReportUnusable(const CString& site, const CString& why) {
    CString line = "talvore : module « ";
    for (const char c : SiteLibraryName(site)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            line += escaped;
        } else {
            line += c;
        }
    }
    line += " » inutilisable : ";
    for (const char c : why) line += (c == '\n' || c == '\r') ? ' ' : c;
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

bool IsSafeSiteName(const CString& site) {
    if (site.empty() || site == "." || site == "..") return false;
    return site.find_first_of(CString("/\\\0", 3)) == CString::npos;
}

CString SiteLibraryName(const CString& site) { return site + ".so"; }

// The build sets it from the install layout: the plug-in folder seen from the program's.
#ifndef TALVORE_PLUGIN_RELDIR
#define TALVORE_PLUGIN_RELDIR "../lib/talvore"
#endif

CString InstalledPluginDirectory(const CString& programDirectory) {
    return programDirectory + "/" TALVORE_PLUGIN_RELDIR;
}

CSitePlugins::CSitePlugins(CString programDirectory) : m_strProgramDir(std::move(programDirectory)) {
    if (m_strProgramDir.empty()) m_strProgramDir = GetProgramDirectory();
}

CSitePlugins& CSitePlugins::Process() {
    static CSitePlugins plugins;
    return plugins;
}

void CSitePlugins::LoadSiteLibrary(const CString& site, CDynamicLibrary& library) const {
    const CString fileName = SiteLibraryName(site);
    if (!m_strProgramDir.empty()) {
        // A library found in one of the program's folders is the site's,
        // even if it then fails to load: the search does not go on to some
        // other file of that name.
        for (const CString& directory : {m_strProgramDir, InstalledPluginDirectory(m_strProgramDir)}) {
            const CString candidate = directory + "/" + fileName;
            struct stat st {};
            if (stat(candidate.c_str(), &st) == 0) {
                library.Load(candidate);
                return;
            }
        }
    }
    library.Load(fileName);
}

TalvoreImportFunction CSitePlugins::FindImport(const CString& site) {
    if (!IsSafeSiteName(site)) {
        ReportUnusable(site, "nom de site refusé (vide, « . », « .. », ou avec « / », « \\ » ou un octet nul)");
        return nullptr;
    }
    auto found = m_libraries.find(site);
    if (found == m_libraries.end()) {
        // Never unloaded, even when its owner goes at exit: a plug-in may
        // leave a thread or an exit handler running in its code.
        CDynamicLibrary library(RTLD_NODELETE);
        LoadSiteLibrary(site, library);
        if (!library.IsLoaded()) {
            ReportUnusable(site, library.LastError());
            return nullptr;
        }
        ++m_loads[site];
        found = m_libraries.emplace(site, std::move(library)).first;
    }
    void* entry = found->second.FindSymbol("import");
    if (!entry) ReportUnusable(site, found->second.LastError());
    return reinterpret_cast<TalvoreImportFunction>(entry);
}

TalvoreImportErrorFunction CSitePlugins::FindImportError(const CString& site) const {
    const auto found = m_libraries.find(site);
    if (found == m_libraries.end()) return nullptr;
    return reinterpret_cast<TalvoreImportErrorFunction>(found->second.FindSymbol("import_error"));
}

CSiteExports CSitePlugins::FindExports(const CString& site) const {
    const auto found = m_libraries.find(site);
    if (found == m_libraries.end()) {
        CSiteExports none;
        none.site = site;
        return none;
    }
    return ReadSiteExports(site, found->second);
}

int CSitePlugins::LoadCount(const CString& site) const {
    const auto found = m_loads.find(site);
    return found == m_loads.end() ? 0 : found->second;
}
