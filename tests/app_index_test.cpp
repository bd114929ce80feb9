// The index tool and the program together: titles are upper-cased as the
// program upper-cases typed words, and an index built by the tool is
// searched through the real dialog, its equal scores in the tool's order.
#include "app/coverapp.h"
#include "app/resultlist.h"
#include "app/startdir.h"
#include "tests/app_dialog_support.h"
#include "tests/app_qtsupport.h"
#include "tests/index_fixtures.h"
#include "tests/support/testsupport.h"
#include "tools/index/titletext.h"

#include <QString>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace {

std::string Utf8Of(char32_t c) {
    const QByteArray bytes = QString::fromUcs4(&c, 1).toUtf8();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// Every Unicode scalar value but the ones the tool turns into spaces: the
// tool's capitals are the program's (QString::toUpper), or typed words
// would miss titles.
TEST(IndexTitleCase, SameCapitalsAsTheProgramForEveryCharacter) {
    std::vector<std::string> differences;
    std::size_t compared = 0;
    for (char32_t c = 0x20; c <= 0x10FFFF; ++c) {
        if ((c >= 0xD800 && c <= 0xDFFF) || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) continue;
        const std::string text = Utf8Of(c);
        const QByteArray program = QString::fromUtf8(text.data(), qsizetype(text.size())).toUpper().toUtf8();
        std::string tool;
        ASSERT_TRUE(AppendIndexTitle(tool, text)) << std::hex << unsigned(c);
        ++compared;
        if (tool != std::string(program.constData(), std::size_t(program.size())) && differences.size() < 20) {
            char name[16];
            std::snprintf(name, sizeof name, "U+%04X", unsigned(c));
            differences.push_back(name);
        }
    }
    EXPECT_GT(compared, 1000000u);
    EXPECT_EQ(differences, std::vector<std::string>{});
}

class IndexSearchTest : public DialogOnScratchDir {
protected:
    void SetUp() override {
        DialogOnScratchDir::SetUp();
        m_dlg->OnInitDialog();
    }

    std::vector<std::string> Search(const QString& words) {
        TypeAndPressEnter(words);
        return ShownRows(*m_dlg->m_wndResults->model());
    }
};

TEST_F(IndexSearchTest, EqualScoresListTheBetterKnownFirst) {
    const std::string exportLines =
        R"({"adult":false,"id":501,"original_title":"Bleu","popularity":0.6,"video":false})" "\n"
        R"({"adult":false,"id":502,"original_title":"Le Grand Bleu","popularity":40.1,"video":false})" "\n"
        R"({"adult":false,"id":503,"original_title":"Grand Hôtel","popularity":8.5,"video":false})" "\n"
        R"({"adult":false,"id":504,"original_title":"Bleu comme l'enfer","popularity":8.5,"video":false})" "\n"
        R"x({"adult":false,"id":499,"original_title":"Le grand bleu (version longue)","popularity":2,"video":false})x" "\n"
        R"({"adult":false,"id":505,"original_title":"Grande Straße","popularity":20,"video":false})" "\n"
        R"({"adult":false,"id":506,"original_title":"Trois couleurs : Bleu","popularity":8.5,"video":false})" "\n"
        R"({"adult":true,"id":507,"original_title":"Grand bleu X","popularity":90,"video":false})" "\n";
    indexfixtures::WriteGzip(m_dir.path() / "export.json.gz", exportLines);
    const auto run = indexfixtures::RunTool(
        {"tmdb", (m_dir.path() / "export.json.gz").string(), "-o", (m_dir.path() / "Film.id2").string()});
    ASSERT_EQ(run.code, 0) << run.err;

    // Of one score, the words as whole words first (GRANDE STRASSE, where
    // GRAND only starts a word, last of its score), shorter titles first,
    // then the index's order, by popularity.
    EXPECT_EQ(Search("grand bleu"), (std::vector<std::string>{
                                        "LE GRAND BLEU | 100% | tmdb",
                                        "LE GRAND BLEU (VERSION LONGUE) | 100% | tmdb",
                                        "BLEU | 50% | tmdb",
                                        "GRAND HÔTEL | 50% | tmdb",
                                        "BLEU COMME L'ENFER | 50% | tmdb",
                                        "TROIS COULEURS : BLEU | 50% | tmdb",
                                        "GRANDE STRASSE | 50% | tmdb",
                                    }));
    // Typed in small letters, with ß and accents: the program's capitals meet the tool's.
    EXPECT_EQ(Search("straße hôtel"), (std::vector<std::string>{
                                          "GRAND HÔTEL | 50% | tmdb",
                                          "GRANDE STRASSE | 50% | tmdb",
                                      }));
    EXPECT_TRUE(m_messages.messages().empty());
}

}  // namespace

namespace {

// The index tool killed with SIGKILL once it says it writes the index, as
// the index window's "Annuler" does after 5 s; then the program starts in
// that folder. A dead writer's named scratch (a filesystem without
// anonymous files, or a kill between naming and renaming) is planted too.
TEST(IndexKilledWhileWriting, NoScratchFileOutlivesTheNextStart) {
    namespace fs = std::filesystem;
    testsupport::TempDir dir;
    std::string films;
    for (int id = 1; id <= 300000; ++id)
        films += R"({"adult":false,"id":)" + std::to_string(id) + R"(,"original_title":"Film number )" +
                 std::to_string(id) + R"(","popularity":1.5,"video":false})" "\n";
    indexfixtures::WriteGzip(dir.path() / "export.json.gz", films);
    testsupport::WriteText(dir.path() / "Film.id2", "tmdb\t1\tOLD INDEX\n");

    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const std::string program = (testsupport::BinaryDir() / "talvore-index").string();
    const pid_t child = fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 || dup2(report[1], 3) < 0) _exit(126);
        execl(program.c_str(), program.c_str(), "tmdb", (dir.path() / "export.json.gz").c_str(), "-o",
              (dir.path() / "Film.id2").c_str(), "--progress-fd", "3", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(report[1]);
    std::string said;
    char byte = 0;
    while (said.find("write\n") == std::string::npos && read(report[0], &byte, 1) == 1) said += byte;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(report[0]);
    ASSERT_NE(said.find("write\n"), std::string::npos) << said;
    ASSERT_TRUE(WIFSIGNALED(status)) << "the tool ended before the kill";

    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const std::string planted = ".talvore-" + std::to_string(gone) + "-1-1.tmp";
    testsupport::WriteText(dir.path() / planted, "tmdb\t2\tHALF");

    RemoveStaleWriterScratch(dir.path().string());
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Film.id2", "export.json.gz"}));
    EXPECT_EQ(testsupport::ReadText(dir.path() / "Film.id2"), "tmdb\t1\tOLD INDEX\n");
}

}  // namespace
