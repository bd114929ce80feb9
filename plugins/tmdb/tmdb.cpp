// The Movie Database's site plug-in. An index line "tmdb<TAB>550<TAB>…" or
// "tmdb<TAB>tt0137523<TAB>…" reaches `import`, which fetches the film's
// sheet and poster (or takes them from the cache), and writes the sheet and
// the cover only once both are in hand: a failure writes nothing and leaves
// a French text for `import_error`; a cancel leaves none. `search`,
// `set_key`, `artwork` and `fetch_artwork` (search.cpp, key.cpp, artwork.cpp)
// complete it.
#include "app/plugin/talvore_plugin.h"

#include "platform/atomicfile.h"
#include "plugins/tmdb/api.h"
#include "plugins/tmdb/artwork.h"
#include "plugins/tmdb/cover.h"
#include "plugins/tmdb/key.h"
#include "plugins/tmdb/movie.h"
#include "plugins/tmdb/search.h"
#include "plugins/tmdb/sheet.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace tmdb {

namespace {

constexpr std::size_t kMaxPosterBytes = 10u << 20;

// The text import_error gives; one call runs at a time, and the text stays
// until the next one.
std::string g_error;

class CImport {
public:
    CImport(const Settings& settings, TalvoreProgress* progress) : m_api(settings, progress) {}

    int Run(const std::string& id, const std::string& sheetFile, const std::string& pictureFile);
    const std::string& error() const { return m_api.error(); }

private:
    int Fail(int result, const std::string& text) { return m_api.Fail(result, text); }
    const Settings& settings() const { return m_api.settings(); }
    int LoadCover(const nlohmann::json& movie, const SheetLines& lines, std::string& cover);
    int WriteFiles(const std::string& sheet, const std::string& cover, const std::string& sheetFile,
                   const std::string& pictureFile);

    CTmdbApi m_api;
};

int CImport::LoadCover(const nlohmann::json& movie, const SheetLines& lines, std::string& cover) {
    std::string posterPath = ChosenPoster(movie, PosterLanguages(settings(), OriginalLanguage(movie)));
    if (posterPath.empty()) posterPath = PosterPath(movie);
    if (posterPath.empty()) {
        cover = PlaceholderCover(lines[0], lines[2]);
        return kDone;
    }
    const std::string entry = CTmdbCache::PosterEntry(m_api.ImageServer(), settings().posterSize, posterPath);
    if (std::optional<std::string> cached = m_api.cache().Read(entry, kMaxPosterBytes); cached && IsJpeg(*cached)) {
        cover = std::move(*cached);
        return kDone;
    }
    // The poster needs no key: none is sent to the image server.
    const FetchResult fetched = m_api.http().Get(settings().imageBase + settings().posterSize + posterPath,
                                                 Credentials(), kMaxPosterBytes, 30, 100);
    if (fetched.status == FetchStatus::kCancelled) return Fail(kCancelled, std::string());
    if (fetched.status == FetchStatus::kOk && IsJpeg(fetched.body)) {
        cover = fetched.body;
        m_api.cache().Write(entry, cover);
        return kDone;
    }
    cover = PlaceholderCover(lines[0], lines[2]);
    // A poster that came whole but is no JPEG will not become one: its card
    // is kept in its place. A failed download is tried again next time.
    if (fetched.status == FetchStatus::kOk) m_api.cache().Write(entry, cover);
    return kDone;
}

int CImport::WriteFiles(const std::string& sheet, const std::string& cover, const std::string& sheetFile,
                        const std::string& pictureFile) {
    for (const auto& [name, bytes] : {std::pair{&pictureFile, &cover}, std::pair{&sheetFile, &sheet}}) {
        if (WriteFileAtomically(*name, *bytes) != 0) return Fail(kCannotWrite, "Impossible d'écrire " + *name);
    }
    return kDone;
}

int CImport::Run(const std::string& id, const std::string& sheetFile, const std::string& pictureFile) {
    const IdKind kind = ClassifyId(id);
    if (kind == IdKind::kInvalid) return Fail(kBadId, "Identifiant TMDb non valable : « " + PrintableId(id) + " »");
    if (!settings().HasKey()) return m_api.NoKey();
    if (!m_api.http().Ready()) return Fail(kNetwork, "Impossible de démarrer libcurl");

    std::string tmdbId;
    if (const int result = ResolveFilmId(m_api, id, tmdbId); result != kDone) return result;
    nlohmann::json movie;
    if (const int result = LoadMovie(m_api, tmdbId, id, kind == IdKind::kImdb ? 10 : 0, movie); result != kDone)
        return result;
    m_api.http().SetProgress(30);
    if (m_api.http().Cancelled()) return Fail(kCancelled, std::string());

    const SheetLines lines = LinesOf(movie, settings().fallbackLanguage);
    std::string cover;
    if (const int result = LoadCover(movie, lines, cover); result != kDone) return result;
    if (cover.empty()) return Fail(kCannotWrite, "Impossible de dessiner la couverture");
    if (m_api.http().Cancelled()) return Fail(kCancelled, std::string());

    const std::string sheet = settings().Redact(SheetText(lines));
    if (const int result = WriteFiles(sheet, cover, sheetFile, pictureFile); result != kDone) return result;
    m_api.http().SetProgress(100);
    return kDone;
}

int Import(const std::string& id, const std::string& sheetFile, const std::string& pictureFile,
           TalvoreProgress* progress) {
    Settings settings;
    if (!LoadSettings(settings, g_error)) return kBadSettings;
    CImport work(settings, progress);
    const int result = work.Run(id, sheetFile, pictureFile);
    g_error = settings.Redact(work.error());
    return result;
}

// Runs one call of the C interface: nothing may cross the boundary, and a
// failure of memory ends the call, not the program.
template <typename Call>
int Guarded(Call call) {
    g_error.clear();
    try {
        return call();
    } catch (...) {
        g_error = "Erreur interne du module TMDb";
        return kBadAnswer;
    }
}

}  // namespace

}  // namespace tmdb

