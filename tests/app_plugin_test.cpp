// The site plug-in call: a double-click hands the selected film to the
// library of its site (real shared libraries built for the tests, and the
// demo plug-in), which works on a worker thread while the window stays
// alive; the progress bar moves and comes back to 0, and the sheet and cover
// are shown only when the plug-in reports success. The plug-in writes a
// scratch pair that takes the place of temp.film and temp.jpg only then, the
// user may stop it, and its own error text is shown. Site names that could
// choose some other library are refused.
#include "app/plugin/pluginworker.h"
#include "app/plugin/scratchpair.h"
#include "app/plugin/siteplugins.h"
#include "tests/app_cover_support.h"
#include "tests/app_plugin_support.h"

#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

using namespace cover_test;
using namespace plugin_test;
namespace fs = std::filesystem;

namespace {

const Rgb kRed{230, 20, 20};
const Rgb kBlue{20, 20, 230};

// The number of calls the copying test plug-in has counted.
int CopyPluginCalls() { return PluginValue("talvore-test-copy.so", "talvore_test_calls"); }

int SlowPlugin(const char* what) {
    return PluginValue("talvore-test-slow.so", (std::string("talvore_test_slow_") + what).c_str());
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
        m_oldPicture = SolidJpeg(40, 40, kRed);
        WritePicture(m_oldPicture);
        Start();
        ASSERT_EQ(Fields()[0], "Old film");
    }

    void ExpectOldFilmShown(const std::string& why) const {
        EXPECT_EQ(Fields()[0], "Old film") << why;
        EXPECT_TRUE(Near(Cover().GetPixel(20, 20), kRed)) << why << " " << PixelText(Cover().GetPixel(20, 20));
        EXPECT_EQ(m_dlg->m_wndProgress->value(), 0) << why;
    }

    // The old film's pair on disk, byte for byte, and no scratch file left.
    void ExpectOldPairOnDisk(const std::string& why) const {
        EXPECT_EQ(testsupport::ReadText(m_dir.path() / "temp.film"), "Old film\nold 2\n") << why;
        EXPECT_EQ(testsupport::ReadBytes(m_dir.path() / "temp.jpg"), m_oldPicture) << why;
        EXPECT_EQ(ScratchFiles(), std::vector<std::string>()) << why;
    }

    // The names of the start-up directory that a plug-in call may leave.
    std::vector<std::string> ScratchFiles() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(m_dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(".temp-", 0) == 0 || name.rfind(".talvore-", 0) == 0) names.push_back(name);
        }
        return names;
    }

    // Waits until the plug-in call, if any, has ended and been shown.
    void WaitForCallEnd() { EXPECT_TRUE(WaitUntil([this] { return !m_dlg->IsFetching(); })) << "the call never ended"; }

    // A double-click on a film of the slow plug-in, and the wait until the
    // call has done `steps` of its steps.
    bool StartSlowCall(int steps) {
        const int calls = SlowPlugin("calls");
        m_dlg->OnDblClkResults();
        return WaitUntil([&] { return SlowPlugin("calls") > calls && SlowPlugin("steps") >= steps; });
    }

    // A double-click on the selected film, then the whole call.
    void Fetch() {
        m_dlg->OnDblClkResults();
        WaitForCallEnd();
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
    Bytes m_oldPicture;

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
    WaitForCallEnd();
    EXPECT_EQ(CopyPluginCalls(), before + 1);
    EXPECT_EQ(Fields()[0], "Blue film");
    EXPECT_EQ(Fields()[1], "second line");
    EXPECT_TRUE(Near(Cover().GetPixel(20, 20), kBlue)) << PixelText(Cover().GetPixel(20, 20));
    // The plug-in's steps, its position past the end held at 100, then 0.
    EXPECT_EQ(m_positions, (std::vector<int>{30, 60, 100, 0}));
    // Its files are the pair in the start-up directory, under their own names.
    EXPECT_EQ(testsupport::ReadText(m_dir.path() / "temp.film"), "Blue film\nsecond line\n");
    EXPECT_EQ(testsupport::ReadBytes(m_dir.path() / "temp.jpg"), testsupport::ReadBytes(id + ".jpg"));
    EXPECT_EQ(ScratchFiles(), std::vector<std::string>());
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
    Fetch();
    EXPECT_EQ(CopyPluginCalls(), before) << "no selected item: no call";
    ExpectOldFilmShown("no selection");
    EXPECT_TRUE(m_positions.empty());

    ListAndSelect("talvore-test-copy\t" + blue + "\tBLUE FILM\n", "BLUE", "BLUE FILM");
    DoubleClickAt(freeArea);
    WaitForCallEnd();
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
    // It went on to the dialog, whose default button searches the index.
    WaitForIndexSearch(*m_dlg);
    EXPECT_FALSE(m_dlg->IsFetching());
    EXPECT_EQ(CopyPluginCalls(), before);
    ExpectOldFilmShown("no selection");

    ListAndSelect("talvore-test-copy\t" + blue + "\tBLUE FILM\n", "BLUE", "BLUE FILM");
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        PressKey(m_dlg->m_wndResults, key);
        WaitForCallEnd();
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
    Fetch();
    EXPECT_EQ(Fields()[0], "First");
    ListAndSelect(index, "TWO", "FILM TWO");
    Fetch();
    EXPECT_EQ(Fields()[0], "Second");

    EXPECT_EQ(CSitePlugins::Process().LoadCount("talvore-test-copy"), 1);
    // Both calls reached the one instance, which kept its state between them.
    EXPECT_EQ(CopyPluginCalls(), before + 2);
}

