// The text file: line reading as the platform's text mode does it, writing
// with CR LF, binary copies, and the file exception's report.
#include "platform/textfile.h"
#include "tests/support/testsupport.h"

#include <filesystem>

namespace {

// Gathers lines until ReadString returns false. An empty line must therefore still return true, or
// "a\n\n\nb" would stop after its first entry instead of giving four.
std::vector<CString> ReadLines(const CString& path) {
    CStdioFile file(path, CStdioFile::modeRead | CStdioFile::typeText);
    std::vector<CString> lines;
    CString line;
    while (file.ReadString(line)) lines.push_back(line);
    return lines;
}

struct LineCase {
    std::string bytes;
    std::vector<CString> lines;
};

TEST(TextFileRead, LinesAsTheTextModeGivesThem) {
    // Literals are split after \x1a where a hex digit follows, since "\x1ab" would be read as one
    // escape. The last case passes explicit lengths because a NUL would otherwise cut the text
    // short.
    const LineCase cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\nb", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\n\n\nb", {"a", "", "", "b"}},
        {"a\rb\n", {"a\rb"}},          // a lone CR stays
        {"a\r\r\n", {"a\r"}},          // only the CR before the LF goes
        {"a\r", {"a\r"}},
        {"\r\n", {""}},
        {"a\x1a\nb\n", {"a"}},         // byte 26 ends the file
        {"a\n\x1a" "b\n", {"a"}},
        {"\x1a", {}},
        {"a\r\x1a", {"a\r"}},
        {std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
    };
    testsupport::TempDir dir;
    for (const LineCase& c : cases) {
        testsupport::WriteText(dir.path() / "t.txt", c.bytes);
        // PrintToString escapes control bytes, so the failing case can be recognised in the
        // output.
        EXPECT_EQ(ReadLines(dir.file("t.txt")), c.lines) << testing::PrintToString(c.bytes);
    }
}

TEST(TextFileRead, LinesOfAnyLengthAcrossBuffers) {
    testsupport::TempDir dir;
    // CR LF pairs that straddle the internal buffer's edge are found too.
    CString text;
    std::vector<CString> expected;
    for (int i = 0; i < 3000; ++i) {
        // Lengths step by 37 modulo 1000 (0, 37, 74, ... 999, 36), which gives each length from 0
        // to 999 three times and moves the line ends over many different offsets.
        expected.push_back(CString(std::size_t(i * 37 % 1000), char('A' + i % 26)));
        text += expected.back() + "\r\n";
    }
    // The last line has 1,048,576 characters and no line ending, so only the end of the file
    // finishes it.
    expected.push_back(CString(1 << 20, 'Z'));
    text += expected.back();
    testsupport::WriteText(dir.path() / "t.txt", text);
    EXPECT_EQ(ReadLines(dir.file("t.txt")), expected);
}

TEST(TextFileRead, ReadInTextModeDropsCrBeforeLf) {
    testsupport::TempDir dir;
    testsupport::WriteText(dir.path() / "t.txt", "ab\r\ncd\re\r\n\x1a" "after");
    CStdioFile file(dir.file("t.txt"), CStdioFile::modeRead | CStdioFile::typeText);
    char buffer[100];
    CString got;
    // Counted in raw bytes, the first three are a, b and CR, with the LF left for the next call,
    // so the pair has to be recognised across that edge. The 0 that ends the loop must come at
    // byte 26, before "after".
    for (UINT n; (n = file.Read(buffer, 3)) != 0;) got.append(buffer, n);
    EXPECT_EQ(got, "ab\ncd\re\n");
}

TEST(TextFileWrite, TextModeWritesCrLfAndReadsBack) {
    testsupport::TempDir dir;
    {
        CStdioFile file(dir.file("t.txt"), CStdioFile::modeCreate | CStdioFile::modeWrite | CStdioFile::typeText);
        file.WriteString("one\ntwo\n");
        file.Write("three", 5);
        file.Close();
    }
    EXPECT_EQ(testsupport::ReadText(dir.path() / "t.txt"), "one\r\ntwo\r\nthree");
    // "three" was written without a line ending and still has to come back as a line.
    EXPECT_EQ(ReadLines(dir.file("t.txt")), (std::vector<CString>{"one", "two", "three"}));
}

