// The plug-in's cache: TMDb's answers (cut down to the sheet's fields) and
// posters under $XDG_CACHE_HOME/talvore/tmdb/ (~/.cache/talvore/tmdb/ by
// default), kept 7 days, so that a film seen once shows again without the
// network. The cache only ever helps: an entry that cannot be read, or is
// not whole (entries are not forced to the disk, so a crash may cut one), is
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

    static constexpr long kSheetSeconds = 7 * 24 * 3600;
    static constexpr long kSearchSeconds = 24 * 3600;

    // A fresh entry (written less than `keptSeconds` ago) of at most
    // `maxBytes`, whole and stored under this name.
    std::optional<std::string> Read(const std::string& name, std::size_t maxBytes,
                                    long keptSeconds = kSheetSeconds) const;
    // Writes the entry whole, in place of the old one; failures are ignored.
    void Write(const std::string& name, const std::string& bytes) const;

    // Entry names: made of the server (ServerKeyOf, so that another api_base
    // never gets this one's answers), the id and the settings only, never of
    // a secret. A poster is named by its own file, whichever film chose it.
    static std::string MovieEntry(const std::string& server, const std::string& id, const std::string& language);
    static std::string ImdbEntry(const std::string& server, const std::string& imdbId);
    static std::string PosterEntry(const std::string& server, const std::string& size, const std::string& posterPath);
    // `words` as percent-encoded for the query; "" (no entry) when the name
    // would be too long for a file name.
    static std::string SearchEntry(const std::string& server, const std::string& language, const std::string& words,
                                   int page);

private:
    std::string m_directory;  // empty: no cache
};

}  // namespace tmdb