TEST_F(PluginTest, AFailedCallLeavesTheOldFilmAndItsPairByteForByte) {
    StartWithOldFilm();
    const std::string id = Source("new", "New film\n", SolidJpeg(40, 40, kBlue));
    struct Case {
        const char* site;
        std::string id;
        const char* what;
    };
    const Case cases[] = {
        {"talvore-test-fail", id, "both files written, then a failure"},
        {"talvore-test-half", id, "the sheet written, then a failure"},
        {"talvore-test-error", "fail le site ne répond pas", "a failure with a text"},
        {"talvore-test-copy", id + "-missing", "nothing written"},
    };
    for (const Case& c : cases) {
        ListAndSelect(std::string(c.site) + "\t" + c.id + "\tNEW FILM\n", "NEW", "NEW FILM");
        m_dlg->m_wndProgress->setValue(40);
        m_positions.clear();
        Fetch();
        ExpectOldFilmShown(c.what);
        ExpectOldPairOnDisk(c.what);
        ASSERT_FALSE(m_positions.empty()) << c.what;
        EXPECT_EQ(m_positions.back(), 0) << c.what;
    }
    // Only the plug-in that has something to say is heard.
    EXPECT_EQ(m_messages.texts(), std::vector<std::string>{"le site ne répond pas"});
}

