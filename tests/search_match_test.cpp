// CFilmMatch: how a line is cut, how it scores, how a score is shown and sorted.
#include "app/search/filmindex.h"
#include "app/search/filmmatch.h"
#include "platform/encoding.h"
#include "tests/support/testsupport.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace {

struct CutCase {
    const char* line;
    const char* site;
    const char* id;
    const char* title;
};

TEST(FilmMatchCut, FieldsAreCutAtTheFirstAndTheLastTab) {
    const CutCase cases[] = {
        {"demo\t42\tLE GRAND BLEU", "demo", "42", "LE GRAND BLEU"},
        {"demo\tLE GRAND BLEU", "demo", "", "LE GRAND BLEU"},          // one TAB: no identifier
        {"LE GRAND BLEU", "", "", "LE GRAND BLEU"},                     // no TAB: the whole line
        {"demo\t4\t2\tLE GRAND BLEU", "demo", "4\t2", "LE GRAND BLEU"}, // inner TABs stay in the identifier
        {"demo\t42\t", "demo", "42", ""},
        {"\t\t", "", "", ""},
        {"", "", "", ""},
    };
    for (const CutCase& c : cases) {
        const CFilmMatch match(CString(c.line), CStringList{"X"});
        EXPECT_EQ(match.GetSite(), c.site) << c.line;
        EXPECT_EQ(match.GetId(), c.id) << c.line;
        EXPECT_EQ(match.GetTitle(), c.title) << c.line;
    }
}

TEST(FilmMatchCut, DefaultRecordIsEmptyWithScoreZero) {
    const CFilmMatch match;
    EXPECT_EQ(match.GetScore(), 0.0f);
    EXPECT_TRUE(match.GetSite().empty() && match.GetId().empty() && match.GetTitle().empty());
    EXPECT_FALSE(IsListedScore(match.GetScore()));
}

struct ScoreCase {
    const char* typed;  // the word box, already upper-cased
    const char* title;
    const char* shown;  // "" when the film is not listed
};

// Runs each case through the record and through the search core on a file
// holding the one line, and expects the same answer from both.
TEST(FilmMatchScore, ScoringTable) {
    const ScoreCase cases[] = {
        {"GRAND BLEU", "LE GRAND BLEU", "100%"},
        {"GRAND BLEU", "LA GRANDE VADROUILLE", "50%"},  // GRAND inside GRANDE
        {"GRAND NUIT JOUR", "LE GRAND BLEU", "33%"},
        {"GRAND BLEU JOUR", "LE GRAND BLEU", "66%"},
        {"A B C D E F G X Y Z", "ABCDEFG", "69%"},      // 7 of 10: 0.7f lies below 0.7
        {"A B C D E F G H I Z", "ABCDEFGHI", "89%"},    // 9 of 10: 0.9f lies below 0.9
        {"LE LE", "LE GRAND BLEU", "100%"},             // each repetition counts
        {"LE LE", "GRAND SOIR", ""},
        {"LE LE SOIR NUIT", "GRAND SOIR", "25%"},
        {"  GRAND   BLEU  ", "LE GRAND BLEU", "100%"},  // extra spaces change nothing
        {"GRAND\tBLEU", "LE GRAND\tBLEU", ""},          // a typed TAB is part of the word; titles hold none
        {"GRAND\tBLEU BLEU", "LE GRAND BLEU", "50%"},
        {"   ", "LE GRAND BLEU", ""},                    // no word: 0/0 is never listed
        {"", "LE GRAND BLEU", ""},
        {"GRAND", "le grand bleu", ""},                  // titles in small letters never match
        {"GRAND", "", ""},
    };
    testsupport::TempDir dir;
    for (const ScoreCase& c : cases) {
        const CStringList words = SplitWords(c.typed);
        const CString line = CString("demo\t7\t") + c.title;
        const CFilmMatch match(line, words);
        const CString shown = IsListedScore(match.GetScore()) ? PercentText(match.GetScore()) : "";
        EXPECT_EQ(shown, c.shown) << "'" << c.typed << "' in '" << c.title << "'";

        testsupport::WriteText(dir.path() / "Film.id2", line + "\r\n");
        const CFilmMatches found = SearchFilmIndex(dir.file("Film.id2"), words);
        ASSERT_EQ(found.size(), shown.empty() ? 0u : 1u) << c.typed;
        if (!found.empty()) {
            EXPECT_EQ(PercentText(found[0].GetScore()), c.shown);
            EXPECT_EQ(found[0].GetScore(), match.GetScore());
        }
    }
}

