// Where the TMDb plug-in keeps its cache: the plug-in writes there, and the
// program's start-up clears what a killed writer left there. Header-only, so
// that the plug-in needs no more of the platform library than its writer.
#pragma once

#include <cstdlib>
#include <string>

// $XDG_CACHE_HOME/talvore/tmdb, else ~/.cache/talvore/tmdb; empty (no
// cache) without either. As for every XDG base directory, a relative
// XDG_CACHE_HOME is ignored.
inline std::string TmdbCacheFolder() {
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    if (cacheHome && cacheHome[0] == '/') return std::string(cacheHome) + "/talvore/tmdb";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.cache/talvore/tmdb";
    return std::string();
}
