// The Movie Database's site plug-in. An index line "tmdb<TAB>550<TAB>…" or
// "tmdb<TAB>tt0137523<TAB>…" reaches `import`, which fetches the film's
// sheet and poster (or takes them from the cache), and writes the sheet and
// the cover only once both are in hand: a failure writes nothing and leaves
// a French text for `import_error`; a cancel leaves none. `search` and
// `set_key` (search.cpp, key.cpp) complete it.
#include "app/plugin/talvore_plugin.h"

#include "platform/atomicfile.h"
#include "plugins/tmdb/api.h"
#include "plugins/tmdb/cover.h"
#include "plugins/tmdb/key.h"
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

// poster_languages, then the film's original language when it is not there.
std::vector<std::string> PosterLanguages(const Settings& settings, const std::string& original) {
    std::vector<std::string> languages;
    std::size_t start = 0;
    for (std::size_t comma; (comma = settings.posterLanguages.find(',', start)) != std::string::npos; start = comma + 1)
        languages.push_back(settings.posterLanguages.substr(start, comma - start));
    languages.push_back(settings.posterLanguages.substr(start));
    if (!original.empty() && std::find(languages.begin(), languages.end(), original) == languages.end())
        languages.push_back(original);
    return languages;
}

class CImport {
public:
    CImport(const Settings& settings, TalvoreProgress* progress) : m_api(settings, progress) {}

    int Run(const std::string& id, const std::string& sheetFile, const std::string& pictureFile);
    const std::string& error() const { return m_api.error(); }

private:
    int Fail(int result, const std::string& text) { return m_api.Fail(result, text); }
    const Settings& settings() const { return m_api.settings(); }
    int ResolveImdb(const std::string& imdbId, std::string& tmdbId);
    int LoadMovie(const std::string& tmdbId, const std::string& shownId, int from, nlohmann::json& movie);
    // The posters of the original language, asked apart only when no
    // language of poster_languages has one (its name is not known before);
    // a failure here only leaves the default poster.
    int AddOriginalPosters(const std::string& tmdbId, nlohmann::json& movie);
    int LoadCover(const nlohmann::json& movie, const SheetLines& lines, std::string& cover);
    int WriteFiles(const std::string& sheet, const std::string& cover, const std::string& sheetFile,
                   const std::string& pictureFile);

    CTmdbApi m_api;
};

int CImport::ResolveImdb(const std::string& imdbId, std::string& tmdbId) {
    const std::string entry = CTmdbCache::ImdbEntry(m_api.ApiServer(), imdbId);
    if (const std::optional<std::string> cached = m_api.cache().Read(entry, kMaxJsonBytes)) {
        if (const std::optional<nlohmann::json> known = ParseObject(*cached)) {
            const auto id = known->find("id");
            if (id != known->end() && id->is_number_integer() && id->get<long long>() > 0) {
                tmdbId = std::to_string(id->get<long long>());
                return kDone;
            }
        }
    }
    nlohmann::json answer;
    const std::string url = settings().apiBase + "/find/" + imdbId + "?external_source=imdb_id";
    if (const int result = m_api.FetchJson(url, imdbId, 0, 10, answer); result != kDone) return result;
    const long long found = FirstFoundMovie(answer);
    if (found == 0) return Fail(kNotFound, "Film introuvable sur TMDb (id " + imdbId + ")");
    tmdbId = std::to_string(found);
    m_api.cache().Write(entry, nlohmann::json{{"id", found}}.dump());
    return kDone;
}

int CImport::AddOriginalPosters(const std::string& tmdbId, nlohmann::json& movie) {
    const std::string original = OriginalLanguage(movie);
    const std::vector<std::string> listed = PosterLanguages(settings(), std::string());
    if (original.empty() || original.size() > 8 || std::find(listed.begin(), listed.end(), original) != listed.end() ||
        !ChosenPoster(movie, listed).empty())
        return kDone;
    nlohmann::json answer;
    const std::string url = settings().apiBase + "/movie/" + tmdbId +
                            "/images?include_image_language=" + QueryEscaped(original);
    // A nicety: without it the default poster serves, unless the user cancelled.
    if (const int result = m_api.FetchJson(url, tmdbId, 20, 30, answer); result != kDone)
        return result == kCancelled ? result : kDone;
    const nlohmann::json posters = PosterFields(answer);
    for (const nlohmann::json& poster : posters["posters"]) movie["images"]["posters"].push_back(poster);
    return kDone;
}

int CImport::LoadMovie(const std::string& tmdbId, const std::string& shownId, int from, nlohmann::json& movie) {
    const std::string entry = CTmdbCache::MovieEntry(m_api.ApiServer(), tmdbId, settings().language);
    if (const std::optional<std::string> cached = m_api.cache().Read(entry, kMaxJsonBytes)) {
        if (std::optional<nlohmann::json> known = ParseObject(*cached)) {
            movie = std::move(*known);
            return kDone;
        }
    }
    nlohmann::json answer;
    const std::string url = settings().apiBase + "/movie/" + tmdbId + "?language=" +
                            QueryEscaped(settings().language) +
                            "&append_to_response=credits,translations,images&include_image_language=" +
                            QueryEscaped(settings().posterLanguages);
    if (const int result = m_api.FetchJson(url, shownId, from, 20, answer); result != kDone) return result;
    movie = SheetFields(answer);
    if (const int result = AddOriginalPosters(tmdbId, movie); result != kDone) return result;
    m_api.cache().Write(entry, settings().Redact(movie.dump()));
    return kDone;
}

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

    std::string tmdbId = kind == IdKind::kTmdb ? std::to_string(std::stoll(id)) : std::string();
    if (kind == IdKind::kImdb) {
        if (const int result = ResolveImdb(id, tmdbId); result != kDone) return result;
    }
    nlohmann::json movie;
    if (const int result = LoadMovie(tmdbId, id, kind == IdKind::kImdb ? 10 : 0, movie); result != kDone)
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

extern "C" TALVORE_PLUGIN_EXPORT const char* import_error(void) {
    return tmdb::g_error.empty() ? nullptr : tmdb::g_error.c_str();
}