TEST(FilmMatchScore, NoWordsGiveNotANumberWhichIsNeverListed) {
    const CFilmMatch match(CString("demo\t1\tLE GRAND BLEU"), CStringList{});
    EXPECT_TRUE(std::isnan(match.GetScore()));
    EXPECT_FALSE(IsListedScore(match.GetScore()));
}

TEST(FilmMatchScore, ScoresAreSinglePrecisionQuotients) {
    const CFilmMatch match(CString("ABCDEFG"), SplitWords("A B C D E F G X Y Z"));
    EXPECT_EQ(match.GetScore(), 7.0f / 10.0f);
    EXPECT_LT(double(match.GetScore()), 0.7);
}

struct EncodingCase {
    const char* line;   // file bytes
    const char* typed;  // UTF-8, upper-cased
    const char* shown;
    const char* titleText;  // the title as shown (UTF-8)
};

TEST(FilmMatchScore, TitlesAreComparedAsDecodedText) {
    const EncodingCase cases[] = {
        {"demo\t1\tLE M\xC9PRIS", "M\xC3\x89PRIS", "100%", "LE M\xC3\x89PRIS"},               // Windows-1252 line
        {"demo\t1\tLE M\xC3\x89PRIS", "M\xC3\x89PRIS", "100%", "LE M\xC3\x89PRIS"},           // UTF-8 line
        {"demo\t1\t\x8C" "DIPE", "\xC5\x92" "DIPE", "100%", "\xC5\x92" "DIPE"},                // 0x8C is Œ
        {"demo\t1\tLE M\xC9PRIS", "\xC3\x89", "100%", "LE M\xC3\x89PRIS"},
        {"demo\t1\tLE M\xC9PRIS", "\xC9", "", "LE M\xC3\x89PRIS"},                             // raw bytes never match
        {"d\xE9mo\t1\tCAF\xC3\x89", "CAF\xC3\x89", "", "CAF\xC3\x83\xE2\x80\xB0"},              // the whole line decides
        {"demo\t1\tL'\xC3\x89T\xC3\x89 ET L'\xC3\x89TOILE", "\xC3\x89T\xC3\x89 L'\xC3\x89TOILE ZUT", "66%",
         "L'\xC3\x89T\xC3\x89 ET L'\xC3\x89TOILE"},
    };
    testsupport::TempDir dir;
    for (const EncodingCase& c : cases) {
        const CStringList words = SplitWords(c.typed);
        const CFilmMatch match(CString(c.line), words);
        const CString shown = IsListedScore(match.GetScore()) ? PercentText(match.GetScore()) : "";
        EXPECT_EQ(shown, c.shown) << c.line;
        EXPECT_EQ(match.GetTitleText(), c.titleText) << c.line;

        testsupport::WriteText(dir.path() / "Film.id2", CString(c.line) + "\n");
        EXPECT_EQ(SearchFilmIndex(dir.file("Film.id2"), words).size(), shown.empty() ? 0u : 1u) << c.line;
    }
}

