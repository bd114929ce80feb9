// The TMDb plug-in's pictures of a film through its real entry points
// (`artwork`, `fetch_artwork`), against a real local server in TMDb's
// shapes: their order and labels, one request for the list once the film
// is known, IMDb ids, thumbnails of the right size, the original whole, the
// kept connection and the cache, and a failure that writes nothing.
#include "tests/tmdb/artworkfixture.h"
#include "tests/tmdb/tmdbfixture.h"

#include <algorithm>

namespace {

using namespace tmdbtest;
using Artwork = Plugin::Artwork;

class ArtworkTest : public TmdbTest {
protected:
    std::vector<Artwork> List(const std::string& id) {
        std::vector<Artwork> found;
        const auto outcome = ThePlugin().ListArtwork(id, found);
        EXPECT_EQ(outcome.result, 0) << (outcome.error ? outcome.error : "");
        return found;
    }
    static std::vector<std::string> IdsOf(const std::vector<Artwork>& found, const std::string& kind) {
        std::vector<std::string> ids;
        for (const Artwork& a : found)
            if (a.kind == kind) ids.push_back(a.id);
        return ids;
    }
    static std::vector<std::string> Prefixed(const std::string& kind, const std::vector<std::string>& paths) {
        std::vector<std::string> ids;
        for (const std::string& path : paths) ids.push_back(kind + path);
        return ids;
    }
};

TEST_F(ArtworkTest, PostersInTheSheetsOrderThenBackdropsWithoutTextFirst) {
    ASSERT_TRUE(ThePlugin().hasArtwork());
    ServeArtwork(m_server);
    Start();
    // The film fetched first, as the window does before offering its pictures.
    ASSERT_EQ(Import("550").result, 0);
    const std::size_t askedByImport = m_server.seen().size();
    const std::vector<Artwork> found = List("550");
    ASSERT_EQ(found.size(), Posters().size() + Backdrops().size());
    // Every poster, then every backdrop.
    EXPECT_TRUE(std::is_partitioned(found.begin(), found.end(), [](const Artwork& a) { return a.kind == "poster"; }));
    EXPECT_EQ(IdsOf(found, "poster"), Prefixed("poster", kPosterOrder));
    EXPECT_EQ(IdsOf(found, "fanart"), Prefixed("fanart", kBackdropOrder));

    const auto labelOf = [&found](const std::string& id) {
        const auto at = std::find_if(found.begin(), found.end(), [&](const Artwork& a) { return a.id == id; });
        return at == found.end() ? Artwork{} : *at;
    };
    EXPECT_EQ(labelOf("poster/b.jpg"), (Artwork{"poster", "poster/b.jpg", "fr · 2000×3000 · 5,6 (12 votes)", 2000, 3000}));
    EXPECT_EQ(labelOf("poster/c.jpg").label, "sans texte · 1400×2100 · 7,0 (4 votes)");
    EXPECT_EQ(labelOf("fanart/h.jpg").label, "sans texte · 1920×1080 · 3,0 (1 vote)");

    // The sheet's cached answer serves: one request for the pictures, with
    // the original language after poster_languages.
    const std::vector<Seen> seen = m_server.seen();
    ASSERT_EQ(seen.size(), askedByImport + 1);
    EXPECT_EQ(seen.back().path, "/3/movie/550/images");
    EXPECT_EQ(seen.back().params.find("include_image_language")->second, "fr,null,en,de");
    EXPECT_EQ(seen.back().params.find("api_key")->second, kKey);

    // Asked again, the cache answers.
    EXPECT_EQ(List("550"), found);
    EXPECT_EQ(m_server.seen().size(), askedByImport + 1);
}

TEST_F(ArtworkTest, AnImdbIdListsTheSamePictures) {
    ServeArtwork(m_server);
    m_server.routes().Get("/3/find/tt0137523", [](const httplib::Request&, httplib::Response& r) {
        Json(r, 200, R"({"movie_results": [{"id": 550}]})");
    });
    Start();
    const std::vector<Artwork> found = List("tt0137523");
    EXPECT_EQ(IdsOf(found, "poster"), Prefixed("poster", kPosterOrder));
    EXPECT_EQ(Requests("/3/find/tt0137523").size(), 1u);

    std::vector<Artwork> none;
    const auto refused = ThePlugin().ListArtwork("../550", none);
    EXPECT_NE(refused.result, 0);
    EXPECT_TRUE(none.empty());
    ASSERT_NE(refused.error, nullptr);
    EXPECT_NE(std::string(refused.error).find("non valable"), std::string::npos);
}

TEST_F(ArtworkTest, ThumbnailsAreSmallAndTheOriginalWholeThroughOneConnectionAndTheCache) {
    m_server.KeepConnections();
    ServeArtwork(m_server);
    Start();
    struct Case {
        const char* artworkId;
        bool thumbnail;
        const char* path;  // asked of the image server
        std::pair<int, int> size;
    };
    const Case cases[] = {
        {"poster/b.jpg", true, "/t/p/w185/b.jpg", {185, 277}},
        {"fanart/g.jpg", true, "/t/p/w300/g.jpg", {300, 168}},
        {"poster/b.jpg", false, "/t/p/original/b.jpg", {500, 750}},
        {"fanart/j.jpg", false, "/t/p/original/j.jpg", {960, 540}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto outcome = ThePlugin().FetchArtwork("550", c.artworkId, c.thumbnail, PictureFile());
        ASSERT_EQ(outcome.result, 0) << (outcome.error ? outcome.error : "");
        EXPECT_EQ(JpegSize(ReadText(PictureFile())), c.size);
        EXPECT_EQ(Requests(c.path).size(), 1u);
        EXPECT_EQ(Requests(c.path)[0].query, "");  // no key goes to the image server
        ASSERT_FALSE(outcome.positions.empty());
        EXPECT_EQ(outcome.positions.back(), 100);
    }
    EXPECT_EQ(m_server.connections(), 1u);

    // Asked again, from the cache: nothing more reaches the server.
    const std::size_t asked = m_server.seen().size();
    for (const Case& c : cases) {
        fs::remove(PictureFile());
        ASSERT_EQ(ThePlugin().FetchArtwork("550", c.artworkId, c.thumbnail, PictureFile()).result, 0);
        EXPECT_EQ(JpegSize(ReadText(PictureFile())), c.size);
    }
    EXPECT_EQ(m_server.seen().size(), asked);
}

TEST_F(ArtworkTest, AFailedOrRefusedPictureWritesNothing) {
    ServeArtwork(m_server);
    m_server.routes().Get("/t/p/w185/notjpeg.jpg", [](const httplib::Request&, httplib::Response& r) {
        r.set_content("<html>not a picture</html>", "text/html");
    });
    Start();
    struct Case {
        const char* artworkId;
        const char* says;
    };
    const Case cases[] = {
        {"poster/missing.jpg", "introuvable"},
        {"poster/notjpeg.jpg", "pas un JPEG"},
        {"poster/../../etc/passwd", "non valable"},
        {"backdrop/b.jpg", "non valable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.artworkId);
        const auto outcome = ThePlugin().FetchArtwork("550", c.artworkId, true, PictureFile());
        EXPECT_NE(outcome.result, 0);
        ASSERT_NE(outcome.error, nullptr);
        EXPECT_NE(std::string(outcome.error).find(c.says), std::string::npos) << outcome.error;
        EXPECT_FALSE(fs::exists(PictureFile()));
    }

    // A cancel asked during the transfer leaves nothing either, and no text.
    const auto cancelled = ThePlugin().FetchArtwork("550", "poster/a.jpg", false, PictureFile(),
                                                    [](const std::vector<int>&) { return true; });
    EXPECT_NE(cancelled.result, 0);
    EXPECT_EQ(cancelled.error, nullptr);
    EXPECT_FALSE(fs::exists(PictureFile()));
}

}  // namespace
