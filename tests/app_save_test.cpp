// Saving a film: the proposed name, the save dialog's settings, the pair
// copied (the sheet with CR LF line ends, the picture byte for byte), and
// every failure leaving the files that were there as they were, with no
// partial or scratch file, and a stop-icon box naming the file and the cause.
#include "app/save/filmsave.h"
#include "platform/qt/filedialog.h"
#include "platform/qt/translations.h"
#include "tests/app_cover_support.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

using namespace cover_test;
namespace fs = std::filesystem;

namespace {

// Gives each path below `dir`, files and folders alike, relative to `dir`. A set has one order
// whatever order the disk lists them in, so two listings taken around a save compare with ==. The
// iterator throws if `dir` is not there.
std::set<std::string> Listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir))
        names.insert(fs::relative(entry.path(), dir).string());
    return names;
}

// Each test starts from a fetched pair, temp.film and temp.jpg, in m_dir and an empty folder
// "films" beside it. A test picks a target through Films(), saves with Save(), then compares the
// files with kSavedSheet and m_picture and the messages with Boxes() and Questions().
class SaveTest : public CoverDialogTest {
protected:
    void SetUp() override {
        CoverDialogTest::SetUp();
        // x * 4 reaches at most 252 and y * 5 at most 235, so each colour value fits a byte
        // without wrapping.
        m_picture = EncodeJpeg(64, 48, [](int x, int y) { return Rgb{x * 4, y * 5, 90}; });
        // A sheet as a plug-in may write it: bare LF, one CR LF, a lone CR,
        // and what follows a byte 26 is no longer text.
        m_sheet = "Le Grand Bleu\nLe Grand Bleu\r\n1988\nLuc\rBesson\n\x1Agarbage\n";
        // The escape before "garbage" ends by itself: g is no hex digit, so the byte is 26 and the
        // word follows whole. The source pair and the target folder are all in place before
        // Start().
        WriteSheet(m_sheet);
        WritePicture(m_picture);
        fs::create_directory(m_dir.path() / "films");
        Start();
        // A picture that is there is replaced only after a question: "Oui"
        // here, so that the tests of replacing replace.
        m_messages.SetChoose(true);
    }

    // The boxes shown, without the questions.
    std::vector<MessageBoxRequest> Boxes() const {
        // The low four bits of a box's type tell its buttons, so masking with 0x0F finds the
        // Yes/No questions whatever icon they carry. The list covers the whole test so far: a test
        // with several saves must compare sizes or look at the last entry.
        std::vector<MessageBoxRequest> boxes;
        for (const MessageBoxRequest& box : m_messages.messages())
            if ((box.type & 0x0F) != MB_YESNO) boxes.push_back(box);
        return boxes;
    }
    std::vector<std::string> Questions() const {
        // The other half of the same split: just the texts, in the order asked, also added up over
        // the whole test.
        std::vector<std::string> questions;
        for (const MessageBoxRequest& box : m_messages.messages())
            if ((box.type & 0x0F) == MB_YESNO) questions.push_back(box.text);
        return questions;
    }

    fs::path Films(const std::string& name) const { return m_dir.path() / "films" / name; }
    // Runs one save with `chosen` as the file dialog's answer, so no dialog opens. The answer
    // holds for this call alone. The question about an existing picture is another matter:
    // m_messages answers it with the last SetChoose().
    void Save(const fs::path& chosen) {
        ScopedSaveFileAnswer answer(QString::fromStdString(chosen.string()));
        m_dlg->OnSave();
    }
    // The last box: a stop icon naming `file`, with `cause` in its text.
    void ExpectStopBox(const std::string& file, const std::string& cause) const {
        // Guards back() against an empty list. A failed ASSERT leaves just this helper, so the
        // calling test goes on with its own checks.
        ASSERT_FALSE(Boxes().empty());
        const MessageBoxRequest box = Boxes().back();
        // The icon is in bits 4 to 7 of the type, hence 0xF0 here and 0x0F for the buttons.
        EXPECT_EQ(box.type & 0xF0, MB_ICONSTOP);
        EXPECT_NE(box.text.find(file), std::string::npos) << box.text;
        EXPECT_NE(box.text.find(cause), std::string::npos) << box.text;
    }

