/*
 * Lists a film's posters and backdrops through a callback, and saves one chosen picture to a file.
 * The two entry points, Artwork and FetchArtwork, load the settings, build a CTmdbApi for the call
 * and return its result with the redacted error text. The artwork ids reported by the listing are
 * what the fetch later takes apart into a kind and a path. Both ways look in the cache before the
 * network.
 */
#include "plugins/tmdb/artwork.h"

#include "platform/atomicfile.h"
#include "plugins/tmdb/api.h"
#include "plugins/tmdb/cover.h"
#include "plugins/tmdb/movie.h"
#include "plugins/tmdb/sheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace tmdb {

namespace {

using nlohmann::json;

// Each kind is also the prefix of its artwork ids, so Report and SplitArtworkId must share these
// strings.
constexpr char kPoster[] = "poster";
constexpr char kFanart[] = "fanart";
constexpr std::size_t kMaxThumbnailBytes = 4u << 20;
// TMDb's originals reach a few megabytes; a whole 4000 x 6000 JPEG stays far below this.
constexpr std::size_t kMaxOriginalBytes = 40u << 20;

// Gives the comma-separated form the request takes: "fr", "en" and "null" become "fr,en,null".
std::string Joined(const std::vector<std::string>& languages) {
    std::string text;
    for (const std::string& language : languages) text += (text.empty() ? "" : ",") + language;
    return text;
}

// Backdrops are judged without text first: words across a backdrop hide
// what a media centre lays over it.
std::vector<std::string> BackdropLanguages(const std::vector<std::string>& posterLanguages) {
    // "null" stands for pictures without text. The loop skips it so that it appears once: fr,
    // null, en becomes null, fr, en.
    std::vector<std::string> languages{"null"};
    for (const std::string& language : posterLanguages)
        if (language != "null") languages.push_back(language);
    return languages;
}

// The server and the language list are part of the name because the answer depends on both;
// without them, changed settings would bring back a list fetched for the old ones.
std::string ImagesEntry(const CTmdbApi& api, const std::string& tmdbId, const std::string& languages) {
    return "images-" + api.ApiServer() + "-" + tmdbId + "-" + languages + ".json";
}

// The film's /images answer cut down to both lists, from the cache when it is there.
int LoadImages(CTmdbApi& api, const std::string& tmdbId, const std::string& shownId, const std::string& languages,
               json& images) {
    const std::string entry = ImagesEntry(api, tmdbId, languages);
    if (const std::optional<std::string> cached = api.cache().Read(entry, kMaxJsonBytes)) {
        // A cached entry that doesn't parse falls through to a new request, whose answer is
        // written under the same name.
        if (std::optional<json> known = ParseObject(*cached)) {
            images = std::move(*known);
            return kDone;
        }
    }
    json answer;
    const std::string url = api.settings().apiBase + "/movie/" + tmdbId +
                            "/images?include_image_language=" + QueryEscaped(languages);
    if (const int result = api.FetchJson(url, shownId, 30, 90, answer); result != kDone) return result;
    // Fresh answers get the same two-list shape as cached ones, so callers needn't know which they
    // received.
    images = {{"posters", PictureFields(answer, "posters")}, {"backdrops", PictureFields(answer, "backdrops")}};
    api.cache().Write(entry, images.dump());
    return kDone;
}

void Report(const json& pictures, const std::vector<std::string>& languages, const char* kind,
            TalvoreArtworkFunction found, void* context) {
    // The order of languages decides the order of the calls, which is why posters and backdrops
    // come with different lists.
    for (const json* picture : OrderedPictures(pictures, languages, true)) {
        const std::string artworkId = kind + picture->at("file_path").get<std::string>();
        // A size outside the range is reported as 0. The check comes before the cast because
        // converting a double too large for int is undefined.
        const auto size = [&](const char* name) {
            const double value = PictureNumber(*picture, name);
            return value >= 1 && value < 1e6 ? int(value) : 0;
        };
        // The id and label strings are gone soon after the call, so the callback must copy what it
        // keeps.
        found(context, kind, artworkId.c_str(), ArtworkLabel(*picture).c_str(), size("width"), size("height"));
    }
}

// The checks that need no network come first. Progress then runs in order: the film from 10, the
// image lists from 30 to 90, and 100 once everything is reported.
int ListArtwork(CTmdbApi& api, const std::string& id, TalvoreArtworkFunction found, void* context) {
    if (ClassifyId(id) == IdKind::kInvalid)
        return api.Fail(kBadId, "Identifiant TMDb non valable : « " + PrintableId(id) + " »");
    if (!api.settings().HasKey()) return api.NoKey();
    if (!api.http().Ready()) return api.Fail(kNetwork, "Impossible de démarrer libcurl");
    std::string tmdbId;
    if (const int result = ResolveFilmId(api, id, tmdbId); result != kDone) return result;
    // The film is known from its import: its cached answer gives the original language.
    json movie;
    if (const int result = LoadMovie(api, tmdbId, id, 10, movie); result != kDone) return result;
    const std::vector<std::string> posterLanguages = PosterLanguages(api.settings(), OriginalLanguage(movie));
    json images;
    if (const int result = LoadImages(api, tmdbId, id, Joined(posterLanguages), images); result != kDone)
        return result;
    // When both answers come from the cache no request notices a cancellation, so it is checked
    // here, before the first picture is reported.
    if (api.http().Cancelled()) return api.Fail(kCancelled, std::string());
    Report(images.value("posters", json::array()), posterLanguages, kPoster, found, context);
    Report(images.value("backdrops", json::array()), BackdropLanguages(posterLanguages), kFanart, found, context);
    api.http().SetProgress(100);
    return kDone;
}

// The kind and path of an artwork id ("poster/abc.jpg"); false for anything else.
bool SplitArtworkId(const std::string& artworkId, bool& poster, std::string& path) {
    for (const char* kind : {kPoster, kFanart}) {
        const std::string prefix(kind);
        if (artworkId.rfind(prefix, 0) != 0) continue;
        path = artworkId.substr(prefix.size());
        poster = prefix == kPoster;
        // The outputs are already set when the path is refused, so callers must go by the return
        // value.
        return IsPicturePath(path);
    }
    return false;
}

int FetchPicture(CTmdbApi& api, const std::string& id, const std::string& artworkId, bool thumbnail,
                 const std::string& pictureFile) {
    bool poster = false;
    std::string path;
    // The path ends up in both a cache entry name and a URL, so it is checked before either is
    // built.
    if (ClassifyId(id) == IdKind::kInvalid || !SplitArtworkId(artworkId, poster, path))
        return api.Fail(kBadId, "Image TMDb non valable : « " + PrintableId(artworkId) + " »");
    if (!api.http().Ready()) return api.Fail(kNetwork, "Impossible de démarrer libcurl");
    // The size is part of the cache entry name and the URL, which keeps a thumbnail and its
    // original apart.
    const std::string size = !thumbnail ? "original" : poster ? "w185" : "w300";
    const std::size_t maxBytes = thumbnail ? kMaxThumbnailBytes : kMaxOriginalBytes;
    const std::string entry = CTmdbCache::PosterEntry(api.ImageServer(), size, path);
    std::optional<std::string> bytes = api.cache().Read(entry, maxBytes);
    // Cached bytes that aren't a JPEG count as missing and are fetched again.
    if (!bytes || !IsJpeg(*bytes)) {
        // Pictures need no key: none is sent to the image server.
        const std::string url = api.settings().imageBase + size + path;
        FetchResult fetched = api.http().Get(url, Credentials(), maxBytes, 0, 95);
        // Handled before ApiFailure, which would report a 404 as a missing film rather than a
        // missing picture.
        if (fetched.status == FetchStatus::kHttpError && fetched.httpStatus == 404)
            return api.Fail(kNotFound, "Image introuvable sur TMDb (" + path + ")");
        if (fetched.status != FetchStatus::kOk) return api.ApiFailure(fetched, url, id);
        if (!IsJpeg(fetched.body)) return api.Fail(kBadAnswer, "L'image reçue de TMDb n'est pas un JPEG");
        api.cache().Write(entry, fetched.body);
        bytes = std::move(fetched.body);
    }
    // Checked before writing, so a cancelled call leaves the destination file as it was.
    if (api.http().Cancelled()) return api.Fail(kCancelled, std::string());
    if (WriteFileAtomically(pictureFile, *bytes) != 0) return api.Fail(kCannotWrite, "Impossible d'écrire " + pictureFile);
    api.http().SetProgress(100);
    return kDone;
}

}  // namespace

