// The search core against the index as a text file: line ends, byte 26,
// lines of any length, mixed encodings, block boundaries, and the files that
// cannot be read.
#include "app/search/filmindex.h"
#include "platform/textfile.h"
#include "tests/search_nothreads.h"
#include "tests/support/testsupport.h"

#include <atomic>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <sys/wait.h>

extern char** environ;

namespace {

std::vector<CString> Titles(const CFilmMatches& found) {
    std::vector<CString> titles;
    for (const CFilmMatch& m : found) titles.push_back(m.GetTitle());
    return titles;
}

struct FileCase {
    const char* name;
    std::string bytes;
    const char* typed;
    std::vector<CString> titles;  // listed, in file order
};

TEST(SearchIndexText, LineEndsByteTwentySixAndOddLines) {
    const FileCase cases[] = {
        {"bare LF", "s\t1\tLE GRAND BLEU\ns\t2\tGRAND CANYON\n", "GRAND", {"LE GRAND BLEU", "GRAND CANYON"}},
        {"CR LF, CR dropped", "s\t1\tLE GRAND BLEU\r\ns\t2\tGRAND\r\n", "GRAND", {"LE GRAND BLEU", "GRAND"}},
        {"last line without LF", "s\t1\tX\ns\t2\tGRAND", "GRAND", {"GRAND"}},
        {"last line ends in CR", "s\t1\tGRAND\r", "GRAND", {"GRAND\r"}},
        {"lone CR stays in the title", "s\t1\tLE\rGRAND\r\r\n", "GRAND", {"LE\rGRAND\r"}},
        {"empty lines", "\n\r\n\ns\t1\tGRAND\n\n", "GRAND", {"GRAND"}},
        {"byte 26 ends the file", "s\t1\tGRAND A\ns\t2\tGRAND\x1a B\ns\t3\tGRAND C\n", "GRAND", {"GRAND A", "GRAND"}},
        {"byte 26 first", std::string("\x1as\t1\tGRAND\n"), "GRAND", {}},
        {"no TAB: whole line is the title", "LE GRAND BLEU\n", "GRAND", {"LE GRAND BLEU"}},
        {"one TAB", "demo\tLE GRAND BLEU\n", "GRAND", {"LE GRAND BLEU"}},
        {"three TABs", "demo\t4\t2\tLE GRAND BLEU\n", "GRAND", {"LE GRAND BLEU"}},
        {"word only in site or identifier", "GRAND\tGRAND\tBLEU\nGRAND\tBLEU\n", "GRAND", {}},
        {"word across the last TAB", "s\t1\tGRAN\tD\n", "GRAND", {}},
        {"word found after the site held it", "GRAND\t1\tLE GRAND\n", "GRAND", {"LE GRAND"}},
        {"empty file", "", "GRAND", {}},
        {"NUL bytes are ordinary", std::string("s\t1\tA\0GRAND\n", 12), "GRAND", {std::string("A\0GRAND", 7)}},
        // Ends and head alike, a byte apart inside: after the first eight, before the last.
        {"long word differing past its head", "s\t1\tVADROUILXE\ns\t2\tVADROUILLE\n", "VADROUILLE", {"VADROUILLE"}},
        {"long word differing in its head", "s\t1\tVADRXUILLE\ns\t2\tVADROUILLE\n", "VADROUILLE", {"VADROUILLE"}},
        {"eight-byte word", "s\t1\tPARAXLUE\ns\t2\tPARAPLUE\n", "PARAPLUE", {"PARAPLUE"}},
    };
    testsupport::TempDir dir;
    for (const FileCase& c : cases) {
        testsupport::WriteText(dir.path() / "Film.id2", c.bytes);
        for (const std::size_t block : {std::size_t(1), std::size_t(5), kIndexBlockBytes}) {
            EXPECT_EQ(Titles(SearchFilmIndex(dir.file("Film.id2"), SplitWords(c.typed), block)), c.titles)
                << c.name << ", block " << block;
        }
        // The same lines amid others, at every place of a group of 64 bytes,
        // so that the widest scans reach them and not only the byte-by-byte
        // end of a block.
        if (c.bytes.empty() || c.bytes.back() != '\n') continue;
        const CString after = "f\t0\t" + CString(200, 'Z') + "\n";
        for (std::size_t pad = 0; pad < 64; ++pad) {
            testsupport::WriteText(dir.path() / "Film.id2", "f\t0\t" + CString(pad, 'Z') + "\n" + c.bytes + after);
            for (const std::size_t width : {64u, 32u, 16u}) {
                SearchOptions options;
                options.widestScan = width;
                EXPECT_EQ(Titles(SearchFilmIndex(dir.file("Film.id2"), SplitWords(c.typed), options)), c.titles)
                    << c.name << ", after " << pad << " bytes, scan " << width;
            }
        }
    }
}

TEST(SearchIndexText, SiteAndIdentifierComeFromTheLine) {
    testsupport::TempDir dir;
    testsupport::WriteText(dir.path() / "Film.id2", "demo\t4\t2\tLE GRAND BLEU\r\nLA GRANDE VADROUILLE\r\n");
    const auto found = SearchFilmIndex(dir.file("Film.id2"), SplitWords("GRAND BLEU"));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].GetSite(), "demo");
    EXPECT_EQ(found[0].GetId(), "4\t2");
    EXPECT_EQ(PercentText(found[0].GetScore()), "100%");
    EXPECT_EQ(found[1].GetSite(), "");
    EXPECT_EQ(PercentText(found[1].GetScore()), "50%");
}

