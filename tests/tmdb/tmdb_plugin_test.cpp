// The TMDb plug-in through its real entry point, against a real local HTTP
// server: the sheet and the cover it writes, each error the user may meet,
// the retry, the limits, the cancel, the cache and the secrecy of the key.
#include "tests/tmdb/tmdbfixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <memory>

namespace {

using namespace tmdbtest;

// Builds the sheet for the film the fixture serves: eight fields, each ended by CR LF, in the
// order title, original title, year, directors, cast, genres, runtime, overview. An empty runtime
// leaves its line in place, so "Drame, Comédie" is followed by two line ends and the overview
// stays the eighth line.
std::string ExpectedSheet(const std::string& runtime) {
    return "L'Été d'Éloïse\r\nEloise's Summer\r\n1999\r\nJeanne Réalise, Jacques Réalise\r\n"
           "Anaïs Une, Bruno Deux, Célestin Trois, Zoé Quatre\r\nDrame, Comédie\r\n" +
           runtime + "\r\nPremière ligne. Deuxième ligne. Troisième « ligne ».\r\n";
}

// The baseline case for the other tests: a good key, an empty cache and a film without poster or
// runtime. It pins the sheet byte for byte, the drawn card, the exact query and the progress
// positions.
TEST_F(TmdbTest, WritesTheEightLinesAndACardForAFilmWithoutPoster) {
    ServeFilm();
    Start();
    const auto outcome = Import("550");
    ASSERT_EQ(outcome.result, 0) << (outcome.error ? outcome.error : "");
    EXPECT_EQ(outcome.error, nullptr);
    EXPECT_EQ(ReadText(SheetFile()), ExpectedSheet(""));

    // No poster: a card drawn by the plug-in, a real JPEG, and no request for it.
    EXPECT_EQ(JpegSize(ReadText(PictureFile())), std::make_pair(214, 274));
    // The plug-in must draw the card on its own; asking for an image the film does not name would
    // be a wasted request.
    EXPECT_TRUE(Requests("/t/p/w342/poster.jpg").empty());

    // One request has to bring everything: credits, translations and images are appended to the
    // film's own answer. A second request here would mean that a part is fetched separately.
    const auto movie = Requests("/3/movie/550");
    ASSERT_EQ(movie.size(), 1u);
    EXPECT_EQ(movie[0].params.find("api_key")->second, kKey);
    EXPECT_EQ(movie[0].params.find("language")->second, "fr-FR");
    EXPECT_EQ(movie[0].params.find("append_to_response")->second, "credits,translations,images");
    EXPECT_EQ(movie[0].params.find("include_image_language")->second, "fr,null,en");
    // With an api_key the key goes in the query only. The header is kept for the read token, which
    // KeySources checks.
    EXPECT_EQ(movie[0].authorization, "");

    // back() on an empty vector is undefined, so the test stops here if no position was reported.
    ASSERT_FALSE(outcome.positions.empty());
    EXPECT_EQ(outcome.positions.back(), 100);
    // The bar may stand still but must not go back: is_sorted accepts equal neighbours, so 0, 30,
    // 30, 100 would pass.
    EXPECT_TRUE(std::is_sorted(outcome.positions.begin(), outcome.positions.end()));
}

TEST_F(TmdbTest, TmdbConfIsReadInTheStartUpDirectoryNotBesideTheNamesGiven) {
    ServeFilm();
    Start();
    // The host's names lie in a private folder of the call; tmdb.conf does not.
    const fs::path folder = m_dir.path() / ".talvore-call-abc123";
    // The folder is made by the test and holds no tmdb.conf. If the plug-in looked beside the
    // output names, it would find no key and the import would fail.
    fs::create_directory(folder);
    // Goes through the plug-in directly instead of the fixture's Import(), to give output names in
    // another folder. The empty braces pass no cancel function.
    const auto outcome =
        ThePlugin().Import("550", (folder / "temp.film").string(), (folder / "temp.jpg").string(), {});
    ASSERT_EQ(outcome.result, 0) << (outcome.error ? outcome.error : "");
    EXPECT_EQ(ReadText(folder / "temp.film"), ExpectedSheet(""));
}

TEST_F(TmdbTest, MissingFieldsGiveEmptyLinesNeverNull) {
    // Mixes the ways a field can be missing: null, an empty string, a runtime of 0, a null list
    // inside credits and names that are not there at all.
    ServeFilm(R"({"id": 550, "title": "Seul titre", "original_title": null, "release_date": "",
                  "runtime": 0, "genres": null, "credits": {"cast": null}, "overview": null})");
    Start();
    ASSERT_EQ(Import("550").result, 0);
    // The title and then eight line ends: the seven other lines are empty but still written, so a
    // reader that counts lines finds each field in its place.
    EXPECT_EQ(ReadText(SheetFile()), "Seul titre\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n");
}

