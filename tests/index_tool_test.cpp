// talvore-index: TMDb's export and IMDb's title lists made here in their
// real formats (gzip written with zlib), the index it writes from them, the
// lines it skips, its failures (the old index always kept) and the real
// program's exit codes and closing line.
#include "tests/index_fixtures.h"
#include "tests/support/testsupport.h"
#include "tools/index/gzlinereader.h"
#include "tools/index/indexfile.h"
#include "tools/index/titletext.h"
#include "tools/index/tmdbexport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <regex>

namespace fs = std::filesystem;
using indexfixtures::LastLine;
using indexfixtures::RunTool;
using indexfixtures::ToolRun;
using indexfixtures::WriteGzip;
using testsupport::ReadText;
using testsupport::TempDir;
using testsupport::WriteText;

namespace {

const std::string kTmdbExport =
    R"({"adult":false,"id":11,"original_title":"Le Grand Bleu","popularity":12.5,"video":false})" "\n"
    R"({"adult":false,"id":20,"original_title":"Élodie et l'été","popularity":3.0,"video":false})" "\n"
    R"({"adult":true,"id":30,"original_title":"Adult Film","popularity":50,"video":false})" "\n"
    R"({"adult":false,"id":40,"original_title":"Concert Video","popularity":3,"video":true})" "\n"
    R"({"adult":false,"id":11,"original_title":"Duplicate","popularity":99,"video":false})" "\n"
    R"({"adult":false,"id":50,"original_title":"Tab\there\nand line\r\u2028end","popularity":1,"video":false})" "\n"
    R"({"adult":false,"id":60,"original_title":"東京物語","popularity":7,"video":false})" "\n"
    R"({"adult":false,"id":70,"original_title":"Straße ΐ мир","popularity":0.6,"video":false})" "\n"
    R"({"adult":false,"id":80,"original_title":null,"popularity":1,"video":false})" "\n"
    "not json at all\n"
    R"({"id":"90","original_title":"String id"})" "\n"
    "[1,2]\n"
    R"({"adult":false,"id":-5,"original_title":"Negative id"})" "\n"
    R"({"adult":false,"id":100,"original_title":"No popularity"})" "\n"
    R"({"adult":false,"id":110,"original_title":""})" "\n"
    R"({"adult":"no","id":120,"original_title":"Adult as text"})" "\n"
    "\n"
    R"({"adult":false,"id":130,"original_title":"Trailing","popularity":1} garbage)" "\n";

// Highest popularity first, equal popularity by id; adult left out; the
// duplicate id 11 and eight malformed lines skipped.
const std::string kTmdbIndex =
    "tmdb\t11\tLE GRAND BLEU\n"
    "tmdb\t60\t東京物語\n"
    "tmdb\t20\tÉLODIE ET L'ÉTÉ\n"
    "tmdb\t40\tCONCERT VIDEO\n"
    "tmdb\t50\tTAB HERE AND LINE  END\n"
    "tmdb\t70\tSTRASSE \u0399\u0308\u0301 МИР\n"
    "tmdb\t100\tNO POPULARITY\n";

// Must stay above kBasics, which is built from it at program start: constants of one source file
// are initialized in the order they stand.
const std::string kBasicsHeader =
    "tconst\ttitleType\tprimaryTitle\toriginalTitle\tisAdult\tstartYear\tendYear\truntimeMinutes\tgenres\n";
// With the default options four movies pass: tt0000010, tt0000020, tt0000080 and tt10000120. Five
// rows count as skipped: the second tt0000010, the id ending in x, the row with too few fields,
// the year 19x4 and the adult flag 2. The tvMovie, short, video, tvEpisode and adult rows are well
// formed but filtered out, which adds nothing to the skipped count. \N marks an absent value, so
// tt0000020 has no year.
const std::string kBasics = kBasicsHeader +
    "tt0000010\tmovie\tLe Grand Bleu\tLe Grand Bleu\t0\t1988\t\\N\t168\tDrama\n"
    "tt0000020\tmovie\tThe Big Blue\tThe Big Blue\t0\t\\N\t\\N\t\\N\t\\N\n"
    "tt0000030\ttvMovie\tTéléfilm\tTéléfilm\t0\t2001\t\\N\t90\tDrama\n"
    "tt0000040\tshort\tCourt\tCourt\t0\t1999\t\\N\t10\tShort\n"
    "tt0000050\tvideo\tVidéo\tVidéo\t0\t2005\t\\N\t\\N\t\\N\n"
    "tt0000060\tmovie\tAdult\tAdult\t1\t2010\t\\N\t\\N\tAdult\n"
    "tt0000070\ttvEpisode\tEpisode\tEpisode\t0\t2010\t\\N\t\\N\t\\N\n"
    "tt0000010\tmovie\tDuplicate\tDuplicate\t0\t1990\t\\N\t\\N\t\\N\n"
    "tt0000080\tmovie\tSeven Samurai\t七人の侍\t0\t1954\t\\N\t207\tDrama\n"
    "tt00000x\tmovie\tBad id\tBad id\t0\t1990\t\\N\t\\N\t\\N\n"
    "tt0000090\tmovie\tToo few fields\t0\n"
    "tt0000100\tmovie\tBad year\tBad year\t0\t19x4\t\\N\t\\N\t\\N\n"
    "tt0000110\tmovie\tBad adult\tBad adult\t2\t1990\t\\N\t\\N\t\\N\n"
    "tt10000120\tmovie\tEight digits\tEight digits\t0\t2020\t\\N\t\\N\t\\N\n";

// Kept apart from the rows because the unreadable-input test starts its large generated list with
// it: that list then fails on its cut data and not on a wrong first line.
const std::string kAkasHeader = "titleId\tordering\ttitle\tregion\tlanguage\ttypes\tattributes\tisOriginalTitle\n";
// The number of entries a film has here ranks it in the index: four for tt0000020, three for
// tt0000010, and three for tt0000080 beside its cut row. If the cut row were counted, tt0000080
// would have four and move ahead of tt0000010. The last row names a film that kBasics lacks; it is
// passed over without being counted as skipped.
const std::string kAkas = kAkasHeader +
    "tt0000010\t1\tLe Grand Bleu\tFR\tfr\timdbDisplay\t\\N\t0\n"
    "tt0000010\t2\tThe Big Blue\tUS\t\\N\timdbDisplay\t\\N\t0\n"
    "tt0000010\t3\tLe Grand Bleu\t\\N\t\\N\toriginal\t\\N\t1\n"
    "tt0000020\t1\tBlue (working title)\tFR\t\\N\tworking\t\\N\t0\n"
    "tt0000020\t2\tLe Grand Bleu (version longue)\tFR\t\\N\timdbDisplay\t\\N\t0\n"
    "tt0000020\t3\tBig\tGB\t\\N\t\\N\t\\N\t0\n"
    "tt0000020\t4\tBig\tDE\t\\N\t\\N\t\\N\t0\n"
    "tt0000030\t1\tFernsehfilm\tDE\t\\N\t\\N\t\\N\t0\n"
    "tt0000080\t1\tLes Sept Samouraïs\tFR\t\\N\timdbDisplay\t\\N\t0\n"
    "tt0000080\t2\tSeven\tUS\t\\N\t\\N\t\\N\t0\n"
    "tt0000080\t3\tSieben\tDE\t\\N\t\\N\t\\N\t0\n"
    "tt0000080\t4\tToo short\n"
    "tt0000999\t1\tNot a film of the list\tFR\t\\N\t\\N\t\\N\t0\n";

// GoogleTest builds a new fixture object for each test, so each has its own m_dir with freshly
// written lists, and what one test leaves in its directory cannot reach the next. The tests check
// two things after a run: the text of the index and, through OtherFiles, what else lies beside it.
class IndexToolTest : public testing::Test {
protected:
    void SetUp() override {
        WriteGzip(File("export.json.gz"), kTmdbExport);
        WriteGzip(File("title.basics.tsv.gz"), kBasics);
        WriteGzip(File("title.akas.tsv.gz"), kAkas);
    }
    std::string File(const std::string& name) const { return m_dir.file(name); }