TEST(SearchIndexText, LinesTitlesAndWordsOfAnyLength) {
    testsupport::TempDir dir;
    // A line counts by its first kLineLimit bytes: the record keeps them, a
    // word past them is not found, nor a TAB.
    const CString longTitle = CString(30000, 'A') + "GRAND" + CString(300000, 'B');
    const CString longWord(5000, 'Q');
    const CString longSite(1000, 's');
    const CString wordPastTheLimit = "s\t4\t" + CString(kLineLimit, 'C') + "GRAND";
    const CString tabPastTheLimit = CString(100000, 's') + "\t5\tGRAND";
    testsupport::WriteText(dir.path() / "Film.id2", "s\t1\tX\n" + longSite + "\t1\t" + longTitle + "\ns\t2\tZ" + longWord +
                                                        "Z\n" + wordPastTheLimit + "\r\n" + tabPastTheLimit +
                                                        "\ns\t3\tGRAND\n");
    for (const std::size_t block : {std::size_t(64), std::size_t(4096), kIndexBlockBytes}) {
        const auto found = SearchFilmIndex(dir.file("Film.id2"), CStringList{"GRAND", longWord}, block);
        ASSERT_EQ(found.size(), 3u) << block;
        EXPECT_EQ(found[0].GetTitle(), longTitle.substr(0, kLineLimit - longSite.size() - 3));
        EXPECT_EQ(found[0].GetSite(), longSite);
        EXPECT_EQ(PercentText(found[0].GetScore()), "50%");
        EXPECT_EQ(found[1].GetTitle(), "Z" + longWord + "Z");
        EXPECT_EQ(found[2].GetTitle(), "GRAND");
    }
}

// An index without a line feed is one line, of which the first kLineLimit
// bytes count: searched under an address space of 1.5 GB, it gives its
// answer, and the search's memory stays a few MB (it once read the whole
// line and folded it into eight times its size).
TEST(SearchIndexText, IndexWithoutLineFeedsCostsAFewMegabytes) {
    testsupport::TempDir dir;
    const CString piece = "L'\xC3\x89T\xC3\x89 DU GRAND BLEU ";
    CString index = "s\t1\t";
    index.reserve(100u << 20);
    while (index.size() < (100u << 20)) index += piece;
    testsupport::WriteText(dir.path() / "Film.id2", index);
    const CString expectedTitle = index.substr(4, kLineLimit - 4);
    index = CString();
    const CString path = dir.file("Film.id2");
    const auto peakBytes = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) * 1024;
        return 0L;
    };
    const int status = testsupport::RunWithAddressSpace(std::size_t(1536) << 20, [&] {
        const long before = peakBytes();
        try {
            const CFilmMatches found = SearchFilmIndex(path, SplitWords("ETE BLEU NUIT"));
            if (found.size() != 1 || found[0].GetTitle() != expectedTitle || PercentText(found[0].GetScore()) != "66%")
                return 3;
        } catch (const std::bad_alloc&) {
            return 4;
        }
        // A sanitizer's shadow of the bytes touched counts in the peak too.
        const long allowed = testsupport::kUnderShadowSanitizer ? (96L << 20) : (16L << 20);
        return peakBytes() - before < allowed ? 0 : 5;
    });
    ASSERT_NE(status, -1) << "the search crashed";
    EXPECT_EQ(status, 0) << "3: a wrong answer, 4: out of memory, 5: more than 16 MB";
}

