// The site plug-in call: a double-click hands the selected film to the
// library of its site (real shared libraries built for the tests, and the
// demo plug-in), the progress bar moves and comes back to 0, and the sheet
// and cover are shown only when the plug-in reports success. Site names that
// could choose some other library are refused.
#include "app/plugin/siteplugins.h"
#include "tests/app_cover_support.h"

#include <QMouseEvent>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

using namespace cover_test;
namespace fs = std::filesystem;

namespace {

const Rgb kRed{230, 20, 20};
const Rgb kBlue{20, 20, 230};

// The number of calls the copying test plug-in has counted, read from the
// instance the program loaded (RTLD_NOLOAD: never loads it).
int CopyPluginCalls() {
    const std::string path = (testsupport::BinaryDir() / "talvore-test-copy.so").string();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return 0;
    auto calls = reinterpret_cast<int (*)()>(dlsym(handle, "talvore_test_calls"));
    const int count = calls ? calls() : -1;
    dlclose(handle);
    return count;
}

class PluginTest : public CoverDialogTest {
protected:
    void SetUp() override {
        CoverDialogTest::SetUp();
        fs::create_directory(m_dir.path() / "src");
        ASSERT_TRUE(fs::exists(testsupport::BinaryDir() / "talvore-test-copy.so"))
            << "the test plug-ins are built with the tests";
        connect();
    }

    // A film the copying plug-in serves: src/<name>.film and src/<name>.jpg.
    std::string Source(const std::string& name, const std::string& sheet, const Bytes& picture) const {
        const fs::path base = m_dir.path() / "src" / name;
        testsupport::WriteText(base.string() + ".film", sheet);
        testsupport::WriteBytes(base.string() + ".jpg", picture);
        return base.string();
    }

    // Starts on a film already on disk: "Old film", red cover.
    void StartWithOldFilm() {
        WriteSheet("Old film\nold 2\n");
        WritePicture(SolidJpeg(40, 40, kRed));
        Start();
        ASSERT_EQ(Fields()[0], "Old film");
    }

    void ExpectOldFilmShown(const std::string& why) const {
        EXPECT_EQ(Fields()[0], "Old film") << why;
        EXPECT_TRUE(Near(Cover().GetPixel(20, 20), kRed)) << why << " " << PixelText(Cover().GetPixel(20, 20));
        EXPECT_EQ(m_dlg->m_wndProgress->value(), 0) << why;
    }

    void DoubleClickAt(const QPoint& at) {
        QWidget* viewport = m_dlg->m_wndResults->viewport();
        const QPointF local(at), global(viewport->mapToGlobal(at));
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                                  QEvent::MouseButtonRelease}) {
            const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent event(type, local, global, Qt::LeftButton, held, Qt::NoModifier);
            QApplication::sendEvent(viewport, &event);
        }
    }
    void DoubleClickSelectedRow() {
        const QModelIndex selected = m_dlg->m_wndResults->selectionModel()->selectedRows().value(0);
        DoubleClickAt(m_dlg->m_wndResults->visualRect(selected).center());
    }

    // Every position the progress bar takes.
    std::vector<int> m_positions;

private:
    void connect() {
        QObject::connect(m_dlg->m_wndProgress, &QProgressBar::valueChanged,
                         [this](int value) { m_positions.push_back(value); });
    }
};

TEST_F(PluginTest, DoubleClickFetchesTheFilmMovesTheBarAndShowsSheetAndCover) {
    StartWithOldFilm();
    const std::string id = Source("blue", "Blue film\nsecond line\n", SolidJpeg(60, 60, kBlue));
    ListAndSelect("talvore-test-copy\t" + id + "\tBLUE FILM\n", "BLUE", "BLUE FILM");

    const int before = CopyPluginCalls();
    DoubleClickSelectedRow();
    EXPECT_EQ(CopyPluginCalls(), before + 1);
    EXPECT_EQ(Fields()[0], "Blue film");
    EXPECT_EQ(Fields()[1], "second line");
    EXPECT_TRUE(Near(Cover().GetPixel(20, 20), kBlue)) << PixelText(Cover().GetPixel(20, 20));
    // The plug-in's steps, its position past the end held at 100, then 0.
    EXPECT_EQ(m_positions, (std::vector<int>{30, 60, 100, 0}));
    // Its files are the pair in the start-up directory.
    EXPECT_EQ(testsupport::ReadText(m_dir.path() / "temp.film"), "Blue film\nsecond line\n");
    EXPECT_TRUE(m_messages.messages().empty());
}