    // The directory's files other than the fixtures: a failed run leaves no scratch file.
    std::vector<std::string> OtherFiles() const {
        // A test that writes further input files must expect them in this result, since only the
        // three names written by SetUp are left out.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name != "export.json.gz" && name != "title.basics.tsv.gz" && name != "title.akas.tsv.gz")
                names.push_back(name);
        }
        // directory_iterator gives entries in no specified order. Sorting is by byte value, so
        // upper case comes first: Film.id2 stands before big.json.gz in an expected list.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir m_dir;
};

TEST_F(IndexToolTest, TmdbExportToStandardOutput) {
    const auto run = RunTool({"tmdb", File("export.json.gz")});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, kTmdbIndex);
    EXPECT_EQ(run.err, "7 films written, 0 lines kept, 9 lines skipped\n");
}

// The limit of --min-popularity is inclusive: with 3, the films at 12.5, 7, 3.0 and 3 stay, which
// makes four. With 7.5 and --adult, only the adult film at 50 and the one at 12.5 are left.
// --adult alone adds film 30 to the seven default ones, and its popularity puts it first.
TEST_F(IndexToolTest, TmdbOptions) {
    struct Case {
        std::vector<std::string> options;
        std::string firstLine;
        std::size_t films;
    };
    const Case cases[] = {
        {{"--adult"}, "tmdb\t30\tADULT FILM\n", 8},
        {{"--min-popularity", "3"}, "tmdb\t11\tLE GRAND BLEU\n", 4},
        {{"--min-popularity", "7.5", "--adult"}, "tmdb\t30\tADULT FILM\n", 2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"tmdb", File("export.json.gz")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto run = RunTool(args);
        EXPECT_EQ(run.code, 0) << c.options[0];
        // With no line feed in the output, find gives npos and npos + 1 wraps to 0, so an empty
        // output compares as an empty first line and the check fails cleanly instead of throwing.
        EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), c.firstLine) << c.options[0];
        EXPECT_EQ(std::size_t(std::count(run.out.begin(), run.out.end(), '\n')), c.films) << c.options[0];
    }
}

// The one film without an aka, tt10000120, falls back to its primary title and comes last. The
// parentheses in the title of tt0000020 belong to the title itself; a year would be added after
// them.
TEST_F(IndexToolTest, ImdbWithFrenchAkas) {
    const auto run = RunTool({"imdb", File("title.basics.tsv.gz"), "--akas", File("title.akas.tsv.gz"), "-o",
                              File("Film.id2")});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    // Most akas entries first; the region's displayed title beats a working
    // one; no French title: the primary one; no year: no parentheses.
    EXPECT_EQ(ReadText(File("Film.id2")),
              "tmdb\ttt0000020\tLE GRAND BLEU (VERSION LONGUE)\n"
              "tmdb\ttt0000010\tLE GRAND BLEU (1988)\n"
              "tmdb\ttt0000080\tLES SEPT SAMOURAÏS (1954)\n"
              "tmdb\ttt10000120\tEIGHT DIGITS (2020)\n");
    // Five skipped rows come from the basics list and one from the akas list, the row cut after
    // its title.
    EXPECT_EQ(run.err, "4 films written, 0 lines kept, 6 lines skipped\n");
    EXPECT_EQ(OtherFiles(), std::vector<std::string>{"Film.id2"});
}

// With no akas list there are no entry counts to rank by, so the order is that of the ids. The
// title is the primary one: tt0000080 gives SEVEN SAMURAI and not its original Japanese title.
TEST_F(IndexToolTest, ImdbWithoutAkasOrdersById) {
    const auto run = RunTool({"imdb", File("title.basics.tsv.gz")});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out,
              "tmdb\ttt0000010\tLE GRAND BLEU (1988)\n"
              "tmdb\ttt0000020\tTHE BIG BLUE\n"
              "tmdb\ttt0000080\tSEVEN SAMURAI (1954)\n"
              "tmdb\ttt10000120\tEIGHT DIGITS (2020)\n");
    EXPECT_EQ(run.err, "4 films written, 0 lines kept, 5 lines skipped\n");
}