TEST(SearchIndexText, TypedTextWithoutWordsListsNothing) {
    testsupport::TempDir dir;
    testsupport::WriteText(dir.path() / "Film.id2", "s\t1\tLE GRAND BLEU\n");
    EXPECT_TRUE(SearchFilmIndex(dir.file("Film.id2"), SplitWords("    ")).empty());
}

// The reference: the index read line by line in text mode, each line made
// into a record and scored on its own.
std::vector<CFilmMatch> ReferenceSearch(const CString& path, const CStringList& words) {
    std::vector<CFilmMatch> found;
    CStdioFile file(path, CStdioFile::modeRead | CStdioFile::typeText);
    CString line;
    while (file.ReadString(line)) {
        CFilmMatch match(line, words);
        if (IsListedScore(match.GetScore())) found.push_back(match);
    }
    return found;
}

// Lines of pieces; about half the lines use only UTF-8 pieces, so that both
// encodings are well represented.
CString RandomIndex(std::mt19937& random, const std::vector<CString>& morePieces = {}) {
    std::vector<CString> utf8Pieces = {"LE ", "GRAND ", "BLEU", "GRANDE ", "\xC3\x89T\xC3\x89 ",
                                       "M\xC3\x89PRIS", "\xC5\x92" "DIPE ", "\t", "\r", "LA ", "NUIT",
                                       "\xC4\x80", "\xC3\xA9"};
    utf8Pieces.insert(utf8Pieces.end(), morePieces.begin(), morePieces.end());
    std::vector<CString> anyPieces = utf8Pieces;
    for (const char* p : {"\xC9T\xC9 ", "M\xC9PRIS", "\x8C" "DIPE ", "\xE9", "\xFF", "\xC3"}) anyPieces.push_back(p);
    const char* const ends[] = {"\n", "\r\n", "\r\r\n"};

    const auto below = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    CString text;
    const int lines = below(40);
    for (int line = 0; line < lines; ++line) {
        const std::vector<CString>& pieces = below(2) ? utf8Pieces : anyPieces;
        const int count = below(12);
        for (int i = 0; i < count; ++i) text += pieces[std::size_t(below(int(pieces.size())))];
        if (below(200) == 0) text += "\x1a";  // rare, so that most files are read to their end
        if (line + 1 < lines || below(2)) text += ends[below(3)];
    }
    return text;
}

void ExpectSameRecords(const CFilmMatches& found, const std::vector<CFilmMatch>& expected, const std::string& where) {
    ASSERT_EQ(found.size(), expected.size()) << where;
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].GetTitle(), expected[i].GetTitle()) << where;
        EXPECT_EQ(found[i].GetSite(), expected[i].GetSite()) << where;
        EXPECT_EQ(found[i].GetId(), expected[i].GetId()) << where;
        EXPECT_EQ(found[i].GetScore(), expected[i].GetScore()) << where;
        EXPECT_EQ(found[i].IsUtf8Line(), expected[i].IsUtf8Line()) << where;
        EXPECT_EQ(found[i].GetPlace(), expected[i].GetPlace()) << where << ", " << found[i].GetTitle();
    }
}

// Other scripts and the folds that change a line's length (marks that
// vanish, three- and four-byte characters), searched in blocks of every
// size: a line may straddle a block's end, or be longer than a block.
TEST(SearchIndexDifferential, OtherScriptsAcrossBlocks) {
    const std::vector<CString> scripts = {"\xE6\x9D\xB1\xE4\xBA\xAC ",   // 東京
                                          "\xD0\x92\xD0\x9E\xD0\x99 ",   // ВОЙ
                                          "E\xCC\x81" "T\xCC\x81" "E ",          // E, T with a combining acute
                                          "\xF0\x9F\x8E\xAC",              // a four-byte character
                                          "\xEF\xBC\xA1",                   // a full-width A
                                          "\xE1\xB8\x94"};                  // Ḕ: two marks
    const char* const typed[] = {"ETE", "\xC3\x89T\xC3\x89", "\xE6\x9D\xB1\xE4\xBA\xAC", "\xD0\xB2\xD0\xBE\xD0\xB9",
                                 "GRAND \xD0\x92\xD0\x9E\xD0\x99 E", "\xF0\x9F\x8E\xAC E", "\xE1\xB8\x94", "LE"};
    const std::size_t blocks[] = {1, 13, 64, 4096, kIndexBlockBytes};
    testsupport::TempDir dir;
    std::mt19937 random(77);
    for (int round = 0; round < 60; ++round) {
        testsupport::WriteText(dir.path() / "Film.id2", RandomIndex(random, scripts));
        for (const char* text : typed) {
            const CStringList words = SplitWords(text);
            const auto expected = ReferenceSearch(dir.file("Film.id2"), words);
            for (const std::size_t block : blocks) {
                ExpectSameRecords(SearchFilmIndex(dir.file("Film.id2"), words, block), expected,
                                  "round " + std::to_string(round) + ", words " + text + ", block " + std::to_string(block));
                if (HasFailure()) return;
            }
        }
    }
}