    // What m_sheet must become, 48 bytes: each bare LF gains a CR, the CR LF that was there is not
    // doubled, the lone CR between "Luc" and "Besson" stays as it is, and the text ends before
    // byte 26.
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

// The table pins down what counts as an extension: one to five ASCII letters or digits after the
// last dot of the name itself. "abcde" is one and "abcdef" is not; a space or a hyphen rules it
// out, as does an accented letter, though "été" is just five bytes in UTF-8. A dot in a folder's
// name does not count. Only "film", in any case, is kept as the sheet's ending; after anything
// else ".film" is added.
TEST(SaveNames, EveryNameNotEndingInFilmIsGivenFilmAndItsPictureBesideIt) {
    struct Case {
        const char* chosen;
        const char* extension;
        const char* sheet;
        const char* picture;
    };
    const Case cases[] = {
        {"/films/bleu.film", "film", "/films/bleu.film", "/films/bleu.jpg"},
        {"/films/bleu.txt", "txt", "/films/bleu.txt.film", "/films/bleu.txt.jpg"},
        {"/films/bleu.FILM", "FILM", "/films/bleu.FILM", "/films/bleu.jpg"},
        {"/films/bleu.Film", "Film", "/films/bleu.Film", "/films/bleu.jpg"},
        {"/films/Le.Parrain.1972", "1972", "/films/Le.Parrain.1972.film", "/films/Le.Parrain.1972.jpg"},
        {"/films/Le.Parrain.1990", "1990", "/films/Le.Parrain.1990.film", "/films/Le.Parrain.1990.jpg"},
        {"/films/bleu.jpg", "jpg", "/films/bleu.jpg.film", "/films/bleu.jpg.jpg"},
        {"/films/bleu.tar.gz", "gz", "/films/bleu.tar.gz.film", "/films/bleu.tar.gz.jpg"},
        {"/films/bleu.abcde", "abcde", "/films/bleu.abcde.film", "/films/bleu.abcde.jpg"},
        {"/films/bleu.mp4", "mp4", "/films/bleu.mp4.film", "/films/bleu.mp4.jpg"},
        {"/films/bleu", "", "/films/bleu.film", "/films/bleu.jpg"},
        {"/films.d/bleu", "", "/films.d/bleu.film", "/films.d/bleu.jpg"},
        {"/films/bleu.", "", "/films/bleu..film", "/films/bleu..jpg"},
        {"/films/bleu.abcdef", "", "/films/bleu.abcdef.film", "/films/bleu.abcdef.jpg"},
        {"/films/DR. FOLAMOUR", "", "/films/DR. FOLAMOUR.film", "/films/DR. FOLAMOUR.jpg"},
        {"/films/E.T. L'EXTRA-TERRESTRE", "", "/films/E.T. L'EXTRA-TERRESTRE.film",
         "/films/E.T. L'EXTRA-TERRESTRE.jpg"},
        {"/films/MR. SMITH AU SENAT", "", "/films/MR. SMITH AU SENAT.film", "/films/MR. SMITH AU SENAT.jpg"},
        {"/films/VOL.2-3", "", "/films/VOL.2-3.film", "/films/VOL.2-3.jpg"},
        {"/films/L'\xC3\x89T\xC3\x89.\xC3\xA9t\xC3\xA9", "", "/films/L'\xC3\x89T\xC3\x89.\xC3\xA9t\xC3\xA9.film",
         "/films/L'\xC3\x89T\xC3\x89.\xC3\xA9t\xC3\xA9.jpg"},
        {"/films/.film", "film", "/films/.film", "/films/.jpg"},
        {"bleu.film", "film", "bleu.film", "bleu.jpg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileExtension(c.chosen), c.extension) << c.chosen;
        EXPECT_EQ(SheetPathFor(c.chosen), c.sheet) << c.chosen;
        // The picture's name comes from the finished sheet path, not from the chosen one. So
        // "bleu.txt" goes through "bleu.txt.film" to "bleu.txt.jpg" and keeps its ".txt", while
        // "bleu.FILM" gives "bleu.jpg".
        EXPECT_EQ(PicturePathFor(SheetPathFor(c.chosen)), c.picture) << c.chosen;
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
    // No answer means the user cancelled: each OnSave() below records its request and writes
    // nothing, so the loop can ask again and again.
    ScopedSaveFileAnswer cancel(std::nullopt);
    for (const Case& c : cases) {
        // The title is changed in the dialog's own field and shown with ShowSheet() before saving;
        // the files on disk keep the old one.
        m_dlg->m_strLine1 = c.title;
        m_dlg->ShowSheet();
        m_dlg->OnSave();
        ASSERT_FALSE(cancel.requests().empty());
        EXPECT_EQ(cancel.requests().back().initialName.toStdString(), c.proposed);
    }
    // The settings are checked on the last request of the loop, the one for the 8-bit title.
    const SaveFileRequest& request = cancel.requests().back();
    EXPECT_EQ(request.parent, m_dlg.get());
    EXPECT_EQ(request.filters, (QStringList{"Film (*.film)", "Tous les Fichiers (*.*)"}));
    EXPECT_EQ(request.defaultSuffix, "film");
    EXPECT_TRUE(request.confirmOverwrite);
    EXPECT_FALSE(request.title.isEmpty());

    // Qt's own dialog made from such a request: the labels as asked, and
    // "*.*" lists every file here, names without a dot too.
    const std::unique_ptr<QFileDialog> dialog = MakeSaveFileDialog(request);
    // The lookups below find widgets and the file model by Qt's own object names and types, and
    // these exist only in Qt's dialog, not in the desktop's native one.
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
    ASSERT_NE(types, nullptr);
    ASSERT_EQ(types->count(), 2);
    EXPECT_EQ(types->itemText(0), "Film (*.film)");
    EXPECT_EQ(types->itemText(1), "Tous les Fichiers (*.*)");
    EXPECT_EQ(types->currentIndex(), 0);
    auto* files = dialog->findChild<QFileSystemModel*>();
    ASSERT_NE(files, nullptr);
    // The first filter is in force from the start, so the list shows just *.film until the user
    // picks the other.
    EXPECT_EQ(files->nameFilters(), QStringList{"*.film"});
    dialog->selectNameFilter(dialog->nameFilters().at(1));
    EXPECT_EQ(files->nameFilters(), QStringList{"*"});
    EXPECT_EQ(dialog->defaultSuffix(), "film");
    // Qt's option is the negative one: it must be off for confirmOverwrite to hold.
    EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_EQ(dialog->windowTitle(), request.title);
    EXPECT_EQ(dialog->parentWidget(), m_dlg.get());
}

// The listing is of the whole scratch folder, not just "films", so a stray file beside the fetched
// pair would show as well.
TEST_F(SaveTest, CancelWritesNothing) {
    const std::set<std::string> before = Listing(m_dir.path());
    ScopedSaveFileAnswer cancel(std::nullopt);
    m_dlg->OnSave();
    EXPECT_EQ(cancel.requests().size(), 1u);
    EXPECT_EQ(Listing(m_dir.path()), before);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(SaveTest, SavesThePairSheetWithCrLfAndPictureByteForByte) {
    struct Case {
        const char* chosen;
        const char* picture;
    };
    const Case cases[] = {
        {"bleu.film", "bleu.jpg"},
        {"notes.txt.film", "notes.txt.jpg"},
        {"Le \"Grand\" Bleu .film", "Le \"Grand\" Bleu .jpg"},
    };
    // Taken before the first save, to compare with the dialog after the last one.
    const std::vector<QString> shown = Fields();
    for (const Case& c : cases) {
        Save(Films(c.chosen));
        EXPECT_EQ(testsupport::ReadText(Films(c.chosen)), kSavedSheet) << c.chosen;
        EXPECT_EQ(testsupport::ReadBytes(Films(c.picture)), m_picture) << c.chosen;
    }
    // Three saves, two files each: six entries, and a seventh would be a leftover.
    EXPECT_EQ(Listing(m_dir.path() / "films").size(), 2 * std::size(cases)) << "no scratch file left";
    EXPECT_TRUE(Boxes().empty());
    // Saving changes nothing in the dialog, nor the pair it copied.
    EXPECT_EQ(Fields(), shown);
    // The source still has its bare LFs and the bytes after 26: the line ends are changed in the
    // copy alone.
    EXPECT_EQ(testsupport::ReadText(m_dir.path() / "temp.film"), m_sheet);
}

TEST_F(SaveTest, ReplacingAPairKeepsTheFilesPermissions) {
    testsupport::WriteText(Films("bleu.film"), "old sheet");
    testsupport::WriteText(Films("bleu.jpg"), "old picture");
    // Mode 0640 is not what a new file gets under the common umask 022, which gives 0644. So a
    // save that put a fresh file in the old one's place without carrying the mode over would fail
    // here.
    fs::permissions(Films("bleu.film"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    Save(Films("bleu.film"));
    EXPECT_EQ(testsupport::ReadText(Films("bleu.film")), kSavedSheet);
    EXPECT_EQ(testsupport::ReadBytes(Films("bleu.jpg")), m_picture);
    EXPECT_EQ(fs::status(Films("bleu.film")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Listing(m_dir.path() / "films").size(), 2u);
}

// Each case spoils one of the four files involved, saves over the old pair, and expects one box
// and an unchanged "films". The sheet and the picture must succeed or fail together: when the
// picture's name is a directory, the old sheet must survive too.
TEST_F(SaveTest, AFailedSaveLeavesTheOldPairAsItWasAndNoOtherFile) {
    const fs::path tempFilm = m_dir.path() / "temp.film";
    const fs::path tempJpg = m_dir.path() / "temp.jpg";
    const fs::path oldFilm = Films("old.film");
    const fs::path oldJpg = Films("old.jpg");
    // The name must be free first, as neither a directory nor a pipe can be made over an existing
    // file.
    const auto makeDirectory = [](const fs::path& path) {
        fs::remove(path);
        fs::create_directory(path);
    };
    const auto makeFifo = [](const fs::path& path) {
        fs::remove(path);
        // ASSERT leaves the lambda, not the test; the failure is recorded all the same.
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    };
    struct Case {
        const char* name;
        // Runs after the files are set up afresh. It captures the test's paths by reference, so
        // the table must not outlive them.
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
        // Written in place, a pipe would hold the window until a reader came.
        {"the sheet's name is a pipe", [&] { makeFifo(oldFilm); }, oldFilm, "accès refusé"},
        {"the picture's name is a pipe", [&] { makeFifo(oldJpg); }, oldJpg, "accès refusé"},
    };
    for (const Case& c : cases) {
        // remove_all, since the case before may have left a directory under this name, and a sheet
        // could not be written over that.
        fs::remove_all(tempFilm);
        fs::remove_all(tempJpg);
        WriteSheet(m_sheet);
        WritePicture(m_picture);
        fs::remove_all(m_dir.path() / "films");
        fs::create_directory(m_dir.path() / "films");
        testsupport::WriteText(oldFilm, "old sheet");
        testsupport::WriteText(oldJpg, "old picture");
        c.spoil();

        // Taken after the spoiling, so that the directory or pipe put there is part of what must
        // stay.
        const std::set<std::string> before = Listing(m_dir.path() / "films");
        const std::size_t boxes = Boxes().size();
        Save(oldFilm);
        // Boxes add up from case to case, so what counts is one more than before.
        ASSERT_EQ(Boxes().size(), boxes + 1) << c.name;
        ExpectStopBox(c.file.string(), c.cause);
        EXPECT_EQ(Listing(m_dir.path() / "films"), before) << c.name;
        // In some cases the name is now a directory or a pipe, with no old text to compare;
        // reading the pipe would also block, with no writer at the other end.
        if (fs::is_regular_file(oldFilm)) {
            EXPECT_EQ(testsupport::ReadText(oldFilm), "old sheet") << c.name;
        }
        if (fs::is_regular_file(oldJpg)) {
            EXPECT_EQ(testsupport::ReadText(oldJpg), "old picture") << c.name;
        }
    }
}

// The sheet could be copied here, but with the picture gone it must not be left alone in the
// folder.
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
    // The uneven pattern keeps the JPEG from shrinking below the limit set later; the assertion on
    // its size makes sure of it.
    const Bytes bigPicture = EncodeJpeg(400, 400, [](int x, int y) { return Rgb{(x * y) & 255, x & 255, y & 255}; });
    WritePicture(bigPicture);
    ASSERT_GT(bigPicture.size(), 20000u);

    {
        // 8192 bytes let the 48-byte sheet through and stop the picture of more than 20000. So the
        // failure comes at the picture, and the old sheet must still be there. The limit ends with
        // the block, before the checks.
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
    // Read and execute let the folder be listed and entered, but no file in it can be created,
    // renamed or removed.
    fs::permissions(m_dir.path() / "films", fs::perms::owner_read | fs::perms::owner_exec);
    Save(Films("bleu.film"));
    // Given back right after the save, before any check, so that the scratch folder can be deleted
    // whatever the checks say.
    fs::permissions(m_dir.path() / "films", fs::perms::owner_all);
    ExpectStopBox(Films("bleu.film").string(), "refusé");
    EXPECT_EQ(testsupport::ReadText(Films("bleu.film")), "old sheet");
    EXPECT_EQ(testsupport::ReadText(Films("bleu.jpg")), "old picture");
    EXPECT_EQ(Listing(m_dir.path() / "films").size(), 2u);
}

TEST_F(SaveTest, ASheetNamedLikeItsPictureIsRefused) {
    // Only a link can make the two names one file now that every sheet ends in .film.
    testsupport::WriteText(Films("bleu.jpg"), "old picture");
    // The target is relative, so it resolves inside "films": writing the sheet through the link
    // would overwrite the picture.
    fs::create_symlink("bleu.jpg", Films("bleu.film"));
    Save(Films("bleu.film"));
    ExpectStopBox(Films("bleu.film").string(), "jpg");
    EXPECT_EQ(testsupport::ReadText(Films("bleu.jpg")), "old picture");
    // The link must still be a link: putting a new file in its place would also have changed the
    // folder.
    EXPECT_TRUE(fs::is_symlink(Films("bleu.film")));
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir.path() / "films"), fs::directory_iterator()), 2);
}

TEST_F(SaveTest, AnExistingPictureIsReplacedOnlyAfterTheQuestion) {
    // "Le.Parrain.1990" once saved its picture as "Le.Parrain.jpg", another film's name.
    testsupport::WriteText(Films("Le.Parrain.1990.jpg"), "another film's picture");
    // "Non" to the picture must stop the sheet too, although no sheet of that name exists and it
    // could be written without harm.
    m_messages.SetChoose(false);
    Save(Films("Le.Parrain.1990"));
    EXPECT_EQ(Questions(), std::vector<std::string>{"« Le.Parrain.1990.jpg » existe déjà. Le remplacer ?"});
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(testsupport::ReadText(Films("Le.Parrain.1990.jpg")), "another film's picture");
    EXPECT_EQ(Listing(m_dir.path() / "films"), std::set<std::string>{"Le.Parrain.1990.jpg"}) << "nothing written";

    m_messages.SetChoose(true);
    Save(Films("Le.Parrain.1990"));
    // One question from the refused save and one from this one.
    EXPECT_EQ(Questions().size(), 2u);
    EXPECT_EQ(testsupport::ReadBytes(Films("Le.Parrain.1990.jpg")), m_picture);
    EXPECT_EQ(testsupport::ReadText(Films("Le.Parrain.1990.film")), kSavedSheet);
    // A new name asks nothing.
    Save(Films("Le.Parrain.1972"));
    EXPECT_EQ(Questions().size(), 2u);
    EXPECT_EQ(testsupport::ReadBytes(Films("Le.Parrain.1972.jpg")), m_picture);
}

TEST_F(SaveTest, SavingOverTheFetchedPairItselfKeepsItWhole) {
    // Choosing temp.film of the start-up directory copies the pair onto itself.
    Save(m_dir.path() / "temp.film");
    // The sheet is rewritten with the saved line ends, so it no longer equals m_sheet. Source and
    // target being one file, its text must be read before the target is replaced, or it would come
    // out empty.
    EXPECT_EQ(testsupport::ReadText(m_dir.path() / "temp.film"), kSavedSheet);
    EXPECT_EQ(testsupport::ReadBytes(m_dir.path() / "temp.jpg"), m_picture);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(SaveTest, TitlesWithADotGetAPairOfTheirOwn) {
    struct Case {
        const char* chosen;
        const char* sheet;
        const char* picture;
    };
    const Case cases[] = {
        {"DR. FOLAMOUR", "DR. FOLAMOUR.film", "DR. FOLAMOUR.jpg"},
        {"DR. MABUSE", "DR. MABUSE.film", "DR. MABUSE.jpg"},
        {"E.T. L'EXTRA-TERRESTRE", "E.T. L'EXTRA-TERRESTRE.film", "E.T. L'EXTRA-TERRESTRE.jpg"},
        {"MR. SMITH AU SENAT", "MR. SMITH AU SENAT.film", "MR. SMITH AU SENAT.jpg"},
        {"autre.txt", "autre.txt.film", "autre.txt.jpg"},
        {"Le.Parrain.1972", "Le.Parrain.1972.film", "Le.Parrain.1972.jpg"},
        {"Le.Parrain.1990", "Le.Parrain.1990.film", "Le.Parrain.1990.jpg"},
        {"Le.Parrain.FILM", "Le.Parrain.FILM", "Le.Parrain.jpg"},
        {"sans extension", "sans extension.film", "sans extension.jpg"},
    };
    // Each film its own cover bytes: a pair that took another's name shows.
    const auto coverOf = [](std::size_t i) { return Bytes(16, static_cast<unsigned char>('A' + i)); };
    // All saves come first and all checks after: a later film that took an earlier one's name
    // would have overwritten its cover, which checking after each save would miss. The covers are
    // 16 equal bytes, "A" for the first film, "B" for the next, and no real JPEG.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        WritePicture(coverOf(i));
        Save(Films(cases[i].chosen));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(testsupport::ReadText(Films(cases[i].sheet)), kSavedSheet) << cases[i].chosen;
        EXPECT_EQ(testsupport::ReadBytes(Films(cases[i].picture)), coverOf(i)) << cases[i].chosen;
    }
    // Nine films, so eighteen files; two films sharing a picture would leave fewer.
    EXPECT_EQ(Listing(m_dir.path() / "films").size(), 2 * std::size(cases)) << "no DR.jpg, E.jpg or MR.jpg";
    EXPECT_TRUE(Boxes().empty());
}

// Drives Qt's own save dialog that OnSave opens: `type` is typed into its
// name field in `directory`, then its Save button is pressed. `question`, if
// set, answers the replace question that the press may raise. A dialog that
// is still open afterwards is cancelled, so nothing blocks.
struct DialogRun {
    // Stays false if no file dialog was up when the timer fired. The other fields then mean
    // nothing, so tests assert this one first.
    bool sawDialog = false;
    // True if pressing Save did not close the dialog: the name was a directory, or the replace
    // question was answered with No.
    bool stayedOpen = false;
    QString saveLabel;
    QString cancelLabel;
    QString question;
};

// OnSave() does not return while its dialog is open, so the steps are queued before the call and
// run inside the dialog's own event loop. That is also why they may use the locals by reference.
// No ScopedSaveFileAnswer may be in force, or no dialog would open.
DialogRun DriveSaveDialog(CCoverSearchDlg& dlg, const fs::path& directory, const QString& type,
                          QMessageBox::StandardButton answer = QMessageBox::NoButton) {
    DialogRun run;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        run.sawDialog = true;
        dialog->setDirectory(QString::fromStdString(directory.string()));
        // "fileNameEdit" and "buttonBox" are the names Qt gives these widgets inside its own
        // dialog.
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText(type);
        auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
        run.saveLabel = buttons->button(QDialogButtonBox::Save)->text();
        run.cancelLabel = buttons->button(QDialogButtonBox::Cancel)->text();
        if (answer != QMessageBox::NoButton) {
            // Queued before the press, because click() does not return while the question is open:
            // this second timer fires in the question's event loop and closes it.
            QTimer::singleShot(0, [&run, answer] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box) return;
                run.question = box->text();
                box->button(answer)->click();
            });
        }
        buttons->button(QDialogButtonBox::Save)->click();
        // Read after the press, and after the question if one came up. reject() then ends the
        // dialog as a cancel, and OnSave() can return.
        run.stayedOpen = dialog->isVisible();
        if (run.stayedOpen) dialog->reject();
    });
    dlg.OnSave();
    return run;
}

