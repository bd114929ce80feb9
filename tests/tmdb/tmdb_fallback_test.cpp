// The TMDb plug-in as film collectors ask for it, through its real entry
// point against real local servers: texts taken from the translations,
// the poster in the right language, one connection kept from film to film,
// HTTPS with a CA made by the test, and what a hostile server or a look-alike
// address must never achieve.
#include "tests/tmdb/testca.h"
#include "tests/tmdb/tmdbfixture.h"

#include <nlohmann/json.hpp>

namespace {

using namespace tmdbtest;
using nlohmann::json;

// Builds one entry of an images list. The language is a json value so that nullptr can stand for a
// picture without text, and the height follows from the width in integers: 1000 gives 1500, 500
// gives 750.
json Poster(const char* path, json language, double votes, int count, int width) {
    return {{"file_path", path}, {"iso_639_1", language}, {"vote_average", votes},
            {"vote_count", count}, {"width", width},     {"height", width * 3 / 2}};
}

// Movie 550 as TMDb answers it with credits, translations and images.
std::string Film(const json& fields) {
    json film = {{"id", 550},
                 {"title", "Le Titre"},
                 {"original_title", "Il Titolo"},
                 {"original_language", "it"},
                 {"release_date", "1972-03-15"},
                 {"overview", "Résumé français."},
                 {"poster_path", "/default.jpg"},
                 {"credits", {{"cast", json::array()}, {"crew", json::array()}}},
                 {"translations", {{"translations", json::array()}}},
                 {"images", {{"posters", json::array({Poster("/fr.jpg", "fr", 5.0, 2, 1000)})}}}};
    // update() replaces whole top-level fields and does not merge inside them: a case that passes
    // "images" loses the default /fr.jpg poster, while one that passes only "title" keeps it. A
    // field given as nullptr stays in the answer as null.
    film.update(fields);
    return film.dump();
}

// The texts sit one level down, under "data", and an empty string there means that this language
// has none.
json Translation(const char* language, const char* region, const char* title, const char* overview) {
    return {{"iso_639_1", language},
            {"iso_3166_1", region},
            {"name", "x"},
            {"data", {{"title", title}, {"overview", overview}, {"runtime", 0}}}};
}

// The sheet's lines, split at CR LF.
std::vector<std::string> Lines(const std::string& sheet) {
    // A line counts only once its CR LF is found, so text after the last one is dropped:
    // "a\r\nb\r\nc" gives "a" and "b". The size checks in the tests therefore also prove that the
    // last line is terminated.
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = sheet.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(sheet.substr(start, end - start));
    return lines;
}

class TmdbFallbackTest : public TmdbTest {
protected:
    // Serves every poster path as a small JPEG.
    void ServeAnyPoster() {
        // The pattern matches any file name, and httplib tries routes in the order they were
        // added, so a test that wants a special answer for one poster must add that route before
        // calling this.
        m_server.routes().Get(R"(/t/p/w342/(.*))", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(SmallJpeg(), "image/jpeg");
        });
    }
    // The poster paths asked of the image server.
    std::vector<std::string> PostersAsked() const {
        std::vector<std::string> paths;
        // The prefix has ten characters and nine are cut, which keeps the slash:
        // "/t/p/w342/fr2.jpg" becomes "/fr2.jpg", the same form as file_path in the answers.
        for (const Seen& seen : m_server.seen())
            if (seen.path.rfind("/t/p/w342/", 0) == 0) paths.push_back(seen.path.substr(9));
        return paths;
    }
    // Empties the cache between two imports of the same film. Without it the second import could
    // be answered from the first, and a changed answer or setting would go unnoticed.
    void Uncached() const { fs::remove_all(m_cache.path() / "talvore"); }
};