// The region is given in lower case and still matches the DE rows. tt0000010 has no German entry
// and keeps its primary title. The entry counts give the order 4, 3, 3, 1, 0, 0, and films with
// equal counts follow by id, so the adult film tt0000060 comes before tt10000120.
TEST_F(IndexToolTest, ImdbTypesAdultAndRegion) {
    const auto run = RunTool({"imdb", File("title.basics.tsv.gz"), "--types", "movie,tvMovie", "--adult", "--akas",
                              File("title.akas.tsv.gz"), "--region", "de"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out,
              "tmdb\ttt0000020\tBIG\n"
              "tmdb\ttt0000010\tLE GRAND BLEU (1988)\n"
              "tmdb\ttt0000080\tSIEBEN (1954)\n"
              "tmdb\ttt0000030\tFERNSEHFILM (2001)\n"
              "tmdb\ttt0000060\tADULT (2010)\n"
              "tmdb\ttt10000120\tEIGHT DIGITS (2020)\n");
}

TEST_F(IndexToolTest, OverlongLineIsSkipped) {
    const std::string longTitle(CGzipLineReader::kMaxLine + 10, 'a');
    // Three lines: one longer than the reader accepts, one good, and one that ends in the middle
    // of its object with no line feed. The good line in between shows that reading takes up again
    // at the right place after the overlong one.
    WriteGzip(File("long.json.gz"), R"({"id":1,"original_title":")" + longTitle + "\"}\n" +
                                        R"({"id":2,"original_title":"Short"})" + "\n" + "{\"id\":3");
    const auto run = RunTool({"tmdb", File("long.json.gz")});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "tmdb\t2\tSHORT\n");
    EXPECT_EQ(run.err, "1 films written, 0 lines kept, 2 lines skipped\n");  // the cut last line is malformed
}

// Every way the input cannot be read: a message naming the file and the
// cause, exit 1, and the index already there untouched.
TEST_F(IndexToolTest, UnreadableInputKeepsTheOldIndex) {
    // Cut at two thirds, or damaged in the middle: gzip files big enough
    // that the cut falls in the compressed data, not in the header.
    const auto gzipped = [this](const std::string& text) {
        WriteGzip(File("whole.gz"), text);
        const std::string bytes = ReadText(File("whole.gz"));
        fs::remove(File("whole.gz"));
        return bytes;
    };
    const auto cut = [](const std::string& bytes) { return bytes.substr(0, bytes.size() * 2 / 3); };
    std::string akas = kAkasHeader;
    // The ids step by 7, from 1000000 to 1034993, so the rows differ and the compressed list stays
    // large enough to be cut inside its data.
    for (int i = 0; i < 5000; ++i) akas += "tt" + std::to_string(1000000 + i * 7) + "\t1\tTitre\tFR\t\\N\t\\N\t\\N\t0\n";
    WriteText(File("truncated-akas.tsv.gz"), cut(gzipped(akas)));
    // The number in each title is i * 7919 modulo 10007, which gives 5000 different values in a
    // scattered order. Plain repeated titles would compress to far less and leave little data to
    // cut or damage.
    std::string big;
    for (int i = 0; i < 5000; ++i)
        big += R"({"adult":false,"id":)" + std::to_string(i + 1) + R"(,"original_title":"Film )" +
               std::to_string(i * 7919 % 10007) + R"(","popularity":0.6,"video":false})" "\n";
    const std::string full = gzipped(big);
    const std::string truncated = cut(full);
    std::string damaged = full;
    // Inverting the bits changes each of the 64 bytes whatever its value, which overwriting with a
    // fixed byte would not guarantee.
    for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i) damaged[i] = char(~damaged[i]);
    // Two members, as `cat a.gz b.gz` makes: the second one damaged, or
    // followed by bytes that are no gzip member at all.
    const std::string firstMember = gzipped(big.substr(0, big.size() / 2));
    std::string secondMember = gzipped(big.substr(big.size() / 2));
    WriteText(File("junk-after.json.gz"), firstMember + "<html>Not found</html>\n");
    for (std::size_t i = secondMember.size() / 2; i < secondMember.size() / 2 + 32; ++i)
        secondMember[i] = char(~secondMember[i]);
    WriteText(File("damaged-second.json.gz"), firstMember + secondMember);
    WriteText(File("plain.json.gz"), R"({"id":1,"original_title":"Plain"})" "\n");
    WriteText(File("empty.json.gz"), "");
    WriteText(File("truncated.json.gz"), truncated);
    WriteText(File("damaged.json.gz"), damaged);
    // The row itself is valid. It is refused because a list must open with its header, and without
    // that check the first film would be taken for the header and lost.
    WriteGzip(File("noheader.tsv.gz"), "tt0000010\tmovie\tLe Grand Bleu\tLe Grand Bleu\t0\t1988\t\\N\t168\tDrama\n");
    WriteGzip(File("akas-as-basics.tsv.gz"), kAkas);
    fs::create_directory(File("folder.json.gz"));

    struct Case {
        std::vector<std::string> args;
        std::string named;  // the file the message names
        std::string cause;
    };
    // Three kinds of failure share the same outcome: files that are not sound gzip data or cannot
    // be opened, lists whose first line is the wrong header, and lists that are read to the end
    // but yield no film. In the two akas cases the basics list is good, and the message must name
    // the second file.
    const Case cases[] = {
        {{"tmdb", File("plain.json.gz")}, "plain.json.gz", "not a gzip file"},
        {{"tmdb", File("empty.json.gz")}, "empty.json.gz", "empty"},
        {{"tmdb", File("truncated.json.gz")}, "truncated.json.gz", "truncated gzip file"},
        {{"tmdb", File("damaged.json.gz")}, "damaged.json.gz", "damaged gzip data"},
        {{"tmdb", File("damaged-second.json.gz")}, "damaged-second.json.gz", "damaged gzip data"},
        {{"tmdb", File("junk-after.json.gz")}, "junk-after.json.gz", "bytes after the end of the gzip data"},
        {{"tmdb", File("missing.json.gz")}, "missing.json.gz", "cannot open it: No such file"},
        {{"tmdb", File("folder.json.gz")}, "folder.json.gz", "directory"},
        {{"imdb", File("noheader.tsv.gz")}, "noheader.tsv.gz", "first line should be the header \"tconst\t"},
        {{"imdb", File("akas-as-basics.tsv.gz")}, "akas-as-basics.tsv.gz", "header"},
        {{"imdb", File("title.basics.tsv.gz"), "--akas", File("title.basics.tsv.gz")}, "title.basics.tsv.gz",
         "first line should be the header \"titleId\t"},
        {{"imdb", File("title.basics.tsv.gz"), "--akas", File("truncated-akas.tsv.gz")}, "truncated-akas.tsv.gz",
         "truncated gzip file"},
        {{"tmdb", File("title.basics.tsv.gz")}, "title.basics.tsv.gz", "no film found"},
        {{"imdb", File("title.basics.tsv.gz"), "--types", "documentary"}, "title.basics.tsv.gz", "no film found"},
    };
    for (const Case& c : cases) {
        // Written again for each case, so that a case which did replace the index could not make
        // the following ones fail as well.
        WriteText(File("Film.id2"), "tmdb\t1\tOLD INDEX\n");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", File("Film.id2")});
        const auto run = RunTool(args);
        SCOPED_TRACE(c.named + ": " + run.err);
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find(c.named + ": "), std::string::npos);
        EXPECT_NE(run.err.find(c.cause), std::string::npos);
        // The number of skipped lines is left open, as it varies with the case: a title list read
        // as an export is readable text in which no line is JSON, while an empty file has no lines
        // at all. The films and kept lines must be 0 because nothing was put in place.
        EXPECT_TRUE(std::regex_match(LastLine(run.err), std::regex("0 films written, 0 lines kept, [0-9]+ lines skipped")));
        EXPECT_EQ(ReadText(File("Film.id2")), "tmdb\t1\tOLD INDEX\n");
        // Here the directory also holds the many inputs made above, so the check looks for the
        // scratch file's name part instead of comparing the whole list.
        for (const std::string& name : OtherFiles()) EXPECT_EQ(name.find(".talvore-"), std::string::npos) << name;
    }
}

