// talvore-index --download against a real HTTP server on 127.0.0.1 that
// serves export files made here with zlib: today's export, the day before
// after a 404, a transfer cut off or stalled half-way, a run stopped by a
// signal, IMDb's two lists, the lines of other sites kept, and the progress
// report a program reads.
#include "tests/index_exportserver.h"
#include "tests/index_fixtures.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

namespace fs = std::filesystem;
using indexfixtures::GzipBytes;
using indexfixtures::LastLine;
using indexfixtures::RunTool;
using indexserver::Serve;
using testsupport::ReadText;
using testsupport::TempDir;
using testsupport::WriteText;

namespace {

// TMDb's name for the export of `daysBack` days before today (UTC).
std::string ExportName(int daysBack) {
    const std::time_t when = std::time(nullptr) - std::time_t(daysBack) * 86400;
    std::tm parts{};
    gmtime_r(&when, &parts);
    char name[64];
    std::strftime(name, sizeof name, "movie_ids_%m_%d_%Y.json.gz", &parts);
    return name;
}

std::string ExportLines(int first, int count, const std::string& title) {
    std::string text;
    for (int id = first; id < first + count; ++id)
        text += R"({"adult":false,"id":)" + std::to_string(id) + R"(,"original_title":")" + title + " " +
                std::to_string(id) + R"(","popularity":)" + std::to_string(1000000 - id) + R"(,"video":false})" "\n";
    return text;
}

const char kOldIndex[] = "demo\t1\tMON FILM\ntmdb\t5\tOLD FILM\n";

class IndexDownloadTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_server.Start());
        WriteText(Index(), kOldIndex);
        ::setenv("TALVORE_INDEX_TEST_LIMITS", "3000,1000", 1);
    }
    void TearDown() override {
        ::unsetenv("TALVORE_INDEX_TEST_LIMITS");
        m_server.Stop();
    }
    std::string Index() const { return m_dir.file("Film.id2"); }
    // The folder holds the index alone: a failed run leaves no scratch file.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir.path())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> Download(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"tmdb", "--download", "--from", m_server.base(), "-o", Index()};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    indexserver::ExportServer m_server;
    TempDir m_dir;
};

TEST_F(IndexDownloadTest, TodaysExportOrTheDaysBefore) {
    struct Case {
        const char* name;
        int publishedDaysBack;  // -1: none of the last days
        std::vector<std::string> asked;
        int code;
    };
    const Case cases[] = {
        {"today", 0, {ExportName(0)}, 0},
        {"yesterday", 1, {ExportName(0), ExportName(1)}, 0},
        {"three days back", 3, {ExportName(0), ExportName(1), ExportName(2), ExportName(3)}, 0},
        {"four days back is too old", 4, {ExportName(0), ExportName(1), ExportName(2), ExportName(3)}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.Clear();
        WriteText(Index(), kOldIndex);
        const std::size_t before = m_server.Asked().size();
        m_server.Put(ExportName(c.publishedDaysBack), GzipBytes(ExportLines(10, 3, "Film")));
        const auto run = RunTool(Download());
        EXPECT_EQ(run.code, c.code) << run.err;
        const std::vector<std::string> asked = m_server.Asked();
        EXPECT_EQ(std::vector<std::string>(asked.begin() + std::ptrdiff_t(before), asked.end()), c.asked);
        if (c.code == 0) {
            EXPECT_EQ(ReadText(Index()), "demo\t1\tMON FILM\ntmdb\t10\tFILM 10\ntmdb\t11\tFILM 11\ntmdb\t12\tFILM 12\n");
            EXPECT_EQ(LastLine(run.err), "3 films written, 1 lines kept, 0 lines skipped");
        } else {
            EXPECT_NE(run.err.find("no export of the last 4 days found there"), std::string::npos) << run.err;
            EXPECT_EQ(ReadText(Index()), kOldIndex);
        }
        if (c.publishedDaysBack > 0) {
            EXPECT_NE(run.err.find(ExportName(0) + ": not published (HTTP 404); trying the day before"),
                      std::string::npos)
                << run.err;
        }
    }
    // A day asked for is that day's export alone.
    m_server.Put("movie_ids_02_01_2026.json.gz", GzipBytes(ExportLines(20, 1, "Février")));
    auto run = RunTool(Download({"--date", "2026-02-01", "--replace"}));
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(ReadText(Index()), "tmdb\t20\tFÉVRIER 20\n");
    run = RunTool(Download({"--date", "2026-02-02"}));
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("movie_ids_02_02_2026.json.gz: not found on the server (HTTP 404)"), std::string::npos)
        << run.err;
}