// Lines whose words the folding makes out of accented runs, whatever the
// shape: a word that starts in a run, ends in one, spans marks that fold to
// nothing or one or two letters, or lies inside a run. Each title is put at
// every place of the scan's groups of 16, 32 and 64 bytes, and searched at
// each of those widths. Lines that hold the word in their ASCII bytes keep
// their own encoding.
TEST(SearchIndexDifferential, WordsMadeOfAccentedRunsAtEveryPlace) {
    const struct {
        const char* title;
        const char* typed;
    } cases[] = {
        {"L'\xC3\x89TOILE", "ETOILE"},                 // starts in a run
        {"UN CAF\xC3\x89\r", "CAFE"},                  // ends in one, before a CR
        {"LE M\xC3\x89PRIS", "MEPRIS"},                 // one letter between
        {"LA VADRO\xCC\x81UILLE", "VADROUILLE"},        // a mark between
        {"N\xC9\xC9" "D", "NEED"},                      // two Windows-1252 letters between
        {"\xC3\x80\xC3\x89", "AE"},                    // inside a run
        {"\xC0\xC9\xCC\xD2\xD9X", "AEIOUX"},            // all but one letter from a run
        {"\xC9T\xC9 GRAND", "GRAND ETE"},               // Windows-1252, an ASCII word too
        {"GRAND \xE9t\xE9", "GRAND"},                   // in the ASCII bytes of a Windows-1252 line
        {"GRAND \xC3\xA9t\xC3\xA9", "GRAND"},          // and of a UTF-8 line
        {"\xC3\x89 GRAND CAF\xC3\x89", "CAFE"},        // the second run alone gives it
        {"\xE6\x9D\xB1\xE4\xBA\xAC", "\xE6\x9D\xB1"},  // a word of another script
        // Every letter from a run of 80 bytes: its letters are counted past the first 64.
        {"\xC3\x83\xC3\x83\xC3\x83\xC3\x83\xC3\x83\xC3\x83\xC3\x83\xC3\x83\xC3\x83\xC3\x83"
         "\xC3\x83\xC3\x83\xC3\x83\xC3\x83\xC3\x83\xC3\x83\xC3\x83\xC3\x83\xC3\x83\xC3\x83"
         "\xC3\x83\xC3\x83\xC3\x83\xC3\x83\xC3\x83\xC3\x83\xC3\x83\xC3\x83\xC3\x83\xC3\x83"
         "\xC3\x83\xC3\x83\xC3\x83\xC3\x83\xC3\x83\xC3\x83\xC3\x83\xC3\x83\xC3\x83\xC3\x83",
         "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
    };
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        CString index;
        for (std::size_t pad = 0; pad < 72; ++pad)
            index += "s\t" + std::to_string(pad) + "\t" + CString(pad, 'X') + " " + c.title + "\n";
        testsupport::WriteText(dir.path() / "Film.id2", index);
        const CStringList words = SplitWords(c.typed);
        const auto expected = ReferenceSearch(dir.file("Film.id2"), words);
        ASSERT_EQ(expected.size(), 72u) << c.typed;
        for (const std::size_t block : {std::size_t(13), std::size_t(4096), kIndexBlockBytes})
            for (const std::size_t width : {64u, 32u, 16u}) {
                SearchOptions options;
                options.blockBytes = block;
                options.widestScan = width;
                ExpectSameRecords(SearchFilmIndex(dir.file("Film.id2"), words, options), expected,
                                  std::string(c.typed) + ", block " + std::to_string(block) + ", scan " +
                                      std::to_string(width));
            }
    }
}

