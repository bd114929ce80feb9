// Saving a film: the proposed name, the save dialog's settings, the pair
// copied (the sheet with CR LF line ends, the picture byte for byte), and
// every failure leaving the files that were there as they were, with no
// partial or scratch file, and a stop-icon box naming the file and the cause.
#include "app/save/filmsave.h"
#include "platform/qt/filedialog.h"
#include "tests/app_cover_support.h"

#include <QFileDialog>

#include <filesystem>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

using namespace cover_test;
namespace fs = std::filesystem;

namespace {

std::set<std::string> Listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir))
        names.insert(fs::relative(entry.path(), dir).string());
    return names;
}

class SaveTest : public CoverDialogTest {
protected:
    void SetUp() override {
        CoverDialogTest::SetUp();
        m_picture = EncodeJpeg(64, 48, [](int x, int y) { return Rgb{x * 4, y * 5, 90}; });
        // A sheet as a plug-in may write it: bare LF, one CR LF, a lone CR,
        // and what follows a byte 26 is no longer text.
        m_sheet = "Le Grand Bleu\nLe Grand Bleu\r\n1988\nLuc\rBesson\n\x1Agarbage\n";
        WriteSheet(m_sheet);
        WritePicture(m_picture);
        fs::create_directory(m_dir.path() / "films");
        Start();
    }

    fs::path Films(const std::string& name) const { return m_dir.path() / "films" / name; }
    void Save(const fs::path& chosen) {
        ScopedSaveFileAnswer answer(QString::fromStdString(chosen.string()));
        m_dlg->OnSave();
    }
    // The last box: a stop icon naming `file`, with `cause` in its text.
    void ExpectStopBox(const std::string& file, const std::string& cause) const {
        ASSERT_FALSE(m_messages.messages().empty());
        const MessageBoxRequest& box = m_messages.messages().back();
        EXPECT_EQ(box.type & 0xF0, MB_ICONSTOP);
        EXPECT_NE(box.text.find(file), std::string::npos) << box.text;
        EXPECT_NE(box.text.find(cause), std::string::npos) << box.text;
    }

    static constexpr const char* kSavedSheet = "Le Grand Bleu\r\nLe Grand Bleu\r\n1988\r\nLuc\rBesson\r\n";
    Bytes m_picture;
    std::string m_sheet;
};

TEST(SaveNames, ProposedNameReplacesTheEightCharactersOneForOne) {
    struct Case {
        const char* title;
        const char* proposed;
    };
    const Case cases[] = {
        {"LE BON, LA BRUTE ET LE TRUAND?", "LE BON, LA BRUTE ET LE TRUAND "},
        {"MISSION: IMPOSSIBLE", "MISSION  IMPOSSIBLE"},
        {"AC/DC", "AC DC"},
        {"SAY \"HI\"", "SAY \"HI\""},
        {"a\\b/c:d*e?f<g>h|i", "a b c d e f g h i"},
        {"L\xC3\x89ON?", "L\xC3\x89ON "},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ProposedFileName(c.title), c.proposed) << c.title;
}

TEST(SaveNames, PicturePathTakesJpgInPlaceOfTheExtension) {
    struct Case {
        const char* sheet;
        const char* extension;
        const char* picture;
    };
    const Case cases[] = {
        {"/films/bleu.film", "film", "/films/bleu.jpg"},
        {"/films/bleu.txt", "txt", "/films/bleu.jpg"},
        {"/films/bleu.FILM", "FILM", "/films/bleu.jpg"},
        {"/films/bleu.tar.gz", "gz", "/films/bleu.tar.jpg"},
        {"/films/bleu", "", "/films/bleu.jpg"},
        {"/films.d/bleu", "", "/films.d/bleu.jpg"},
        {"/films/bleu.", "", "/films/bleu.jpg"},
        {"/films/.film", "film", "/films/.jpg"},
        {"bleu.film", "film", "bleu.jpg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileExtension(c.sheet), c.extension) << c.sheet;
        EXPECT_EQ(PicturePathFor(c.sheet), c.picture) << c.sheet;
    }
}

TEST_F(SaveTest, TheDialogProposesTheTitleWithTheSaveSettings) {
    struct Case {
        const char* title;
        const char* proposed;
    };
    const Case cases[] = {
        {"LE BON, LA BRUTE ET LE TRUAND?", "LE BON, LA BRUTE ET LE TRUAND "},
        {"Star Wars: Episode IV / A New Hope", "Star Wars  Episode IV   A New Hope"},
        {"Le \"Doulos\"", "Le \"Doulos\""},
        {"L\xE9on: the professional", "L\xC3\xA9on  the professional"},  // an old 8-bit sheet line
    };
    ScopedSaveFileAnswer cancel(std::nullopt);
    for (const Case& c : cases) {
        m_dlg->m_strLine1 = c.title;
        m_dlg->ShowSheet();
        m_dlg->OnSave();
        ASSERT_FALSE(cancel.requests().empty());
        EXPECT_EQ(cancel.requests().back().initialName.toStdString(), c.proposed);
    }
    const SaveFileRequest& request = cancel.requests().back();
    EXPECT_EQ(request.parent, m_dlg.get());
    EXPECT_EQ(request.filters, (QStringList{"Film (*.film)", "Tous les Fichiers (*.*)"}));
    EXPECT_EQ(request.defaultSuffix, "film");
    EXPECT_TRUE(request.confirmOverwrite);
    EXPECT_FALSE(request.title.isEmpty());

    // Qt's dialog made from such a request.
    const std::unique_ptr<QFileDialog> dialog = MakeSaveFileDialog(request);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->nameFilters(), request.filters);
    EXPECT_EQ(dialog->selectedNameFilter(), "Film (*.film)");
    EXPECT_EQ(dialog->defaultSuffix(), "film");
    EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_EQ(dialog->windowTitle(), request.title);
    EXPECT_EQ(dialog->parentWidget(), m_dlg.get());
}