// Every way a download can fail: a message naming the address and the
// cause, exit 1, the old index as it was and no scratch file.
TEST_F(IndexDownloadTest, FailedDownloadKeepsTheOldIndex) {
    const std::string big = GzipBytes(ExportLines(1, 40000, "Un film assez long"), 1);
    struct Case {
        const char* name;
        std::string bytes;
        Serve how;
        std::string cause;
    };
    const Case cases[] = {
        {"cut half-way", big, Serve::kCutHalfWay, "the download was cut short"},
        {"stalled half-way", big, Serve::kStallHalfWay, "no data for 1 s: the server stopped sending"},
        {"an error page", "<html>Service unavailable</html>", Serve::kWhole, "not a gzip file"},
        {"empty", "", Serve::kWhole, "the file is empty"},
        {"junk after the list", GzipBytes(ExportLines(1, 5, "A")) + "junk", Serve::kWhole,
         "bytes after the end of the gzip data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.Put(ExportName(0), c.bytes, c.how);
        const auto run = RunTool(Download());
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find(m_server.base() + "/" + ExportName(0) + ": " + c.cause), std::string::npos) << run.err;
        EXPECT_EQ(LastLine(run.err), "0 films written, 0 lines kept, 0 lines skipped");
        EXPECT_EQ(ReadText(Index()), kOldIndex);
        EXPECT_EQ(Files(), std::vector<std::string>{"Film.id2"});
    }
    // A server that answers 500, and one that does not listen at all.
    m_server.Clear();
    m_server.Put("movie_ids_01_01_2026.json.gz", "", Serve::kWhole);
    auto run = RunTool({"tmdb", "--download", "--from", "http://127.0.0.1:1/p", "-o", Index()});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("download failed"), std::string::npos) << run.err;
    EXPECT_EQ(ReadText(Index()), kOldIndex);
}

// The real program, stopped by a signal (the window's "Annuler") while the
// server holds the transfer half-way.
TEST_F(IndexDownloadTest, StoppedRunKeepsTheOldIndex) {
    m_server.Put(ExportName(0), GzipBytes(ExportLines(1, 40000, "Un film assez long"), 1), Serve::kStallHalfWay);
    ::setenv("TALVORE_INDEX_TEST_LIMITS", "3000,30000", 1);
    const std::string program = (testsupport::BinaryDir() / "talvore-index").string();
    const std::string errName = m_dir.file("../index-stop.err");
    const std::vector<std::string> args = Download();
    const pid_t child = fork();
    if (child == 0) {
        const int err = ::open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || dup2(err, 2) < 0) _exit(126);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    for (int i = 0; i < 1000 && m_server.Sent() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    const std::string err = ReadText(errName);
    fs::remove(errName);
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(err.find(": interrupted; any index already there is kept"), std::string::npos) << err;
    EXPECT_EQ(ReadText(Index()), kOldIndex);
    EXPECT_EQ(Files(), std::vector<std::string>{"Film.id2"});
}

TEST_F(IndexDownloadTest, ImdbListsWithFrenchTitles) {
    const std::string basics =
        "tconst\ttitleType\tprimaryTitle\toriginalTitle\tisAdult\tstartYear\tendYear\truntimeMinutes\tgenres\n"
        "tt0000010\tmovie\tThe Big Blue\tLe Grand Bleu\t0\t1988\t\\N\t168\tDrama\n"
        "tt0000020\tmovie\tSeven Samurai\tShichinin no samurai\t0\t1954\t\\N\t207\tDrama\n";
    const std::string akas =
        "titleId\tordering\ttitle\tregion\tlanguage\ttypes\tattributes\tisOriginalTitle\n"
        "tt0000020\t1\tLes Sept Samouraïs\tFR\t\\N\timdbDisplay\t\\N\t0\n"
        "tt0000020\t2\tDie sieben Samurai\tDE\t\\N\t\\N\t\\N\t0\n";
    m_server.Put("title.basics.tsv.gz", GzipBytes(basics));
    m_server.Put("title.akas.tsv.gz", GzipBytes(akas));
    auto run = RunTool({"imdb", "--download", "--akas", "--from", m_server.base(), "-o", Index()});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(ReadText(Index()),
              "demo\t1\tMON FILM\ntmdb\ttt0000020\tLES SEPT SAMOURAÏS (1954)\ntmdb\ttt0000010\tTHE BIG BLUE (1988)\n");
    // IMDb's terms, once for the two lists.
    const std::string terms = "personal and non-commercial use only";
    const std::size_t first = run.err.find(terms);
    EXPECT_NE(first, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(terms, first + 1), std::string::npos) << run.err;
    EXPECT_EQ(m_server.Asked(), (std::vector<std::string>{"title.basics.tsv.gz", "title.akas.tsv.gz"}));

    // Without --akas the basics alone; a missing list is an error.
    m_server.Clear();
    run = RunTool({"imdb", "--download", "--from", m_server.base(), "-o", Index()});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("title.basics.tsv.gz: not found on the server (HTTP 404)"), std::string::npos) << run.err;
}