TEST(SearchIndexDifferential, SameRecordsAsScoringEachLine) {
    const char* const typed[] = {"GRAND",
                                 "LE LE",
                                 "GRAND BLEU NUIT",
                                 "\xC3\x89T\xC3\x89",                  // in UTF-8 and in Windows-1252 lines
                                 "M\xC3\x89PRIS GRAND",
                                 ("\xC5\x92" "DIPE"),                  // Œ: byte 0x8C in Windows-1252
                                 "\xC4\x80",                           // Ā: not in Windows-1252
                                 "\xC3\xA9",                           // é: found only in decoded lines
                                 "E\xCC",                              // not UTF-8 itself: the slow road
                                 "LE\rGRAND",
                                 "BLEU\r",
                                 "E",                                  // one letter: a hit at every E
                                 "GRAND GRANDE LE L",                  // words inside words
                                 // Eight bytes and more: the head compared in one load, the rest after it.
                                 "BLEUNUIT NUITBLEUNUIT",
                                 "BLEUM\xC3\x89PRIS NUITBLEU",
                                 // More words than the widest scan takes at once.
                                 "LE GRAND BLEU NUIT LA DIPE MEPRIS \xC3\x89T\xC3\x89 E"};
    testsupport::TempDir dir;
    std::mt19937 random(2024);
    // What parts words, or not, beside them: the place of the words found.
    const std::vector<CString> parting = {"'", "3", "\xE2\x80\x99", "\xC2\xA0", "\xD0\x96"};
    for (int round = 0; round < 100; ++round) {
        const CString index = RandomIndex(random, parting);
        testsupport::WriteText(dir.path() / "Film.id2", index);
        for (const char* text : typed) {
            const CStringList words = SplitWords(text);
            const auto expected = ReferenceSearch(dir.file("Film.id2"), words);
            for (const std::size_t block : {std::size_t(1), std::size_t(13), kIndexBlockBytes}) {
                const auto found = SearchFilmIndex(dir.file("Film.id2"), words, block);
                ExpectSameRecords(found, expected,
                                  "round " + std::to_string(round) + ", words " + text + ", block " + std::to_string(block));
            }
            // The narrower scans, which other processors use.
            for (const std::size_t width : {32u, 16u}) {
                SearchOptions options;
                options.widestScan = width;
                ExpectSameRecords(SearchFilmIndex(dir.file("Film.id2"), words, options), expected,
                                  "round " + std::to_string(round) + ", words " + text + ", scan " + std::to_string(width));
            }
        }
    }
}

// A large index is read in two halves at once; the records must still come
// in file order, and a byte 26 in either half must end the text there.
TEST(SearchIndexDifferential, LargeIndexKeepsFileOrderAndItsEnd) {
    std::mt19937 random(99);
    CString index;
    const char* const titles[] = {"LE GRAND BLEU", "GRAND SOIR", "L'\xC3\x89T\xC3\x89 GRAND", "L'\xC9T\xC9", "NUIT"};
    for (int line = 0; index.size() < (10u << 20); ++line) {
        index += "site\t" + std::to_string(line) + "\t" + titles[random() % std::size(titles)];
        index += line % 3 ? "\r\n" : "\n";
    }
    testsupport::TempDir dir;
    const std::size_t positions[] = {CString::npos, index.size() / 4, index.size() / 2, index.size() * 3 / 4};
    for (const std::size_t endMark : positions) {
        CString bytes = index;
        if (endMark != CString::npos) bytes[endMark] = '\x1a';
        testsupport::WriteText(dir.path() / "Film.id2", bytes);
        const CStringList words = SplitWords("GRAND ETE");
        const auto expected = ReferenceSearch(dir.file("Film.id2"), words);
        const auto found = SearchFilmIndex(dir.file("Film.id2"), words);
        ASSERT_EQ(found.size(), expected.size()) << endMark;
        for (std::size_t i = 0; i < found.size(); ++i) {
            ASSERT_EQ(found[i].GetId(), expected[i].GetId()) << i;
            ASSERT_EQ(found[i].GetScore(), expected[i].GetScore()) << i;
            ASSERT_EQ(found[i].GetPlace(), expected[i].GetPlace()) << i;
        }
    }
}