// Runs one import for each kind of poster answer, each with its own server and cache. Whatever the
// image server does, the import succeeds and the sheet is whole; only the cover changes.
TEST_F(TmdbTest, CoverIsThePosterWhenItIsAJpegAndACardOtherwise) {
    // The answers below capture these bytes by reference, so they must outlive the loop and its
    // servers.
    const std::string jpeg = SmallJpeg();
    struct Case {
        const char* name;
        std::function<void(httplib::Response&)> answer;
        bool poster;  // the served JPEG is the cover, or else a card
    };
    // Only the first answer can be used as it is. The second is a real PNG signature, the third a
    // JPEG that stops early, the fourth no image at all.
    const Case cases[] = {
        {"jpeg", [&](httplib::Response& r) { r.set_content(jpeg, "image/jpeg"); }, true},
        {"png", [](httplib::Response& r) { r.set_content(std::string("\x89PNG\r\n\x1a\n....", 12), "image/png"); },
         false},
        {"truncated",
         [&](httplib::Response& r) {
             // The full size is announced but half of it is sent, so the client can tell that the
             // body is short. The bytes that did arrive begin like a JPEG, so looking at the first
             // bytes alone would not reject them.
             r.set_content_provider(jpeg.size(), "image/jpeg", [&](size_t, size_t, httplib::DataSink& sink) {
                 sink.write(jpeg.data(), jpeg.size() / 2);
                 return false;  // the connection drops half-way
             });
         },
         false},
        {"missing", [](httplib::Response& r) { r.status = 404; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh cache for each case: a poster kept from the "jpeg" case must not answer for a
        // later one.
        TempDir cache;
        ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
        tmdbtest::Server server;
        server.routes().Get("/3/movie/550", [](const httplib::Request&, httplib::Response& r) {
            Json(r, 200, tmdbtest::FilmWithPoster());
        });
        server.routes().Get("/t/p/w342/poster.jpg", [&](const httplib::Request&, httplib::Response& r) {
            c.answer(r);
        });
        ASSERT_TRUE(server.Start());
        // image_base is written as ".../t/p"; joined to "w342/poster.jpg" it has to give the path
        // /t/p/w342/poster.jpg that the route above serves.
        WriteConf("api_key = " + std::string(kKey) + "\napi_base = " + server.base() + "/3\nimage_base = " +
                  server.base() + "/t/p\n");  // the missing slash is added
        const auto outcome = Import("550");
        ASSERT_EQ(outcome.result, 0) << (outcome.error ? outcome.error : "");
        // This film has a runtime, unlike the one ServeFilm() serves by default, so the seventh
        // line is filled.
        EXPECT_EQ(ReadText(SheetFile()), ExpectedSheet("139 min"));
        const std::string cover = ReadText(PictureFile());
        if (c.poster) {
            // The served bytes are copied unchanged, not decoded and encoded again, so the files
            // compare equal.
            EXPECT_EQ(cover, jpeg);
        } else {
            // The card has the same 214 by 274 size as for a film without poster, which tells it
            // from the served image or a part of it.
            EXPECT_EQ(JpegSize(cover), std::make_pair(214, 274));
        }
        // The image server never sees the key.
        bool posterAsked = false;
        // The checks stand inside a loop that skips other paths. Without posterAsked they would
        // also pass when the poster was never requested.
        for (const tmdbtest::Seen& seen : server.seen()) {
            if (seen.path != "/t/p/w342/poster.jpg") continue;
            posterAsked = true;
            EXPECT_EQ(seen.query, "");
            EXPECT_EQ(seen.authorization, "");
        }
        EXPECT_TRUE(posterAsked);
        // The route refers to this turn's case and to local data, so the server is stopped before
        // they go out of scope.
        server.Stop();
    }
}

// An IMDb id takes two steps: /3/find gives the TMDb id, then the film is read as for a plain
// number. The test covers a match and an answer with no film in it.
TEST_F(TmdbTest, ImdbIdIsResolvedThroughFind) {
    m_server.routes().Get("/3/find/tt0137523", [](const httplib::Request&, httplib::Response& r) {
        // Two films are returned and the first is taken: only 550 has a film route, so choosing
        // 551 would fail. The title "x" must not reach the sheet, which is filled from the film's
        // own answer.
        Json(r, 200, R"({"movie_results": [{"id": 550, "title": "x"}, {"id": 551}], "tv_results": []})");
    });
    m_server.routes().Get("/3/find/tt0000001", [](const httplib::Request&, httplib::Response& r) {
        // A good answer with an empty list is not an HTTP error; the plug-in has to turn it into
        // "not found" itself.
        Json(r, 200, R"({"movie_results": [], "person_results": []})");
    });
    ServeFilm();
    Start();
    const auto outcome = Import("tt0137523");
    ASSERT_EQ(outcome.result, 0) << (outcome.error ? outcome.error : "");
    EXPECT_EQ(ReadText(SheetFile()), ExpectedSheet(""));
    const auto find = Requests("/3/find/tt0137523");
    ASSERT_EQ(find.size(), 1u);
    EXPECT_EQ(find[0].params.find("external_source")->second, "imdb_id");

    const auto unknown = Import("tt0000001");
    EXPECT_NE(unknown.result, 0);
    // The message gives the id as the user typed it, not a TMDb number, since none was found.
    EXPECT_STREQ(unknown.error, "Film introuvable sur TMDb (id tt0000001)");
}

TEST_F(TmdbTest, AnythingButDigitsOrTtDigitsIsRefusedBeforeAnyRequest) {
    Start();
    // Each id would damage the request if pasted into an address (a slash, "..", "?", "#", "&", a
    // percent sign) or only resembles a good one: no digits after tt, capitals, a trailing space,
    // a sign. The thirteen digits show that length counts too, not just the kind of character.
    for (const char* id : {"", "tt", "TT0137523", "tt12a", "-550", "550 ", "55/0", "../550", "550?api_key=x",
                           "550#", "tt0137523&x=1", "1234567890123", "%35%35%30", "\xC3\xA9t\xC3\xA9"}) {
        SCOPED_TRACE(id);
        const auto outcome = Import(id);
        EXPECT_NE(outcome.result, 0);
        ASSERT_NE(outcome.error, nullptr);
        // rfind with position 0 looks only at the start of the text, so this is a prefix test;
        // what follows the prefix is left free.
        EXPECT_EQ(std::string(outcome.error).rfind("Identifiant TMDb non valable", 0), 0u) << outcome.error;
        EXPECT_TRUE(NothingWritten());
    }
    // Checked once after the loop, because the server's list grows over the whole test: one
    // request from any of the ids would show here.
    EXPECT_TRUE(m_server.seen().empty());
}

// One failing answer per case, each with its exact text, no output file and an exact number of
// requests. The count is part of the contract: a refused key or an unknown film is not worth a
// second try, while 429 and 503 get one.
TEST_F(TmdbTest, ErrorsWriteNothingAndSayWhatHappened) {
    // 3 << 20 is 3,145,728 bytes of blanks, more than the plug-in accepts for one answer.
    const std::string huge(3u << 20, ' ');
    struct Case {
        const char* name;
        std::function<void(httplib::Response&)> answer;
        const char* error;
        std::size_t requests;  // one retry for 429 and 5xx
    };
    const Case cases[] = {
        {"key refused",
         [](httplib::Response& r) {
             // The server's English status_message is not passed on; the expected text is the
             // plug-in's own French sentence.
             Json(r, 401, R"({"status_code": 7, "status_message": "Invalid API key", "success": false})");
         },
         "Clé TMDb refusée", 1},
        {"unknown film",
         [](httplib::Response& r) {
             Json(r, 404, R"({"status_code": 34, "status_message": "Not found.", "success": false})");
         },
         "Film introuvable sur TMDb (id 550)", 1},
        {"too many requests",
         [](httplib::Response& r) {
             // Asks the client to wait one second before its second try. Both tries get 429, so
             // the error comes after two requests.
             r.set_header("Retry-After", "1");
             Json(r, 429, R"({"status_code": 25, "status_message": "Too many requests"})");
         },
         "TMDb reçoit trop de demandes : réessayez dans un moment", 2},
        {"server error", [](httplib::Response& r) { Json(r, 503, R"({"status_code": 9})"); },
         "TMDb ne répond pas correctement (erreur HTTP 503)", 2},
        {"not json", [](httplib::Response& r) { Json(r, 200, "<html>null</html>"); }, "Réponse de TMDb illisible", 1},
        {"huge", [&](httplib::Response& r) { Json(r, 200, "{\"title\": \"" + huge + "\"}"); },
         "Réponse de 127.0.0.1 trop volumineuse", 1},
        {"huge without length",
         [&](httplib::Response& r) {
             // A chunked answer carries no Content-Length, so the limit must be applied while the
             // bytes arrive; the case above can be refused from its announced length.
             r.set_chunked_content_provider("application/json", [&](size_t offset, httplib::DataSink& sink) {
                 // 3,145,728 / 65,536 = 48 pieces, after which the stream would end normally. The
                 // plug-in is expected to give up before that.
                 if (offset >= huge.size()) {
                     sink.done();
                     return true;
                 }
                 sink.write(huge.data(), 65536);
                 return true;
             });
         },
         "Réponse de 127.0.0.1 trop volumineuse", 1},
        {"redirect loop",
         [](httplib::Response& r) {
             // The film's address redirects to itself, which would never end. Four requests are
             // expected: the first one and three redirects followed.
             r.status = 302;
             r.set_header("Location", "/3/movie/550");
         },
         "Trop de redirections depuis 127.0.0.1", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tmdbtest::Server server;
        // The route holds a reference to the case of this turn, which is why each turn has its own
        // server and stops it at the end.
        server.routes().Get("/3/movie/550", [&](const httplib::Request&, httplib::Response& r) { c.answer(r); });
        ASSERT_TRUE(server.Start());
        WriteConf("api_key = " + std::string(kKey) + "\napi_base = " + server.base() + "/3\n");
        const auto outcome = Import("550");
        EXPECT_NE(outcome.result, 0);
        ASSERT_NE(outcome.error, nullptr);
        EXPECT_EQ(std::string(outcome.error), c.error);
        EXPECT_TRUE(NothingWritten());
        // The server is new in each turn, so its whole list belongs to this one import.
        EXPECT_EQ(server.seen().size(), c.requests);
        server.Stop();
    }
}

// The first answer fails and the second is good. The user must see a normal import, with nothing
// in the result to show the retry.
TEST_F(TmdbTest, OneRetryAfterTooManyRequestsOrAServerError) {
    for (const int first : {429, 500, 502}) {
        SCOPED_TRACE(first);
        // Without a fresh cache, a film stored in one turn could answer the next, and the retry
        // would not be exercised.
        TempDir cache;
        ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
        tmdbtest::Server server;
        int calls = 0;
        server.routes().Get("/3/movie/550", [&](const httplib::Request&, httplib::Response& r) {
            // Only the first request fails. A plug-in that did not retry would return an error,
            // and one that retried needlessly would bring the count to 3.
            if (++calls == 1) {
                r.set_header("Retry-After", "1");
                Json(r, first, R"({"status_code": 25})");
            } else {
                Json(r, 200, tmdbtest::kFilmJson);
            }
        });
        ASSERT_TRUE(server.Start());
        WriteConf("api_key = " + std::string(kKey) + "\napi_base = " + server.base() + "/3\n");
        const auto outcome = Import("550");
        ASSERT_EQ(outcome.result, 0) << (outcome.error ? outcome.error : "");
        EXPECT_EQ(ReadText(SheetFile()), ExpectedSheet(""));
        EXPECT_EQ(calls, 2);
        server.Stop();
    }
}

TEST_F(TmdbTest, AStalledServerEndsWithTheHostAndTheSeconds) {
    // The answer begins and then stops: headers and ten bytes of JSON arrive, so the connection
    // itself is good and only a limit on silence can end the call.
    m_server.routes().Get("/3/movie/550", [this](const httplib::Request&, httplib::Response& r) {
        r.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
            // Ten is the exact length of the text {"title": with its trailing blank; it is sent
            // without a closing brace, so it could not be parsed either.
            sink.write("{\"title\": ", 10);
            m_server.WaitForRelease(20000);  // then nothing more
            return false;
        });
    });
    Start();
    ::setenv("TALVORE_TMDB_TEST_LIMITS", "10000,1000,30000,300", 1);
    const auto outcome = Import("550");
    // The same result, 6, as for a failed connection or a refused redirect. The text tells them
    // apart.
    EXPECT_EQ(outcome.result, 6);
    ASSERT_NE(outcome.error, nullptr);
    EXPECT_STREQ(outcome.error, "Pas de réponse de 127.0.0.1 en 1 s");  // the test's stall limit
    EXPECT_TRUE(NothingWritten());
}

// A failure to reach the server reads as one French sentence; libcurl's own
// English only follows it, as details.
TEST_F(TmdbTest, ConnectionFailuresSpeakFrenchFirst) {
    ServeFilm();
    Start();
    // A server that answers a TLS handshake in plain text.
    const PlainTextListener plain;
    ASSERT_GT(plain.port(), 0);
    // Nobody listens on a stopped server's port.
    const int closed = m_server.port();
    m_server.Stop();
    struct Case {
        std::string base;
        std::string sentence;
    };
    const Case cases[] = {
        {"https://127.0.0.1:" + std::to_string(plain.port()) + "/3", "Connexion sécurisée avec 127.0.0.1 impossible"},
        {"http://127.0.0.1:" + std::to_string(closed) + "/3", "Le serveur 127.0.0.1 refuse la connexion"},
        // The .invalid domain never resolves: no query leaves for it.
        {"https://nonexistent.invalid/3",
         "Serveur nonexistent.invalid introuvable : vérifiez votre connexion à Internet"},
    };
    // Joins the French sentence to the library's words. The sentence has to come first and end
    // here, so a host that shows only the beginning still shows something readable.
    const std::string details = ". Détails : ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        WriteConf("api_key = " + std::string(kKey) + "\napi_base = " + c.base + "\n");
        std::vector<tmdbtest::Plugin::Found> found;
        // The text lives until the plug-in's next call: each is read at once.
        for (int call = 0; call < 2; ++call) {
            // The first turn imports and the second searches: both entry points must put the same
            // sentence on the same failure.
            const auto outcome = call == 0 ? Import("550") : ThePlugin().Search("le parrain", found);
            EXPECT_EQ(outcome.result, 6);
            ASSERT_NE(outcome.error, nullptr);
            const std::string text = outcome.error;
            // Only the beginning is compared, since libcurl's wording can differ from one version
            // to another.
            EXPECT_EQ(text.substr(0, c.sentence.size() + details.size()), c.sentence + details) << text;
            // Strictly greater: something must follow "Détails : ", otherwise the label would
            // stand there with nothing after it.
            EXPECT_GT(text.size(), c.sentence.size() + details.size()) << text;
        }
        EXPECT_TRUE(NothingWritten());
        EXPECT_TRUE(found.empty());
    }
}