// Words and titles compare without their accents; the typed text arrives
// upper-cased. Each case runs through the record and through the search core.
TEST(FilmMatchAccents, AccentTable) {
    const EncodingCase cases[] = {
        {"demo\t1\tL'\xC3\x89T\xC3\x89 MEURTRIER", "ETE", "100%", "L'\xC3\x89T\xC3\x89 MEURTRIER"},      // UTF-8 line
        {"demo\t1\tL'\xC9T\xC9 MEURTRIER", "ETE", "100%", "L'\xC3\x89T\xC3\x89 MEURTRIER"},              // Windows-1252
        {"demo\t1\tELEPHANT MAN", "\xC3\x89LEPHANT", "100%", "ELEPHANT MAN"},                             // typed accent
        {"demo\t1\tL'\xC3\x89T\xC3\x89", "\xC3\x89T\xC3\x89", "100%", "L'\xC3\x89T\xC3\x89"},             // both sides
        {"demo\t1\tL'E\xCC\x81TE\xCC\x81", "ETE", "100%", "L'E\xCC\x81TE\xCC\x81"},                       // decomposed title
        {"demo\t1\tL'ETE", "E\xCC\x81TE\xCC\x81", "100%", "L'ETE"},                                      // decomposed word
        {"demo\t1\tLE M\xC3\x89PRIS", "MEPRIS GRAND", "50%", "LE M\xC3\x89PRIS"},
        {"demo\t1\tNO\xCB\x9CL", "NO\xCB\x9CL", "100%", "NO\xCB\x9CL"},                                    // a spacing accent stays
        {"demo\t1\t\xC3\x87" "A \xC3\x8E" "LE \xC3\x85" "LAND", "CA ILE ALAND", "100%",
         "\xC3\x87" "A \xC3\x8E" "LE \xC3\x85" "LAND"},
        {"demo\t1\t\x8C" "DIPE", "\xC5\x92" "DIPE", "100%", "\xC5\x92" "DIPE"},                            // Œ has no accent
        {"demo\t1\t\x8C" "DIPE", "OEDIPE", "", "\xC5\x92" "DIPE"},                                        // and is no OE
        {"demo\t1\t\xD0\x99\xD0\x9E\xD0\x93", "\xD0\x98\xD0\x9E\xD0\x93", "100%", "\xD0\x99\xD0\x9E\xD0\x93"},  // Й is И with a breve
        {"demo\t1\tSTRA\xC3\x9F" "E", "STRASSE", "", "STRA\xC3\x9F" "E"},                                 // ß is no accent
        {"demo\t1\tLE GRAND BLEU", "\xCC\x81", "", "LE GRAND BLEU"},                                      // accents alone: no word
        {"demo\t1\tl'\xC3\xA9t\xC3\xA9", "L'ETE", "", "l'\xC3\xA9t\xC3\xA9"},                             // small letters stay small
        {"d\xC3\xA9mo\t\xC3\xA9\tELEPHANT", "DEMO", "", "ELEPHANT"},                                    // site and id are not searched
    };
    testsupport::TempDir dir;
    for (const EncodingCase& c : cases) {
        const CStringList words = SplitWords(c.typed);
        const CFilmMatch match(CString(c.line), words);
        const CString shown = IsListedScore(match.GetScore()) ? PercentText(match.GetScore()) : "";
        EXPECT_EQ(shown, c.shown) << c.line << " / " << c.typed;
        EXPECT_EQ(match.GetTitleText(), c.titleText) << c.line;

        testsupport::WriteText(dir.path() / "Film.id2", CString("s\t0\tX\n") + c.line + "\r\ns\t2\tY\n");
        const CFilmMatches found = SearchFilmIndex(dir.file("Film.id2"), words);
        ASSERT_EQ(found.size(), shown.empty() ? 0u : 1u) << c.line << " / " << c.typed;
        if (!found.empty()) {
            EXPECT_EQ(found[0].GetScore(), match.GetScore());
            EXPECT_EQ(found[0].GetTitle(), match.GetTitle());  // the file's bytes, unfolded
        }
    }
}

// The plain comparison, as before accents were folded: the decoded title
// holds the word's bytes.
float PlainScore(const CString& line, const CStringList& words) {
    const CString title = DecodeText(line).substr(DecodeText(line).rfind('\t') + 1);
    std::size_t found = 0;
    for (const CString& w : words)
        if (title.find(w) != CString::npos) ++found;
    return float(found) / float(words.size());
}

// Titles and words without accents score exactly as the plain comparison
// gives, small letters, other scripts and Windows-1252 lines included.
TEST(FilmMatchAccents, UnaccentedScoresAreUnchanged) {
    // No piece carries an accent in its line's encoding: UTF-8 lines, and
    // Windows-1252 lines (Œ, Æ, ß).
    const std::vector<CString> utf8Pieces = {"LE ", "GRAND", " BLEU", "grand ", "Bleu", "\xC5\x92" "IL", "'",
                                             "\xE6\x97\xA5\xE6\x9C\xAC", "STRA\xC3\x9F" "E", "\xCE\xA9", "E"};
    const std::vector<CString> cp1252Pieces = {"LE ", "GRAND", " BLEU", "grand ", "\x8C" "IL", "\xC6", "STRA\xDF" "E", "E"};
    const std::vector<CString> typed = {"GRAND", "BLEU GRAND", "\xC5\x92" "IL", "LE LE", "E", "G", "\xC3\x86",
                                        "\xE6\x97\xA5", "STRA\xC3\x9F" "E \xCE\xA9", "GRAND\tBLEU", "BLEU "};
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        const std::vector<CString>& pieces = round % 2 ? utf8Pieces : cp1252Pieces;
        CString line = "site\tid\t";
        const int count = std::uniform_int_distribution<int>(0, 6)(random);
        for (int i = 0; i < count; ++i)
            line += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
        for (const CString& text : typed) {
            const CStringList words = SplitWords(text);
            const CFilmMatch match(line, words);
            EXPECT_EQ(match.GetScore(), PlainScore(line, words)) << line << " / " << text;
        }
    }
}