TEST_F(SaveTest, QtsOwnDialogSavesATitleWithDoubleQuotesUnderItsWholeName) {
    ASSERT_TRUE(InstallQtTranslations());
    // The name of a directory still opens it: nothing is saved as "films.film".
    const DialogRun into = DriveSaveDialog(*m_dlg, m_dir.path(), "films");
    ASSERT_TRUE(into.sawDialog);
    EXPECT_TRUE(into.stayedOpen);
    EXPECT_FALSE(fs::exists(m_dir.path() / "films.film"));

    const DialogRun run = DriveSaveDialog(*m_dlg, m_dir.path() / "films", QString::fromUtf8("LE \"PARRAIN\" II"));
    ASSERT_TRUE(run.sawDialog);
    EXPECT_FALSE(run.stayedOpen);
    EXPECT_EQ(testsupport::ReadText(Films("LE \"PARRAIN\" II.film")), kSavedSheet);
    EXPECT_EQ(testsupport::ReadBytes(Films("LE \"PARRAIN\" II.jpg")), m_picture);
    EXPECT_EQ(Listing(m_dir.path() / "films").size(), 2u) << "no PARRAIN.film";
    // Qt's own buttons speak French.
    EXPECT_EQ(QString(run.saveLabel).remove(u'&'), "Enregistrer");
    EXPECT_EQ(QString(run.cancelLabel).remove(u'&'), "Annuler");
}