TEST_F(TmdbTest, CancelDuringThePosterStopsAtOnceAndWritesNothing) {
    // A real JPEG followed by 200,000 zero bytes, so that the first 50,000 bytes sent are only
    // part of the announced size and the download is still running when the cancel comes.
    const std::string poster = SmallJpeg() + std::string(200000, '\0');
    m_server.routes().Get("/3/movie/550", [](const httplib::Request&, httplib::Response& r) {
        Json(r, 200, tmdbtest::FilmWithPoster());
    });
    // The bytes live in the route, which the server outlives: its thread may
    // still be sending them when the test's body has ended.
    m_server.routes().Get("/t/p/w342/poster.jpg", [this, poster](const httplib::Request&, httplib::Response& r) {
        r.set_content_provider(poster.size(), "image/jpeg", [this, &poster](size_t offset, size_t,
                                                                             httplib::DataSink& sink) {
            // The first call, at offset 0, sends 50,000 bytes. Any later call waits and then ends
            // the transfer: "&& false" makes the result false whatever the wait returned. The rest
            // of the poster never comes, so the import can only end by the cancel or by a time
            // limit.
            if (offset > 0) return !m_server.WaitForRelease(20000) && false;
            sink.write(poster.data(), 50000);
            return true;
        });
    });
    Start();
    // The user presses "cancel" once the poster's bytes move the bar past 30.
    const auto outcome = Import("550", [](const std::vector<int>& positions) {
        return !positions.empty() && positions.back() > 30;
    });
    // 7 is the result for a cancel, distinct from the 6 of a network failure, although the
    // transfer was broken off in both.
    EXPECT_EQ(outcome.result, 7);
    EXPECT_EQ(outcome.error, nullptr);  // a cancel the user asked for needs no text
    EXPECT_TRUE(NothingWritten());
    ASSERT_FALSE(outcome.positions.empty());
    // A bar that had reached 100 would tell the user that the film was imported.
    EXPECT_LT(outcome.positions.back(), 100);
}