// Lists joined as `cat a.gz b.gz` joins them are read whole, member after
// member, from a file or from a pipe.
TEST_F(IndexToolTest, EveryGzipMemberIsRead) {
    std::string first, second;
    for (int i = 1; i <= 1000; ++i) first += R"({"id":)" + std::to_string(i) + R"(,"original_title":"Premier"})" "\n";
    for (int i = 1001; i <= 2000; ++i) second += R"({"id":)" + std::to_string(i) + R"(,"original_title":"Second"})" "\n";
    WriteGzip(File("a.gz"), first);
    WriteGzip(File("b.gz"), second);
    WriteGzip(File("empty.gz"), "");
    // The member in the middle holds no text. A reader that took zero decompressed bytes for the
    // end of the input would stop after film 1000.
    WriteText(File("joined.json.gz"), ReadText(File("a.gz")) + ReadText(File("empty.gz")) + ReadText(File("b.gz")));
    const auto run = RunTool({"tmdb", File("joined.json.gz")});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2000);
    EXPECT_NE(run.out.find("tmdb\t2000\tSECOND\n"), std::string::npos);
    EXPECT_EQ(run.err, "2000 films written, 0 lines kept, 0 lines skipped\n");
}

// A title the conversion refuses (here bytes that are not UTF-8, as an ICU
// failure would leave them) stops the write before the file is put in place.
TEST_F(IndexToolTest, IndexNotCompletelyWrittenKeepsTheOldIndex) {
    WriteText(File("Film.id2"), "tmdb\t1\tOLD INDEX\n");
    CFilmList films;
    CFilmEntry entry;
    for (std::uint64_t id = 1; id <= 3000; ++id) {
        entry.id = id;
        // Add accepts the bad title, since titles are converted only when the index is written. It
        // is the last but one of 3000, so the failure comes when much of the index has already
        // been produced.
        ASSERT_TRUE(films.Add(entry, id == 2999 ? std::string_view("caf\xe9") : std::string_view("A title")));
    }
    CIndexFile file(File("Film.id2"), true);
    ASSERT_TRUE(file.Open()) << file.cause();
    EXPECT_FALSE(file.Write(films));
    EXPECT_NE(file.cause().find("cannot write the index"), std::string::npos) << file.cause();
    EXPECT_EQ(ReadText(File("Film.id2")), "tmdb\t1\tOLD INDEX\n");
    EXPECT_EQ(OtherFiles(), std::vector<std::string>{"Film.id2"});

    // Stopped (Ctrl-C) once every line was written but before the file took its place.
    CFilmList whole;
    // The entry still holds id 3000 from the loop above, a valid film, so the stop flag is the one
    // thing that can make this write fail.
    ASSERT_TRUE(whole.Add(entry, "A title"));
    // Already set before Write begins, as a signal handler would have left it. The type is the one
    // a handler may set while other code reads it.
    const volatile std::sig_atomic_t stopped = 1;
    CIndexFile interrupted(File("Film.id2"), true);
    ASSERT_TRUE(interrupted.Open());
    EXPECT_FALSE(interrupted.Write(whole, &stopped));
    EXPECT_NE(interrupted.cause().find("interrupted"), std::string::npos) << interrupted.cause();
    EXPECT_EQ(ReadText(File("Film.id2")), "tmdb\t1\tOLD INDEX\n");
    EXPECT_EQ(OtherFiles(), std::vector<std::string>{"Film.id2"});
}

