// TMDb's own search and the key typed in the window, through the real
// tmdb.so's `search`, `key_prompt` and `set_key` against a real local
// server answering in TMDb's shapes.
#include "tests/tmdb/tmdbfixture.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>

namespace {

using namespace tmdbtest;
using nlohmann::json;
using Found = tmdbtest::Plugin::Found;

json Result(long long id, const char* title, const char* original, const char* date) {
    return {{"id", id},          {"title", title},          {"original_title", original}, {"release_date", date},
            {"popularity", 9.5}, {"original_language", "en"}, {"overview", "…"},          {"poster_path", nullptr}};
}

std::string Page(int page, const json& results, int totalResults) {
    return json{{"page", page},
                {"results", results},
                {"total_pages", (totalResults + 19) / 20},
                {"total_results", totalResults}}
        .dump();
}

// stderr goes to a file while it lives.
class CapturedStderr {
public:
    explicit CapturedStderr(const std::string& file) {
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int capture = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(capture, 2);
        ::close(capture);
    }
    ~CapturedStderr() {
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
    }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;

private:
    int m_saved = -1;
};

class TmdbSearchTest : public TmdbTest {
protected:
    // Serves the search's pages (page 1 first), and nothing for other pages.
    void ServePages(std::vector<std::string> pages) {
        m_server.routes().Get("/3/search/movie", [pages](const httplib::Request& request, httplib::Response& r) {
            const std::size_t page = std::size_t(std::atoi(request.get_param_value("page").c_str()));
            if (page >= 1 && page <= pages.size())
                Json(r, 200, pages[page - 1]);
            else
                Json(r, 422, R"({"errors": ["page must be less than or equal to 500"]})");
        });
    }
    tmdbtest::Plugin::Outcome Search(const std::string& words, std::vector<Found>& found,
                                     tmdbtest::Plugin::Cancel cancelled = {}) const {
        return ThePlugin().Search(words, found, std::move(cancelled));
    }
};

TEST_F(TmdbSearchTest, FilmsAreListedInCapitalsWithTheOriginalTitleAndTheYear) {
    ServePages({Page(1,
                     {Result(238, "Le Parrain", "The Godfather", "1972-03-14"),
                      Result(550, "Fight Club", "Fight Club", "1999-10-15"),
                      Result(12, "L'Été de Kikujiro", "菊次郎の夏", "1999-06-05"),
                      Result(77, "Straße", "Strasse", ""),
                      Result(78, "Sans date", "Sans Date", "bientôt"),
                      Result(79, "Deux\nlignes", "Deux\nlignes", "2001-01-01"),
                      json{{"id", "x"}, {"title", "Sans identifiant"}},
                      json{{"id", 80}, {"original_title", "Only Original"}, {"release_date", "2020-01-01"}}},
                     8)});
    Start();
    std::vector<Found> found;
    const auto outcome = Search("le parrain", found);
    ASSERT_EQ(outcome.result, 0) << (outcome.error ? outcome.error : "");
    const std::vector<Found> expected = {
        {"238", "LE PARRAIN (THE GODFATHER, 1972)"},
        {"550", "FIGHT CLUB (1999)"},
        {"12", "L'ÉTÉ DE KIKUJIRO (菊次郎の夏, 1999)"},
        {"77", "STRASSE"},
        {"78", "SANS DATE"},
        {"79", "DEUX LIGNES (2001)"},
        {"80", "ONLY ORIGINAL (2020)"},
    };
    EXPECT_EQ(found, expected);

    const auto asked = Requests("/3/search/movie");
    ASSERT_EQ(asked.size(), 1u);
    const httplib::Params& params = asked[0].params;
    EXPECT_EQ(params.find("query")->second, "le parrain");
    EXPECT_EQ(params.find("language")->second, "fr-FR");
    EXPECT_EQ(params.find("include_adult")->second, "false");
    EXPECT_EQ(params.find("page")->second, "1");
    EXPECT_EQ(params.find("api_key")->second, kKey);
    ASSERT_FALSE(outcome.positions.empty());
    EXPECT_EQ(outcome.positions.back(), 100);
}

TEST_F(TmdbSearchTest, TheSecondPageIsAskedOnlyWhenThereAreMoreThanTwentyFilms) {
    json first = json::array(), second = json::array();
    for (int i = 1; i <= 20; ++i) first.push_back(Result(i, "Film", "Film", "2000-01-01"));
    for (int i = 21; i <= 25; ++i) second.push_back(Result(i, "Film", "Film", "2000-01-01"));
    std::string answers[2];
    m_server.routes().Get("/3/search/movie", [&](const httplib::Request& request, httplib::Response& r) {
        Json(r, 200, answers[request.get_param_value("page") == "2" ? 1 : 0]);
    });
    Start();
    struct Case {
        const char* words;  // each case its own words: the cache never answers
        int total;
        std::size_t films, requests;
    };
    // 25 films on two pages; exactly 20 on one; TMDb's 10,000 stop at page 2.
    for (const Case& c : {Case{"alpha", 25, 25, 2}, Case{"beta", 20, 20, 1}, Case{"gamma", 10000, 25, 2}}) {
        SCOPED_TRACE(c.words);
        answers[0] = Page(1, first, c.total);
        answers[1] = Page(2, second, c.total);
        const std::size_t before = m_server.seen().size();
        std::vector<Found> found;
        ASSERT_EQ(Search(c.words, found).result, 0);
        ASSERT_EQ(found.size(), c.films);
        for (std::size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i].id, std::to_string(i + 1));
        EXPECT_EQ(m_server.seen().size() - before, c.requests);
    }
}