extern "C" TALVORE_PLUGIN_EXPORT int import(const char* const* id, const char* const* sheetFile,
                                            const char* const* pictureFile, TalvoreProgress* progress) {
    if (!id || !*id || !sheetFile || !*sheetFile || !pictureFile || !*pictureFile) {
        tmdb::g_error.clear();
        return tmdb::kBadArguments;
    }
    return tmdb::Guarded([&] { return tmdb::Import(*id, *sheetFile, *pictureFile, progress); });
}

extern "C" TALVORE_PLUGIN_EXPORT int search(const char* words, TalvoreFoundFunction found, void* context,
                                            TalvoreProgress* progress) {
    if (!words || !found) {
        tmdb::g_error.clear();
        return tmdb::kBadArguments;
    }
    return tmdb::Guarded([&] { return tmdb::Search(words, found, context, progress, tmdb::g_error); });
}

extern "C" TALVORE_PLUGIN_EXPORT const char* key_prompt(void) {
    return "Clé d'API TMDb (v3) ou jeton d'accès en lecture (v4)";
}

extern "C" TALVORE_PLUGIN_EXPORT int set_key(const char* key, TalvoreProgress* progress) {
    if (!key) {
        tmdb::g_error.clear();
        return tmdb::kBadArguments;
    }
    return tmdb::Guarded([&] { return tmdb::SetKey(key, progress, tmdb::g_error); });
}

extern "C" TALVORE_PLUGIN_EXPORT int artwork(const char* const* id, TalvoreArtworkFunction found, void* context,
                                             TalvoreProgress* progress) {
    if (!id || !*id || !found) {
        tmdb::g_error.clear();
        return tmdb::kBadArguments;
    }
    return tmdb::Guarded([&] { return tmdb::Artwork(*id, found, context, progress, tmdb::g_error); });
}

extern "C" TALVORE_PLUGIN_EXPORT int fetch_artwork(const char* const* id, const char* const* artworkId, int thumbnail,
                                                   const char* const* pictureFile, TalvoreProgress* progress) {
    if (!id || !*id || !artworkId || !*artworkId || !pictureFile || !*pictureFile) {
        tmdb::g_error.clear();
        return tmdb::kBadArguments;
    }
    return tmdb::Guarded([&] {
        return tmdb::FetchArtwork(*id, *artworkId, thumbnail != 0, *pictureFile, progress, tmdb::g_error);
    });
}

extern "C" TALVORE_PLUGIN_EXPORT const char* import_error(void) {
    return tmdb::g_error.empty() ? nullptr : tmdb::g_error.c_str();
}
