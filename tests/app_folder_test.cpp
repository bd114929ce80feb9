// A collector's folder: which names the walk lists as films, and when a
// film's search is sure enough to be saved with no one looking.
#include "app/library/folderindex.h"
#include "app/library/foldermatch.h"
#include "app/library/folderwalk.h"
#include "app/search/filmindex.h"
#include "app/search/filmmatches.h"
#include "platform/textfile.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Case is ignored, and the word sample has to stand on its own: Samplers.2004.mkv stays, while
// le.parrain.1972-sample.mkv goes. A folder goes when its whole name is Sample or Samples, so
// Sample Films is still walked.
TEST(FolderWalk, HiddenNamesAndSamplesAreLeftOut) {
    struct Case {
        const char* name;
        bool folder;
        bool skipped;
    };
    const Case cases[] = {
        {"Le.Parrain.1972.mkv", false, false},
        {"sample.mkv", false, true},
        {"Sample.MKV", false, true},
        {"le.parrain.1972-sample.mkv", false, true},
        {"SAMPLE-le.parrain.mkv", false, true},
        {"Samplers.2004.mkv", false, false},  // a title, not a sample
        {"._Le.Parrain.mkv", false, true},    // a copy's resource fork
        {".cache", true, true},
        {"Sample", true, true},
        {"Samples", true, true},
        {"Sample Films", true, false},
        {"Extras", true, false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSkippedName(c.name, c.folder), c.skipped) << c.name;
}

// The tree of a real collection: films flat and in folders of their own, a
// disc copied as a folder, samples, hidden folders and a link back up.
TEST(FolderWalk, ListsVideoFilesAndDiscsOnceInPathOrder) {
    testsupport::TempDir dir;
    const fs::path root = dir.path();
    // Parent folders are made first, so one call can plant a file at any depth.
    const auto touch = [&root](const std::string& relative) {
        fs::create_directories((root / relative).parent_path());
        testsupport::WriteText(root / relative, "x");
    };
    touch("Zodiac.2007.mkv");
    touch("Amelie.2001.mkv");
    touch("Amelie.2001.nfo");
    touch("Heat (1995)/Heat.1995.1080p.mkv");
    // Samples are planted in both shapes, one inside a Sample folder and one beside the film with
    // the word in its own name, so each rule is tried in a real tree.
    touch("Heat (1995)/Sample/heat-sample.mkv");
    touch("Heat (1995)/heat.sample.mkv");
    // Two VOB files of one disc must give a single entry, and that entry is the folder that holds
    // VIDEO_TS, not either file.
    touch("Inception (2010)/VIDEO_TS/VTS_01_1.VOB");
    touch("Inception (2010)/VIDEO_TS/VTS_01_2.VOB");
    touch(".Trash-1000/files/Old.Film.mkv");
    touch("notes.txt");
    // The link leads from a subfolder back to the root. A walk that followed it would meet the
    // same films again under longer paths.
    fs::create_directory_symlink(root, root / "Heat (1995)" / "loop");

    const CFolderWalk walk = WalkFilmFolder(root.string());
    EXPECT_FALSE(walk.bTruncated);
    std::vector<std::string> found;
    for (const CFilmFile& film : walk.films) found.push_back(fs::relative(film.strPath, root).string());
    // Ten planted files come down to four entries: the two VOB files merge into one, and the .nfo,
    // the two samples, the file under .Trash-1000 and notes.txt drop out. The vectors are compared
    // in order, so this also pins the sorting by path.
    const std::vector<std::string> expected = {"Amelie.2001.mkv", "Heat (1995)/Heat.1995.1080p.mkv",
                                               "Inception (2010)", "Zodiac.2007.mkv"};
    EXPECT_EQ(found, expected);
    // Fatal on purpose, since the next checks index films[2], which is the disc's place in the
    // sorted list.
    ASSERT_EQ(walk.films.size(), 4u);
    EXPECT_TRUE(walk.films[2].bDisc);
    // A disc's sheet goes inside its folder under the fixed name movie.nfo.
    EXPECT_EQ(walk.films[2].NfoPath(), (root / "Inception (2010)" / "movie.nfo").string());

    EXPECT_TRUE(HoldsFilms(root.string()));
    EXPECT_FALSE(HoldsFilms((root / "Inception (2010)").string())) << "a disc opens as one film";
    // Made only after the walk above, so it plays no part in that list. It shows that a folder
    // whose one file is no video holds no films, and the check after it that a path to a film file
    // is not taken for a folder.
    fs::create_directory(root / "empty");
    touch("empty/readme.txt");
    EXPECT_FALSE(HoldsFilms((root / "empty").string()));
    EXPECT_FALSE(HoldsFilms((root / "Zodiac.2007.mkv").string()));
}

// A cancelled walk returns what it has instead of throwing. The check asks only for fewer than 300
// films, which leaves the walk free to list some before it asks the callback; the second call
// proves that the callback's answer, not its presence, cuts the list short.
TEST(FolderWalk, ACancelStopsTheWalk) {
    testsupport::TempDir dir;
    for (int i = 0; i < 300; ++i) testsupport::WriteText(dir.path() / ("Film." + std::to_string(i) + ".mkv"), "x");
    EXPECT_LT(WalkFilmFolder(dir.path().string(), [] { return true; }).films.size(), 300u);
    EXPECT_EQ(WalkFilmFolder(dir.path().string(), [] { return false; }).films.size(), 300u);
}

// Rows as a search lists them: site, id, title scored against the words.
struct Rows {
    // Ids are given by position from 1, so an expected id of "1" in a table means the first title
    // of its row.
    explicit Rows(const char* words, std::initializer_list<const char*> titles) {
        int id = 1;
        for (const char* title : titles)
            records.push_back(CFilmMatch(CString("tmdb\t") + std::to_string(id++) + "\t" + title, SearchWordsOf(words)));
        // Pointers are taken in a second loop, once records has its final size: a push_back that
        // reallocates would leave earlier ones dangling.
        for (const CFilmMatch& record : records) rows.push_back(&record);
    }
    std::vector<CFilmMatch> records;
    // Points into records, so a copy of this struct would still point at the rows of the one it
    // was copied from.
    std::vector<const CFilmMatch*> rows;
};

// The best score is settled before the year is looked at. For "heat wave" and 1995, HEAT WAVE
// (1986) holds both words but not the year, and HEAT (1995) has the year but only one word, so
// neither is sure. With no year given, a lone best row is enough: BLADE RUNNER beats BLADE,
// whereas two titles that both hold "zodiac" tie.
TEST(FolderMatch, OnlyOneRowOfTheBestScoreHoldingTheYearIsSure) {
    struct Case {
        const char* what;
        const char* words;
        const char* year;
        // The list does not own its strings' array. It lives as long as the table because each
        // Case is brace-initialised in place; a Case copied elsewhere must not outlive it.
        std::initializer_list<const char*> titles;
        CMatchDecision::Kind kind;
        const char* id;  // of the sure film
    };
    const Case cases[] = {
        {"the year picks one of a title's films", "le parrain", "1972",
         {"LE PARRAIN (THE GODFATHER, 1972)", "LE PARRAIN, 2E PARTIE (1974)", "LE PARRAIN, 3E PARTIE (1990)"},
         CMatchDecision::sure, "1"},
        {"a wrong year", "le parrain", "1975",
         {"LE PARRAIN (THE GODFATHER, 1972)", "LE PARRAIN, 2E PARTIE (1974)"}, CMatchDecision::toChoose, ""},
        {"one title twice in one year", "les miserables", "2012",
         {"LES MISÉRABLES (2012)", "LES MISÉRABLES (LES MISERABLES, 2012)"}, CMatchDecision::toChoose, ""},
        {"the year only in a lesser row", "heat wave", "1995", {"HEAT (1995)", "HEAT WAVE (1986)"},
         CMatchDecision::toChoose, ""},
        {"accents aside", "amelie", "2001", {"LE FABULEUX DESTIN D'AMÉLIE POULAIN (2001)"}, CMatchDecision::sure, "1"},
        {"a year inside a number is no year", "heat", "1995", {"HEAT (19950)"}, CMatchDecision::toChoose, ""},
        {"no year: one whole match", "zodiac", "", {"ZODIAC (2007)", "THE ZODIAC KILLER (1971)x"},
         CMatchDecision::toChoose, ""},
        {"no year: the only whole match", "blade runner", "", {"BLADE RUNNER (1982)", "BLADE (1998)"},
         CMatchDecision::sure, "1"},
        {"nothing found", "zzyzx", "2006", {}, CMatchDecision::notFound, ""},
        {"only rows that hold none of the words", "zzyzx", "2006", {"HEAT (1995)"}, CMatchDecision::notFound, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Rows rows(c.words, c.titles);
        const CMatchDecision decision = DecideMatch(rows.rows, c.year);
        EXPECT_EQ(decision.kind, c.kind);
        // The id is compared in every case, so a decision that is not sure must leave it empty.
        EXPECT_EQ(decision.strId, c.id);
        if (c.kind == CMatchDecision::sure) {
            EXPECT_EQ(decision.strSite, "tmdb");
        }
    }
}

// The same film listed by the index and by its site is one film.
TEST(FolderMatch, AFilmListedTwiceCountsOnce) {
    // Decide can be called between calls to Add: each answer reflects the rows added so far, and
    // the tally keeps counting afterwards.
    CMatchTally tally("1972");
    const CStringList words = SearchWordsOf("le parrain");
    tally.Add(CFilmMatch(CString("tmdb\t238\tLE PARRAIN (1972)"), words));
    // Same site and same id as the row before, under another title. Counted separately, the two
    // would tie for 1972 and nothing would be sure. The title seen first is the one kept.
    tally.Add(CFilmMatch(CString("tmdb\t238\tLE PARRAIN (THE GODFATHER, 1972)"), words));
    // Holds both typed words as the 1972 film does, but lacks the year, so it must not spoil the
    // sure match.
    tally.Add(CFilmMatch(CString("tmdb\t240\tLE PARRAIN, 2E PARTIE (1974)"), words));
    EXPECT_EQ(tally.Decide().kind, CMatchDecision::sure);
    EXPECT_EQ(tally.Decide().strTitle, "LE PARRAIN (1972)");
    tally.Add(CFilmMatch(CString("imdb\ttt0068646\tLE PARRAIN (1972)"), words));
    EXPECT_EQ(tally.Decide().kind, CMatchDecision::toChoose) << "another site's film is another film";
}

// The tally alone would be sure here. The failed site might have listed a rival, so the decision
// drops to a choice, loses its id and carries the failure's message.
TEST(FolderMatch, ASiteThatFailedMakesNothingSure) {
    CMatchTally tally("1972");
    tally.Add(CFilmMatch(CString("tmdb\t238\tLE PARRAIN (1972)"), SearchWordsOf("le parrain")));
    const CMatchDecision doubtful = DecideWithFailures(tally, {"demo : la recherche a échoué (code 3)"});
    EXPECT_EQ(doubtful.kind, CMatchDecision::toChoose);
    EXPECT_EQ(doubtful.strError, "demo : la recherche a échoué (code 3)");
    EXPECT_TRUE(doubtful.strId.empty());
    // With no rows at all, a failure must be reported as failed and not as notFound, because the
    // film may exist on the site that did not answer.
    EXPECT_EQ(DecideWithFailures(CMatchTally("1972"), {"tmdb : clé manquante ou refusée"}).kind,
              CMatchDecision::failed);
}

// The one pass over the index for a whole folder decides as the search of
// each film, line by line, would: accents folded in UTF-8 and Windows-1252
// lines, CR LF, words typed twice, long lines, a byte 26 ending the text.
TEST(FolderIndex, OnePassDecidesAsEachFilmsOwnSearch) {
    testsupport::TempDir dir;
    std::string index;
    const char* const titles[] = {
        "LE PARRAIN (1972)", "LE PARRAIN, 2E PARTIE (1974)", "L'\xC3\x89T\xC3\x89 EN PENTE DOUCE (1987)",
        "L'\xC9T\xC9 MEURTRIER (1983)", "\xC3\x89T\xC3\x89 (2001)", "AM\xC3\x89LIE (2001)", "AMELIE (2001)",
        "HEAT (1995)", "HEAT (1986)", "HEATHERS (1989)", "LA LA LAND (2016)", "LA NUIT (1961)", "\xCE\x96\xCE\xA9\xCE\x97 (2001)"};
    int id = 1;
    // Each of the 13 titles is written three times under new ids, so LE PARRAIN (1972) has ids 1,
    // 14 and 27. The middle round changes the site and the last one ends its lines with CR LF.
    for (int round = 0; round < 3; ++round)
        for (const char* title : titles) {
            index += (round == 1 ? "imdb\t" : "tmdb\t") + std::to_string(id++) + "\t" + title;
            index += round == 2 ? "\r\n" : "\n";
        }
    index += "tmdb\t9000\t" + std::string(kLineLimit + 100, 'A') + " HEAT (1995)\n";  // beyond the bytes that count
    // Holds the word and the year of the heat query, so the ways of searching must agree on how a
    // line without fields is treated.
    index += "no tab at all HEAT 1995\n";
    index += "cine\t77\tL'\xC9T\xC9 \xC0 LA FERME (2010)\n";
    index += "cine\t78\tHEAT SANS FIN (2010)\r";  // the last line: its CR is its own
    // Would answer the "zzyzx road" query fully if the pass read beyond the byte 26.
    const std::string afterEnd = "tmdb\t9001\tZZYZX ROAD (2006)\n";
    const fs::path path = dir.path() / "Film.id2";
    testsupport::WriteText(path, index + "\x1A" + afterEnd);

    const std::pair<const char*, const char*> films[] = {
        {"le parrain", "1972"}, {"ete", "1987"}, {"ete", ""},        {"amelie", "2001"}, {"heat", "1995"},
        {"heat", ""},           {"la la", "2016"}, {"la", "1961"},   {"zzyzx road", "2006"}, {"zoe", "2001"},
        {"parrain partie", "1974"}, {"", ""}, {"ete ferme", "2010"}, {"sans fin", "2010"}};
    std::vector<CFolderQuery> queries;
    for (const auto& [words, year] : films) queries.push_back({SearchWordsOf(words), year});
    // One tally comes back per query, in the queries' order; the checks below pair them by
    // position.
    const std::vector<CMatchTally> tallies = TallyIndex(path.string(), queries);
    ASSERT_EQ(tallies.size(), queries.size());

    // Each film's own search: every line before the byte 26 scored alone.
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < index.size();) {
        const std::size_t feed = index.find('\n', at);
        std::string line = index.substr(at, feed - at);
        // One CR is dropped, and only when a line feed follows it. The last line has none, so it
        // keeps its CR.
        if (feed != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        // Needed before the step below: npos + 1 wraps to 0 and the loop would start over from the
        // first line.
        if (feed == std::string::npos) break;
        at = feed + 1;
    }
    for (std::size_t f = 0; f < queries.size(); ++f) {
        SCOPED_TRACE(std::string(films[f].first) + " " + films[f].second);
        CMatchTally alone(queries[f].year);
        // A query with no words adds no rows, so its expected tally is an empty one, and the
        // single pass must give the same.
        if (!queries[f].words.empty())
            for (const std::string& line : lines) alone.Add(CFilmMatch(line, queries[f].words));
        const CMatchDecision expected = alone.Decide(), got = tallies[f].Decide();
        EXPECT_EQ(got.kind, expected.kind);
        EXPECT_EQ(got.strId, expected.strId);
        EXPECT_EQ(got.strTitle, expected.strTitle);
        EXPECT_EQ(tallies[f].Best(), alone.Best());
        // And as the search core itself lists the film's rows.
        CMatchTally searched(queries[f].year);
        if (!queries[f].words.empty())
            for (const CFilmMatch& row : SearchFilmIndex(path.string(), queries[f].words)) searched.Add(row);
        EXPECT_EQ(searched.Decide().kind, expected.kind);
        EXPECT_EQ(searched.Decide().strId, expected.strId);
        EXPECT_EQ(searched.Best(), alone.Best());
    }
    // These indexes are positions in films: 0 is "le parrain", 8 "zzyzx road", 12 "ete ferme". A
    // query inserted before them shifts them. The fixed answers also catch a mistake shared by all
    // the ways of searching compared above.
    EXPECT_EQ(tallies[0].Decide().kind, CMatchDecision::toChoose) << "three sites' 1972 films";
    EXPECT_EQ(tallies[8].Decide().kind, CMatchDecision::notFound) << "nothing after the byte 26";
    EXPECT_EQ(tallies[12].Decide().kind, CMatchDecision::sure);
    EXPECT_EQ(tallies[12].Decide().strTitle, "L'ÉTÉ À LA FERME (2010)") << "a Windows-1252 line's title as text";

    // A missing index throws, so it cannot be mistaken for one in which no film was found.
    EXPECT_THROW(TallyIndex((dir.path() / "none").string(), queries), CFileException);
    // Unlike the folder walk, a cancelled pass throws: tallies of half an index could call a film
    // sure before its rival was read.
    EXPECT_THROW(TallyIndex(path.string(), queries, [] { return true; }), CSearchCancelled);
}

}  // namespace