TEST_F(SaveTest, CancelWritesNothing) {
    const std::set<std::string> before = Listing(m_dir.path());
    ScopedSaveFileAnswer cancel(std::nullopt);
    m_dlg->OnSave();
    EXPECT_EQ(cancel.requests().size(), 1u);
    EXPECT_EQ(Listing(m_dir.path()), before);
    EXPECT_TRUE(m_messages.messages().empty());
}

TEST_F(SaveTest, SavesThePairSheetWithCrLfAndPictureByteForByte) {
    struct Case {
        const char* chosen;
        const char* picture;
    };
    const Case cases[] = {
        {"bleu.film", "bleu.jpg"},
        {"notes.txt", "notes.jpg"},
        {"sans extension", "sans extension.jpg"},
        {"Le \"Grand\" Bleu .film", "Le \"Grand\" Bleu .jpg"},
    };
    const std::vector<QString> shown = Fields();
    for (const Case& c : cases) {
        Save(Films(c.chosen));
        EXPECT_EQ(testsupport::ReadText(Films(c.chosen)), kSavedSheet) << c.chosen;
        EXPECT_EQ(testsupport::ReadBytes(Films(c.picture)), m_picture) << c.chosen;
    }
    EXPECT_EQ(Listing(m_dir.path() / "films").size(), 2 * std::size(cases)) << "no scratch file left";
    EXPECT_TRUE(m_messages.messages().empty());
    // Saving changes nothing in the dialog, nor the pair it copied.
    EXPECT_EQ(Fields(), shown);
    EXPECT_EQ(testsupport::ReadText(m_dir.path() / "temp.film"), m_sheet);
}

