#include "plugins/tmdb/cache.h"

#include "platform/atomicfile.h"
#include "platform/cachefolder.h"
#include "platform/regularfile.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <sys/stat.h>

namespace tmdb {

namespace {

// An entry is written without waiting for the disk, so a crash may leave it
// short, or its tail as zeros, or empty. Each one therefore starts with a
// line of its own that it is checked against when read:
//     {"entry":"movie-api.themoviedb.org-550-fr-FR.json","bytes":5120,"crc32":305419896}
// then the entry's bytes. An entry that is not whole and under its own name
// is fetched again.
constexpr std::size_t kMaxHeaderBytes = 512;

std::uint32_t Checksum(std::string_view bytes) {
    uLong sum = crc32(0L, Z_NULL, 0);
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t part = std::min<std::size_t>(bytes.size() - done, 1u << 30);
        sum = crc32(sum, reinterpret_cast<const Bytef*>(bytes.data() + done), uInt(part));
        done += part;
    }
    return std::uint32_t(sum);
}

std::string Header(const std::string& name, std::string_view bytes) {
    return nlohmann::json{{"entry", name}, {"bytes", bytes.size()}, {"crc32", Checksum(bytes)}}.dump() + "\n";
}

// The entry's own bytes, when `stored` is the whole of the entry `name`.
std::optional<std::string> Checked(const std::string& name, std::string stored) {
    const std::size_t end = stored.find('\n');
    if (end == std::string::npos || end > kMaxHeaderBytes) return std::nullopt;
    const nlohmann::json header =
        nlohmann::json::parse(stored.begin(), stored.begin() + std::ptrdiff_t(end), nullptr, false);
    const std::string_view bytes = std::string_view(stored).substr(end + 1);
    if (!header.is_object() || header.value("entry", std::string()) != name ||
        header.value("bytes", std::uint64_t(0)) != bytes.size() ||
        header.value("crc32", std::uint64_t(0)) != Checksum(bytes))
        return std::nullopt;
    stored.erase(0, end + 1);
    return stored;
}

// Creates each missing folder of an absolute path, private to the user.
bool MakeDirectories(const std::string& path) {
    struct stat info {};
    // Made once, then there at every later write.
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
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
        std::uint64_t(info.st_size) <= maxBytes + kMaxHeaderBytes && info.st_mtime <= now + 3600 &&
        now - info.st_mtime < keptSeconds) {
        std::string content(std::size_t(info.st_size), '\0');
        if (std::fread(content.data(), 1, content.size(), file) == content.size()) bytes = std::move(content);
    }
    std::fclose(file);
    if (!bytes) return std::nullopt;
    std::optional<std::string> entry = Checked(name, std::move(*bytes));
    if (entry && entry->size() > maxBytes) return std::nullopt;
    return entry;
}

void CTmdbCache::Write(const std::string& name, const std::string& bytes) const {
    if (m_directory.empty() || !MakeDirectories(m_directory)) return;
    // The user waits for the rows while this is written: a cache is not
    // worth a wait on the disk, and a lost entry is only fetched again.
    CAtomicFile file(m_directory + "/" + name);
    file.SkipSync();
    const std::string header = Header(name, bytes);
    if (file.Write(header.data(), header.size()) && file.Write(bytes.data(), bytes.size())) file.Commit();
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