// A server that sends far more than TMDb's 20 films a page: the first 20 of
// each page are reported, from the network and from the cache alike.
TEST_F(TmdbSearchTest, AnOversizedPageReportsTwentyFilms) {
    json first = json::array(), second = json::array();
    for (int i = 1; i <= 5000; ++i) first.push_back(Result(i, "Film", "Film", "2000-01-01"));
    for (int i = 10001; i <= 15000; ++i) second.push_back(Result(i, "Film", "Film", "2000-01-01"));
    ServePages({Page(1, first, 60000), Page(2, second, 60000)});
    Start();
    std::vector<Found> expected;
    for (int i = 1; i <= 20; ++i) expected.push_back({std::to_string(i), "FILM (2000)"});
    for (int i = 10001; i <= 10020; ++i) expected.push_back({std::to_string(i), "FILM (2000)"});
    for (const char* from : {"server", "cache"}) {
        SCOPED_TRACE(from);
        std::vector<Found> found;
        const auto outcome = Search("film", found);
        ASSERT_EQ(outcome.result, 0) << (outcome.error ? outcome.error : "");
        EXPECT_EQ(found, expected);
        EXPECT_EQ(Requests("/3/search/movie").size(), 2u);
    }
}

TEST_F(TmdbSearchTest, AnEmptyAnswerOrEmptyWordsFindNothing) {
    ServePages({Page(1, json::array(), 0)});
    Start();
    std::vector<Found> found;
    auto outcome = Search("xqzwv", found);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.error, nullptr);
    EXPECT_TRUE(found.empty());
    // Blank words ask nothing of the server.
    outcome = Search("   ", found);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(m_server.seen().size(), 1u);
}

TEST_F(TmdbSearchTest, AMissingOrRefusedKeyAsksForTheKey) {
    m_server.routes().Get("/3/search/movie", [](const httplib::Request&, httplib::Response& r) {
        Json(r, 401, R"({"status_code": 7, "status_message": "Invalid API key: You must be granted a valid key.",
                         "success": false})");
    });
    m_server.routes().Get("/3/movie/550", [](const httplib::Request&, httplib::Response& r) {
        Json(r, 401, R"({"status_code": 7, "success": false})");
    });
    Start();
    std::vector<Found> found;
    auto outcome = Search("le parrain", found);
    EXPECT_EQ(outcome.result, TALVORE_NEEDS_KEY);
    EXPECT_STREQ(outcome.error, "Clé TMDb refusée");
    outcome = Import("550");
    EXPECT_EQ(outcome.result, TALVORE_NEEDS_KEY);
    EXPECT_STREQ(outcome.error, "Clé TMDb refusée");
    EXPECT_TRUE(found.empty());

    // No key at all: nothing asked, and the text says where tmdb.conf is.
    WriteConf("api_base = " + m_server.base() + "/3\n");
    const std::size_t asked = m_server.seen().size();
    const std::string noKey =
        "Aucune clé TMDb : saisissez-la par « Clés des sites… » ou ajoutez api_key = … dans " + ConfPath();
    outcome = Search("le parrain", found);
    EXPECT_EQ(outcome.result, TALVORE_NEEDS_KEY);
    EXPECT_EQ(std::string(outcome.error ? outcome.error : ""), noKey);
    outcome = Import("550");
    EXPECT_EQ(outcome.result, TALVORE_NEEDS_KEY);
    EXPECT_EQ(std::string(outcome.error ? outcome.error : ""), noKey);
    // A search for no words, as the window asks at start, says so too.
    outcome = Search("", found);
    EXPECT_EQ(outcome.result, TALVORE_NEEDS_KEY);
    EXPECT_EQ(std::string(outcome.error ? outcome.error : ""), noKey);
    EXPECT_EQ(m_server.seen().size(), asked);
}