// Fills the cache through an IMDb id, stops the server and then imports by both ids. The number
// needs the film and poster entries; the IMDb id also needs the kept answer of /3/find.
TEST_F(TmdbTest, TheCacheServesAFilmAgainWithoutTheServer) {
    const std::string jpeg = SmallJpeg();
    m_server.routes().Get("/3/movie/550", [](const httplib::Request&, httplib::Response& r) {
        Json(r, 200, tmdbtest::FilmWithPoster());
    });
    m_server.routes().Get("/3/find/tt0137523", [](const httplib::Request&, httplib::Response& r) {
        Json(r, 200, R"({"movie_results": [{"id": 550}]})");
    });
    ServePoster(jpeg);
    Start();
    ASSERT_EQ(Import("tt0137523").result, 0);
    const std::string sheet = ReadText(SheetFile());
    EXPECT_EQ(ReadText(PictureFile()), jpeg);
    // The old pair is removed so that the comparisons below read files written by the later calls.
    fs::remove(SheetFile());
    fs::remove(PictureFile());
    m_server.Stop();

    // "550" was never given to the plug-in before; it works because the film is stored under its
    // TMDb number, whichever id led to it.
    for (const char* id : {"550", "tt0137523"}) {
        SCOPED_TRACE(id);
        const auto outcome = Import(id);
        ASSERT_EQ(outcome.result, 0) << (outcome.error ? outcome.error : "");
        EXPECT_EQ(ReadText(SheetFile()), sheet);
        EXPECT_EQ(ReadText(PictureFile()), jpeg);
    }
    // Another language is another entry, which only the server knows.
    WriteText(m_dir.path() / "tmdb.conf", ReadText(m_dir.path() / "tmdb.conf") + "language = en-US\n");
    // The language is part of the entry's name, so fr-FR data is not given out as en-US. With the
    // server stopped, the call has to fail.
    EXPECT_NE(Import("550").result, 0);
}