TEST_F(PluginTest, DoubleClickAnywhereActsOnTheSelectedItemAndWithoutOneDoesNothing) {
    StartWithOldFilm();
    const std::string blue = Source("blue", "Blue film\n", SolidJpeg(30, 30, kBlue));
    ListAndSelect("talvore-test-copy\t" + blue + "\tBLUE FILM\n", "BLUE", "BLUE FILM");

    // Below the only row: the list's free area.
    const QPoint freeArea(5, m_dlg->m_wndResults->viewport()->height() - 5);
    m_dlg->m_wndResults->selectionModel()->clearSelection();
    const int before = CopyPluginCalls();
    DoubleClickAt(freeArea);
    m_dlg->OnDblClkResults();
    EXPECT_EQ(CopyPluginCalls(), before) << "no selected item: no call";
    ExpectOldFilmShown("no selection");
    EXPECT_TRUE(m_positions.empty());

    ListAndSelect("talvore-test-copy\t" + blue + "\tBLUE FILM\n", "BLUE", "BLUE FILM");
    DoubleClickAt(freeArea);
    EXPECT_EQ(CopyPluginCalls(), before + 1) << "the click fell below the rows";
    EXPECT_EQ(Fields()[0], "Blue film");
}

TEST_F(PluginTest, EnterOnTheSelectedResultFetchesIt) {
    StartWithOldFilm();
    const std::string blue = Source("blue", "Blue film\n", SolidJpeg(30, 30, kBlue));
    ListAndSelect("talvore-test-copy\t" + blue + "\tBLUE FILM\n", "BLUE", "BLUE FILM");
    m_dlg->show();

    // No item selected: Enter on the list fetches nothing.
    m_dlg->m_wndResults->selectionModel()->clearSelection();
    const int before = CopyPluginCalls();
    m_dlg->m_wndResults->setFocus();
    PressKey(m_dlg->m_wndResults, Qt::Key_Return);
    EXPECT_EQ(CopyPluginCalls(), before);
    ExpectOldFilmShown("no selection");

    ListAndSelect("talvore-test-copy\t" + blue + "\tBLUE FILM\n", "BLUE", "BLUE FILM");
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        PressKey(m_dlg->m_wndResults, key);
        EXPECT_EQ(Fields()[0], "Blue film") << key;
    }
    EXPECT_EQ(CopyPluginCalls(), before + 2);
    EXPECT_TRUE(m_dlg->isVisible());
}

TEST_F(PluginTest, TwoCallsToTheSameSiteLoadItsLibraryOnce) {
    Start();
    const std::string one = Source("one", "First\n", SolidJpeg(20, 20, kRed));
    const std::string two = Source("two", "Second\n", SolidJpeg(20, 20, kBlue));
    const std::string index = "talvore-test-copy\t" + one + "\tFILM ONE\ntalvore-test-copy\t" + two + "\tFILM TWO\n";

    const int before = CopyPluginCalls();
    ListAndSelect(index, "ONE", "FILM ONE");
    m_dlg->OnDblClkResults();
    EXPECT_EQ(Fields()[0], "First");
    ListAndSelect(index, "TWO", "FILM TWO");
    m_dlg->OnDblClkResults();
    EXPECT_EQ(Fields()[0], "Second");

    EXPECT_EQ(CSitePlugins::Process().LoadCount("talvore-test-copy"), 1);
    // Both calls reached the one instance, which kept its state between them.
    EXPECT_EQ(CopyPluginCalls(), before + 2);
}

TEST_F(PluginTest, NonZeroResultKeepsTheOldSheetWhileTheNewFilesAreOnDisk) {
    StartWithOldFilm();
    const std::string id = Source("new", "New film\n", SolidJpeg(40, 40, kBlue));
    ListAndSelect("talvore-test-fail\t" + id + "\tNEW FILM\n", "NEW", "NEW FILM");
    m_dlg->OnDblClkResults();

    ExpectOldFilmShown("plug-in failed");
    EXPECT_EQ(testsupport::ReadText(m_dir.path() / "temp.film"), "New film\n");
    EXPECT_EQ(m_positions.back(), 0);
    EXPECT_TRUE(m_messages.messages().empty());
}

TEST_F(PluginTest, NoLibraryOrNoImportLeavesEverythingAsItWas) {
    StartWithOldFilm();
    const std::string id = Source("new", "New film\n", SolidJpeg(40, 40, kBlue));
    for (const char* site : {"talvore-test-absent", "talvore-test-noimport"}) {
        ListAndSelect(std::string(site) + "\t" + id + "\tNEW FILM\n", "NEW", "NEW FILM");
        m_dlg->m_wndProgress->setValue(40);
        m_dlg->OnDblClkResults();
        ExpectOldFilmShown(site);
        EXPECT_EQ(testsupport::ReadText(m_dir.path() / "temp.film"), "Old film\nold 2\n") << site;
    }
    EXPECT_EQ(CSitePlugins::Process().LoadCount("talvore-test-noimport"), 1);
    EXPECT_TRUE(m_messages.messages().empty());
}

