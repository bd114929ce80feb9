// The site plug-ins of the plug-in folders (the program's own directory,
// then the installed plug-in folder) and the optional exports of interface
// version 3: the ones that can search the site, and the ones that take a
// key. Safe from any thread: the site search looks for them on its worker
// thread, so that listing the index's rows never waits for a library to load.
#pragma once

#include "app/plugin/talvore_plugin.h"
#include "platform/dynlib.h"
#include "platform/windef.h"

#include <optional>
#include <vector>

struct CSiteExports {
    CString site;  // the library's name without ".so"
    TalvoreImportFunction importFilm = nullptr;
    TalvoreImportErrorFunction importError = nullptr;
    TalvoreSearchFunction search = nullptr;
    TalvoreKeyPromptFunction keyPrompt = nullptr;
    TalvoreSetKeyFunction setKey = nullptr;
    // Version 4: the film's other pictures, offered only when both are there.
    TalvoreArtworkListFunction artwork = nullptr;
    TalvoreFetchArtworkFunction fetchArtwork = nullptr;

    bool HasArtwork() const { return artwork && fetchArtwork; }
};

// The optional exports of a loaded library of `site`.
CSiteExports ReadSiteExports(const CString& site, const CDynamicLibrary& library);

// Every library of the plug-in folders with a safe site name, in folder
// order and then by name; a site found in an earlier folder hides a library
// of the same name in a later one, as for `import`. Each library is loaded
// once and stays loaded until the process ends; one that cannot be loaded
// is left out (and looked at again next time).
std::vector<CSiteExports> FindSiteExports();

// The sites of FindSiteExports that export `search`.
std::vector<CSiteExports> FindSearchingSites();

// The sites of FindSiteExports that export both `key_prompt` and `set_key`.
std::vector<CSiteExports> FindKeySites();

// Whether the site's library offers the film's other pictures ("Autres
// images…"): false for a site that is not in the plug-in folders.
bool SiteHasArtwork(const CString& site);

// The exports of one site of the plug-in folders, if it is there.
std::optional<CSiteExports> FindSiteExportsOf(const CString& site);

// The folders looked in; by default the program's own and the installed one.
std::vector<CString> SitePluginFolders();
// Replaces the folders (nullopt: back to the default). The tests and the
// benchmarks choose which plug-ins a window sees.
void SetSitePluginFolders(std::optional<std::vector<CString>> folders);
