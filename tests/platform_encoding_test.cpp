// The text-encoding rule: valid UTF-8 stays, anything else is Windows-1252.
#include "platform/encoding.h"

#include <gtest/gtest.h>

namespace {

struct Utf8Case {
    std::string bytes;
    bool valid;
};

TEST(Encoding, StrictUtf8Validation) {
    const Utf8Case cases[] = {
        {"", true},
        {"LE GRAND BLEU", true},
        {"L'\xC3\x89T\xC3\x89", true},
        {"\xE2\x82\xAC", true},          // €
        {"\xF0\x9F\x8E\xAC", true},      // a four-byte character
        {"\xC3", false},                 // cut short
        {"\xC9T\xC9", false},            // Windows-1252 É
        {"\xC0\xAF", false},             // overlong
        {"\xE0\x80\xAF", false},         // overlong
        {"\xED\xA0\x80", false},         // surrogate
        {"\xF4\x90\x80\x80", false},     // above U+10FFFF
        {"\x80", false},
        {"ABCDEFGHIJKLMNOP\xFF", false},  // after a long ASCII run
        {std::string("a\0b", 3), true},
    };
    for (const Utf8Case& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Encoding, Cp1252DecodesEveryByte) {
    EXPECT_EQ(Cp1252ToUtf8("LE M\xC9PRIS"), "LE M\xC3\x89PRIS");
    EXPECT_EQ(Cp1252ToUtf8("\x80\x8C\x9F"), "\xE2\x82\xAC\xC5\x92\xC5\xB8");
    EXPECT_EQ(Cp1252ToUtf8("\x81\x8D"), "\xC2\x81\xC2\x8D");  // undefined bytes keep a character
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, char(b));
        std::string back;
        ASSERT_TRUE(Utf8ToCp1252(Cp1252ToUtf8(one), back)) << b;
        EXPECT_EQ(back, one) << b;
    }
}

TEST(Encoding, Utf8ToCp1252RefusesWhatTheCodePageLacks) {
    std::string out;
    EXPECT_FALSE(Utf8ToCp1252("\xC4\x80", out));  // Ā
    EXPECT_FALSE(Utf8ToCp1252("\xC3", out));      // not UTF-8
    EXPECT_TRUE(Utf8ToCp1252("\xC3\x89T\xC3\x89", out));
    EXPECT_EQ(out, "\xC9T\xC9");
}

TEST(Encoding, DecodeTextFollowsTheRule) {
    EXPECT_EQ(DecodeText("M\xC3\x89PRIS"), "M\xC3\x89PRIS");
    EXPECT_EQ(DecodeText("M\xC9PRIS"), "M\xC3\x89PRIS");
    // One bad byte makes the whole text Windows-1252.
    EXPECT_EQ(DecodeText("\xC3\x89 \xC9"), "\xC3\x83\xE2\x80\xB0 \xC3\x89");
}

}  // namespace