// Builds the label from the parts that are usable. Language fr, 2000 by 3000, average 5.46 and 12
// votes give "fr · 2000×3000 · 5,5 (12 votes)"; a size or vote out of range is left out.
std::string ArtworkLabel(const json& picture) {
    const std::string language = PictureLanguage(picture);
    std::string label = language == "null" ? std::string("sans texte") : OneLineText(language);
    const double width = PictureNumber(picture, "width"), height = PictureNumber(picture, "height");
    if (width >= 1 && height >= 1 && width < 1e6 && height < 1e6)
        label += " · " + std::to_string(long(width)) + "×" + std::to_string(long(height));
    const double votes = PictureNumber(picture, "vote_count");
    const double average = PictureNumber(picture, "vote_average");
    if (votes >= 1 && votes < 1e9 && average >= 0 && average <= 10) {
        char mark[16];
        std::snprintf(mark, sizeof mark, "%.1f", average);
        std::string shown(mark);
        // French uses a decimal comma.
        std::replace(shown.begin(), shown.end(), '.', ',');
        const long count = long(votes);
        label += " · " + shown + " (" + std::to_string(count) + (count == 1 ? " vote)" : " votes)");
    }
    return label;
}

int Artwork(const std::string& id, TalvoreArtworkFunction found, void* context, TalvoreProgress* progress,
            std::string& error) {
    Settings settings;
    if (!LoadSettings(settings, error)) return kBadSettings;
    // Declared after the settings, which it refers to, so it is destroyed first.
    CTmdbApi api(settings, progress);
    const int result = ListArtwork(api, id, found, context);
    // Messages can carry text from requests and settings, so they pass through Redact before
    // leaving the plug-in.
    error = settings.Redact(api.error());
    return result;
}

// Works without a key, since FetchPicture doesn't ask for one, but the settings must still load
// because they give the image server's address.
int FetchArtwork(const std::string& id, const std::string& artworkId, bool thumbnail, const std::string& pictureFile,
                 TalvoreProgress* progress, std::string& error) {
    Settings settings;
    if (!LoadSettings(settings, error)) return kBadSettings;
    CTmdbApi api(settings, progress);
    const int result = FetchPicture(api, id, artworkId, thumbnail, pictureFile);
    error = settings.Redact(api.error());
    return result;
}

}  // namespace tmdb