TEST_F(PluginTest, NoLibraryOrNoImportLeavesEverythingAsItWas) {
    StartWithOldFilm();
    const std::string id = Source("new", "New film\n", SolidJpeg(40, 40, kBlue));
    for (const char* site : {"talvore-test-absent", "talvore-test-noimport"}) {
        ListAndSelect(std::string(site) + "\t" + id + "\tNEW FILM\n", "NEW", "NEW FILM");
        m_dlg->m_wndProgress->setValue(40);
        Fetch();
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
        Fetch();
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
    Fetch();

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
    Fetch();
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

TEST_F(PluginTest, DemoPluginRefusesAnUnknownIdentifierAndSaysSo) {
    StartWithOldFilm();
    for (const char* id : {"999", "../101", "101/..", ""}) {
        ListAndSelect(std::string("demo\t") + id + "\tUNKNOWN FILM\n", "UNKNOWN", "UNKNOWN FILM");
        const std::size_t boxes = m_messages.messages().size();
        Fetch();
        ExpectOldFilmShown(std::string("id ") + id);
        ExpectOldPairOnDisk(std::string("id ") + id);
        ASSERT_EQ(m_messages.messages().size(), boxes + 1) << id;
        const MessageBoxRequest& box = m_messages.messages().back();
        EXPECT_EQ(box.text, std::string("Le site de démonstration ne connaît pas le film « ") + id + " ».");
        EXPECT_EQ(box.type, MB_OK | MB_ICONEXCLAMATION);
    }
}

// A film of the slow plug-in: `steps` steps of `ms` milliseconds; `ignore`:
// it goes on when asked to stop.
std::string SlowId(int steps, int ms, bool ignore, const std::string& source) {
    return std::to_string(steps) + " " + std::to_string(ms) + " " + (ignore ? "1 " : "0 ") + source;
}

TEST_F(PluginTest, TheWindowLivesWhileThePluginWorksAndComesBackAfterIt) {
    StartWithOldFilm();
    const std::string blue = Source("blue", "Blue film\n", SolidJpeg(30, 30, kBlue));
    ListAndSelect("talvore-test-slow\t" + SlowId(20, 50, false, blue) + "\tSLOW FILM\n", "SLOW", "SLOW FILM");
    const QRect barAtRest = m_dlg->m_wndProgress->geometry();

    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(5);

    const int callsBefore = SlowPlugin("calls");
    DoubleClickSelectedRow();
    ASSERT_TRUE(m_dlg->IsFetching());
    // Returned at once, with the plug-in at work on its own thread.
    EXPECT_FALSE(m_dlg->m_wndResults->isEnabled());
    EXPECT_FALSE(m_dlg->m_wndSearch->isEnabled());
    EXPECT_FALSE(m_dlg->m_wndSave->isEnabled());
    EXPECT_TRUE(m_dlg->m_wndWords->isEnabled());
    EXPECT_TRUE(m_dlg->m_wndCancelFetch->isVisible());
    EXPECT_TRUE(m_dlg->m_wndCancelFetch->isEnabled());
    EXPECT_EQ(m_dlg->m_wndCancelFetch->objectName(), "IDC_CANCELFETCH");
    EXPECT_EQ(m_dlg->m_wndCancelFetch->text(), "Annuler");
    EXPECT_EQ(m_dlg->GetDlgItem(IDC_CANCELFETCH), m_dlg->m_wndCancelFetch);
    EXPECT_EQ(m_dlg->cursor().shape(), Qt::BusyCursor);
    // The button sits at the end of the bar's row, beside the shortened bar.
    const QRect bar = m_dlg->m_wndProgress->geometry();
    const QRect button = m_dlg->m_wndCancelFetch->geometry();
    EXPECT_LT(bar.right(), button.left());
    EXPECT_TRUE(bar.top() < button.bottom() && button.top() < bar.bottom());

    // The window's own events run while the plug-in is inside its call.
    ASSERT_TRUE(WaitUntil([&] { return SlowPlugin("calls") > callsBefore && SlowPlugin("steps") >= 3; }));
    EXPECT_EQ(SlowPlugin("running"), 1);
    EXPECT_GT(ticks, 0) << "a timer of the window fired during the call";
    EXPECT_TRUE(WaitUntil([this] { return !m_positions.empty(); })) << "the bar moved during the call";

    // A second double-click (the list is disabled, and the handler itself) does nothing.
    const int calls = SlowPlugin("calls");
    DoubleClickSelectedRow();
    m_dlg->OnDblClkResults();

    WaitForCallEnd();
    EXPECT_EQ(SlowPlugin("calls"), calls);
    EXPECT_EQ(Fields()[0], "Blue film");
    EXPECT_TRUE(Near(Cover().GetPixel(20, 20), kBlue)) << PixelText(Cover().GetPixel(20, 20));
    // Twenty steps of 5 %, in order (a step the window had no time to show
    // may be overtaken by the next), then 0.
    ASSERT_GE(m_positions.size(), 2u);
    EXPECT_TRUE(std::is_sorted(m_positions.begin(), m_positions.end() - 1));
    EXPECT_EQ(m_positions[m_positions.size() - 2], 100);
    EXPECT_EQ(m_positions.back(), 0);
    EXPECT_TRUE(m_dlg->m_wndResults->isEnabled());
    EXPECT_TRUE(m_dlg->m_wndSearch->isEnabled());
    EXPECT_TRUE(m_dlg->m_wndSave->isEnabled());
    EXPECT_FALSE(m_dlg->m_wndCancelFetch->isVisible());
    EXPECT_EQ(m_dlg->cursor().shape(), Qt::ArrowCursor) << "the busy cursor is gone";
    EXPECT_EQ(m_dlg->m_wndProgress->geometry(), barAtRest);
    EXPECT_EQ(ScratchFiles(), std::vector<std::string>());
    EXPECT_TRUE(m_messages.messages().empty());
}

TEST_F(PluginTest, AnnulerAndEscapeStopThePluginWithinOneOfItsSteps) {
    StartWithOldFilm();
    const std::string blue = Source("blue", "Blue film\n", SolidJpeg(30, 30, kBlue));
    ListAndSelect("talvore-test-slow\t" + SlowId(500, 20, false, blue) + "\tSLOW FILM\n", "SLOW", "SLOW FILM");
    struct Case {
        const char* how;
        std::function<void()> cancel;
    };
    const Case cases[] = {
        {"Annuler", [this] { m_dlg->m_wndCancelFetch->click(); }},
        {"Escape in the word box", [this] { PressKey(m_dlg->m_wndWords, Qt::Key_Escape); }},
        {"Escape on the button", [this] { PressKey(m_dlg->m_wndCancelFetch, Qt::Key_Escape); }},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(StartSlowCall(2)) << c.how;
        c.cancel();
        const int stepsWhenAsked = SlowPlugin("steps");
        EXPECT_TRUE(m_dlg->isVisible()) << c.how << ": the window stays";
        EXPECT_FALSE(m_dlg->m_wndCancelFetch->isEnabled()) << c.how << ": asked once";

        WaitForCallEnd();
        EXPECT_EQ(SlowPlugin("saw_cancel"), 1) << c.how;
        EXPECT_LE(SlowPlugin("steps"), stepsWhenAsked + 1) << c.how;
        EXPECT_TRUE(m_dlg->isVisible()) << c.how;
        ExpectOldFilmShown(c.how);
        ExpectOldPairOnDisk(c.how);
        EXPECT_TRUE(m_dlg->m_wndResults->isEnabled()) << c.how;
    }
    EXPECT_TRUE(m_messages.messages().empty());

    // With no call running, Escape closes the window as before.
    PressKey(m_dlg->m_wndWords, Qt::Key_Escape);
    EXPECT_FALSE(m_dlg->isVisible());
}

TEST_F(PluginTest, ClosingDuringACallStopsItAndClosesEvenIfThePluginGoesOn) {
    StartWithOldFilm();
    const std::string blue = Source("blue", "Blue film\n", SolidJpeg(30, 30, kBlue));

    // A plug-in that stops when asked: Quitter waits for it, then closes.
    ListAndSelect("talvore-test-slow\t" + SlowId(500, 20, false, blue) + "\tSLOW FILM\n", "SLOW", "SLOW FILM");
    ASSERT_TRUE(StartSlowCall(1));
    m_dlg->m_wndCancel->click();
    EXPECT_FALSE(m_dlg->isVisible());
    EXPECT_FALSE(m_dlg->IsFetching());
    EXPECT_EQ(SlowPlugin("running"), 0);
    EXPECT_EQ(SlowPlugin("saw_cancel"), 1);
    EXPECT_EQ(CPluginWorker::CallsLeftBehind(), 0);
    ExpectOldPairOnDisk("closed during a call");

    // One that goes on for longer than the wait: the window's close button
    // closes anyway, while the plug-in is still inside its call.
    m_dlg->show();
    ListAndSelect("talvore-test-slow\t" + SlowId(40, 100, true, blue) + "\tSLOW FILM\n", "SLOW", "SLOW FILM");
    ASSERT_TRUE(StartSlowCall(1));
    m_dlg->close();
    EXPECT_FALSE(m_dlg->isVisible());
    EXPECT_FALSE(m_dlg->IsFetching());
    EXPECT_EQ(SlowPlugin("running"), 1) << "closed before the plug-in returned";
    EXPECT_EQ(SlowPlugin("saw_cancel"), 1);
    EXPECT_EQ(CPluginWorker::CallsLeftBehind(), 1);
    EXPECT_FALSE(m_dlg->m_wndCancelFetch->isVisible());
    EXPECT_EQ(m_dlg->m_wndProgress->value(), 0);

    // It ends on its own; nothing of it reaches the window, and what it
    // wrote meanwhile goes at the next start.
    ASSERT_TRUE(WaitUntil([] { return CPluginWorker::CallsLeftBehind() == 0; }));
    QApplication::processEvents();
    EXPECT_EQ(SlowPlugin("running"), 0);
    ExpectOldFilmShown("after the plug-in left behind returned");
    EXPECT_EQ(testsupport::ReadText(m_dir.path() / "temp.film"), "Old film\nold 2\n");
    Reopen();
    Start();
    ExpectOldPairOnDisk("the next start");
    EXPECT_EQ(Fields()[0], "Old film");
}

TEST_F(PluginTest, ThePluginsOwnErrorTextIsShownOnceAfterAFailureOnly) {
    StartWithOldFilm();
    const std::string blue = Source("blue", "Blue film\n", SolidJpeg(30, 30, kBlue));
    const int asked = PluginValue("talvore-test-error.so", "talvore_test_error_calls");
    struct Case {
        std::string id;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"fail Clé d'API refusée par le site.", {"Clé d'API refusée par le site."}},
        {"fail-null", {}},
        {"fail-empty", {}},
        {"ok " + blue, {}},
    };
    for (const Case& c : cases) {
        ListAndSelect("talvore-test-error\t" + c.id + "\tSOME FILM\n", "SOME", "SOME FILM");
        ScopedMessageRecorder boxes;
        Fetch();
        EXPECT_EQ(boxes.texts(), c.shown) << c.id;
        for (const MessageBoxRequest& box : boxes.messages()) EXPECT_EQ(box.type, MB_OK | MB_ICONEXCLAMATION);
    }
    EXPECT_EQ(Fields()[0], "Blue film") << "the last call succeeded";
    // Asked after each of the three failures, never after the success.
    EXPECT_EQ(PluginValue("talvore-test-error.so", "talvore_test_error_calls"), asked + 3);

    // After a stop the user asked for, the plug-in's text is not shown.
    ListAndSelect("talvore-test-error\twait Interrompu.\tSOME FILM\n", "SOME", "SOME FILM");
    ScopedMessageRecorder boxes;
    m_dlg->OnDblClkResults();
    m_dlg->OnCancelFetch();
    WaitForCallEnd();
    EXPECT_TRUE(boxes.messages().empty());
    EXPECT_EQ(Fields()[0], "Blue film");
}

TEST_F(PluginTest, APluginOfTheFirstVersionStillWorks) {
    StartWithOldFilm();
    const std::string blue = Source("blue", "Blue film\n", SolidJpeg(30, 30, kBlue));
    ListAndSelect("talvore-test-v1\t0 " + blue + "\tOLD STYLE\n", "OLD", "OLD STYLE");
    Fetch();
    EXPECT_EQ(Fields()[0], "Blue film");
    EXPECT_EQ(m_positions, (std::vector<int>{50, 100, 0}));
    EXPECT_EQ(ScratchFiles(), std::vector<std::string>());

    // It cannot hear a stop: it runs to its end, and what it wrote is dropped.
    WriteSheet("Old film\nold 2\n");
    WritePicture(m_oldPicture);
    m_dlg->LoadSheet();
    m_dlg->OnPaint();
    ListAndSelect("talvore-test-v1\t300 " + blue + "\tOLD STYLE\n", "OLD", "OLD STYLE");
    const int finished = PluginValue("talvore-test-v1.so", "talvore_test_v1_finished");
    m_dlg->OnDblClkResults();
    m_dlg->m_wndCancelFetch->click();
    WaitForCallEnd();
    EXPECT_EQ(PluginValue("talvore-test-v1.so", "talvore_test_v1_finished"), finished + 1);
    ExpectOldFilmShown("a first-version plug-in asked to stop");
    ExpectOldPairOnDisk("a first-version plug-in asked to stop");
    EXPECT_TRUE(m_messages.messages().empty());
}

TEST_F(PluginTest, ASheetThatCannotTakeItsPlacePutsThePictureBack) {
    StartWithOldFilm();
    const std::string blue = Source("blue", "Blue film\n", SolidJpeg(30, 30, kBlue));
    // A directory stands where the sheet would go: the picture, renamed
    // first, must go back.
    const fs::path sheet = m_dir.path() / "temp.film";
    fs::remove(sheet);
    fs::create_directory(sheet);
    ListAndSelect("talvore-test-copy\t" + blue + "\tBLUE FILM\n", "BLUE", "BLUE FILM");
    Fetch();
    ExpectOldFilmShown("sheet blocked");
    EXPECT_TRUE(fs::is_directory(sheet));
    EXPECT_EQ(testsupport::ReadBytes(m_dir.path() / "temp.jpg"), m_oldPicture);
    EXPECT_EQ(ScratchFiles(), std::vector<std::string>());
    // Reported written, yet not taken: the user hears of it.
    ASSERT_EQ(m_messages.messages().size(), 1u);
    EXPECT_NE(m_messages.texts()[0].find("temp.film"), std::string::npos) << m_messages.texts()[0];

    // With no picture before, none is left after.
    fs::remove(m_dir.path() / "temp.jpg");
    Fetch();
    EXPECT_FALSE(fs::exists(m_dir.path() / "temp.jpg"));
    EXPECT_TRUE(fs::is_directory(sheet));
    EXPECT_EQ(ScratchFiles(), std::vector<std::string>());
}

// The private folder of a running call, once it is made; empty before.
fs::path CallFolder(const fs::path& directory) {
    for (const fs::directory_entry& entry : fs::directory_iterator(directory))
        if (entry.path().filename().string().rfind(".talvore-call-", 0) == 0) return entry.path();
    return fs::path();
}

// A folder as a call of this user leaves it, with files given as name -> bytes.
fs::path MakeCallFolder(const fs::path& directory, const std::string& suffix,
                        const std::vector<std::pair<std::string, Bytes>>& files) {
    const fs::path folder = directory / (".talvore-call-" + suffix);
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    for (const auto& [name, bytes] : files) testsupport::WriteBytes(folder / name, bytes);
    return folder;
}

TEST_F(PluginTest, ALinkPlantedAtEveryNameTheHostCouldUseIsNeverFollowed) {
    StartWithOldFilm();
    const Bytes victimBytes{'t', 'h', 'e', 's', 'i', 's'};
    const fs::path victim = m_dir.path() / "src" / "thesis.txt";
    testsupport::WriteBytes(victim, victimBytes);
    const Bytes blue = SolidJpeg(30, 30, kBlue);
    const std::string id = Source("blue", "Blue film\n", blue);
    ListAndSelect("talvore-test-slow\t10 50 0 " + id + "\tBLUE FILM\n", "BLUE", "BLUE FILM");
    ASSERT_TRUE(StartSlowCall(1));

    // Every name a host could pick in the start-up directory, guessed from
    // the process id, and the pair itself; and inside the call's folder the
    // names the commit moves the previous picture to.
    const std::string pid = std::to_string(getpid());
    std::vector<fs::path> planted;
    for (const char* suffix : {".film", ".jpg", ".old.jpg"}) planted.push_back(m_dir.path() / (".temp-" + pid + suffix));
    const fs::path folder = CallFolder(m_dir.path());
    ASSERT_FALSE(folder.empty()) << "the call works in a folder of its own";
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    for (const char* name : {"old.jpg", "no-old.jpg"}) planted.push_back(folder / name);
    for (const fs::path& link : planted) fs::create_symlink(victim, link);
    fs::remove(m_dir.path() / "temp.jpg");
    fs::create_symlink(victim, m_dir.path() / "temp.jpg");

    WaitForCallEnd();
    EXPECT_EQ(testsupport::ReadBytes(victim), victimBytes);
    EXPECT_EQ(Fields()[0], "Blue film");
    EXPECT_FALSE(fs::is_symlink(m_dir.path() / "temp.jpg"));
    EXPECT_EQ(testsupport::ReadBytes(m_dir.path() / "temp.jpg"), blue);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder))) << "the call's folder goes with the call";
    EXPECT_TRUE(m_messages.messages().empty());
}