TEST_F(SaveTest, QtsOwnDialogAsksBeforeReplacingTheNameThatWillBeWritten) {
    ASSERT_TRUE(InstallQtTranslations());
    testsupport::WriteText(Films("DR. FOLAMOUR.film"), "old sheet");
    testsupport::WriteText(Films("DR. FOLAMOUR.jpg"), "old picture");

    // The typed name has no ".film", yet the question must name the file with it: asking about
    // "DR. FOLAMOUR" alone would find no such file and replace the old sheet unasked.
    DialogRun run = DriveSaveDialog(*m_dlg, m_dir.path() / "films", "DR. FOLAMOUR", QMessageBox::No);
    ASSERT_TRUE(run.sawDialog);
    EXPECT_TRUE(run.stayedOpen) << "\"No\" keeps the dialog open";
    EXPECT_NE(run.question.indexOf("DR. FOLAMOUR.film"), -1) << run.question.toStdString();
    EXPECT_NE(run.question.indexOf(QString::fromUtf8("existe déjà")), -1) << run.question.toStdString();
    EXPECT_EQ(testsupport::ReadText(Films("DR. FOLAMOUR.film")), "old sheet");
    EXPECT_EQ(testsupport::ReadText(Films("DR. FOLAMOUR.jpg")), "old picture");

    // Two questions arise now: Qt's about the sheet, answered Yes by the timer, and the program's
    // about the picture, answered by m_messages as set in SetUp().
    run = DriveSaveDialog(*m_dlg, m_dir.path() / "films", "DR. FOLAMOUR", QMessageBox::Yes);
    EXPECT_FALSE(run.stayedOpen);
    EXPECT_EQ(testsupport::ReadText(Films("DR. FOLAMOUR.film")), kSavedSheet);
    EXPECT_EQ(testsupport::ReadBytes(Films("DR. FOLAMOUR.jpg")), m_picture);
    EXPECT_EQ(Listing(m_dir.path() / "films").size(), 2u);
}