TEST_F(PluginTest, UnsafeSiteNamesAreRefusedEvenWhenALibraryWaitsThere) {
    StartWithOldFilm();
    const std::string id = Source("evil", "Evil film\n", SolidJpeg(40, 40, kBlue));

    // Real copies of the copying plug-in where each name would lead: beside
    // the scratch directory, above the program's directory and above the
    // current directory.
    const std::string unique = "talvore-evil-" + std::to_string(getpid());
    const fs::path copy = testsupport::BinaryDir() / "talvore-test-copy.so";
    const fs::path scratchLibrary = m_dir.path() / (unique + ".so");
    const fs::path aboveProgram = testsupport::BinaryDir().parent_path() / (unique + ".so");
    fs::copy_file(copy, scratchLibrary);
    fs::copy_file(copy, aboveProgram, fs::copy_options::overwrite_existing);
    const fs::path work = m_dir.path() / "work";
    fs::create_directory(work);
    const fs::path previousDir = fs::current_path();
    fs::current_path(work);

    const std::string sites[] = {
        "../" + unique,
        (m_dir.path() / unique).string(),
        "..\\" + unique,
        "sub/" + unique,
        ".",
        "..",
        "",
        std::string("talvore-test-copy\0x", 19),
    };
    for (const std::string& site : sites) {
        CSitePlugins& plugins = CSitePlugins::Process();
        const int copyLoads = plugins.LoadCount("talvore-test-copy");
        const int before = CopyPluginCalls();
        ListAndSelect(site + "\t" + id + "\tEVIL FILM\n", "EVIL", "EVIL FILM");
        m_dlg->m_wndProgress->setValue(50);
        m_dlg->OnDblClkResults();
        ExpectOldFilmShown("site \"" + site + "\"");
        EXPECT_EQ(testsupport::ReadText(m_dir.path() / "temp.film"), "Old film\nold 2\n") << site;
        EXPECT_EQ(plugins.LoadCount(site), 0) << site;
        EXPECT_EQ(plugins.LoadCount("talvore-test-copy"), copyLoads);
        EXPECT_EQ(CopyPluginCalls(), before);
    }
    fs::current_path(previousDir);
    fs::remove(aboveProgram);
    EXPECT_TRUE(m_messages.messages().empty());
}

TEST(SitePlugins, NamesThatCouldLeaveThePluginsPlaceAreUnsafe) {
    struct Case {
        std::string site;
        bool safe;
    };
    const Case cases[] = {
        {"demo", true},         {"cine-club_2", true},   {"a.b", true},     {"...", true},
        {"", false},            {".", false},            {"..", false},     {"../x", false},
        {"/tmp/x", false},      {"x/", false},           {"..\\x", false},  {"C:\\x", false},
        {std::string("x\0", 2), false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSafeSiteName(c.site), c.safe) << "\"" << c.site << "\"";
    EXPECT_EQ(SiteLibraryName("demo"), "demo.so");
}

TEST(SitePlugins, TheProgramsDirectoryComesFirstThenTheSystemsSearch) {
    testsupport::TempDir programDir;
    // Found beside the program.
    fs::copy_file(testsupport::BinaryDir() / "talvore-test-copy.so", programDir.path() / "beside.so");
    CSitePlugins plugins(programDir.path().string());
    EXPECT_NE(plugins.FindImport("beside"), nullptr);
    EXPECT_EQ(plugins.LoadCount("beside"), 1);

    // Not beside the program: the system's search finds the library (which
    // is no plug-in, so there is nothing to call).
    if (fs::exists("/usr/lib/x86_64-linux-gnu/libz.so") || fs::exists("/usr/lib/libz.so")) {
        EXPECT_EQ(plugins.FindImport("libz"), nullptr);
        EXPECT_EQ(plugins.LoadCount("libz"), 1);
    }

    // A file of that name beside the program is the site's, even broken: the
    // search does not go on to the system's library of the same name.
    testsupport::TempDir otherDir;
    testsupport::WriteText(otherDir.path() / "libz.so", "not a library");
    CSitePlugins shadowed(otherDir.path().string());
    EXPECT_EQ(shadowed.FindImport("libz"), nullptr);
    EXPECT_EQ(shadowed.LoadCount("libz"), 0);

    // A library that is missing now may be installed later.
    EXPECT_EQ(plugins.FindImport("later"), nullptr);
    fs::copy_file(testsupport::BinaryDir() / "talvore-test-copy.so", programDir.path() / "later.so");
    EXPECT_NE(plugins.FindImport("later"), nullptr);
}

TEST(SitePlugins, ALibraryStaysInTheProcessAfterItsOwnerGoes) {
    // A plug-in's thread or exit handler may still run in its code when the
    // owner of the libraries goes at exit: the code must stay mapped.
    testsupport::TempDir programDir;
    const fs::path library = programDir.path() / "kept.so";
    fs::copy_file(testsupport::BinaryDir() / "talvore-test-copy.so", library);
    int (*calls)() = nullptr;
    {
        CSitePlugins plugins(programDir.path().string());
        ASSERT_NE(plugins.FindImport("kept"), nullptr);
        void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr);
        calls = reinterpret_cast<int (*)()>(dlsym(handle, "talvore_test_calls"));
        dlclose(handle);
        ASSERT_NE(calls, nullptr);
    }
    void* stillThere = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(stillThere, nullptr);
    if (stillThere) dlclose(stillThere);
    EXPECT_EQ(calls(), 0) << "its code still runs";
}

