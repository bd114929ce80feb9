// The search's accent folding against Qt's own Unicode data: the dialog
// upper-cases the typed words with Qt and the search folds them with its
// table, so both must read Unicode alike.
#include "app/search/textfold.h"
#include "platform/encoding.h"

#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

bool IsNonSpacingMark(char32_t c) { return QChar::category(c) == QChar::Mark_NonSpacing; }

// What folding means, computed with Qt: the canonical decomposition without
// its non-spacing marks, upper-cased, for characters that carry marks.
QString QtFold(char32_t c) {
    const QString text = QString::fromUcs4(&c, 1);
    if (IsNonSpacingMark(c)) return QString();
    const QList<uint> decomposed = text.normalized(QString::NormalizationForm_D).toUcs4();
    bool marked = false;
    QString base;
    for (const uint d : decomposed) {
        if (IsNonSpacingMark(d)) {
            marked = true;
            continue;
        }
        const char32_t upper = QChar::toUpper(d);
        base += QString::fromUcs4(&upper, 1);
    }
    return marked ? base : text;
}

TEST(TextFoldTest, AgreesWithQtOnEveryCharacterOfTheBasicPlane) {
    int differences = 0;
    for (char32_t c = 0x80; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        if (QChar::category(c) == QChar::Other_NotAssigned) continue;  // Unicode versions may differ there
        const QByteArray utf8 = QString::fromUcs4(&c, 1).toUtf8();
        const std::string folded = FoldWord(std::string_view(utf8.constData(), std::size_t(utf8.size())));
        const QByteArray expected = QtFold(c).toUtf8();
        if (folded != std::string_view(expected.constData(), std::size_t(expected.size()))) {
            if (++differences <= 20) ADD_FAILURE() << "U+" << std::hex << unsigned(c);
        }
    }
    EXPECT_EQ(differences, 0);
}

// The word box's text, upper-cased by Qt and folded, equals the folded title.
TEST(TextFoldTest, TypedWordsAndTitlesMeet) {
    const struct {
        const char* typed;
        const char* title;
    } cases[] = {
        {"été", "ETE"}, {"élephant", "ELEPHANT"}, {"ÇA", "CA"}, {"naïve", "NAIVE"}, {"ǰ", "J"}, {"ñandú", "NANDU"},
        {"ÉTÉ", "ÉTÉ"}, {"e\xCC\x81te\xCC\x81", "ETE"}, {"łódź", "ŁODZ"},
    };
    for (const auto& c : cases) {
        const QByteArray typed = QString::fromUtf8(c.typed).toUpper().toUtf8();
        std::string title;
        FoldTitle(c.title, true, title);
        EXPECT_EQ(FoldWord(std::string_view(typed.constData(), std::size_t(typed.size()))), title) << c.typed;
    }
}

// A Windows-1252 title folds as its characters do.
TEST(TextFoldTest, Windows1252BytesFoldAsTheirCharacters) {
    for (unsigned byte = 0x80; byte < 0x100; ++byte) {
        const char32_t c = Cp1252CodePoint(static_cast<unsigned char>(byte));
        const QByteArray utf8 = QString::fromUcs4(&c, 1).toUtf8();
        std::string title;
        FoldTitle(std::string(1, char(byte)), false, title);
        EXPECT_EQ(title, FoldWord(std::string_view(utf8.constData(), std::size_t(utf8.size())))) << byte;
    }
}

// The search skips the lines whose accented runs cannot give a word its
// letters, and that rests on two facts of the folding, checked here on
// every character: no character folds to more ASCII bytes than it takes in
// the line, and a character that folds to nothing starts with a byte that
// MayStartVanishing names.
TEST(TextFoldTest, NoCharacterGrowsIntoAsciiOrVanishesUnannounced) {
    const auto asciiBytes = [](const std::string& text) {
        return std::size_t(std::count_if(text.begin(), text.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; }));
    };
    int faults = 0;
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::string utf8;
        AppendUtf8(utf8, c);
        const std::string folded = FoldWord(utf8);
        const auto lead = static_cast<unsigned char>(utf8.front());
        const bool fault = asciiBytes(folded) > utf8.size() || asciiBytes(folded) > MostAsciiFrom(lead) ||
                           (folded.empty() && !MayStartVanishing(lead));
        if (fault && ++faults <= 20) ADD_FAILURE() << "U+" << std::hex << unsigned(c);
    }
    for (unsigned byte = 0x80; byte < 0x100; ++byte) {
        std::string folded;
        FoldTitle(std::string(1, char(byte)), false, folded);
        EXPECT_LE(asciiBytes(folded), 1u) << byte;
        EXPECT_LE(asciiBytes(folded), MostAsciiFrom(static_cast<unsigned char>(byte))) << byte;
        if (folded.empty()) {
            EXPECT_TRUE(MayStartVanishing(static_cast<unsigned char>(byte))) << byte;
        }
    }
    EXPECT_EQ(faults, 0);
    // And it names the marks' bytes, not the letters'.
    EXPECT_TRUE(MayStartVanishing(0xCC));
    EXPECT_FALSE(MayStartVanishing(0xC3));
    // And it gives letters to the Latin letters, none to the Greek ones
    // ("\xCE" read as Windows-1252 is an accented I).
    EXPECT_EQ(MostAsciiFrom(0xC3), 1u);
    EXPECT_EQ(MostAsciiFrom(0xCE), 1u);
    EXPECT_EQ(MostAsciiFrom(0xB1), 0u);
    EXPECT_EQ(MostAsciiFrom(0xE3), 1u);
}

// The search folds its lines through its own quicker tables; a character
// they file wrongly would make a title unfindable by its typed word.
TEST(TextFoldTest, LinesFoldEveryCharacterAsTheWordsDo) {
    int differences = 0;
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::string line = "A";
        AppendUtf8(line, c);
        line += "B\n";
        std::vector<char> room(FoldedRoom(line.size()));
        const FoldedTail tail = FoldLineTail(line.data(), line.size(), room.data());
        const std::string expected = FoldWord(line);
        if (!tail.utf8 || tail.read != line.size() || std::string(room.data(), tail.written) != expected) {
            if (++differences <= 20) ADD_FAILURE() << "U+" << std::hex << unsigned(c);
        }
    }
    EXPECT_EQ(differences, 0);
}

// The search folds into a buffer sixteen ASCII bytes at a time: an accent
// at any place of a long title, and text that is not UTF-8, fold the same.
TEST(TextFoldTest, BufferFoldingMatchesTheStrings) {
    const std::string ascii = "LE GRAND BLEU DE LA NUIT ET DU JOUR, ENCORE";
    for (const char* accent : {"\xC3\xA9", "\xC5\x92", "\xE2\x82\xAC", "\xE9", "\xCC\x81"}) {
        for (std::size_t at = 0; at <= ascii.size(); ++at) {
            const std::string text = ascii.substr(0, at) + accent + ascii.substr(at);
            std::vector<char> room(FoldedRoom(text.size()));
            std::string expected;
            const bool utf8 = AppendFoldedIfUtf8(text, expected);
            const std::size_t length = FoldUtf8Into(text, room.data());
            ASSERT_EQ(length != SIZE_MAX, utf8) << accent << " at " << at;
            if (utf8) {
                EXPECT_EQ(std::string(room.data(), length), expected) << accent << " at " << at;
            } else {
                EXPECT_TRUE(expected.empty());  // left as it was
            }
            expected.clear();
            AppendFoldedCp1252(text, expected);
            EXPECT_EQ(std::string(room.data(), FoldCp1252Into(text, room.data())), expected) << accent << " at " << at;
        }
    }
}

}  // namespace