// A user's own lines and other sites' lines stay, in their order and byte
// for byte, before the new films; --replace writes the films alone.
TEST_F(IndexToolTest, OtherSitesLinesAreKept) {
    // Lines whose first field is exactly tmdb are the tool's own and give way to the new films: 99
    // and 11 here. The site tmdbx only begins with the same letters and stays, as does the line
    // with no tab. The blank line is dropped and not counted, which leaves five kept lines.
    const std::string old =
        "demo\t7\tLE GRAND BLEU\n"
        "tmdb\t99\tOLD TMDB FILM\n"
        "\n"
        "mysite\tA-1\tMON FILM \xe9T\xe9\r\n"   // Windows-1252, CR LF: kept as they are
        "NO TAB AT ALL\n"
        "tmdbx\t3\tNOT OURS\n"
        "tmdb\t11\tLE GRAND BLEU\n"
        "last\t1\tNO LINE FEED";
    // The last line had no line feed in the old index and gets one here; without it the first new
    // film would be joined to that line.
    const std::string kept =
        "demo\t7\tLE GRAND BLEU\n"
        "mysite\tA-1\tMON FILM \xe9T\xe9\r\n"
        "NO TAB AT ALL\n"
        "tmdbx\t3\tNOT OURS\n"
        "last\t1\tNO LINE FEED\n";
    struct Case {
        std::vector<std::string> extra;
        std::string index;
        std::string summary;
    };
    const Case cases[] = {
        {{}, kept + kTmdbIndex, "7 films written, 5 lines kept, 9 lines skipped"},
        {{"--replace"}, kTmdbIndex, "7 films written, 0 lines kept, 9 lines skipped"},
    };
    for (const Case& c : cases) {
        WriteText(File("Film.id2"), old);
        std::vector<std::string> args{"tmdb", File("export.json.gz"), "-o", File("Film.id2")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto run = RunTool(args);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(ReadText(File("Film.id2")), c.index);
        EXPECT_EQ(LastLine(run.err), c.summary);
    }
    // A byte 26 ends an index as the program reads it: nothing after it is carried over.
    WriteText(File("Film.id2"), std::string("demo\t1\tA\ndemo\t2\tB\x1a\ndemo\t3\tAFTER\n"));
    const auto run = RunTool({"tmdb", File("export.json.gz"), "-o", File("Film.id2")});
    EXPECT_EQ(ReadText(File("Film.id2")), "demo\t1\tA\ndemo\t2\tB\n" + kTmdbIndex);
}

TEST_F(IndexToolTest, FullDiskKeepsTheOldIndex) {
    std::string big;
    // The index made from this is about 68,000 bytes, far above the 8192 allowed below, so the
    // write must fail part of the way.
    for (int i = 1; i <= 3000; ++i) big += R"({"id":)" + std::to_string(i) + R"(,"original_title":"A film title"})" "\n";
    WriteGzip(File("big.json.gz"), big);
    WriteText(File("Film.id2"), "tmdb\t1\tOLD INDEX\n");
    // Declared outside the block so that the limit is lifted before the results are examined. The
    // input and the old index are written before it for the same reason: the limit holds for the
    // files this process writes, not just the index.
    ToolRun run;
    {
        testsupport::ScopedFileSizeLimit limit(8192);
        if (!limit.active()) GTEST_SKIP() << "cannot limit the file size here";
        run = RunTool({"tmdb", File("big.json.gz"), "-o", File("Film.id2")});
    }
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("Film.id2: cannot write the index"), std::string::npos) << run.err;
    EXPECT_EQ(ReadText(File("Film.id2")), "tmdb\t1\tOLD INDEX\n");
    EXPECT_EQ(OtherFiles(), (std::vector<std::string>{"Film.id2", "big.json.gz"}));
}

// --help wherever it stands: after the list's name, among other words.
TEST(IndexToolUsage, HelpAnywhere) {
    // Help wins over errors that would otherwise end the run: films is not a list the tool knows,
    // and the files named here need not exist. The text goes to the output stream and the exit
    // code is 0, so it can be piped to a pager.
    const std::vector<std::vector<std::string>> cases = {
        {"--help"}, {"-h"}, {"tmdb", "--help"}, {"imdb", "x.tsv.gz", "--akas", "y.tsv.gz", "-h"}, {"films", "--help"},
    };
    for (const auto& args : cases) {
        const auto run = RunTool(args);
        EXPECT_EQ(run.code, 0) << testing::PrintToString(args);
        EXPECT_EQ(run.out.rfind("usage: talvore-index", 0), 0u);
        EXPECT_EQ(run.err, "");
    }
}

TEST(IndexToolUsage, WrongCommandLinesExitWithTwo) {
    // Exit code 2 means the command line itself is wrong, while 1 means a run that failed. The
    // command line is judged before the list is opened, so the file names here need not exist.
    // Several cases are options that are valid only with another one: --region needs --akas,
    // --replace needs -o, and --date needs --download.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"films"},
        {"tmdb"},
        {"tmdb", "a.json.gz", "b.json.gz"},
        {"tmdb", "a.json.gz", "--akas", "b.tsv.gz"},
        {"tmdb", "a.json.gz", "--min-popularity", "many"},
        {"tmdb", "a.json.gz", "-o"},
        {"imdb", "a.tsv.gz", "--region", "FR"},
        {"imdb", "a.tsv.gz", "--types", ","},
        {"imdb", "a.tsv.gz", "--min-popularity", "3"},
        {"tmdb", "a.json.gz", "--download"},
        {"tmdb", "--download", "--date", "2026-02-30"},
        {"tmdb", "--download", "--date", "17/12/2026"},
        {"tmdb", "a.json.gz", "--date", "2026-12-17"},
        {"tmdb", "--download", "--from", "http://files.example.org/p/exports"},
        {"tmdb", "--download", "--from", "ftp://127.0.0.1/"},
        {"imdb", "--download", "--date", "2026-12-17"},
        {"tmdb", "a.json.gz", "--replace"},
        {"tmdb", "a.json.gz", "--progress-fd", "987"},
        {"tmdb", "a.json.gz", "--progress-fd", "x"},
        {"tmdb", "a.json.gz", "--progress-fd", "1"},
    };
    for (const auto& args : cases) {
        const auto run = RunTool(args);
        EXPECT_EQ(run.code, 2) << testing::PrintToString(args);
        EXPECT_NE(run.err.find("usage: talvore-index"), std::string::npos);
    }
}