// A word found at every byte of a long line, or on every one of many
// lines, must not make the search keep a place per byte; the records stay
// those of scoring each line.
TEST(SearchIndexDifferential, WordsAtEveryByte) {
    const CString longRun(300000, 'E');
    CString manyTabs = "s";
    for (int i = 0; i < 100000; ++i) manyTabs.append("\tE");
    manyTabs.append("\tGRAND\n");
    CString manyLines;
    for (int i = 0; i < 200000; ++i) manyLines.append("s\t").append(std::to_string(i)).append("\tEE\n");
    CString longTitle = "s\t1\tLE GRAND\ns\t2\t";
    longTitle.append(longRun).append("\ns\t3\tETE\n");
    CString wholeBetween = "s\t4\t";
    wholeBetween.append(longRun).append(" E ").append(longRun).append(" GRAND\n");
    // Lines longer than the bytes that count but not than a block, with
    // accents within those bytes, or past them only.
    const CString midRun(100000, 'E');
    CString accentedLong = "s\t5\t\xC3\x89T\xC3\x89 ";
    accentedLong.append(midRun).append(" \xC3\x89T\xC3\x89\ns\t6\t").append(midRun).append("\xC3\x89\ns\t7\tETE\n");
    CString longHeads = "s\t";
    longHeads.append(longRun).append("\tE\ns\t").append(longRun).append("\tNUIT\n");
    const struct {
        const char* name;
        const CString& index;
    } cases[] = {
        {"one long title", longTitle},
        {"a whole word between many inside", wholeBetween},
        {"accented long lines", accentedLong},
        {"long heads, short titles", longHeads},
        {"many TABs", manyTabs},
        {"many short lines", manyLines},
    };
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        testsupport::WriteText(dir.path() / "Film.id2", c.index);
        for (const char* typed : {"E", "E GRAND", "EE E EEE", "ETE E"}) {
            const CStringList words = SplitWords(typed);
            const auto expected = ReferenceSearch(dir.file("Film.id2"), words);
            const auto found = SearchFilmIndex(dir.file("Film.id2"), words);
            ASSERT_EQ(found.size(), expected.size()) << c.name << ", " << typed;
            for (std::size_t i = 0; i < found.size(); ++i) {
                EXPECT_EQ(found[i].GetId(), expected[i].GetId()) << c.name << ", " << typed;
                EXPECT_EQ(found[i].GetScore(), expected[i].GetScore()) << c.name << ", " << typed;
                EXPECT_EQ(found[i].GetPlace(), expected[i].GetPlace()) << c.name << ", " << typed;
            }
        }
    }
}

// An index of at least `bytes` (two halves searched at once), with the
// title "GRAND" on every line.
CString GrandIndex(std::size_t bytes) {
    CString index;
    for (int line = 0; index.size() < bytes; ++line)
        index += "site\t" + std::to_string(line) + (line % 4 ? "\tLE GRAND BLEU\r\n" : "\tL'\xC3\x89T\xC3\x89 GRAND\n");
    return index;
}

// Runs a program to its end, as another program working on the index would.
void RunProgram(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0) << args[0];
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[0];
}

// Another program cuts the index short while it is searched: the search
// reports the file (nothing listed) instead of listing a part of it as if
// it were all; one thread or two, cut early or late.
TEST(SearchIndexErrors, IndexTruncatedDuringTheSearchIsAFileError) {
    testsupport::TempDir dir;
    const CString path = dir.file("Film.id2");
    const struct {
        const char* name;
        std::size_t bytes;
        std::size_t block;
        int cutAtBlock;
    } cases[] = {
        {"one thread, early", 1u << 20, 4096, 2},
        {"one thread, late", 1u << 20, 4096, 200},
        {"two threads", 12u << 20, kIndexBlockBytes, 3},
    };
    for (const auto& c : cases) {
        testsupport::WriteText(path, GrandIndex(c.bytes));
        std::atomic<int> blocks{0};
        SearchOptions options;
        options.blockBytes = c.block;
        options.cancelled = [&] {
            if (++blocks == c.cutAtBlock) RunProgram({"truncate", "-s", "100", path});
            return false;
        };
        try {
            SearchFilmIndex(path, SplitWords("GRAND"), options);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.m_cause, CFileException::endOfFile) << c.name;
            EXPECT_EQ(e.m_operation, CFileException::reading) << c.name;
            EXPECT_NE(e.GetErrorMessage().find(path), CString::npos) << c.name;
        }
        // Nothing stays of it: the next search is whole.
        testsupport::WriteText(path, "s\t1\tGRAND\n");
        EXPECT_EQ(SearchFilmIndex(path, SplitWords("GRAND"), options).size(), 1u) << c.name;
    }
}