TEST(SitePlugins, AnUnusableLibraryWritesOneLineNamingItAndTheReason) {
    testsupport::TempDir programDir;
    fs::copy_file(testsupport::BinaryDir() / "talvore-test-noimport.so", programDir.path() / "noimport.so");
    testsupport::WriteText(programDir.path() / "broken.so", "not a library");
    CSitePlugins plugins(programDir.path().string());
    struct Case {
        std::string site;
        std::vector<std::string> inLine;
    };
    const Case cases[] = {
        {"talvore-absent-site", {"talvore-absent-site.so", "cannot open shared object file"}},
        {"broken", {"broken.so", "broken.so:"}},
        {"noimport", {"noimport.so", "undefined symbol: import"}},
        {"../x", {"../x.so", "refusé"}},
        {std::string("bad\nname\0", 9), {"bad\\x0Aname\\x00.so", "refusé"}},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(plugins.FindImport(c.site), nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.back(), '\n') << err;
        for (const std::string& part : c.inLine) EXPECT_NE(err.find(part), std::string::npos) << part << " in " << err;
    }
    // A usable plug-in says nothing.
    fs::copy_file(testsupport::BinaryDir() / "talvore-test-copy.so", programDir.path() / "good.so");
    testing::internal::CaptureStderr();
    EXPECT_NE(plugins.FindImport("good"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(PluginTest, DemoPluginServesTheDemoIndexEndToEnd) {
    const fs::path demoIndex = fs::path(TALVORE_SOURCE_DIR) / "demo" / "Film.id2";
    ASSERT_TRUE(fs::exists(testsupport::BinaryDir() / "demo.so"));
    StartWithOldFilm();
    ListAndSelect(testsupport::ReadText(demoIndex), "GRAND BLEU", "LE GRAND BLEU");
    m_dlg->OnDblClkResults();

    const std::vector<QString> fields = Fields();
    EXPECT_EQ(fields[0], "Le Grand Bleu");
    EXPECT_EQ(fields[2], "1988");
    EXPECT_EQ(fields[3], "Luc Besson");
    EXPECT_FALSE(fields[7].isEmpty());
    ASSERT_TRUE(m_dlg->m_image.IsValid());
    EXPECT_EQ(m_dlg->m_image.GetColorType(), 3);
    EXPECT_FALSE(Near(Cover().GetPixel(20, 20), kRed)) << "the demo cover replaced the old one";
    EXPECT_GE(m_positions.size(), 3u) << "the bar moves in a few steps";
    EXPECT_EQ(m_positions.back(), 0);

    // A sheet kept in the old 8-bit code page shows its accents too.
    ListAndSelect(testsupport::ReadText(demoIndex), QString::fromUtf8("MÉPRIS"), QString::fromUtf8("LE MÉPRIS"));
    m_dlg->OnDblClkResults();
    EXPECT_EQ(Fields()[0], QString::fromUtf8("Le Mépris"));

    // Every film of the demo index has its pair in the catalogue.
    std::istringstream lines(testsupport::ReadText(demoIndex));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        const std::string id = line.substr(tab + 1, line.rfind('\t') - tab - 1);
        EXPECT_TRUE(fs::exists(testsupport::BinaryDir() / "demo-catalogue" / (id + ".film"))) << id;
        EXPECT_TRUE(fs::exists(testsupport::BinaryDir() / "demo-catalogue" / (id + ".jpg"))) << id;
    }
}

TEST_F(PluginTest, DemoPluginRefusesAnUnknownIdentifier) {
    StartWithOldFilm();
    for (const char* id : {"999", "../101", "101/..", ""}) {
        ListAndSelect(std::string("demo\t") + id + "\tUNKNOWN FILM\n", "UNKNOWN", "UNKNOWN FILM");
        m_dlg->OnDblClkResults();
        ExpectOldFilmShown(std::string("id ") + id);
        EXPECT_EQ(testsupport::ReadText(m_dir.path() / "temp.film"), "Old film\nold 2\n") << id;
    }
}

}  // namespace