// Runs the tool in this process with --progress-fd on a pipe; the lines it
// reported there, each with its line feed.
std::vector<std::string> RunReporting(std::vector<std::string> args, indexfixtures::ToolRun& run) {
    int ends[2];
    if (::pipe(ends) != 0) return {};
    FILE* report = ::fdopen(ends[0], "r");
    args.insert(args.end(), {"--progress-fd", std::to_string(ends[1])});
    run = RunTool(args);
    ::close(ends[1]);
    std::vector<std::string> lines;
    char line[4096];
    while (std::fgets(line, sizeof line, report)) lines.push_back(line);
    std::fclose(report);
    return lines;
}

// What the window reads: one line per step on the descriptor asked for.
TEST_F(IndexDownloadTest, ProgressReportForAProgram) {
    m_server.Put(ExportName(0), GzipBytes(ExportLines(1, 60000, "Titre de film"), 1));
    indexfixtures::ToolRun run;
    const std::vector<std::string> lines = RunReporting(Download(), run);
    EXPECT_EQ(run.code, 0) << run.err;
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines.front(), "list 1 1 " + ExportName(0) + "\n");
    EXPECT_EQ(lines[lines.size() - 3], "read 1 1 100\n");
    EXPECT_EQ(lines[lines.size() - 2], "write\n");
    EXPECT_EQ(lines.back(), "done 60000 1 0\n");
    int last = -1;
    for (std::size_t i = 1; i + 2 < lines.size(); ++i) {
        int percent = -1;
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "read 1 1 %d", &percent), 1) << lines[i];
        EXPECT_GT(percent, last);
        last = percent;
    }
    EXPECT_GT(lines.size(), 6u);  // the bar moves in steps, not at once at the end
}

// A failure ends the report with "error CODE DETAIL": a code that stays
// whatever the message's words, and the message on one line.
TEST_F(IndexDownloadTest, FailuresEndTheReportWithAStableCode) {
    const std::string big = GzipBytes(ExportLines(1, 40000, "Un film assez long"), 1);
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Serve>> served;  // today's export, then the days before
        std::vector<std::string> args;
        const char* line;  // how the last line starts
    };
    const std::string noFolder = m_dir.file("no-such-folder/Film.id2");
    const Case cases[] = {
        {"cut half-way", {{big, Serve::kCutHalfWay}}, Download(), "error network "},
        {"stalled half-way", {{big, Serve::kStallHalfWay}}, Download(), "error network "},
        {"nothing listens", {}, {"tmdb", "--download", "--from", "http://127.0.0.1:1/p", "-o", Index()}, "error network "},
        {"an error page", {{"<html>Service unavailable</html>", Serve::kWhole}}, Download(), "error bad_data "},
        {"empty", {{"", Serve::kWhole}}, Download(), "error bad_data "},
        {"no film in it", {{GzipBytes("{}\n"), Serve::kWhole}}, Download(), "error bad_data "},
        {"no export of the last days", {}, Download(), "error no_export "},
        {"a day not published", {}, Download({"--date", "2026-01-01"}), "error http "},
        {"no folder for the index", {{big, Serve::kWhole}},
         {"tmdb", "--download", "--from", m_server.base(), "-o", noFolder}, "error disk "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.Clear();
        for (std::size_t day = 0; day < c.served.size(); ++day)
            m_server.Put(ExportName(int(day)), c.served[day].first, c.served[day].second);
        indexfixtures::ToolRun run;
        const std::vector<std::string> lines = RunReporting(c.args, run);
        EXPECT_EQ(run.code, 1);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind(c.line, 0), 0u) << lines.back();
        // The detail is the message, on its one line.
        const std::string detail = lines.back().substr(std::string(c.line).size());
        EXPECT_NE(run.err.find("talvore-index: " + detail.substr(0, detail.size() - 1)), std::string::npos)
            << detail << run.err;
        for (const std::string& line : lines) EXPECT_NE(line.rfind("done ", 0), 0u);
        EXPECT_EQ(ReadText(Index()), kOldIndex);
    }
}

}  // namespace

namespace {

// A local server's redirect is followed to this machine, or over https://;
// one to plain http:// on the network (TEST-NET, never reached) is an
// error before any connection, and the old index stays.
TEST_F(IndexDownloadTest, RedirectsLeaveThisMachineOnlyOverHttps) {
    m_server.Put("moved.json.gz", GzipBytes(ExportLines(10, 1, "Film")));
    m_server.Put(ExportName(0), m_server.base() + "/moved.json.gz", indexserver::Serve::kRedirect);
    auto run = RunTool(Download());
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(ReadText(Index()), "demo\t1\tMON FILM\ntmdb\t10\tFILM 10\n");

    WriteText(Index(), kOldIndex);
    m_server.Put(ExportName(0), "http://192.0.2.2/p/exports/" + ExportName(0), indexserver::Serve::kRedirect);
    run = RunTool(Download());
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find(ExportName(0) + ": the server sends to http://192.0.2.2/p/exports/" + ExportName(0) +
                           ", refused: plain http:// is followed only from this machine to this machine"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadText(Index()), kOldIndex);
    EXPECT_EQ(Files(), std::vector<std::string>{"Film.id2"});
}

}  // namespace