TEST_F(PluginTest, StartUpPutsBackThePictureOfACallThatDiedInItsCommit) {
    const Bytes oldPicture = SolidJpeg(40, 40, kRed);
    WriteSheet("Old film\n");
    WritePicture(SolidJpeg(40, 40, kBlue));
    // The picture was renamed over temp.jpg, the sheet was not: the old
    // picture waits in the folder and goes back.
    MakeCallFolder(m_dir.path(), "died01", {{"temp.film", {'x'}}, {"old.jpg", oldPicture}});
    // A call that died once its commit was whole, and one that died during its plug-in.
    MakeCallFolder(m_dir.path(), "whole1", {{"old.jpg", {'x'}}});
    MakeCallFolder(m_dir.path(), "fetch1", {{"temp.jpg", {'x'}}});
    // An empty folder long abandoned, and one a call has just made and not yet locked.
    const fs::path abandoned = MakeCallFolder(m_dir.path(), "empty1", {});
    fs::last_write_time(abandoned, fs::file_time_type::clock::now() - std::chrono::hours(2));
    const fs::path young = MakeCallFolder(m_dir.path(), "young1", {});

    Start();
    EXPECT_EQ(ScratchFiles(), std::vector<std::string>{young.filename().string()});
    EXPECT_EQ(testsupport::ReadBytes(m_dir.path() / "temp.jpg"), oldPicture);
    EXPECT_EQ(Fields()[0], "Old film");
    EXPECT_TRUE(Near(Cover().GetPixel(20, 20), kRed)) << PixelText(Cover().GetPixel(20, 20));
}