TEST_F(SaveTest, ReplacingAPairKeepsTheFilesPermissions) {
    testsupport::WriteText(Films("bleu.film"), "old sheet");
    testsupport::WriteText(Films("bleu.jpg"), "old picture");
    fs::permissions(Films("bleu.film"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    Save(Films("bleu.film"));
    EXPECT_EQ(testsupport::ReadText(Films("bleu.film")), kSavedSheet);
    EXPECT_EQ(testsupport::ReadBytes(Films("bleu.jpg")), m_picture);
    EXPECT_EQ(fs::status(Films("bleu.film")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Listing(m_dir.path() / "films").size(), 2u);
}

TEST_F(SaveTest, AFailedSaveLeavesTheOldPairAsItWasAndNoOtherFile) {
    const fs::path tempFilm = m_dir.path() / "temp.film";
    const fs::path tempJpg = m_dir.path() / "temp.jpg";
    const fs::path oldFilm = Films("old.film");
    const fs::path oldJpg = Films("old.jpg");
    const auto makeDirectory = [](const fs::path& path) {
        fs::remove(path);
        fs::create_directory(path);
    };
    struct Case {
        const char* name;
        std::function<void()> spoil;
        fs::path file;      // named in the box
        const char* cause;  // French, in the box
    };
    const Case cases[] = {
        {"temp.jpg missing", [&] { fs::remove(tempJpg); }, tempJpg, "n'existe pas"},
        {"temp.film missing", [&] { fs::remove(tempFilm); }, tempFilm, "n'existe pas"},
        {"temp.film a directory", [&] { makeDirectory(tempFilm); }, tempFilm, "dossier"},
        {"the sheet's name is a directory", [&] { makeDirectory(oldFilm); }, oldFilm, "dossier"},
        {"the picture's name is a directory", [&] { makeDirectory(oldJpg); }, oldJpg, "dossier"},
    };
    for (const Case& c : cases) {
        fs::remove_all(tempFilm);
        fs::remove_all(tempJpg);
        WriteSheet(m_sheet);
        WritePicture(m_picture);
        fs::remove_all(m_dir.path() / "films");
        fs::create_directory(m_dir.path() / "films");
        testsupport::WriteText(oldFilm, "old sheet");
        testsupport::WriteText(oldJpg, "old picture");
        c.spoil();

        const std::set<std::string> before = Listing(m_dir.path() / "films");
        const std::size_t boxes = m_messages.messages().size();
        Save(oldFilm);
        ASSERT_EQ(m_messages.messages().size(), boxes + 1) << c.name;
        ExpectStopBox(c.file.string(), c.cause);
        EXPECT_EQ(Listing(m_dir.path() / "films"), before) << c.name;
        if (fs::is_regular_file(oldFilm)) {
            EXPECT_EQ(testsupport::ReadText(oldFilm), "old sheet") << c.name;
        }
        if (fs::is_regular_file(oldJpg)) {
            EXPECT_EQ(testsupport::ReadText(oldJpg), "old picture") << c.name;
        }
    }
}

TEST_F(SaveTest, AMissingSourceCreatesNoFileAtAll) {
    fs::remove(m_dir.path() / "temp.jpg");
    Save(Films("bleu.film"));
    ExpectStopBox((m_dir.path() / "temp.jpg").string(), "n'existe pas");
    EXPECT_TRUE(Listing(m_dir.path() / "films").empty());
}

TEST_F(SaveTest, AFullDiskWhileCopyingLeavesTheOldPairAndNoPartialFile) {
    // A file-size limit stands in for the full disk: writes past it fail.
    testsupport::WriteText(Films("bleu.film"), "old sheet");
    testsupport::WriteText(Films("bleu.jpg"), "old picture");
    const Bytes bigPicture = EncodeJpeg(400, 400, [](int x, int y) { return Rgb{(x * y) & 255, x & 255, y & 255}; });
    WritePicture(bigPicture);
    ASSERT_GT(bigPicture.size(), 20000u);

    {
        testsupport::ScopedFileSizeLimit fullDisk(8192);
        ASSERT_TRUE(fullDisk.active());
        Save(Films("bleu.film"));
    }

    ExpectStopBox(Films("bleu.jpg").string(), "trop grand");
    EXPECT_EQ(testsupport::ReadText(Films("bleu.film")), "old sheet");
    EXPECT_EQ(testsupport::ReadText(Films("bleu.jpg")), "old picture");
    EXPECT_EQ(Listing(m_dir.path() / "films").size(), 2u);
}

TEST_F(SaveTest, AReadOnlyDirectoryKeepsItsPairAndShowsTheCause) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    testsupport::WriteText(Films("bleu.film"), "old sheet");
    testsupport::WriteText(Films("bleu.jpg"), "old picture");
    fs::permissions(m_dir.path() / "films", fs::perms::owner_read | fs::perms::owner_exec);
    Save(Films("bleu.film"));
    fs::permissions(m_dir.path() / "films", fs::perms::owner_all);
    ExpectStopBox(Films("bleu.film").string(), "refusé");
    EXPECT_EQ(testsupport::ReadText(Films("bleu.film")), "old sheet");
    EXPECT_EQ(testsupport::ReadText(Films("bleu.jpg")), "old picture");
    EXPECT_EQ(Listing(m_dir.path() / "films").size(), 2u);
}

TEST_F(SaveTest, ASheetNamedLikeItsPictureIsRefused) {
    testsupport::WriteText(Films("bleu.jpg"), "old picture");
    Save(Films("bleu.jpg"));
    ExpectStopBox(Films("bleu.jpg").string(), "jpg");
    EXPECT_EQ(testsupport::ReadText(Films("bleu.jpg")), "old picture");
    EXPECT_EQ(Listing(m_dir.path() / "films").size(), 1u);
}

TEST_F(SaveTest, SavingOverTheFetchedPairItselfKeepsItWhole) {
    // Choosing temp.film of the start-up directory copies the pair onto itself.
    Save(m_dir.path() / "temp.film");
    EXPECT_EQ(testsupport::ReadText(m_dir.path() / "temp.film"), kSavedSheet);
    EXPECT_EQ(testsupport::ReadBytes(m_dir.path() / "temp.jpg"), m_picture);
    EXPECT_TRUE(m_messages.messages().empty());
}

}  // namespace