TEST_F(TmdbSearchTest, AStalledSearchIsCancelled) {
    m_server.routes().Get("/3/search/movie", [this](const httplib::Request&, httplib::Response& r) {
        r.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
            sink.write("{\"results\": [", 13);
            m_server.WaitForRelease(20000);
            return false;
        });
    });
    Start();
    std::vector<Found> found;
    // The user presses "Annuler" once the server has the request.
    const auto outcome = Search("le parrain", found, [this](const std::vector<int>&) {
        return !Requests("/3/search/movie").empty();
    });
    EXPECT_EQ(outcome.result, 7);
    EXPECT_EQ(outcome.error, nullptr);
    EXPECT_TRUE(found.empty());
}

TEST_F(TmdbSearchTest, AnswersAreKeptADayForTheirServer) {
    // json::array: a braced single element would be the object itself, no list.
    ServePages({Page(1, json::array({Result(238, "Le Parrain", "The Godfather", "1972-03-14")}), 1)});
    Start();
    std::vector<Found> first, again;
    ASSERT_EQ(Search("le parrain", first).result, 0);
    ASSERT_EQ(first.size(), 1u);
    const std::string conf = ConfFor(m_server);
    m_server.Stop();
    ASSERT_EQ(Search("le parrain", again).result, 0);
    EXPECT_EQ(again, first);

    // Another server has its own answers.
    tmdbtest::Server other;
    ASSERT_TRUE(other.Start());
    WriteConf(ConfFor(other));
    again.clear();
    EXPECT_NE(Search("le parrain", again).result, 0);
    EXPECT_EQ(other.seen().size(), 1u);

    // After a day, the first server is asked again (and is gone).
    WriteConf(conf);
    for (const auto& entry : fs::directory_iterator(m_cache.path() / "talvore" / "tmdb"))
        fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::hours(25));
    again.clear();
    EXPECT_NE(Search("le parrain", again).result, 0);
    EXPECT_TRUE(again.empty());
}

// A folder's films searched one after the other: at most four searches
// reach TMDb in any second, a search stopped while it waits its turn asks
// nothing, and an answer from the cache waits for nothing.
TEST_F(TmdbSearchTest, AtMostFourSearchesASecondReachTheSite) {
    using Clock = std::chrono::steady_clock;
    std::mutex mutex;
    std::vector<Clock::time_point> asked;
    m_server.routes().Get("/3/search/movie", [&](const httplib::Request&, httplib::Response& r) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            asked.push_back(Clock::now());
        }
        Json(r, 200, Page(1, json::array({Result(238, "Le Parrain", "The Godfather", "1972-03-14")}), 1));
    });
    Start();
    const auto times = [&] {
        const std::lock_guard<std::mutex> lock(mutex);
        return asked;
    };
    for (int i = 0; i < 4; ++i) {
        std::vector<Found> found;
        ASSERT_EQ(Search("film " + std::to_string(i), found).result, 0);
    }
    std::vector<Found> stopped;
    EXPECT_NE(Search("film 4", stopped, [](const std::vector<int>&) { return true; }).result, 0);
    EXPECT_EQ(times().size(), 4u) << "stopped while waiting its turn: nothing asked";
    for (int i = 4; i < 6; ++i) {
        std::vector<Found> found;
        ASSERT_EQ(Search("film " + std::to_string(i), found).result, 0);
        EXPECT_EQ(found.size(), 1u);
    }
    const std::vector<Clock::time_point> sent = times();
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_GE(sent[4] - sent[0], std::chrono::milliseconds(990));
    EXPECT_GE(sent[5] - sent[1], std::chrono::milliseconds(990));
    for (int i = 0; i < 6; ++i) {
        std::vector<Found> found;
        ASSERT_EQ(Search("film " + std::to_string(i), found).result, 0);
    }
    EXPECT_EQ(times().size(), 6u) << "the cache answers: the site is not asked again";
}