TEST_F(PluginTest, StartUpLeavesALiveCallsFolderAlone) {
    WriteSheet("Old film\n");
    const Bytes current = SolidJpeg(40, 40, kBlue);
    WritePicture(current);
    // Another Talvore, in a process of its own, in the middle of its commit:
    // nothing in its folder's name or files tells whether it is alive (it
    // may run on another machine sharing the folder, or in a container);
    // its lock does.
    int ready[2], finish[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(finish), 0);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        CScratchPair pair(m_dir.path().string() + "/");
        testsupport::WriteText(pair.SheetFile(), "x");
        testsupport::WriteText(pair.Folder() + "/old.jpg", "o");
        char byte = pair.IsReady() ? 1 : 0;
        if (write(ready[1], &byte, 1) != 1 || read(finish[0], &byte, 1) < 0) _exit(1);
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 1);
    const fs::path live = CallFolder(m_dir.path());

    Start();
    EXPECT_TRUE(fs::exists(live / "temp.film"));
    EXPECT_TRUE(fs::exists(live / "old.jpg"));
    EXPECT_EQ(testsupport::ReadBytes(m_dir.path() / "temp.jpg"), current);
    EXPECT_EQ(write(finish[1], &byte, 1), 1);
    waitpid(other, nullptr, 0);
    for (int fd : {ready[0], ready[1], finish[0], finish[1]}) ::close(fd);
}