TEST_F(TmdbFallbackTest, AnEmptyTitleOrSynopsisIsTakenFromTheTranslations) {
    // The route holds this string by reference, so each case changes the server's answer by
    // assigning it. That happens between imports, when no request is being served.
    std::string film;
    m_server.routes().Get("/3/movie/550", [&](const httplib::Request&, httplib::Response& r) { Json(r, 200, film); });
    Start();
    struct Case {
        const char* name;
        json fields;
        std::string extraConf;
        std::string title, overview;  // lines 1 and 8
    };
    // The order works against the expected choice: German comes first and en-US last, so taking
    // the first entry of the list would give "Deutsch." where "American." is expected.
    const json all = json::array({Translation("de", "DE", "Der Titel", "Deutsch."),
                                  Translation("it", "IT", "Il Titolo", "Italiano."),
                                  Translation("en", "GB", "The Title (GB)", "British."),
                                  Translation("en", "US", "The Title", "American.")});
    // Each case removes the candidate that won before it: en-US, then any English, then the
    // original language "it", then whatever is left. A lone translation is wrapped in json::array,
    // because braces around a single json value may be read as that value and not as a list of
    // one.
    const Case cases[] = {
        {"French texts stand", {{"translations", {{"translations", all}}}}, "", "Le Titre", "Résumé français."},
        {"en-US first", {{"overview", ""}, {"translations", {{"translations", all}}}}, "", "Le Titre", "American."},
        {"another English next",
         {{"overview", nullptr}, {"translations", {{"translations", {all[0], all[1], all[2]}}}}},
         "",
         "Le Titre",
         "British."},
        {"then the original language",
         {{"overview", " "}, {"translations", {{"translations", {all[0], all[1]}}}}},
         "",
         "Le Titre",
         "Italiano."},
        {"then any", {{"overview", ""}, {"translations", {{"translations", json::array({all[0]})}}}}, "", "Le Titre", "Deutsch."},
        {"a translation without synopsis is passed over",
         {{"overview", ""},
          {"translations", {{"translations", {Translation("en", "US", "The Title", ""), all[1]}}}}},
         "",
         "Le Titre",
         "Italiano."},
        {"the setting's language", {{"overview", ""}, {"translations", {{"translations", all}}}},
         "fallback_language = de-DE\n", "Le Titre", "Deutsch."},
        {"no translation at all", {{"overview", ""}, {"title", ""}}, "", "Il Titolo", ""},
        {"the title too", {{"title", ""}, {"translations", {{"translations", all}}}}, "", "The Title",
         "Résumé français."},
        {"a title from the original language",
         {{"title", nullptr}, {"translations", {{"translations", {all[1], all[0]}}}}},
         "",
         "Il Titolo",
         "Résumé français."},
    };
    // The settings are rewritten in full for each case, so an extra line such as fallback_language
    // does not carry over to the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        film = Film(c.fields);
        WriteConf(ConfFor(m_server) + c.extraConf);
        Uncached();
        const auto outcome = Import("550");
        ASSERT_EQ(outcome.result, 0) << (outcome.error ? outcome.error : "");
        const std::vector<std::string> lines = Lines(ReadText(SheetFile()));
        // Stops here on a short sheet, since the checks below index up to lines[7]. A missing
        // synopsis still has its line, left empty.
        ASSERT_EQ(lines.size(), 8u);
        EXPECT_EQ(lines[0], c.title);
        EXPECT_EQ(lines[1], "Il Titolo");
        EXPECT_EQ(lines[7], c.overview);
    }
}

