// A film's pictures in TMDb's shapes, for the tests of `artwork` and
// `fetch_artwork` and of the pictures window: movie 550 in German, its
// /images answer, and each picture served at w185, w300 and original, each
// a plain colour of its own so that a test can tell which one it got.
#pragma once

#include "tests/tmdb/tmdbserver.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tmdbtest {

// Movie 550 whose original language (German) is not among poster_languages.
inline std::string GermanFilm() {
    std::string json = FilmWithPoster("/d.jpg");
    json.insert(json.find("\"title\""), "\"original_language\": \"de\", ");
    return json;
}

struct Picture {
    const char* path;
    const char* language;  // nullptr: no text
    double average;
    int votes, width, height;
    unsigned char red, green, blue;  // the plain colour the picture is served in
};

// Posters in no order of ours; poster_languages "fr,null,en", then "de".
inline const std::vector<Picture>& Posters() {
    static const std::vector<Picture> posters = {
        {"/a.jpg", "en", 5.0, 3, 1000, 1500, 200, 30, 30},  {"/b.jpg", "fr", 5.6, 12, 2000, 3000, 30, 200, 30},
        {"/c.jpg", nullptr, 7.0, 4, 1400, 2100, 30, 30, 200}, {"/d.jpg", "fr", 6.0, 2, 1000, 1500, 220, 220, 40},
        {"/e.jpg", "de", 9.0, 8, 1000, 1500, 40, 220, 220},   {"/f.jpg", "it", 9.9, 50, 1000, 1500, 220, 40, 220},
    };
    return posters;
}
// The order the sheet's choice gives them: fr by votes, none, en, de, the rest.
inline const std::vector<std::string> kPosterOrder = {"/d.jpg", "/b.jpg", "/c.jpg", "/a.jpg", "/e.jpg", "/f.jpg"};

inline const std::vector<Picture>& Backdrops() {
    static const std::vector<Picture> backdrops = {
        {"/g.jpg", "en", 9.0, 5, 1920, 1080, 120, 120, 20}, {"/h.jpg", nullptr, 3.0, 1, 1920, 1080, 20, 120, 120},
        {"/i.jpg", "fr", 5.0, 9, 1280, 720, 120, 20, 120},  {"/j.jpg", nullptr, 4.0, 2, 3840, 2160, 90, 90, 90},
    };
    return backdrops;
}
// None first, then poster_languages' order, then votes.
inline const std::vector<std::string> kBackdropOrder = {"/j.jpg", "/h.jpg", "/i.jpg", "/g.jpg"};

inline nlohmann::json PicturesJson(const std::vector<Picture>& pictures) {
    nlohmann::json list = nlohmann::json::array();
    for (const Picture& p : pictures)
        list.push_back({{"file_path", p.path},
                        {"iso_639_1", p.language ? nlohmann::json(p.language) : nlohmann::json(nullptr)},
                        {"vote_average", p.average},
                        {"vote_count", p.votes},
                        {"width", p.width},
                        {"height", p.height},
                        {"aspect_ratio", double(p.width) / p.height}});
    return list;
}

// A film of 60 pictures, 45 posters and 15 backdrops, each of its own colour.
inline void SixtyPictures(std::vector<Picture>& posters, std::vector<Picture>& backdrops) {
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> names;
        for (int i = 0; i < 60; ++i) names.push_back("/p" + std::to_string(i) + ".jpg");
        return names;
    }();
    posters.clear();
    backdrops.clear();
    for (int i = 0; i < 60; ++i) {
        const auto shade = static_cast<unsigned char>(i * 4);
        Picture p{paths[std::size_t(i)].c_str(), i % 3 ? "fr" : nullptr, 5.0 + i % 5, i, 1000, 1500,
                  shade, 100, static_cast<unsigned char>(255 - shade)};
        if (i < 45) {
            posters.push_back(p);
        } else {
            p.width = 1920;
            p.height = 1080;
            backdrops.push_back(p);
        }
    }
}

// A plain JPEG of one colour.
inline std::string PlainJpeg(int width, int height, unsigned char red, unsigned char green, unsigned char blue) {
    std::vector<unsigned char> rgb(std::size_t(width) * height * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) rgb[i] = red, rgb[i + 1] = green, rgb[i + 2] = blue;
    testsupport::JpegEncodeOptions options;
    options.quality = 90;
    const std::vector<unsigned char> bytes = testsupport::EncodeWithLibjpeg(width, height, rgb, options);
    return std::string(bytes.begin(), bytes.end());
}

// The film, its /images answer and every picture at the sizes the plug-in
// asks: w185 for posters, w300 for backdrops, original (made smaller than
// the listed size, to keep the tests quick) for both.
inline void ServeArtwork(Server& server, const std::vector<Picture>& posters = Posters(),
                         const std::vector<Picture>& backdrops = Backdrops()) {
    const std::string film = GermanFilm();
    server.routes().Get("/3/movie/550", [film](const httplib::Request&, httplib::Response& r) {
        r.set_content(film, "application/json");
    });
    const std::string images =
        nlohmann::json{{"id", 550}, {"posters", PicturesJson(posters)}, {"backdrops", PicturesJson(backdrops)}}.dump();
    server.routes().Get("/3/movie/550/images", [images](const httplib::Request&, httplib::Response& r) {
        r.set_content(images, "application/json");
    });
    const auto serve = [&server](const std::string& path, const std::string& bytes) {
        server.routes().Get(path, [bytes](const httplib::Request&, httplib::Response& r) {
            r.set_content(bytes, "image/jpeg");
        });
    };
    for (const Picture& p : posters) {
        serve(std::string("/t/p/w185") + p.path, PlainJpeg(185, 185 * p.height / p.width, p.red, p.green, p.blue));
        serve(std::string("/t/p/w342") + p.path, PlainJpeg(342, 342 * p.height / p.width, p.red, p.green, p.blue));
        serve(std::string("/t/p/original") + p.path, PlainJpeg(p.width / 4, p.height / 4, p.red, p.green, p.blue));
    }
    for (const Picture& p : backdrops) {
        serve(std::string("/t/p/w300") + p.path, PlainJpeg(300, 300 * p.height / p.width, p.red, p.green, p.blue));
        serve(std::string("/t/p/original") + p.path, PlainJpeg(p.width / 4, p.height / 4, p.red, p.green, p.blue));
    }
}

}  // namespace tmdbtest