TEST_F(PluginTest, StartUpTrustsNoPlantedPictureAndFollowsNoLink) {
    WriteSheet("Old film\n");
    const Bytes current = SolidJpeg(40, 40, kBlue);
    WritePicture(current);
    const Bytes planted = SolidJpeg(40, 40, kRed);
    // The names an earlier version used, with a process id that has ended.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    const std::string dead = std::to_string(child);
    testsupport::WriteBytes(m_dir.path() / (".temp-" + dead + ".old.jpg"), planted);
    testsupport::WriteBytes(m_dir.path() / (".temp-" + dead + ".film"), {'x'});
    // A link dressed as a call's folder, to a folder that looks mid-commit.
    const fs::path elsewhere = m_dir.path() / "src" / "elsewhere";
    fs::create_directory(elsewhere);
    testsupport::WriteBytes(elsewhere / "temp.film", {'x'});
    testsupport::WriteBytes(elsewhere / "old.jpg", planted);
    fs::create_directory_symlink(elsewhere, m_dir.path() / ".talvore-call-link01");

    Start();
    EXPECT_EQ(testsupport::ReadBytes(m_dir.path() / "temp.jpg"), current);
    EXPECT_EQ(testsupport::ReadBytes(elsewhere / "old.jpg"), planted);
    EXPECT_TRUE(fs::exists(elsewhere / "temp.film"));
}

