#include "app/plugin/siteplugins.h"

#include <sys/stat.h>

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
    if (!IsSafeSiteName(site)) return nullptr;
    auto found = m_libraries.find(site);
    if (found == m_libraries.end()) {
        CDynamicLibrary library;
        LoadSiteLibrary(site, library);
        if (!library.IsLoaded()) return nullptr;
        ++m_loads[site];
        found = m_libraries.emplace(site, std::move(library)).first;
    }
    return reinterpret_cast<TalvoreImportFunction>(found->second.FindSymbol("import"));
}

int CSitePlugins::LoadCount(const CString& site) const {
    const auto found = m_loads.find(site);
    return found == m_loads.end() ? 0 : found->second;
}