TEST(IndexTitle, UpperCasedOnOneLine) {
    struct Case {
        const char* title;
        const char* written;
    };
    // Upper-casing can lengthen a title: ß becomes SS, and ŉ, ǰ and ﬁ become two characters each,
    // so it cannot be done in place letter by letter. Control characters and the Unicode line
    // separators become one space each, since a tab or line break would be read as the end of a
    // field or of the line.
    const Case cases[] = {
        {"le grand bleu", "LE GRAND BLEU"},
        {"Élodie été à Noël", "ÉLODIE ÉTÉ À NOËL"},
        {"Straße", "STRASSE"},
        {"ŉ ǰ ﬁ", "ʼN J̌ FI"},
        {"Ωμέγα ς", "ΩΜΈΓΑ Σ"},
        {"Москва ёж", "МОСКВА ЁЖ"},
        {"東京物語 ｂ", "東京物語 Ｂ"},
        {"ı i", "I I"},  // no Turkish rule: the program's upper-casing knows no locale
        {"a\tb\nc\rd\x1a" "e\x7f" "f", "A B C D E F"},
        {"x\u0085y\u2028z\u2029w", "X Y Z W"},
        {"c1\u0080a\u0090b\u009fc\u00a0d", "C1 A B C\u00a0D"},  // C1 controls, not the no-break space
    };
    for (const Case& c : cases) {
        std::string out = "tmdb\t1\t";
        EXPECT_TRUE(AppendIndexTitle(out, c.title)) << c.title;
        EXPECT_EQ(out, std::string("tmdb\t1\t") + c.written) << c.title;
    }
    // On failure the text already in the string must stay as it was, with no half-converted title
    // after it, because the caller appends to a line or buffer that holds earlier text.
    std::string out = "kept";
    EXPECT_FALSE(AppendIndexTitle(out, "caf\xe9"));
    EXPECT_EQ(out, "kept");
}

// One parser reads every line in turn: a line is a film only when all of it
// is JSON and the fields the index needs have their types, whatever the
// lines before it were.
TEST(IndexTmdbLine, WholeLineMustBeJsonWithTypedFields) {
    struct Case {
        std::string line;
        bool film;
        std::uint64_t id = 0;
        const char* title = "";
        double popularity = 0;
        bool adult = false;
    };
    // Half a million arrays inside one another, all correctly closed. It is refused for its depth;
    // a parser that called itself for each level could run out of stack on such a line.
    const std::string deepArray = R"({"id":1,"original_title":"A","x":)" + std::string(500000, '[') +
                                  std::string(500000, ']') + "}";
    // For a repeated field the last value counts: id -5 then 8 is film 8, while 7 then -5 is no
    // film. The largest 64-bit id, 18446744073709551615, is accepted and the next number refused.
    // The string built with length 30 holds 29 characters of JSON and a zero byte, which would be
    // lost without the length.
    const Case cases[] = {
        {R"({"adult":true,"id":7,"original_title":"Le \"Bleu\" \u00e9t\u00e9 \ud83d\ude00","popularity":-1.5e-3,"video":true})",
         true, 7, "Le \"Bleu\" été 😀", -1.5e-3, true},
        {" {\"id\" : 2 ,\t\"original_title\":\"B\"} \r", true, 2, "B"},
        {"\xEF\xBB\xBF{\"id\":3,\"original_title\":\"BOM\"}", true, 3, "BOM"},
        {R"({"id":18446744073709551615,"original_title":"A","popularity":99999999999999999999999})", true,
         18446744073709551615u, "A", 1e23},
        {R"({"id":-5,"id":8,"original_title":"","original_title":"Last","adult":true,"adult":false})", true, 8, "Last"},
        {R"({"i\u0064":9,"original_title":"A","other":{"id":"s","list":[1,{"a":[true,null]}]}})", true, 9, "A"},
        // Not JSON, in a field the index does not read or after the object.
        {R"({"id":1,"original_title":"A","x":[1,2,]})", false},
        {R"({"id":1,"original_title":"A","x":{"a" 1}})", false},
        {R"({"id":1,"original_title":"A","x":tru})", false},
        {R"({"id":1,"original_title":"A","x":"\q"})", false},
        {R"({"id":1,"original_title":"A","x":"\ud800"})", false},
        {R"({"id":1,"original_title":"A","x":01})", false},
        {R"({"id":1,"original_title":"A","x":1e400})", false},
        {R"({"id":1,"original_title":"A","x":NaN})", false},
        {R"({"id":1,"original_title":"A",})", false},
        {R"({"id":1,"original_title":"A"} {"id":2})", false},
        {R"({"id":1,"original_title":"A"}})", false},
        {R"({"id":1,"original_title":"A")", false},
        {std::string("{\"id\":1,\"original_title\":\"A\"}\0", 30), false},
        {"{\"id\":1,\"original_title\":\"A\tB\"}", false},
        {"{\"id\":1,\"original_title\":\"\xff\"}", false},
        {deepArray, false},
        // Fields of the wrong type, or an id that names no film.
        {R"({"id":1.0,"original_title":"A"})", false},
        {R"({"id":1e2,"original_title":"A"})", false},
        {R"({"id":0,"original_title":"A"})", false},
        {R"({"id":7,"id":-5,"original_title":"A"})", false},
        {R"({"id":18446744073709551616,"original_title":"A"})", false},
        {R"({"id":1,"original_title":"A","original_title":""})", false},
        {R"({"id":1,"original_title":"A","popularity":"9"})", false},
        {R"({"id":1,"original_title":"A","video":null})", false},
        {R"({"id":1,"original_title":["A"]})", false},
        {"{}", false},
        {"null", false},
    };
    CTmdbLineParser parser;
    // The second pass gives the first lines to a parser that has just refused the last ones, so
    // anything left over from a failed line would show as a different result.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Case& c : cases) {
            const std::optional<CTmdbFilm> film = parser.Parse(c.line);
            // Shortened for the failure messages, as the deeply nested line is over a million
            // characters long.
            const std::string shown = c.line.substr(0, 80);
            // ASSERT and not EXPECT: the checks below read the film, which must not be done when
            // there is none.
            ASSERT_EQ(film.has_value(), c.film) << shown;
            if (!film) continue;
            EXPECT_EQ(film->id, c.id) << shown;
            EXPECT_EQ(film->title, c.title) << shown;
            EXPECT_EQ(film->popularity, c.popularity) << shown;
            EXPECT_EQ(film->adult, c.adult) << shown;
        }
    }
}