TEST_F(TmdbFallbackTest, ThePosterComesInTheFirstLanguageThatHasOneAndIsTheBestOfIt) {
    std::string film;
    // What the separate images request answers. Like the film, it is held by reference and set
    // anew by each case.
    json originalPosters = json::array();
    m_server.routes().Get("/3/movie/550", [&](const httplib::Request&, httplib::Response& r) { Json(r, 200, film); });
    m_server.routes().Get("/3/movie/550/images", [&](const httplib::Request&, httplib::Response& r) {
        Json(r, 200, json{{"id", 550}, {"posters", originalPosters}}.dump());
    });
    ServeAnyPoster();
    Start();
    // The figures set the criteria against each other. fr2 beats fr1 on votes, 5.4 to 5.2, though
    // it has fewer voters and half the width. The German poster leads on voters and width and ties
    // for the best vote, so choosing it would show that the language was ignored.
    const json fr1 = Poster("/fr1.jpg", "fr", 5.2, 10, 1000), fr2 = Poster("/fr2.jpg", "fr", 5.4, 3, 500);
    const json none = Poster("/none.jpg", nullptr, 9.0, 50, 2000), en = Poster("/en.jpg", "en", 9.9, 90, 2000);
    const json it = Poster("/it.jpg", "it", 6.0, 5, 1000), de = Poster("/de.jpg", "de", 9.9, 99, 3000);
    struct Case {
        const char* name;
        json posters;
        std::string extraConf;
        json original;  // what /images gives for the original language
        const char* chosen;
    };
    // Language decides first, then the vote, then the number of votes, then the width. In the
    // second case /b.jpg wins with 4 votes to 3 although it is 500 wide against 3000.
    const Case cases[] = {
        {"French first, best by votes", {none, fr1, en, fr2}, "", json::array(), "/fr2.jpg"},
        {"equal votes: their count",
         {Poster("/a.jpg", "fr", 5.0, 3, 3000), Poster("/b.jpg", "fr", 5.0, 4, 500)},
         "",
         json::array(),
         "/b.jpg"},
        {"equal votes and count: the widest",
         {Poster("/a.jpg", "fr", 5.0, 3, 500), Poster("/b.jpg", "fr", 5.0, 3, 1000)},
         "",
         json::array(),
         "/b.jpg"},
        {"then without text", {en, none, it}, "", json::array(), "/none.jpg"},
        {"then English", {it, en}, "", json::array(), "/en.jpg"},
        {"then the original language", {it, de}, "", json::array(), "/it.jpg"},
        {"the original language asked apart", json::array(), "", json::array({it}), "/it.jpg"},
        {"the setting's order", {fr1, en, none}, "poster_languages = en,fr\n", json::array(), "/en.jpg"},
        {"a language not asked for: the default", json::array({de}), "", json::array(), "/default.jpg"},
        {"no images: the default", json::array(), "", json::array(), "/default.jpg"},
        {"a path that is more than a file name is passed over",
         {Poster("/../x.jpg", "fr", 9.0, 9, 900), none},
         "",
         json::array(),
         "/none.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        film = Film({{"images", {{"posters", c.posters}}}});
        originalPosters = c.original;
        WriteConf(ConfFor(m_server) + c.extraConf);
        Uncached();
        // The server's record grows over all the cases, so each one compares with the count before
        // it: exactly one more poster may be asked for, with no trial of a second candidate.
        const std::size_t before = PostersAsked().size();
        const auto outcome = Import("550");
        ASSERT_EQ(outcome.result, 0) << (outcome.error ? outcome.error : "");
        const std::vector<std::string> asked = PostersAsked();
        ASSERT_EQ(asked.size(), before + 1);
        EXPECT_EQ(asked.back(), c.chosen);
        EXPECT_EQ(ReadText(PictureFile()), SmallJpeg());
    }
    // The sheet request names the languages of the setting; the original
    // language is asked apart, and only when none of them has a poster.
    const auto movie = Requests("/3/movie/550");
    // The last case sets no poster_languages, so back() shows the default list. The check for an
    // empty result comes first because back() on an empty vector is undefined.
    ASSERT_FALSE(movie.empty());
    EXPECT_EQ(movie.back().params.find("include_image_language")->second, "fr,null,en");
    const auto images = Requests("/3/movie/550/images");
    ASSERT_FALSE(images.empty());
    EXPECT_EQ(images.back().params.find("include_image_language")->second, "it");
}

// Code that recurses once per level could exhaust the stack at this depth. The import must instead
// return an ordinary error and leave no file behind.
TEST_F(TmdbFallbackTest, ADeeplyNestedAnswerIsRefusedWithoutHarm) {
    // 100,000 nested arrays in a field the sheet copies: 195 KiB.
    const std::string nested = R"({"id": 550, "title": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
    ServeFilm(nested);
    Start();
    const auto outcome = Import("550");
    EXPECT_EQ(outcome.result, 9);
    ASSERT_NE(outcome.error, nullptr);
    EXPECT_STREQ(outcome.error, "Réponse de TMDb illisible");
    EXPECT_TRUE(NothingWritten());
}

// A title that is an array and a synopsis that is an object count as absent, so both lines come
// from the one well-formed translation. The 7 and the "x" beside it, and the malformed posters,
// are passed over without failing the import.
TEST_F(TmdbFallbackTest, ValuesOfAnotherTypeThanExpectedGiveEmptyLines) {
    ServeFilm(Film({{"title", json::array({json::array({"x"})})},
                    {"overview", json::object({{"a", 1}})},
                    {"translations", {{"translations", json::array({Translation("en", "US", "T", "O"), 7, "x"})}}},
                    {"images", {{"posters", json::array({1, json::object({{"file_path", 3}})})}}}}));
    Start();
    const auto outcome = Import("550");
    ASSERT_EQ(outcome.result, 0) << (outcome.error ? outcome.error : "");
    const std::vector<std::string> lines = Lines(ReadText(SheetFile()));
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "T");
    EXPECT_EQ(lines[7], "O");
}