// Another program replaces the index (a new file renamed over it) during a
// search: the search ends on the file it opened.
TEST(SearchIndexErrors, IndexReplacedDuringTheSearchIsSearchedWhole) {
    testsupport::TempDir dir;
    const CString path = dir.file("Film.id2");
    const CString index = GrandIndex(1u << 20);
    testsupport::WriteText(path, index);
    testsupport::WriteText(dir.path() / "new.id2", "s\t1\tGRAND\n");
    const auto expected = ReferenceSearch(path, SplitWords("GRAND"));
    std::atomic<int> blocks{0};
    SearchOptions options;
    options.blockBytes = 4096;
    options.cancelled = [&] {
        if (++blocks == 3) RunProgram({"mv", dir.file("new.id2"), path});
        return false;
    };
    ExpectSameRecords(SearchFilmIndex(path, SplitWords("GRAND"), options), expected, "replaced");
}

TEST(SearchIndexCancel, CancelStopsBetweenBlocks) {
    testsupport::TempDir dir;
    testsupport::WriteText(dir.path() / "Film.id2", GrandIndex(12u << 20));
    std::atomic<int> blocks{0};
    SearchOptions options;
    options.cancelled = [&] { return ++blocks > 4; };
    EXPECT_THROW(SearchFilmIndex(dir.file("Film.id2"), SplitWords("GRAND"), options), CSearchCancelled);
    // Both threads stopped within a block of the request.
    EXPECT_LE(blocks.load(), 6);
}

// With no thread to be had (the process limit reached), the second half of
// a large index is searched on the calling thread: same records, in order.
TEST(SearchIndexThreads, NoSecondThreadSearchesBothHalvesHere) {
    testsupport::TempDir dir;
    // Readable by the ordinary user the check runs as.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    const CString path = dir.file("Film.id2");
    testsupport::WriteText(path, GrandIndex(12u << 20));
    std::filesystem::permissions(path, std::filesystem::perms::others_read, std::filesystem::perm_options::add);
    const auto expected = SearchFilmIndex(path, SplitWords("ETE"));
    ASSERT_GT(expected.size(), 0u);
    const CString firstId = expected[0].GetId();
    const CString lastId = expected[expected.size() - 1].GetId();
    ExpectWithoutThreads([&] {
        const auto found = SearchFilmIndex(path, SplitWords("ETE"));
        const bool same = found.size() == expected.size() && found[0].GetId() == firstId &&
                          found[found.size() - 1].GetId() == lastId;
        return same ? 0 : 1;
    });
}

TEST(SearchIndexErrors, MissingIndexNamesTheFileAndTheCause) {
    testsupport::TempDir dir;
    const CString path = dir.file("Film.id2");
    for (const CStringList& words : {SplitWords("GRAND"), CStringList{}}) {
        try {
            SearchFilmIndex(path, words);
            FAIL() << "no exception";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.m_cause, CFileException::fileNotFound);
            EXPECT_EQ(e.m_strFileName, path);
            EXPECT_NE(e.GetErrorMessage().find(path), CString::npos);
            EXPECT_NE(e.GetErrorMessage().find("n'existe pas"), CString::npos);
        }
    }
}

TEST(SearchIndexErrors, IndexThatIsADirectoryIsRefused) {
    testsupport::TempDir dir;
    std::filesystem::create_directory(dir.path() / "Film.id2");
    try {
        SearchFilmIndex(dir.file("Film.id2"), SplitWords("GRAND"));
        FAIL() << "no exception";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, CFileException::accessDenied);
        EXPECT_NE(e.GetErrorMessage().find(dir.file("Film.id2")), CString::npos);
        EXPECT_NE(e.GetErrorMessage().find("dossier"), CString::npos);
    }
}