TEST(FilmMatchScore, RecordsKeepTheFileBytes) {
    const CFilmMatch match(CString("d\xE9mo\tA\xE9\tLE M\xC9PRIS"), CStringList{"X"});
    EXPECT_EQ(match.GetSite(), "d\xE9mo");
    EXPECT_EQ(match.GetId(), "A\xE9");  // handed to the plug-in unchanged
    EXPECT_EQ(match.GetSiteText(), "d\xC3\xA9mo");
    EXPECT_FALSE(match.IsUtf8Line());
}

TEST(SplitWordsTest, SpacesAloneSeparate) {
    EXPECT_EQ(SplitWords("  LE   GRAND BLEU "), (CStringList{"LE", "GRAND", "BLEU"}));
    EXPECT_EQ(SplitWords("LE\tGRAND\r\nBLEU"), (CStringList{"LE\tGRAND\r\nBLEU"}));
    EXPECT_EQ(SplitWords("LE LE"), (CStringList{"LE", "LE"}));
    EXPECT_TRUE(SplitWords("     ").empty());
    const CString longWord(5000, 'W');
    EXPECT_EQ(SplitWords(longWord + " " + longWord), (CStringList{longWord, longWord}));
}

TEST(PercentTextTest, TruncatesTheDoubleProductTowardZero) {
    EXPECT_EQ(PercentText(1.0f), "100%");
    EXPECT_EQ(PercentText(0.5f), "50%");
    EXPECT_EQ(PercentText(1.0f / 3.0f), "33%");
    EXPECT_EQ(PercentText(2.0f / 3.0f), "66%");
    EXPECT_EQ(PercentText(7.0f / 10.0f), "69%");
    EXPECT_EQ(PercentText(9.0f / 10.0f), "89%");
    EXPECT_EQ(PercentText(1.0f / 7.0f), "14%");
}

TEST(SortMatchesTest, ScoreIsTheKeyInTheChosenDirection) {
    EXPECT_EQ(CompareScores(0.5f, 0.5f, 1), 0);
    EXPECT_EQ(CompareScores(0.5f, 1.0f, 1), 1);
    EXPECT_EQ(CompareScores(1.0f, 0.5f, 1), -1);
    EXPECT_EQ(CompareScores(0.5f, 1.0f, -1), -1);

    const CFilmMatch a("A\tA\tZORRO", 0.5f), b("B\tB\tAMELIE", 1.0f), c("C\tC\tMILOU", 0.25f), d("D\tD\tBAMBI", 0.5f);
    std::vector<const CFilmMatch*> rows = {&a, &b, &c, &d};
    SortMatches(rows, 1);
    EXPECT_EQ(rows, (std::vector<const CFilmMatch*>{&b, &a, &d, &c}));
    SortMatches(rows, -1);
    EXPECT_EQ(rows, (std::vector<const CFilmMatch*>{&c, &a, &d, &b}));
}

