// Finding and keeping the site plug-ins: the library of a site is the site's
// name followed by ".so", looked for in the program's own directory first,
// then in the installed plug-in folder (found from the program's directory,
// so that a relocated install works), then by the system's library search. Once loaded it stays loaded until the
// process ends, and later calls for the same site use it again.
#pragma once

#include "app/plugin/sitefolders.h"
#include "app/plugin/talvore_plugin.h"
#include "platform/dynlib.h"

#include <map>

// Whether a site name from the index may name a library. The name goes into
// a file name as it stands, so one that could reach outside the plug-in's
// place ("../x", "/tmp/x"), that names no file of its own (empty, ".", ".."),
// or that dlopen would cut short (a NUL byte) is refused. "\" is refused as
// well: it is the separator of the platform the index files come from.
bool IsSafeSiteName(const CString& site);

// The library file of a site: site + ".so".
CString SiteLibraryName(const CString& site);

// The installed plug-in folder of a program in `programDirectory`
// (lib/talvore or lib/<multiarch>/talvore beside its bin/).
CString InstalledPluginDirectory(const CString& programDirectory);

class CSitePlugins {
public:
    // `programDirectory` is searched first; empty means the running program's own.
    explicit CSitePlugins(CString programDirectory = CString());
    CSitePlugins(const CSitePlugins&) = delete;
    CSitePlugins& operator=(const CSitePlugins&) = delete;

    // The `import` entry point of the site's library, loading the library on
    // first use; null when the name is refused, the library cannot be loaded
    // or it exports no `import`. A library that is not found is looked for
    // again next time (it may have been installed since).
    TalvoreImportFunction FindImport(const CString& site);
    // The optional `import_error` of a site whose library is loaded, or null.
    TalvoreImportErrorFunction FindImportError(const CString& site) const;

    // Every optional export of a site whose library is loaded (the film
    // shown came from it); only the site's name is set when it is not.
    // exports.HasArtwork() says whether "Autres images…" is offered.
    CSiteExports FindExports(const CString& site) const;

    // How many times the library of this site was loaded: 0 or 1.
    int LoadCount(const CString& site) const;

    // The libraries of the program's own dialog; they live until the process ends.
    static CSitePlugins& Process();

private:
    // Loads the library of a safe site name, or leaves `library` unloaded.
    void LoadSiteLibrary(const CString& site, CDynamicLibrary& library) const;

    CString m_strProgramDir;
    std::map<CString, CDynamicLibrary> m_libraries;  // loaded ones only
    std::map<CString, int> m_loads;
};
