#include "plugins/tmdb/cache.h"

#include "platform/atomicfile.h"
#include "platform/cachefolder.h"
#include "platform/regularfile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <sys/stat.h>

namespace tmdb {

namespace {

// Creates each missing folder of an absolute path, private to the user.
bool MakeDirectories(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

CTmdbCache::CTmdbCache() : m_directory(TmdbCacheFolder()) {}

std::optional<std::string> CTmdbCache::Read(const std::string& name, std::size_t maxBytes, long keptSeconds) const {
    if (m_directory.empty()) return std::nullopt;
    const std::string path = m_directory + "/" + name;
    std::FILE* file = OpenRegularStream(path.c_str());
    if (!file) return std::nullopt;
    struct stat info {};
    const std::time_t now = std::time(nullptr);
    std::optional<std::string> bytes;
    // An entry from the future (a clock set back) is as doubtful as an old one.
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        std::uint64_t(info.st_size) <= maxBytes && info.st_mtime <= now + 3600 && now - info.st_mtime < keptSeconds) {
        std::string content(std::size_t(info.st_size), '\0');
        if (std::fread(content.data(), 1, content.size(), file) == content.size()) bytes = std::move(content);
    }
    std::fclose(file);
    return bytes;
}

void CTmdbCache::Write(const std::string& name, const std::string& bytes) const {
    if (m_directory.empty() || !MakeDirectories(m_directory)) return;
    WriteFileAtomically(m_directory + "/" + name, bytes);
}

std::string CTmdbCache::MovieEntry(const std::string& server, const std::string& id, const std::string& language) {
    return "movie-" + server + "-" + id + "-" + language + ".json";
}

std::string CTmdbCache::ImdbEntry(const std::string& server, const std::string& imdbId) {
    return "imdb-" + server + "-" + imdbId + ".json";
}

std::string CTmdbCache::PosterEntry(const std::string& server, const std::string& size,
                                    const std::string& posterPath) {
    return "poster-" + server + "-" + size + "-" + posterPath.substr(posterPath.find_first_not_of('/'));
}

std::string CTmdbCache::SearchEntry(const std::string& server, const std::string& language,
                                    const std::string& words, int page) {
    const std::string name = "search-" + server + "-" + language + "-" + std::to_string(page) + "-" + words + ".json";
    return name.size() <= 240 ? name : std::string();
}

}  // namespace tmdb