// The sorted list against a stable comparison sort, with few scores, more,
// and too many for buckets; places and title lengths of every kind, titles
// longer than the lengths the buckets tell apart among them.
TEST(SortMatchesTest, SortedRowsAsAStableComparisonSort) {
    std::mt19937 random(7);
    for (const int distinct : {1, 3, 10, 100}) {
        CFilmMatches matches;
        for (int i = 0; i < 3000; ++i) {
            const float score = float(1 + int(random() % unsigned(distinct))) / float(distinct);
            const auto place = WordPlace(random() % kWordPlaces);
            const std::size_t length = random() % 8 == 0 ? 250 + random() % 20 : random() % 4;
            matches.push_back(CFilmMatch("s\t" + std::to_string(i) + "\t" + std::string(length, 'T'), score, place));
        }
        std::vector<const CFilmMatch*> expected;
        for (const CFilmMatch& m : matches) expected.push_back(&m);
        for (const int direction : {1, -1}) {
            std::stable_sort(expected.begin(), expected.end(), [direction](const CFilmMatch* x, const CFilmMatch* y) {
                return CompareMatchOrder(*x, *y, direction) < 0;
            });
            EXPECT_EQ(SortedRows(matches, direction), expected) << distinct << " scores, direction " << direction;
            std::vector<const CFilmMatch*> rows;
            for (const CFilmMatch& m : matches) rows.push_back(&m);
            SortMatches(rows, direction);
            EXPECT_EQ(rows, expected) << distinct << " scores, direction " << direction;
        }
    }
}

// A site's film is made from its line and the words, and takes its place
// as the index's films do.
TEST(FilmMatchPlace, WhereTheWordsLieInTheTitle) {
    const struct {
        const char* title;
        const char* typed;
        WordPlace place;
    } cases[] = {
        {"AMOUR FOU 3", "AMOUR FOU 3", WordPlace::wholeWord},
        {"AMOUR FOU 13", "AMOUR FOU 3", WordPlace::inside},
        {"AMOUR FOU 13 3", "3", WordPlace::wholeWord},  // a later place counts too
        {"LES AMOURS FOUS", "AMOUR FOU", WordPlace::wordStart},
        {"LE GRAND", "GRAND NUIT", WordPlace::wholeWord},  // a word not found has no place
        {"L'\xC3\x89T\xC3\x89", "ETE", WordPlace::wholeWord},
        {"\xC3\x89T\xC3\x89S", "ETE", WordPlace::wordStart},
        {"\xC9T\xC9S", "ETE", WordPlace::wordStart},  // Windows-1252
        {"D\xE2\x80\x99" "AM\xC3\x89LIE", "AMELIE", WordPlace::wholeWord},
        {"\xC2\xAB NIKITA \xC2\xBB", "NIKITA", WordPlace::wholeWord},
        {"NIKITA\xC2\xA0" "2", "NIKITA", WordPlace::wholeWord},
        {"\xD0\x96NIKITA", "NIKITA", WordPlace::inside},  // a Cyrillic letter before it
        {"\xC5\x92" "DIPE", "DIPE", WordPlace::inside},   // Œ stays a letter
    };
    for (const auto& c : cases) {
        const CFilmMatch match(CString("tmdb\t1\t") + c.title, SplitWords(c.typed));
        EXPECT_EQ(match.GetPlace(), c.place) << c.title << " / " << c.typed;
    }
}

// Joining the records of two halves hands over their blocks: no record
// moves, and the order and the indexes run on across the join.
TEST(FilmMatchesTest, AppendKeepsAddressesAndOrder) {
    const auto make = [](int from, int count) {
        CFilmMatches matches;
        for (int i = from; i < from + count; ++i) matches.push_back(CFilmMatch("s\t" + std::to_string(i) + "\tT", 1.0f));
        return matches;
    };
    CFilmMatches first = make(0, 150);  // its last block is partly full
    CFilmMatches second = make(150, 250);
    std::vector<const CFilmMatch*> before;
    for (const CFilmMatches* part : {&first, &second})
        for (const CFilmMatch& m : *part) before.push_back(&m);
    first.Append(std::move(second));
    EXPECT_TRUE(second.empty());
    first.push_back(CFilmMatch("s\t400\tT", 1.0f));
    ASSERT_EQ(first.size(), 401u);
    std::size_t i = 0;
    for (const CFilmMatch& m : first) {
        EXPECT_EQ(m.GetId(), std::to_string(i)) << i;
        EXPECT_EQ(&first[i], &m) << i;
        if (i < before.size()) {
            EXPECT_EQ(&m, before[i]) << i;
        }
        ++i;
    }
    EXPECT_EQ(i, 401u);
    CFilmMatches moved = std::move(first);
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(moved[400].GetId(), "400");
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_TRUE(moved.begin() == moved.end());
}

}  // namespace