TEST_F(TmdbSearchTest, ThePromptNamesBothKindsOfKey) {
    EXPECT_STREQ(ThePlugin().KeyPrompt(), "Clé d'API TMDb (v3) ou jeton d'accès en lecture (v4)");
}

// A v4 read token's form: three base64url parts.
const char* const kToken = "eyJhbGciOiJIUzI1NiJ9.eyJhdWQiOiJ0ZXN0In0.c2lnbmF0dXJlLXRlc3Q-_";

class TmdbSetKeyTest : public TmdbSearchTest {
protected:
    void ServeAuthentication() {
        m_server.routes().Get("/3/authentication", [](const httplib::Request& request, httplib::Response& r) {
            const bool good = request.get_param_value("api_key") == "new-key-1234" ||
                              request.get_header_value("Authorization") == std::string("Bearer ") + kToken;
            if (good)
                Json(r, 200, R"({"success": true, "status_code": 1, "status_message": "Success."})");
            else
                Json(r, 401, R"({"success": false, "status_code": 7, "status_message": "Invalid API key."})");
        });
    }
    std::string Conf() const { return ReadText(m_dir.path() / "tmdb.conf"); }
    unsigned Mode() const {
        struct stat info {};
        return ::stat((m_dir.path() / "tmdb.conf").c_str(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0u;
    }
};

TEST_F(TmdbSetKeyTest, AnAcceptedKeyIsWrittenIntoTmdbConfAndNowhereElse) {
    ServeAuthentication();
    m_server.routes().Get("/3/movie/550", [](const httplib::Request& request, httplib::Response& r) {
        if (request.get_param_value("api_key") == "new-key-1234")
            Json(r, 200, tmdbtest::kFilmJson);
        else
            Json(r, 401, R"({"status_code": 7})");
    });
    ASSERT_TRUE(m_server.Start());
    const std::string base = m_server.base();
    struct Case {
        const char* name;
        std::string before, key, after;
    };
    const Case cases[] = {
        {"a key replaced, its comment and every other line kept, CR LF kept",
         "\xEF\xBB\xBF# my settings\r\napi_key = old-key-0000   # from the site\r\n\r\nlanguage = fr-FR\r\n"
         "api_base = " + base + "/3\r\n# api_key = commented-0000\r\nfuture = 1",
         "  new-key-1234 \n",
         "\xEF\xBB\xBF# my settings\r\napi_key = new-key-1234   # from the site\r\n\r\nlanguage = fr-FR\r\n"
         "api_base = " + base + "/3\r\n# api_key = commented-0000\r\nfuture = 1"},
        {"a key added; a token that would win over it becomes a comment",
         "api_base = " + base + "/3\naccess_token = old-token\n",
         "new-key-1234",
         "api_base = " + base + "/3\n# access_token = old-token\napi_key = new-key-1234\n"},
        {"a token recognised by its form",
         "api_base = " + base + "/3\napi_key = old-key-0000\n",
         kToken,
         "api_base = " + base + "/3\n# api_key = old-key-0000\naccess_token = " + std::string(kToken) + "\n"},
        {"a line without \"=\" kept as a comment, so that the file reads again",
         "api_base = " + base + "/3\napi_key newcomerkey\n",
         "new-key-1234",
         "api_base = " + base + "/3\n# api_key newcomerkey\napi_key = new-key-1234\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteConf(c.before);
        ::chmod((m_dir.path() / "tmdb.conf").c_str(), 0644);
        const std::size_t asked = m_server.seen().size();
        tmdbtest::Plugin::Outcome outcome;
        {
            const CapturedStderr captured(m_dir.file("stderr.txt"));
            outcome = ThePlugin().SetKey(c.key);
        }
        ASSERT_EQ(outcome.result, 0) << (outcome.error ? outcome.error : "");
        EXPECT_EQ(Conf(), c.after);
        EXPECT_EQ(Mode(), 0600u);
        ASSERT_EQ(m_server.seen().size(), asked + 1);
        const Seen check = m_server.seen().back();
        EXPECT_EQ(check.path, "/3/authentication");
        const bool token = std::string(c.key) == kToken;
        EXPECT_EQ(check.authorization, token ? std::string("Bearer ") + kToken : "");
        EXPECT_EQ(check.params.count("api_key"), token ? 0u : 1u);
        EXPECT_EQ(ReadText(m_dir.path() / "stderr.txt").find(token ? kToken : "new-key-1234"), std::string::npos);
    }

    // The key serves the next film; neither it nor the token is in any file
    // but tmdb.conf, nor in a scratch file left beside it.
    WriteConf("api_base = " + base + "/3\n");
    ASSERT_EQ(ThePlugin().SetKey("new-key-1234").result, 0);
    ASSERT_EQ(Import("550").result, 0);
    for (const fs::path& root : {m_dir.path(), m_cache.path()})
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file() || entry.path().filename() == "tmdb.conf") continue;
            EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
            EXPECT_EQ(ReadText(entry.path()).find("new-key-1234"), std::string::npos) << entry.path();
            EXPECT_EQ(ReadText(entry.path()).find(kToken), std::string::npos) << entry.path();
        }
}

TEST_F(TmdbSetKeyTest, ARefusedKeyWritesNothing) {
    ServeAuthentication();
    ASSERT_TRUE(m_server.Start());
    const std::string before = "# mine\napi_key = old-key-0000\napi_base = " + m_server.base() + "/3\n";
    WriteConf(before);
    ::chmod((m_dir.path() / "tmdb.conf").c_str(), 0640);
    for (const char* key : {"wrong-key-0000", "eyJhbGciOiJIUzI1NiJ9.eyJ4IjoxfQ.bad"}) {
        SCOPED_TRACE(key);
        const auto outcome = ThePlugin().SetKey(key);
        EXPECT_EQ(outcome.result, TALVORE_NEEDS_KEY);
        EXPECT_STREQ(outcome.error, "Clé refusée par TMDb");
        EXPECT_EQ(Conf(), before);
        EXPECT_EQ(Mode(), 0640u);
    }
    // A key that cannot be sent is refused before any request.
    const std::size_t asked = m_server.seen().size();
    for (const char* key : {"", "   ", "two words", "bad\x01key"}) {
        const auto outcome = ThePlugin().SetKey(key);
        EXPECT_EQ(outcome.result, TALVORE_NEEDS_KEY);
        EXPECT_EQ(Conf(), before);
    }
    EXPECT_EQ(m_server.seen().size(), asked);
}

}  // namespace

namespace {

// "Annuler" pressed as the check returns: the whole answer is in (the bar
// at 90), the file not yet written. The plug-in asks once more before it
// writes, so a cancelled check keeps nothing and says so.
TEST_F(TmdbSetKeyTest, CancelledAsTheCheckReturnsWritesNothing) {
    ServeAuthentication();
    ASSERT_TRUE(m_server.Start());
    const std::string before = "api_key = old-key-0000\napi_base = " + m_server.base() + "/3\n";
    WriteConf(before);
    const auto outcome = ThePlugin().SetKey("new-key-1234", [](const std::vector<int>& positions) {
        return std::find(positions.begin(), positions.end(), 90) != positions.end();
    });
    EXPECT_EQ(outcome.result, 7);  // cancelled
    EXPECT_EQ(Conf(), before);
    // Not cancelled, the same check keeps the key.
    EXPECT_EQ(ThePlugin().SetKey("new-key-1234", [](const std::vector<int>&) { return false; }).result, 0);
    EXPECT_NE(Conf().find("api_key = new-key-1234"), std::string::npos);
}

}  // namespace