TEST_F(SaveTest, TheDialogOpensWhereTheLastSaveOfThisRunWent) {
    const QString startDir = QString::fromStdString(m_dir.path().string() + "/");
    const QString filmsDir = QString::fromStdString((m_dir.path() / "films").string() + "/");
    ScopedSaveFileAnswer answer(std::nullopt);
    // Gives the folder the dialog was asked to open in. The request is made before the answer is
    // used, so a save shows its effect only in the next call.
    const auto openedIn = [&] {
        m_dlg->OnSave();
        return answer.requests().back().directory;
    };
    EXPECT_EQ(openedIn(), startDir) << "the first time: the start-up directory";
    answer.SetAnswer(QString::fromStdString(Films("bleu.film").string()));
    // This save goes to "films" but still opened in the start-up folder; the cancelled one after
    // it is the first to open in "films".
    EXPECT_EQ(openedIn(), startDir);
    answer.SetAnswer(std::nullopt);
    EXPECT_EQ(openedIn(), filmsDir);
    // A save that fails leaves the place as it was.
    answer.SetAnswer(QString::fromStdString((m_dir.path() / "absent" / "x.film").string()));
    EXPECT_EQ(openedIn(), filmsDir);
    answer.SetAnswer(std::nullopt);
    EXPECT_EQ(openedIn(), filmsDir);
    // The one box is from the save into "absent", a folder that does not exist; the cancelled and
    // the good saves show none.
    EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(SaveTest, SavesInAStartUpDirectoryWhoseNameIsNotUtf8) {
    // A lone byte E9 followed by a space is not valid UTF-8, so plain conversion to QString and
    // back would lose it and point at a folder that does not exist.
    const fs::path odd = m_dir.path() / "caf\xE9 #1";
    fs::create_directory(odd);
    testsupport::WriteText(odd / "temp.film", m_sheet);
    testsupport::WriteBytes(odd / "temp.jpg", m_picture);
    // The folder is put into the open dialog directly, with the slash at its end that the code
    // joining names to it relies on.
    m_dlg->m_strDir = odd.string() + "/";
    // The dialog gives back its own directory's text and the typed name.
    SetSaveFileSink([](const SaveFileRequest& request) -> std::optional<QString> {
        // The directory's text comes back just as the request gave it, so the program must turn it
        // into the folder's exact bytes again. The typed name has no extension and gets ".film".
        return request.directory + QString::fromUtf8("Le Grand Bleu");
    });
    m_dlg->OnSave();
    // The sink is not tied to a scope as ScopedSaveFileAnswer is; left in place, it would answer
    // the saves of later tests too.
    SetSaveFileSink(nullptr);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(testsupport::ReadText(odd / "Le Grand Bleu.film"), kSavedSheet);
    EXPECT_EQ(testsupport::ReadBytes(odd / "Le Grand Bleu.jpg"), m_picture);
}

}  // namespace