// Both servers answer for the same film id with different titles, so an answer kept under the id
// alone would show the wrong title after the settings change. The cache is deliberately not
// emptied between the imports.
TEST_F(TmdbFallbackTest, TheCacheBelongsToItsServer) {
    tmdbtest::Server other;
    other.routes().Get("/3/movie/550", [](const httplib::Request&, httplib::Response& r) {
        Json(r, 200, Film({{"title", "Autre serveur"}}));
    });
    ASSERT_TRUE(other.Start());
    ServeFilm(Film(json::object()));
    Start();
    ASSERT_EQ(Import("550").result, 0);
    EXPECT_EQ(Lines(ReadText(SheetFile()))[0], "Le Titre");

    WriteConf(ConfFor(other));
    ASSERT_EQ(Import("550").result, 0);
    EXPECT_EQ(Lines(ReadText(SheetFile()))[0], "Autre serveur");
    ASSERT_EQ(other.seen().size(), 2u);  // the sheet and the poster
    EXPECT_EQ(other.seen()[0].path, "/3/movie/550");

    // Each server's answers stay its own: back to the first, stopped.
    const std::string first = ConfFor(m_server);
    // With the server stopped, the import below can succeed only from what the cache kept of the
    // first one.
    m_server.Stop();
    WriteConf(first);
    ASSERT_EQ(Import("550").result, 0);
    EXPECT_EQ(Lines(ReadText(SheetFile()))[0], "Le Titre");
}