// Two ways in which the cache is of no use: an entry that is too old and a folder that cannot be
// created. In both, the import goes on as if there were no cache.
TEST_F(TmdbTest, AnOldOrUnwritableCacheNeverFailsTheCall) {
    ServeFilm();
    Start();
    ASSERT_EQ(Import("550").result, 0);
    // Eight days old: fetched again.
    const fs::path entry =
        m_cache.path() / "talvore" / "tmdb" / ("movie-127.0.0.1_" + std::to_string(m_server.port()) + "-550-fr-FR.json");
    // Pins the name of the entry: server and port, film number and language. If the naming
    // changes, the test stops here, before it tries to set the time of a file that does not exist.
    ASSERT_TRUE(fs::exists(entry));
    // Moves the file's time back by 24 * 8 = 192 hours instead of waiting. The age is thus taken
    // from the file's modification time.
    fs::last_write_time(entry, fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));
    ASSERT_EQ(Import("550").result, 0);
    // One request from the first import and one from the refetch. A count of 1 would mean that the
    // old entry was used.
    EXPECT_EQ(Requests("/3/movie/550").size(), 2u);

    // A cache folder that cannot be made (a file stands in its way).
    WriteText(m_cache.path() / "blocked", "x");
    ::setenv("XDG_CACHE_HOME", (m_cache.path() / "blocked").c_str(), 1);
    const auto outcome = Import("550");
    EXPECT_EQ(outcome.result, 0) << (outcome.error ? outcome.error : "");
    EXPECT_EQ(ReadText(SheetFile()), ExpectedSheet(""));
}

// Entries are not forced to the disk, so a crash may leave one cut short,
// its tail as zeros, or empty, and a file may stand under another entry's
// name. None of them is used: the part it held is fetched again, whole.
TEST_F(TmdbTest, ACacheEntryTornOnDiskIsFetchedAgain) {
    const std::string jpeg = SmallJpeg();
    m_server.routes().Get("/3/movie/550", [](const httplib::Request&, httplib::Response& r) {
        Json(r, 200, tmdbtest::FilmWithPoster());
    });
    ServePoster(jpeg);
    Start();
    ASSERT_EQ(Import("550").result, 0);
    const std::string sheet = ReadText(SheetFile());
    const fs::path folder = m_cache.path() / "talvore" / "tmdb";
    const std::string server = "127.0.0.1_" + std::to_string(m_server.port());
    // A cache file, the path whose requests show that it was fetched again, and the bytes of the
    // intact entry, used both to restore it and to check the new one.
    struct Entry {
        fs::path file;
        const char* request;
        std::string whole;
    };
    Entry entries[] = {{folder / ("movie-" + server + "-550-fr-FR.json"), "/3/movie/550", {}},
                       {folder / ("poster-" + server + "-w342-poster.jpg"), "/t/p/w342/poster.jpg", {}}};
    // Read after the first import, which wrote both entries. These copies are the reference for
    // all the turns below.
    for (Entry& entry : entries) entry.whole = ReadText(entry.file);
    ASSERT_FALSE(entries[0].whole.empty());
    ASSERT_FALSE(entries[1].whole.empty());

    using Tear = std::string (*)(const std::string& whole, const std::string& other);
    // A kind of damage and the function that makes it. The function gets both entries' intact
    // bytes, because the last kind swaps one for the other.
    struct Case {
        const char* what;
        Tear tear;
    };
    const Case cases[] = {
        {"cut short", [](const std::string& whole, const std::string&) { return whole.substr(0, whole.size() / 2); }},
        {"its tail as zeros",
         [](const std::string& whole, const std::string&) {
             // Keeps the length: of 101 bytes, 50 stay and 51 become zeros. A check of the size
             // alone would accept this entry.
             return whole.substr(0, whole.size() / 2) + std::string(whole.size() - whole.size() / 2, '\0');
         }},
        {"its first line alone",
         [](const std::string& whole, const std::string&) { return whole.substr(0, whole.find('\n') + 1); }},
        {"its last byte changed",
         [](const std::string& whole, const std::string&) {
             // Flips the lowest bit of the last byte. Length and beginning are unchanged, so only
             // a check over the content can notice it.
             return whole.substr(0, whole.size() - 1) + char(whole.back() ^ 1);
         }},
        {"empty", [](const std::string&, const std::string&) { return std::string(); }},
        {"the other entry's bytes", [](const std::string&, const std::string& other) { return other; }},
    };
    // Two entries times six kinds of damage gives twelve turns, all on the same server and cache.
    for (std::size_t torn = 0; torn < 2; ++torn) {
        for (const Case& c : cases) {
            SCOPED_TRACE(entries[torn].file.filename().string() + ", " + c.what);
            // Both entries are restored first, so that exactly one is damaged in each turn and
            // nothing is left over from the turn before.
            for (const Entry& entry : entries) WriteText(entry.file, entry.whole);
            WriteText(entries[torn].file, c.tear(entries[torn].whole, entries[1 - torn].whole));
            // The server's list keeps growing over the turns, so the requests are counted before
            // and after, not in total.
            const std::size_t before[] = {Requests(entries[0].request).size(), Requests(entries[1].request).size()};
            fs::remove(SheetFile());
            fs::remove(PictureFile());
            const auto outcome = Import("550");
            ASSERT_EQ(outcome.result, 0) << (outcome.error ? outcome.error : "");
            EXPECT_EQ(ReadText(SheetFile()), sheet);
            EXPECT_EQ(ReadText(PictureFile()), jpeg);
            // The damaged entry costs exactly one request and the intact one none: with the film
            // torn, the film count rises by 1 and the poster still comes from the cache.
            for (std::size_t i = 0; i < 2; ++i)
                EXPECT_EQ(Requests(entries[i].request).size(), before[i] + (i == torn ? 1 : 0)) << entries[i].request;
            // The new entry replaces the damaged one and has the same bytes as the first, so its
            // content depends only on what was fetched, not on when.
            EXPECT_EQ(ReadText(entries[torn].file), entries[torn].whole);
        }
    }
}