TEST(TextFileWrite, BinaryModeCopiesEveryByte) {
    testsupport::TempDir dir;
    std::vector<unsigned char> bytes(300000);
    // The pattern contains the bytes text mode treats specially: i = 38 gives 266, stored as 10
    // (LF), i = 75 gives 13 (CR) and i = 150 gives 26. Adding i / 251 shifts the sequence, so
    // misplaced blocks would show.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + i / 251);
    testsupport::WriteBytes(dir.path() / "in.bin", bytes);
    {
        CStdioFile in(dir.file("in.bin"), CStdioFile::modeRead | CStdioFile::typeBinary);
        CStdioFile out(dir.file("out.bin"), CStdioFile::modeCreate | CStdioFile::modeWrite | CStdioFile::typeBinary);
        char buffer[100];
        for (UINT n; (n = in.Read(buffer, sizeof buffer)) != 0;) out.Write(buffer, n);
        out.Close();
    }
    EXPECT_EQ(testsupport::ReadBytes(dir.path() / "out.bin"), bytes);
}

TEST(TextFileWrite, CreateEmptiesAnExistingFile) {
    testsupport::TempDir dir;
    testsupport::WriteText(dir.path() / "t.txt", "old contents that are longer");
    {
        // The new text is shorter than the old, so leftover bytes would be seen. There is no Close
        // call: the end of the block must be enough to get the text into the file.
        CStdioFile file(dir.file("t.txt"), CStdioFile::modeCreate | CStdioFile::modeWrite);
        file.WriteString("new");
    }
    EXPECT_EQ(testsupport::ReadText(dir.path() / "t.txt"), "new");
}

struct OpenFailure {
    const char* name;
    std::string path;
    UINT flags;
    CFileException::Cause cause;
    const char* words;  // part of the message
};

TEST(FileException, OpenFailuresNameTheFileAndTheCause) {
    testsupport::TempDir dir;
    testsupport::WriteText(dir.path() / "plain", "x");
    std::filesystem::create_directory(dir.path() / "folder");
    // "plain" is a regular file, so a path going through it is a bad path rather than a missing
    // file. Creating a file does not create its folder, hence fileNotFound in the last case.
    const OpenFailure cases[] = {
        {"missing", dir.file("absent.id2"), CStdioFile::modeRead, CFileException::fileNotFound, "n'existe pas"},
        {"directory", dir.file("folder"), CStdioFile::modeRead, CFileException::accessDenied, "dossier"},
        {"through a file", dir.file("plain") + "/x", CStdioFile::modeRead, CFileException::badPath, "chemin"},
        {"create in missing folder", dir.file("nowhere/x.film"), CStdioFile::modeCreate | CStdioFile::modeWrite,
         CFileException::fileNotFound, "n'existe pas"},
    };
    for (const OpenFailure& c : cases) {
        CStdioFile file;
        CFileException error;
        EXPECT_FALSE(file.Open(c.path, c.flags, &error)) << c.name;
        EXPECT_EQ(error.m_cause, c.cause) << c.name;
        EXPECT_EQ(error.m_strFileName, c.path);
        const CString message = error.GetErrorMessage();
        EXPECT_NE(message.find("Impossible d'ouvrir"), CString::npos) << message;
        EXPECT_NE(message.find(c.path), CString::npos) << message;
        EXPECT_NE(message.find(c.words), CString::npos) << message;
        // Open reports failure through its result and the error argument; the constructor, given
        // the same path and flags, must throw instead.
        EXPECT_THROW(CStdioFile(c.path, c.flags), CFileException) << c.name;
    }
}

TEST(FileException, MessageIsValidUtf8EvenForAnOldCodePageName) {
    // Byte E9 is é in the old code page and is not valid UTF-8 here. The message converts it to C3
    // A9, while m_strFileName keeps the original byte and so still matches the name on disk.
    const CFileException e = CFileException::FromErrno(ENOENT, "/tmp/caf\xE9.id2", CFileException::opening);
    EXPECT_NE(e.GetErrorMessage().find("/tmp/caf\xC3\xA9.id2"), CString::npos);
    EXPECT_EQ(e.m_strFileName, "/tmp/caf\xE9.id2");
}

TEST(FileException, WriteErrorIsReportedByClose) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    CStdioFile file("/dev/full", CStdioFile::modeWrite | CStdioFile::typeBinary);
    // On /dev/full each write to the device fails for lack of space. This call stands outside the
    // try block, so it must accept the three bytes and leave the error to Close.
    file.Write("abc", 3);
    try {
        file.Close();
        FAIL() << "no exception";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, CFileException::diskFull);
        EXPECT_NE(e.GetErrorMessage().find("Erreur d'\xC3\xA9" "criture"), CString::npos) << e.GetErrorMessage();
        EXPECT_NE(e.GetErrorMessage().find("plein"), CString::npos);
    }
    // A Close that throws must still leave the file closed.
    EXPECT_FALSE(file.IsOpen());
}

}  // namespace
