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
            if (name.rfind(".temp-", 0) == 0) names.push_back(name);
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

    // With no picture before, none is left after.
    fs::remove(m_dir.path() / "temp.jpg");
    Fetch();
    EXPECT_FALSE(fs::exists(m_dir.path() / "temp.jpg"));
    EXPECT_TRUE(fs::is_directory(sheet));
    EXPECT_EQ(ScratchFiles(), std::vector<std::string>());
}

// The id of a process that has ended.
pid_t EndedProcess() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

TEST_F(PluginTest, StartUpRemovesTheScratchFilesOfEndedRunsOnly) {
    const Bytes oldPicture = SolidJpeg(40, 40, kRed);
    const Bytes newPicture = SolidJpeg(40, 40, kBlue);
    WriteSheet("Old film\n");
    WritePicture(newPicture);
    const auto scratch = [](long pid, const char* suffix) { return ".temp-" + std::to_string(pid) + suffix; };
    const auto write = [this](const std::string& name, const Bytes& bytes) {
        testsupport::WriteBytes(m_dir.path() / name, bytes);
    };
    const Bytes some{'x'};

    // A run that died in the middle of a commit: the picture was renamed,
    // the sheet was not. Its previous picture goes back.
    const pid_t cutShort = EndedProcess();
    write(scratch(cutShort, ".film"), some);
    write(scratch(cutShort, ".old.jpg"), oldPicture);
    // A run that died once its commit was whole but for the last removal.
    const pid_t almostDone = EndedProcess();
    write(scratch(almostDone, ".old.jpg"), some);
    // A run that died during a call, and an earlier run of our own id.
    const pid_t died = EndedProcess();
    write(scratch(died, ".film"), some);
    write(scratch(died, ".jpg"), some);
    write(scratch(getpid(), ".jpg"), some);
    // Another Talvore still running in the same directory, and names that are not ours.
    const std::vector<std::string> kept = {scratch(getppid(), ".film"), scratch(getppid(), ".jpg"),
                                           ".temp-abc.film", ".temp-12.film.bak", ".temp-.jpg",
                                           ".temp-12345678901.jpg"};
    for (const std::string& name : kept) write(name, some);

    Start();
    std::vector<std::string> left = ScratchFiles();
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(testsupport::ReadBytes(m_dir.path() / "temp.jpg"), oldPicture);
    EXPECT_EQ(Fields()[0], "Old film");
    EXPECT_TRUE(Near(Cover().GetPixel(20, 20), kRed)) << PixelText(Cover().GetPixel(20, 20));
}

TEST(ScratchPair, NamesCarryTheProcessIdAndCommitTakesBothOrNeither) {
    testsupport::TempDir dir;
    const std::string prefix = dir.path().string() + "/";
    const CScratchPair pair(prefix);
    const std::string pid = std::to_string(getpid());
    EXPECT_EQ(pair.SheetFile(), prefix + ".temp-" + pid + ".film");
    EXPECT_EQ(pair.PictureFile(), prefix + ".temp-" + pid + ".jpg");

    // Half a pair is no pair: nothing moves, and the half goes.
    testsupport::WriteText(dir.path() / "temp.film", "old sheet");
    testsupport::WriteText(dir.path() / "temp.jpg", "old picture");
    testsupport::WriteText(pair.SheetFile(), "new sheet");
    EXPECT_FALSE(pair.Commit());
    EXPECT_EQ(testsupport::ReadText(dir.path() / "temp.film"), "old sheet");
    EXPECT_EQ(testsupport::ReadText(dir.path() / "temp.jpg"), "old picture");
    EXPECT_FALSE(fs::exists(pair.SheetFile()));

    // A whole pair replaces both, with nothing left beside them.
    testsupport::WriteText(pair.SheetFile(), "new sheet");
    testsupport::WriteText(pair.PictureFile(), "new picture");
    EXPECT_TRUE(pair.Commit());
    EXPECT_EQ(testsupport::ReadText(dir.path() / "temp.film"), "new sheet");
    EXPECT_EQ(testsupport::ReadText(dir.path() / "temp.jpg"), "new picture");
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"temp.film", "temp.jpg"}));
}

}  // namespace