// The real program, as a user or a script runs it.
struct ProgramRun {
    // Stays -1 when the program was ended by a signal or could not be started because no pipe was
    // made, a value that no exit status can have.
    int code = -1;
    std::string out;
    std::string err;
};

// `input`, when given, is written into the program's standard input through a pipe.
ProgramRun RunProgram(const TempDir& dir, const std::vector<std::string>& args, bool unprivileged = false,
                      const std::string* input = nullptr) {
    const std::string program = (testsupport::BinaryDir() / "talvore-index").string();
    const std::string outName = dir.file("program.out"), errName = dir.file("program.err");
    int pipeEnds[2] = {-1, -1};
    if (input && ::pipe(pipeEnds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        // The child must close its copy of the writing end. As long as any copy is open, a reader
        // of the pipe does not see the end of the input and would wait for ever.
        if (input && (dup2(pipeEnds[0], 0) < 0 || close(pipeEnds[1]) != 0)) _exit(126);
        const int out = ::open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
        // Permissions do not bind the superuser: the run that must meet a
        // locked folder is made as nobody.
        if (unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only if execv failed. _exit leaves without running the exit handlers or flushing
        // the stream buffers copied from the test process, which would print pending test output
        // twice.
        _exit(127);
    }
    if (input) {
        close(pipeEnds[0]);
        // A write may take fewer bytes than offered, so the loop goes on from where the last one
        // ended. A full pipe makes it wait until the program has read some.
        for (std::size_t at = 0; at < input->size();) {
            const ssize_t put = write(pipeEnds[1], input->data() + at, input->size() - at);
            if (put <= 0) break;
            at += std::size_t(put);
        }
        // This close gives the program its end of input; waiting for the child before it would
        // leave both processes waiting on each other.
        close(pipeEnds[1]);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ProgramRun run;
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadText(outName);
    run.err = ReadText(errName);
    fs::remove(outName);
    fs::remove(errName);
    return run;
}

TEST_F(IndexToolTest, ProgramExitCodesAndClosingLine) {
    ASSERT_TRUE(fs::exists(testsupport::BinaryDir() / "talvore-index"));
    auto run = RunProgram(m_dir, {"tmdb", File("export.json.gz")});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, kTmdbIndex);
    EXPECT_EQ(run.err, "7 films written, 0 lines kept, 9 lines skipped\n");  // no progress bar: not a terminal

    // A well-formed adult film is filtered and not skipped, so the closing line shows 0 in all
    // three places, yet the run fails because it found no film to write.
    WriteGzip(File("adult.json.gz"), R"({"adult":true,"id":1,"original_title":"X"})" "\n");
    run = RunProgram(m_dir, {"tmdb", File("adult.json.gz")});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(LastLine(run.err), "0 films written, 0 lines kept, 0 lines skipped");

    run = RunProgram(m_dir, {"imdb", File("export.json.gz")});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("export.json.gz: not the expected list"), std::string::npos) << run.err;

    run = RunProgram(m_dir, {"tmdb"});
    EXPECT_EQ(run.code, 2);
}

// A list piped in, as `curl … | talvore-index tmdb -` does: "-" and
// /dev/stdin read the pipe, which cannot seek.
TEST_F(IndexToolTest, ProgramReadsAPipe) {
    const std::string bytes = ReadText(File("export.json.gz"));
    for (const std::string input : {"-", "/dev/stdin"}) {
        const auto run = RunProgram(m_dir, {"tmdb", input}, false, &bytes);
        EXPECT_EQ(run.code, 0) << input << ": " << run.err;
        EXPECT_EQ(run.out, kTmdbIndex) << input;
    }
    // The junk comes after a complete list, so the films have all been read when the error shows.
    // Even so no index may appear, and as there was none before, the file must not exist at all.
    const std::string junk = bytes + "trailing junk";
    const auto run = RunProgram(m_dir, {"tmdb", "-", "-o", File("Film.id2")}, false, &junk);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("standard input: bytes after the end of the gzip data"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(File("Film.id2")));
}

TEST_F(IndexToolTest, ProgramKeepsTheOldIndexInALockedFolder) {
    const fs::path folder = m_dir.path() / "locked";
    fs::create_directory(folder);
    WriteText(folder / "Film.id2", "tmdb\t1\tOLD INDEX\n");
    // Read and search rights without write: the old index can still be opened, but no new file can
    // be created in the folder and none renamed into it. The index is written before this, while
    // the folder still allows it.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(m_dir.path(), fs::perms::all);  // nobody may read the fixtures and write its streams
    const auto run = RunProgram(m_dir, {"tmdb", File("export.json.gz"), "-o", (folder / "Film.id2").string()}, true);
    // Given back before the checks, so that a failing check cannot leave a folder whose contents
    // its owner may not delete.
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.err.find("locked/Film.id2: cannot write the index"), std::string::npos) << run.err;
    // The export has nine lines that would be skipped. A count of 0 shows that the run gave up
    // before it counted them.
    EXPECT_EQ(LastLine(run.err), "0 films written, 0 lines kept, 0 lines skipped");
    EXPECT_EQ(ReadText(folder / "Film.id2"), "tmdb\t1\tOLD INDEX\n");
    // One entry means the old index is alone in the folder, with no scratch file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

}  // namespace

