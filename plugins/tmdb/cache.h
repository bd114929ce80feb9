// The plug-in's cache: TMDb's answers (cut down to the sheet's fields) and
// posters under $XDG_CACHE_HOME/talvore/tmdb/ (~/.cache/talvore/tmdb/ by
// default), kept 7 days, so that a film seen once shows again without the
// network. The cache only ever helps: an entry that cannot be read is
// fetched again, and one that cannot be written is simply not kept.
#pragma once

#include <optional>
#include <string>

namespace tmdb {

class CTmdbCache {
public:
    // The folder from the environment; without HOME or XDG_CACHE_HOME the
    // cache is off.
    CTmdbCache();

    // A fresh entry (written less than 7 days ago) of at most `maxBytes`.
    std::optional<std::string> Read(const std::string& name, std::size_t maxBytes) const;
    // Writes the entry whole, in place of the old one; failures are ignored.
    void Write(const std::string& name, const std::string& bytes) const;

    // Entry names: made of the id and the settings only, never of a secret.
    static std::string MovieEntry(const std::string& id, const std::string& language);
    static std::string ImdbEntry(const std::string& imdbId);
    static std::string PosterEntry(const std::string& id, const std::string& language, const std::string& size);

private:
    std::string m_directory;  // empty: no cache
};

}  // namespace tmdb