// Goes through the places a key can come from, from the weakest to the strongest: none, the
// environment, api_key in the file, then access_token. After each import the last request shows
// which one was used.
TEST_F(TmdbTest, KeySources) {
    ServeFilm();
    // Starts the server alone; the test writes tmdb.conf itself, since its first case needs a file
    // without a key.
    ASSERT_TRUE(m_server.Start());
    const std::string bases = "api_base = " + m_server.base() + "/3\n";

    // No key anywhere: nothing is asked of the server.
    WriteConf(bases);
    auto outcome = Import("550");
    EXPECT_NE(outcome.result, 0);
    // A result of its own, so that the host can tell a missing key from other failures and ask the
    // user for one.
    EXPECT_EQ(outcome.result, TALVORE_NEEDS_KEY);
    EXPECT_EQ(std::string(outcome.error),
              "Aucune clé TMDb : saisissez-la par « Clés des sites… » ou ajoutez api_key = … dans " + ConfPath());
    EXPECT_TRUE(m_server.seen().empty());

    // The environment stands in for the file. (Each call below fetches anew.)
    const auto uncached = [&] { fs::remove_all(m_cache.path() / "talvore"); };
    ::setenv("TMDB_API_KEY", "test-key-env0", 1);
    // The failed call above stored nothing, so this one must reach the server.
    ASSERT_EQ(Import("550").result, 0);
    EXPECT_EQ(m_server.seen().back().params.find("api_key")->second, "test-key-env0");

    // The file wins over the environment; its value is sent encoded and
    // arrives as it was written.
    WriteConf(bases + "  api_key =  test&key=0000+/  \n");
    // Without this the film would come from the cache, and seen().back() would still be the
    // request made with the former key.
    uncached();
    ASSERT_EQ(Import("550").result, 0);
    // The blanks around the value are dropped, but "&", "=", "+" and "/" belong to it. Unencoded,
    // test&key=0000+/ would arrive as api_key=test and a second parameter named key, which the
    // check on "key" rules out; the "+" would be read as a blank.
    EXPECT_EQ(m_server.seen().back().params.count("api_key"), 1u);
    EXPECT_EQ(m_server.seen().back().params.find("api_key")->second, "test&key=0000+/");
    EXPECT_EQ(m_server.seen().back().params.count("key"), 0u);

    // A read token goes in the header, and the key stays home.
    uncached();
    // Now all three sources are set, as TMDB_API_KEY is still in the environment. The token wins,
    // and no key is sent beside it.
    WriteConf(bases + "api_key = " + kKey + "\naccess_token = test-token-0000\n");
    ASSERT_EQ(Import("550").result, 0);
    EXPECT_EQ(m_server.seen().back().authorization, "Bearer test-token-0000");
    EXPECT_EQ(m_server.seen().back().params.count("api_key"), 0u);
    ::unsetenv("TMDB_API_KEY");
}

// One file holds everything the reader must accept. The settings have values other than the
// defaults, so that the request shows they were read and not passed over.
TEST_F(TmdbTest, TheConfFileReadsAsTheReadmeShowsIt) {
    m_server.routes().Get("/3/movie/550", [](const httplib::Request&, httplib::Response& r) {
        Json(r, 200, tmdbtest::FilmWithPoster());
    });
    m_server.routes().Get("/img/original/poster.jpg", [](const httplib::Request&, httplib::Response& r) {
        r.set_content(SmallJpeg(), "image/jpeg");
    });
    ASSERT_TRUE(m_server.Start());
    // A byte-order mark, CR LF line ends, comments, blanks, names it does not know.
    WriteConf("\xEF\xBB\xBF# tmdb.conf\r\n\r\n   api_key = " + std::string(kKey) +
              "            # sent as the api_key query parameter\r\n"
              "# access_token = not-this-one\r\n"
              "language=en-US\r\nposter_size = original # the largest\r\nfuture_setting = 1\r\n"
              "api_base = " + m_server.base() + "/3/\r\nimage_base = " + m_server.base() + "/img/\r\n");
    ASSERT_EQ(Import("550").result, 0);
    const auto movie = Requests("/3/movie/550");
    ASSERT_EQ(movie.size(), 1u);
    // The value ends before the blanks and the "#" of the comment behind it. If the comment were
    // taken as part of the key, this would differ.
    EXPECT_EQ(movie[0].params.find("api_key")->second, kKey);
    EXPECT_EQ(movie[0].params.find("language")->second, "en-US");
    // The access_token line is commented out; had it been read, the request would carry a header
    // and no api_key.
    EXPECT_EQ(movie[0].authorization, "");
    // Here image_base ends with a slash, while the poster test above leaves it out. Both must give
    // a single slash before the size.
    EXPECT_EQ(Requests("/img/original/poster.jpg").size(), 1u);
    // The size is part of the name, so a poster fetched as "original" is not given out when
    // another size is set.
    EXPECT_TRUE(fs::exists(m_cache.path() / "talvore" / "tmdb" /
                           ("poster-127.0.0.1_" + std::to_string(m_server.port()) + "-original-poster.jpg")));
}