// A hostile or endless export: gzip members of one valid line, repeated
// without end through a pipe. Under an address-space limit, as a smaller
// machine would have, the run ends on its own message with exit status 1:
// no abort, no scratch file beside the index, the old index whole.
TEST_F(IndexToolTest, EndlessGzipStreamUnderAnAddressSpaceLimit) {
    if (testsupport::kUnderShadowSanitizer) GTEST_SKIP() << "the sanitizer's shadow memory needs more address space";
    WriteText(File("Film.id2"), "tmdb\t1\tOLD INDEX\n");
    std::string member;
    // The 64 members hold one line each, with ids 1000 to 1063. From the second round on the ids
    // are repeats, so the list of films stops growing while the stream goes on.
    for (int i = 0; i < 64; ++i)
        member += indexfixtures::GzipBytes(R"({"adult":false,"id":)" + std::to_string(1000 + i) +
                                           R"(,"original_title":"Endless","popularity":1,"video":false})" "\n");
    const std::string program = (testsupport::BinaryDir() / "talvore-index").string();
    const std::string errName = File("program.err");
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = fork();
    if (child == 0) {
        // 256 MiB, as both the soft and the hard limit. It is set in the child after the fork, so
        // the test process keeps its own memory, and it stays in force when execl replaces the
        // child with the program.
        const rlimit space{rlim_t(256) << 20, rlim_t(256) << 20};
        const int err = ::open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (setrlimit(RLIMIT_AS, &space) != 0 || err < 0 || dup2(pipeEnds[0], 0) < 0 || dup2(err, 2) < 0 ||
            close(pipeEnds[1]) != 0)
            _exit(126);
        const std::string output = File("Film.id2");
        execl(program.c_str(), program.c_str(), "tmdb", "-", "-o", output.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeEnds[0]);
    // When the program stops reading and exits, the next write would raise SIGPIPE and end the
    // whole test run. Ignored, it makes write return -1 and the loop stops. This is set after the
    // fork because a child passes an ignored signal on to the program it starts, which should have
    // the usual behaviour.
    void (*const savedHandler)(int) = std::signal(SIGPIPE, SIG_IGN);
    // Far more than the limit: the run must stop long before the end.
    constexpr std::uint64_t kMostBytes = std::uint64_t(6) << 30;
    for (std::uint64_t sent = 0; sent < kMostBytes;) {
        const ssize_t put = write(pipeEnds[1], member.data(), member.size());
        if (put <= 0) break;
        sent += std::uint64_t(put);
    }
    close(pipeEnds[1]);
    std::signal(SIGPIPE, savedHandler);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string err = ReadText(errName);
    fs::remove(errName);
    // An abort or a kill for lack of memory ends the process by a signal, in which case there is
    // no exit status to compare.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": " << err;
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;
    EXPECT_NE(err.find("talvore-index: "), std::string::npos) << err;
    EXPECT_NE(err.find("l'index en place est gardé"), std::string::npos) << err;
    EXPECT_EQ(ReadText(File("Film.id2")), "tmdb\t1\tOLD INDEX\n");
    EXPECT_EQ(OtherFiles(), std::vector<std::string>{"Film.id2"});
}

// Each limit stops the list it meets, names it, and keeps the old index.
// The tests lower the film count and the text size; the ratio is the real one.
TEST_F(IndexToolTest, ReadingLimitsKeepTheOldIndex) {
    std::string films;
    for (int i = 1; i <= 50; ++i)
        films += R"({"adult":false,"id":)" + std::to_string(i) + R"(,"original_title":"Film","popularity":1})" "\n";
    WriteGzip(File("films.json.gz"), films);
    // 20 MiB of line feeds shrink roughly a thousandfold, well past the ratio of 100. The lines
    // are blank, so neither the film count nor the skipped count has a part in stopping this list.
    WriteGzip(File("bomb.json.gz"), std::string(std::size_t(20) << 20, '\n'));
    struct Case {
        const char* limits;
        const char* list;
        const char* message;
    };
    // The third number is the most films and the fourth the most bytes of text. The film list
    // holds 50 films, one more than 49. Its text is 9 lines of 62 bytes and 41 of 63, 3141 bytes
    // in all, so it passes 2048 before the last film.
    const Case cases[] = {
        {"60000,60000,49", "films.json.gz", "films.json.gz: plus de 49 films dans cette liste"},
        {"60000,60000,100,2048", "films.json.gz", "films.json.gz: plus de 2048 octets de texte décompressé"},
        {"60000,60000", "bomb.json.gz", "bomb.json.gz: texte décompressé plus de 100 fois plus grand que l'archive"},
    };
    for (const Case& c : cases) {
        WriteText(File("Film.id2"), "tmdb\t1\tOLD INDEX\n");
        ::setenv("TALVORE_INDEX_TEST_LIMITS", c.limits, 1);
        // The limits come from the environment, and RunTool runs the tool in this process, so they
        // are set just before the call and removed after it; left in place they would apply to the
        // runs that follow.
        const auto run = RunTool({"tmdb", File(c.list), "-o", File("Film.id2")});
        ::unsetenv("TALVORE_INDEX_TEST_LIMITS");
        EXPECT_EQ(run.code, 1) << c.limits;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("l'index en place est gardé"), std::string::npos) << run.err;
        EXPECT_EQ(ReadText(File("Film.id2")), "tmdb\t1\tOLD INDEX\n") << c.limits;
    }
    // At the limit, all is read.
    ::setenv("TALVORE_INDEX_TEST_LIMITS", "60000,60000,50", 1);
    // Fifty films under a limit of fifty: the limit is the largest number accepted, and the run
    // fails only with one more.
    const auto run = RunTool({"tmdb", File("films.json.gz")});
    ::unsetenv("TALVORE_INDEX_TEST_LIMITS");
    EXPECT_EQ(run.code, 0) << run.err;
    // Run with the test limits removed. The help must state the limits that hold in normal use, so
    // a change to one of them has to be made in the help text and here too.
    const auto usage = RunTool({"--help"});
    EXPECT_NE(usage.out.find("20 million films"), std::string::npos);
    EXPECT_NE(usage.out.find("100 times"), std::string::npos);
    EXPECT_NE(usage.out.find("8 GiB"), std::string::npos);
}