// Films of one score: the words as whole words of the title first, then
// at the start of its words, then inside them; shorter titles first, then
// the index's order. The score's direction turns only the scores round.
TEST(SearchIndexOrder, EqualScoresInAUsefulOrder) {
    struct OrderCase {
        const char* typed;
        std::vector<const char*> titles;  // in the index's order
        std::vector<const char*> highestFirst;
        std::vector<const char*> lowestFirst;
    };
    const OrderCase cases[] = {
        {"AMOUR FOU 3",
         {"AMOUR FOU 13", "AMOUR FOU 23", "AMOUR FOU 3", "AMOUR FOU", "FOU D'AMOUR 3", "LES AMOURS FOUS 3"},
         {"AMOUR FOU 3", "FOU D'AMOUR 3", "LES AMOURS FOUS 3", "AMOUR FOU 13", "AMOUR FOU 23", "AMOUR FOU"},
         {"AMOUR FOU", "AMOUR FOU 3", "FOU D'AMOUR 3", "LES AMOURS FOUS 3", "AMOUR FOU 13", "AMOUR FOU 23"}},
        {"LE GRAND BLEU",
         {"LE GRAND BLEU DE LA MER", "LES GRANDES BLEUES", "LE GRAND BLEUET", "OLE GRAND BLEU", "LE GRAND BLEU",
          "BLEU, LE GRAND", "LE GRAND"},
         {"LE GRAND BLEU", "BLEU, LE GRAND", "LE GRAND BLEU DE LA MER", "LE GRAND BLEUET", "LES GRANDES BLEUES",
          "OLE GRAND BLEU", "LE GRAND"},
         {"LE GRAND", "LE GRAND BLEU", "BLEU, LE GRAND", "LE GRAND BLEU DE LA MER", "LE GRAND BLEUET",
          "LES GRANDES BLEUES", "OLE GRAND BLEU"}},
        // Accents folded; a typographic apostrophe and a no-break space part
        // words, in UTF-8 and in Windows-1252 lines, a Cyrillic letter does not.
        {"AMELIE",
         {"AMELIENNE", "LE FABULEUX DESTIN D\xE2\x80\x99" "AM\xC3\x89LIE POULAIN", "CAMELIE", "\xD0\x96" "AMELIE",
          "AM\xC3\x89LIE", "D\x92" "AM\xC9LIE", "LA\xA0" "AMELIE"},
         {"AM\xC3\x89LIE", "D\x92" "AM\xC9LIE", "LA\xA0" "AMELIE", "LE FABULEUX DESTIN D\xE2\x80\x99" "AM\xC3\x89LIE POULAIN",
          "AMELIENNE", "CAMELIE", "\xD0\x96" "AMELIE"},
         {"AM\xC3\x89LIE", "D\x92" "AM\xC9LIE", "LA\xA0" "AMELIE", "LE FABULEUX DESTIN D\xE2\x80\x99" "AM\xC3\x89LIE POULAIN",
          "AMELIENNE", "CAMELIE", "\xD0\x96" "AMELIE"}},
    };
    testsupport::TempDir dir;
    for (const OrderCase& c : cases) {
        CString index;
        for (std::size_t i = 0; i < c.titles.size(); ++i) index += "s\t" + std::to_string(i) + "\t" + c.titles[i] + "\n";
        testsupport::WriteText(dir.path() / "Film.id2", index);
        const CStringList words = SplitWords(c.typed);
        const CFilmMatches found = SearchFilmIndex(dir.file("Film.id2"), words);
        for (const int direction : {1, -1}) {
            std::vector<CString> titles;
            for (const CFilmMatch* m : SortedRows(found, direction)) titles.push_back(m->GetTitle());
            const std::vector<const char*>& expected = direction > 0 ? c.highestFirst : c.lowestFirst;
            EXPECT_EQ(titles, std::vector<CString>(expected.begin(), expected.end())) << c.typed << ", direction " << direction;
        }
    }
}

}  // namespace

namespace {

// A pipe, a socket or a device where Film.id2 should be: the search says
// so at once with the file-error text, never waiting for a writer. Should
// the open wait all the same, the test opens the pipe's other end itself
// after a few seconds, so that it fails instead of hanging.
TEST(FilmIndexFile, OnlyARegularFileIsAnIndex) {
    testsupport::TempDir dir;
    const std::string fifo = dir.file("pipe"), socketName = dir.file("socket"), device = dir.file("device");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketName.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    std::filesystem::create_symlink("/dev/zero", device);
    for (const std::string& path : {fifo, socketName, device}) {
        SCOPED_TRACE(path);
        auto search = std::async(std::launch::async, [path]() -> std::string {
            try {
                SearchFilmIndex(path, {"FILM"});
            } catch (const CFileException& e) {
                return e.GetErrorMessage();
            }
            return "no error";
        });
        if (search.wait_for(std::chrono::seconds(5)) != std::future_status::ready && path == fifo) {
            ADD_FAILURE() << "the search waits on the pipe";
            const int writer = ::open(fifo.c_str(), O_RDWR);
            ::close(writer);
        }
        EXPECT_EQ(search.get(), "Impossible d'ouvrir le fichier « " + path +
                                    " » : ce n'est pas un fichier (un tube, une socket ou un périphérique).");
    }
    ::close(listener);
}

}  // namespace