TEST_F(TmdbFallbackTest, TwoFilmsGoOverOneConnectionWithTheProgramsName) {
    m_server.KeepConnections();
    for (const char* id : {"550", "551", "552"})
        m_server.routes().Get(std::string("/3/movie/") + id, [id](const httplib::Request&, httplib::Response& r) {
            // This string need only live until the answer is built, because json copies the
            // characters it is given. The id is captured by value, as the handler runs long after
            // the loop has moved on.
            const std::string poster = std::string("/p") + id + ".jpg";
            Json(r, 200, Film({{"id", std::atoi(id)},
                               {"images", {{"posters", json::array({Poster(poster.c_str(), "fr", 5.0, 1, 500)})}}}}));
        });
    // Film 552's poster breaks off half-way.
    const std::string jpeg = SmallJpeg();
    // Added before ServeAnyPoster, whose pattern would otherwise take this path too. The handler
    // keeps its own copy of the picture: the content provider runs after the handler has returned
    // and refers to that copy, which lives as long as the route.
    m_server.routes().Get("/t/p/w342/p552.jpg", [jpeg](const httplib::Request&, httplib::Response& r) {
        // The full length is announced, half the bytes are sent, and returning false makes httplib
        // give up the transfer. The client thus sees a body shorter than promised.
        r.set_content_provider(jpeg.size(), "image/jpeg", [&jpeg](size_t, size_t, httplib::DataSink& sink) {
            sink.write(jpeg.data(), jpeg.size() / 2);
            return false;
        });
    });
    ServeAnyPoster();
    Start();
    ASSERT_EQ(Import("550").result, 0);
    ASSERT_EQ(Import("551").result, 0);
    EXPECT_EQ(m_server.seen().size(), 4u);  // two sheets, two posters
    EXPECT_EQ(m_server.connections(), 1u);
    for (const Seen& seen : m_server.seen()) EXPECT_EQ(seen.userAgent, "Talvore/1.0 (tmdb plug-in)");

    // A transfer broken off ends its connection: the next film starts a new
    // one, and comes whole.
    ASSERT_EQ(Import("552").result, 0);  // with a card for a cover
    // Film 551 is already cached from above. Without this its import might not reach the server,
    // and the connection count below would prove nothing.
    Uncached();
    ASSERT_EQ(Import("551").result, 0);
    EXPECT_EQ(ReadText(PictureFile()), jpeg);
    // One connection carried everything up to the broken transfer, and a second carried the sheet
    // and poster of 551.
    EXPECT_EQ(m_server.connections(), 2u);
}

TEST_F(TmdbFallbackTest, ThisMachineIsNeverReachedThroughAProxy) {
    ServeFilm(Film(json::object()));
    Start();
    // Stands in for the proxy and counts the connections it accepts. The no_proxy variables are
    // cleared below so that an exemption in the environment cannot be what keeps the import away
    // from it.
    const PlainTextListener proxy;
    const std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "ALL_PROXY"}) ::setenv(name, address.c_str(), 1);
    const auto outcome = Import("550");
    // Removed before the checks, so the variables do not reach later tests in the same process
    // whatever the outcome here.
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
    EXPECT_EQ(outcome.result, 0) << (outcome.error ? outcome.error : "");
    EXPECT_EQ(proxy.accepted(), 0);
    EXPECT_EQ(Requests("/3/movie/550").size(), 1u);
}

class TmdbHttpsTest : public TmdbFallbackTest {
protected:
    // The CA is a member, so openssl has already run when this is called. A fatal failure in SetUp
    // makes GoogleTest skip the test body, which would otherwise fail for reasons unrelated to the
    // plug-in.
    void SetUp() override {
        TmdbFallbackTest::SetUp();
        ASSERT_TRUE(m_ca.ok()) << "openssl could not make the test CA";
    }
    // A TLS server for movie 550 and its poster, with this certificate.
    std::unique_ptr<tmdbtest::Server> SecureServer(const std::string& cert, const std::string& key) const {
        // Returned with its routes set but not started, so a test can still add its own routes
        // before calling Start.
        auto server = std::make_unique<tmdbtest::Server>(cert, key);
        ServeFilmAndPoster(*server, tmdbtest::FilmWithPoster(), SmallJpeg());
        return server;
    }
    // Called once the server has started, as the address carries its port. The scheme is a
    // parameter so that tests can vary its case while the rest of the address stays the same.
    std::string Conf(const tmdbtest::Server& server, const std::string& scheme = "https") const {
        const std::string address = scheme + "://127.0.0.1:" + std::to_string(server.port());
        return "api_key = " + std::string(kKey) + "\napi_base = " + address + "/3\nimage_base = " + address +
               "/t/p/\nca_file = " + m_ca.caFile() + "\n";
    }

    // Must stay declared before m_ca: members are built in this order, and the CA writes its files
    // into this directory. They are destroyed in reverse, so the directory outlasts the CA object.
    TempDir m_caDir;
    TestCa m_ca{m_caDir.path()};
};