TEST_F(TmdbTest, SettingsThatCouldLeakOrEscapeAreRefused) {
    // The server runs although no request is expected: the empty list at the end then means that
    // nothing was sent to it.
    Start();
    const std::string key = "api_key = " + std::string(kKey) + "\n";
    const std::string conf = ConfPath();
    const std::string https = " : une adresse https:// est attendue";
    struct Case {
        std::string conf;
        std::string error;
    };
    // Each case puts one bad setting after a good key, except the last, which has a token only.
    // Its string is split after \x01 because d, e and f are hexadecimal digits and would otherwise
    // be read as part of the escape.
    const Case cases[] = {
        {key + "api_base = http://api.themoviedb.org/3\n", "Réglage api_base non valable dans " + conf + https},
        {key + "api_base = file:///etc\n", "Réglage api_base non valable dans " + conf + https},
        {key + "image_base = ftp://example.org/\n", "Réglage image_base non valable dans " + conf + https},
        // Look-alikes of this machine: names that only start like it, a
        // user part before the real host, an address libcurl would read
        // otherwise than as written.
        {key + "api_base = http://127.0.0.1.attacker.example/3\n", "Réglage api_base non valable dans " + conf + https},
        {key + "api_base = http://localhost.attacker.example/3\n", "Réglage api_base non valable dans " + conf + https},
        {key + "api_base = http://127.0.0.1@attacker.example/3\n", "Réglage api_base non valable dans " + conf + https},
        {key + "api_base = http://127.0.0.1:80@attacker.example/3\n",
         "Réglage api_base non valable dans " + conf + https},
        {key + "api_base = http://[::1].attacker.example/3\n", "Réglage api_base non valable dans " + conf + https},
        {key + "image_base = http://127.0.0.1.nip.io/t/p/\n", "Réglage image_base non valable dans " + conf + https},
        {key + "language = fr/../../x\n", "Réglage language non valable dans " + conf},
        {key + "fallback_language = en US\n", "Réglage fallback_language non valable dans " + conf},
        {key + "poster_languages = fr,,en\n", "Réglage poster_languages non valable dans " + conf},
        {key + "poster_languages = fr&api_key=x\n", "Réglage poster_languages non valable dans " + conf},
        {key + "poster_size = w342/../x\n", "Réglage poster_size non valable dans " + conf},
        {key + "ca_file = /nonexistent/ca.pem\n", "Réglage ca_file non valable dans " + conf + " : fichier illisible"},
        {"access_token = abc\x01" "def\n", "Clé TMDb non valable dans " + conf + " (caractères interdits)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conf);
        WriteConf(c.conf);
        const auto outcome = Import("550");
        EXPECT_NE(outcome.result, 0);
        ASSERT_NE(outcome.error, nullptr);
        // The whole text is compared: it names the setting and the path of the file, but does not
        // repeat the refused value.
        EXPECT_EQ(std::string(outcome.error), c.error);
        EXPECT_TRUE(NothingWritten());
    }
    EXPECT_TRUE(m_server.seen().empty());
}

// A line that is not "name = value" is named, never passed over: the key
// written without its "=" would otherwise read as no key at all.
TEST_F(TmdbTest, AMalformedConfLineIsNamed) {
    Start();
    const std::string key = "api_key = " + std::string(kKey) + "\n";
    struct Case {
        std::string conf;
        std::string error;
    };
    const Case cases[] = {
        {"# tmdb.conf\n\napi_key newcomerkey\n",
         "tmdb.conf, ligne 3 : « api_key newcomerkey » n'est pas de la forme nom = valeur"},
        {key + "  language fr-FR   # the comment is not shown\r\n",
         "tmdb.conf, ligne 2 : « language fr-FR » n'est pas de la forme nom = valeur"},
        {key + "\t= fr-FR\n", "tmdb.conf, ligne 2 : « = fr-FR » n'est pas de la forme nom = valeur"},
        {key + "# fine\nposter_size = w342\n" + std::string(200, 'x') + "\n",
         "tmdb.conf, ligne 4 : « " + std::string(80, 'x') + "… » n'est pas de la forme nom = valeur"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conf);
        WriteConf(c.conf);
        std::vector<tmdbtest::Plugin::Found> found;
        // The text lives until the plug-in's next call: each is read at once.
        for (int call = 0; call < 2; ++call) {
            const auto outcome = call == 0 ? Import("550") : ThePlugin().Search("le parrain", found);
            // 3 is also the result when tmdb.conf is a pipe: the file itself cannot be used. A
            // missing key has the result TALVORE_NEEDS_KEY instead.
            EXPECT_EQ(outcome.result, 3);
            // A null error becomes an empty string, because building a std::string from a null
            // pointer is undefined.
            EXPECT_EQ(std::string(outcome.error ? outcome.error : ""), c.error);
        }
        EXPECT_TRUE(NothingWritten());
    }
    EXPECT_TRUE(m_server.seen().empty());
}

TEST_F(TmdbTest, AHostWithoutCancelRequestIsNeverCancelled) {
    ServeFilm();
    Start();
    // Import() without a function passes a null `cancelled`, as the first host did.
    EXPECT_EQ(Import("550").result, 0);
}

// Every file the plug-in wrote, the cache included, the error texts and
// stderr: the key and the token appear in none of them.
TEST_F(TmdbTest, TheKeyAppearsInNoFileNoTextAndNotOnStderr) {
    const std::string jpeg = SmallJpeg();
    m_server.routes().Get("/3/movie/550", [](const httplib::Request&, httplib::Response& r) {
        Json(r, 200, tmdbtest::FilmWithPoster());
    });
    m_server.routes().Get("/3/movie/551", [](const httplib::Request&, httplib::Response& r) {
        // The answer quotes a key in its message. If the plug-in copied that message into its
        // error text or stored the answer, the search at the end would look at it.
        Json(r, 401, R"({"status_code": 7, "status_message": "Invalid API key: test-key-0000"})");
    });
    ServePoster(jpeg);
    Start();

    const std::string stderrFile = m_dir.file("stderr.txt");
    // Keeps a second descriptor for the real stderr; it is needed to put descriptor 2 back after
    // the calls.
    const int saved = ::dup(2);
    const int capture = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Checked before descriptor 2 is replaced, so a failure here leaves stderr as it was and the
    // test can still report.
    ASSERT_GE(capture, 0);
    ::dup2(capture, 2);
    std::vector<std::string> texts;
    // Copies the text at once, as it lives only until the next call of the plug-in.
    auto collect = [&](const tmdbtest::Plugin::Outcome& outcome) {
        if (outcome.error) texts.push_back(outcome.error);
    };
    collect(Import("550"));
    collect(Import("551"));
    const PlainTextListener plain;  // a TLS failure, with libcurl's words in the text
    // The key and the token are both set when the connection fails, so either could slip into the
    // text or onto stderr.
    WriteConf("api_key = " + std::string(kKey) + "\naccess_token = test-token-0000\napi_base = https://127.0.0.1:" +
              std::to_string(plain.port()) + "/3\n");
    collect(Import("552"));
    // A key that a server puts in its answer does not reach the sheet or the cache.
    WriteConf("api_key = Bruno\napi_base = " + m_server.base() + "/3\nimage_base = " + m_server.base() + "/t/p/\n");
    // The next key, "Bruno", is also the first name of an actor in the served film, so the answer
    // itself contains the key. The cache must be emptied, or the film would not be fetched under
    // this key.
    fs::remove_all(m_cache.path() / "talvore");
    collect(Import("550"));
    // Anything still buffered must go to the capture file, so the flush comes before descriptor 2
    // is restored.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(capture);
    // One text for the refused key of 551 and one for the TLS failure of 552. The two imports of
    // 550 succeed and give none.
    EXPECT_EQ(texts.size(), 2u);

    std::vector<fs::path> files;
    for (const fs::path& root : {m_dir.path(), m_cache.path()})
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file()) files.push_back(entry.path());
    // Guards the loop below against passing because the walk found nothing or missed a folder.
    EXPECT_GE(files.size(), 6u);  // the pair, tmdb.conf, stderr, two cache entries
    for (const fs::path& file : files) {
        // The one file that holds the key by design: the test wrote it there itself.
        if (file.filename() == "tmdb.conf") continue;
        const std::string content = ReadText(file);
        // The last form is the percent-encoded one, in which a key taken from a request's address
        // could appear. File names are searched as well as contents.
        for (const char* secret : {kKey, "test-token-0000", "test%2Dkey"}) {
            EXPECT_EQ(file.string().find(secret), std::string::npos) << file;
            EXPECT_EQ(content.find(secret), std::string::npos) << file;
        }
        // Only the sheet and the JSON entries hold the film's text, so only they could repeat the
        // actor's name.
        if (file.extension() == ".film" || file.extension() == ".json") {
            EXPECT_EQ(content.find("Bruno"), std::string::npos) << file;
        }
    }
    for (const std::string& text : texts) {
        EXPECT_EQ(text.find(kKey), std::string::npos) << text;
        EXPECT_EQ(text.find("test-token-0000"), std::string::npos) << text;
    }
}

}  // namespace