TEST(ScratchPair, APrivateFolderPerCallAndACommitOfBothOrNeither) {
    testsupport::TempDir dir;
    const std::string prefix = dir.path().string() + "/";
    testsupport::WriteText(dir.path() / "temp.film", "old sheet");
    testsupport::WriteText(dir.path() / "temp.jpg", "old picture");
    fs::path folder;
    {
        CScratchPair pair(prefix);
        ASSERT_TRUE(pair.IsReady());
        folder = pair.Folder();
        EXPECT_EQ(folder.parent_path(), dir.path());
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(pair.SheetFile(), pair.Folder() + "/temp.film");
        EXPECT_EQ(pair.PictureFile(), pair.Folder() + "/temp.jpg");
        EXPECT_NE(CScratchPair(prefix).Folder(), pair.Folder()) << "every call has a folder of its own";

        // Half a pair is no pair; nor is a link, a pipe or a folder in the
        // place of a file: nothing moves, and the reason is given.
        const fs::path victim = dir.path() / "victim";
        testsupport::WriteText(victim, "victim");
        const std::function<void(const fs::path&)> plants[] = {
            [](const fs::path&) {},
            [&](const fs::path& at) { fs::create_symlink(victim, at); },
            [](const fs::path& at) { mkfifo(at.c_str(), 0600); },
            [](const fs::path& at) { fs::create_directory(at); },
        };
        for (const auto& plant : plants) {
            for (const char* oddOne : {"temp.film", "temp.jpg"}) {
                pair.Remove();
                const bool sheetOdd = std::string(oddOne) == "temp.film";
                if (!sheetOdd) testsupport::WriteText(pair.SheetFile(), "new sheet");
                if (sheetOdd) testsupport::WriteText(pair.PictureFile(), "new picture");
                plant(folder / oddOne);
                CString error;
                EXPECT_FALSE(pair.Commit(error)) << oddOne;
                EXPECT_NE(error.find(oddOne), CString::npos) << error;
                EXPECT_EQ(testsupport::ReadText(dir.path() / "temp.film"), "old sheet");
                EXPECT_EQ(testsupport::ReadText(dir.path() / "temp.jpg"), "old picture");
                EXPECT_EQ(testsupport::ReadText(victim), "victim");
            }
        }

        // A folder standing at temp.jpg stays, with what it holds.
        pair.Remove();
        testsupport::WriteText(pair.SheetFile(), "new sheet");
        testsupport::WriteText(pair.PictureFile(), "new picture");
        fs::rename(dir.path() / "temp.jpg", dir.path() / "aside.jpg");
        fs::create_directory(dir.path() / "temp.jpg");
        testsupport::WriteText(dir.path() / "temp.jpg" / "keep", "keep");
        CString blocked;
        EXPECT_FALSE(pair.Commit(blocked));
        EXPECT_NE(blocked.find("temp.jpg"), CString::npos) << blocked;
        EXPECT_EQ(testsupport::ReadText(dir.path() / "temp.jpg" / "keep"), "keep");
        EXPECT_EQ(testsupport::ReadText(dir.path() / "temp.film"), "old sheet");
        fs::remove_all(dir.path() / "temp.jpg");
        fs::rename(dir.path() / "aside.jpg", dir.path() / "temp.jpg");

        // A whole pair replaces both.
        pair.Remove();
        testsupport::WriteText(pair.SheetFile(), "new sheet");
        testsupport::WriteText(pair.PictureFile(), "new picture");
        CString error;
        EXPECT_TRUE(pair.Commit(error)) << error;
        EXPECT_EQ(testsupport::ReadText(dir.path() / "temp.film"), "new sheet");
        EXPECT_EQ(testsupport::ReadText(dir.path() / "temp.jpg"), "new picture");
    }
    // The folder goes with the call, and nothing else is left.
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"temp.film", "temp.jpg", "victim"}));
}

}  // namespace
