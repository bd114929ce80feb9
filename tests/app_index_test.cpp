// The index tool and the program together: titles are upper-cased as the
// program upper-cases typed words, and an index built by the tool is
// searched through the real dialog, its equal scores in the tool's order.
#include "app/coverapp.h"
#include "app/resultlist.h"
#include "tests/app_dialog_support.h"
#include "tests/app_qtsupport.h"
#include "tests/index_fixtures.h"
#include "tests/support/testsupport.h"
#include "tools/index/titletext.h"

#include <QString>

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