namespace {

// Redirects from a local server: to plain http:// on the network (TEST-NET,
// never reached) they are refused before any connection; to another local
// server they are followed without the key, which only the configured
// server gets, on every request made to it.
TEST_F(TmdbTest, RedirectsLeaveThisMachineOnlyOverHttpsAndTheKeyStaysWithItsServer) {
    tmdbtest::Server other;
    other.routes().Get("/elsewhere/550", [](const httplib::Request&, httplib::Response& r) {
        Json(r, 200, tmdbtest::kFilmJson);
    });
    ASSERT_TRUE(other.Start());
    const std::string otherBase = "http://localhost:" + other.base().substr(other.base().rfind(':') + 1);
    struct Case {
        std::string location;  // where the configured server's second answer sends
        int result;
        const char* error;
    };
    // The second and third targets are the same server and path; only the key in the query gets
    // the second refused. The accepted one must stay last: its film is cached, and a later import
    // would send no requests for the checks to count.
    const Case cases[] = {
        {"http://192.0.2.2/3/movie/550", 6,
         "Redirection de 127.0.0.1 vers 192.0.2.2 refusée : hors de cette machine, seule une adresse https:// est suivie"},
        {otherBase + "/elsewhere/550?api_key=" + kKey, 6,
         "Redirection de 127.0.0.1 vers localhost refusée : hors de cette machine, seule une adresse https:// est suivie"},
        {otherBase + "/elsewhere/550", 0, nullptr},
    };
    // Written by the test's thread and read in the route by the server's, hence atomic.
    std::atomic<std::size_t> current{0};
    // A first hop on the same server, so that the key is seen added again there.
    m_server.routes().Get("/3/movie/550", [](const httplib::Request&, httplib::Response& r) {
        r.status = 301;
        r.set_header("Location", "/3/moved/550");
    });
    m_server.routes().Get("/3/moved/550", [&](const httplib::Request&, httplib::Response& r) {
        r.status = 307;
        r.set_header("Location", cases[current].location);
    });
    Start();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.location);
        current = i;
        // Both servers serve all three cases, so only the requests added from here on belong to
        // this one.
        const std::size_t before = m_server.seen().size(), otherBefore = other.seen().size();
        const auto outcome = Import("550");
        EXPECT_EQ(outcome.result, c.result) << (outcome.error ? outcome.error : "");
        if (c.error) {
            EXPECT_STREQ(outcome.error, c.error);
        }
        const auto seen = m_server.seen();
        // The first address and the moved one: two requests reach the configured server even when
        // the next hop is refused.
        ASSERT_GE(seen.size(), before + 2);
        for (std::size_t n = before; n < seen.size(); ++n)
            if (seen[n].path.rfind("/3/", 0) == 0) {
                // Neither Location on this server carries the key, so it is added again at each
                // hop. Exactly one also rules out a doubled parameter.
                EXPECT_EQ(seen[n].params.count("api_key"), 1u) << seen[n].path;
            }
        const auto otherSeen = other.seen();
        // A refused redirect must not even connect: the other server sees a request only in the
        // case that succeeds.
        EXPECT_EQ(otherSeen.size() - otherBefore, c.result == 0 ? 1u : 0u);
        for (std::size_t n = otherBefore; n < otherSeen.size(); ++n)
            EXPECT_EQ(otherSeen[n].query.find(kKey), std::string::npos) << otherSeen[n].query;
    }
}

}  // namespace

namespace {

// A pipe planted as tmdb.conf is named, never waited on.
TEST_F(TmdbTest, APipeAsTmdbConfIsNamedNotWaitedOn) {
    ASSERT_EQ(::mkfifo((m_dir.path() / "tmdb.conf").c_str(), 0600), 0);
    // Opening a pipe for reading normally blocks until someone opens it for writing. The call runs
    // in its own thread so that a plug-in that waits cannot hang the whole test run.
    auto call = std::async(std::launch::async, [this] { return Import("550"); });
    if (call.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Records the failure and goes on: returning here would block, since the future's
        // destructor waits for the thread. The line after it opens the pipe for writing too, which
        // lets the waiting reader continue and then see the end.
        ADD_FAILURE() << "the plug-in waits on the pipe";
        ::close(::open((m_dir.path() / "tmdb.conf").c_str(), O_RDWR));
    }
    const auto outcome = call.get();
    EXPECT_EQ(outcome.result, 3);
    EXPECT_EQ(std::string(outcome.error ? outcome.error : ""),
              ConfPath() + " n'est pas un fichier (un tube, une socket ou un périphérique)");
    EXPECT_TRUE(NothingWritten());
}

}  // namespace