TEST_F(TmdbHttpsTest, AFilmComesOverHttpsFromAServerTheCaFileTrusts) {
    auto server = SecureServer(m_ca.serverCert(), m_ca.serverKey());
    ASSERT_TRUE(server->valid());
    ASSERT_TRUE(server->Start());
    // The scheme is read as a URL reads it, whatever its case.
    for (const char* scheme : {"https", "HTTPS"}) {
        SCOPED_TRACE(scheme);
        WriteConf(Conf(*server, scheme));
        Uncached();
        const auto outcome = Import("550");
        ASSERT_EQ(outcome.result, 0) << (outcome.error ? outcome.error : "");
        EXPECT_EQ(Lines(ReadText(SheetFile()))[0], "L'Été d'Éloïse");
        EXPECT_EQ(ReadText(PictureFile()), SmallJpeg());
    }
    // Two passes, each with a sheet and a poster. The count holds because the cache is emptied at
    // the start of each pass.
    EXPECT_EQ(server->seen().size(), 4u);
}

TEST_F(TmdbHttpsTest, AnUntrustedOrWrongHostCertificateIsRefused) {
    auto wrongHost = SecureServer(m_ca.wrongHostCert(), m_ca.wrongHostKey());
    auto trusted = SecureServer(m_ca.serverCert(), m_ca.serverKey());
    ASSERT_TRUE(wrongHost->Start());
    ASSERT_TRUE(trusted->Start());
    const std::string refused = "Certificat de 127.0.0.1 refusé : la connexion ne serait pas sûre. Détails : ";
    struct Case {
        const char* name;
        std::string conf;
    };
    const Case cases[] = {
        {"a certificate for another host", Conf(*wrongHost)},
        // Without ca_file, the system's authorities do not know the test's.
        {"a CA the system does not know",
         "api_key = " + std::string(kKey) + "\napi_base = https://127.0.0.1:" + std::to_string(trusted->port()) +
             "/3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteConf(c.conf);
        const auto outcome = Import("550");
        EXPECT_NE(outcome.result, 0);
        ASSERT_NE(outcome.error, nullptr);
        // Only the start of the message is compared, as the details after it depend on the TLS
        // library.
        EXPECT_EQ(std::string(outcome.error).rfind(refused, 0), 0u) << outcome.error;
        EXPECT_TRUE(NothingWritten());
    }
    // The refusal comes during the handshake, before any HTTP request, so neither server sees a
    // path or the api_key parameter.
    EXPECT_TRUE(wrongHost->seen().empty());
    EXPECT_TRUE(trusted->seen().empty());
}

// The plain server really offers film 550, so a client that followed the redirect would get a
// usable sheet. The failure must therefore come from refusing the step down.
TEST_F(TmdbHttpsTest, NoRedirectStepsDownFromHttpsToHttp) {
    ServeFilm(Film(json::object()));
    ASSERT_TRUE(m_server.Start());
    auto server = SecureServer(m_ca.serverCert(), m_ca.serverKey());
    const std::string plain = m_server.base();
    server->routes().Get("/3/movie/551", [plain](const httplib::Request&, httplib::Response& r) {
        r.status = 302;
        r.set_header("Location", plain + "/3/movie/550");
    });
    ASSERT_TRUE(server->Start());
    // The mixed spellings matter: a rule that compared the scheme with "https" letter by letter
    // would not see that these addresses are secure, and would let the redirect through.
    for (const char* scheme : {"https", "HTTPS", "HtTpS"}) {
        SCOPED_TRACE(scheme);
        WriteConf(Conf(*server, scheme));
        const auto outcome = Import("551");
        EXPECT_NE(outcome.result, 0);
        EXPECT_TRUE(NothingWritten());
    }
    EXPECT_TRUE(m_server.seen().empty());
    // One request for each spelling. This shows that the TLS connection worked each time and that
    // the redirect was received, so the import did not fail earlier for another reason.
    EXPECT_EQ(server->seen().size(), 3u);
}

}  // namespace
