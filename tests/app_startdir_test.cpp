// Where a run works: the command line, the user's data folder made on first
// start with its start page, and the start-up that uses them.
#include "app/coverapp.h"
#include "app/modal.h"
#include "app/startdir.h"

#include <QLabel>
#include <QLineEdit>
#include "platform/message.h"
#include "platform/qt/shell.h"
#include "platform/system.h"
#include "tests/app_qtsupport.h"
#include "tests/support/testsupport.h"

#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace {

namespace fs = std::filesystem;

// Sets (or, with nullopt, removes) an environment variable while it lives.
class ScopedEnv {
public:
    // The old value is copied into a string before the variable is changed, because the pointer
    // from getenv may stop being valid once setenv runs. An unset variable leaves m_old empty,
    // which keeps it apart from one set to "".
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    // Puts back exactly what was there: a variable that did not exist is removed again, not left
    // as "". Two guards on the same name must end in reverse order, as locals do, or the older
    // value is lost.
    ~ScopedEnv() {
        if (m_old) ::setenv(m_name, m_old->c_str(), 1);
        else ::unsetenv(m_name);
    }
    // No copies: a second guard would restore the variable a second time, perhaps after another
    // test had set it.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the guard; the callers here pass string
    // literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

// Runs the parser as main would, with the program's name in argv[0]. The pointers refer to the
// strings of the by-value parameter, which live until the return. The array has no closing null
// pointer, so only the count bounds it: Parse({"--films", x}) passes 3.
CCommandLine Parse(std::vector<std::string> arguments) {
    std::vector<const char*> argv{"talvore"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    return ParseCommandLine(int(argv.size()), argv.data());
}

// The permission bits alone, without the file type: a folder of mode drwx------ gives 0700. A path
// that stat cannot read gives 0, so a check against 0700 also fails when the folder is missing.
unsigned ModeOf(const fs::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0u;
}

TEST(CommandLine, OptionsAndDirectories) {
    testsupport::TempDir dir;
    fs::create_directories(dir.path() / "films" / "-dash");
    testsupport::WriteText(dir.path() / "a-file", "x");
    // The expected paths are compared as text, so links in the temporary folder's own path are
    // resolved first. The cases with a closing "/" or with "/../films/." must come back as this
    // same string.
    const std::string films = fs::canonical(dir.path() / "films").string();

    struct Case {
        std::vector<std::string> arguments;
        CCommandLine::Action action;
        std::string directory;  // Run: the directory; Refused: a part of the message
    };
    // Help is chosen even beside a folder that does not exist ("-h", "/nowhere"). The path after
    // "--" is absolute, so that case shows that "--" itself is dropped and not taken for a folder.
    // The same folder given twice is refused like two different ones.
    const Case cases[] = {
        {{}, CCommandLine::Run, ""},
        {{"--help"}, CCommandLine::Help, ""},
        {{"-h", "/nowhere"}, CCommandLine::Help, ""},
        {{"--version"}, CCommandLine::Version, ""},
        {{"-V"}, CCommandLine::Version, ""},
        {{films}, CCommandLine::Run, films},
        {{films + "/"}, CCommandLine::Run, films},
        {{films + "/../films/."}, CCommandLine::Run, films},
        {{"--", films + "/-dash"}, CCommandLine::Run, films + "/-dash"},
        {{"--bogus"}, CCommandLine::Refused, "talvore : option inconnue « --bogus »"},
        {{films, films}, CCommandLine::Refused, "un seul dossier"},
        {{""}, CCommandLine::Refused, "le nom de dossier est vide"},
        {{films + "/missing"}, CCommandLine::Refused, "le dossier « " + films + "/missing » n'existe pas."},
        {{dir.file("a-file")}, CCommandLine::Refused,
         "« " + dir.file("a-file") + " » n'est ni un dossier ni un film."},
        {{dir.file("a-file") + "/sub"}, CCommandLine::Refused, "un élément du chemin n'est pas un dossier"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const CCommandLine line = Parse(c.arguments);
        EXPECT_EQ(line.action, c.action);
        if (c.action == CCommandLine::Refused) {
            // For a refusal, the field holds only a part of the message, so it is searched for,
            // not compared.
            EXPECT_NE(line.strError.find(c.directory), CString::npos) << line.strError;
            // A refusal must stay on one line.
            EXPECT_EQ(line.strError.find('\n'), CString::npos);
        } else {
            // Compared in full, also for Help and Version, which must leave the directory empty.
            EXPECT_EQ(line.strDirectory, c.directory);
        }
    }
}

TEST(CommandLine, AFilmIsAVideoFileOrADiscWithoutAnIndex) {
    testsupport::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    // The extension is in capitals on purpose: a video file must be recognised whatever the case
    // of its name.
    testsupport::WriteText(root / "Le.Parrain.1972.1080p.BluRay.x264-GRP.MKV", "x");
    fs::create_directories(root / "Heat (1995)" / "VIDEO_TS");
    testsupport::WriteText(root / "Heat (1995)" / "VIDEO_TS" / "VTS_01_1.VOB", "x");
    fs::create_directories(root / "Alien" / "BDMV");
    // This folder is both a disc and a collection: the index must win over BDMV. An empty Film.id2
    // is enough, since its presence decides, not its content.
    fs::create_directories(root / "indexed" / "BDMV");
    testsupport::WriteText(root / "indexed" / "Film.id2", "");
    fs::create_directories(root / "plain");

    struct Case {
        fs::path argument;
        std::string directory;
        std::string film;
        std::string refusal;
    };
    const fs::path parrain = root / "Le.Parrain.1972.1080p.BluRay.x264-GRP.MKV";
    const fs::path vob = root / "Heat (1995)" / "VIDEO_TS" / "VTS_01_1.VOB";
    const Case cases[] = {
        {parrain, "", parrain.string(), ""},
        {root / "Heat (1995)", "", (root / "Heat (1995)").string(), ""},
        {root / "Heat (1995)" / "VIDEO_TS", "", (root / "Heat (1995)" / "VIDEO_TS").string(), ""},
        {vob, "", vob.string(), ""},
        {root / "Alien/", "", (root / "Alien").string(), ""},
        // A directory with an index, or no film, keeps its meaning.
        {root / "indexed", (root / "indexed").string(), "", ""},
        {root / "plain", (root / "plain").string(), "", ""},
        {root / "missing.mkv", "", "", "le film « " + (root / "missing.mkv").string() + " » n'existe pas."},
    };
    // An empty refusal stands for Run. The directory and the film are both compared in every case,
    // so an accepted argument must fill one and leave the other empty, and a refused one must
    // leave both empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument.string());
        const CCommandLine line = Parse({c.argument.string()});
        EXPECT_EQ(line.action, c.refusal.empty() ? CCommandLine::Run : CCommandLine::Refused);
        EXPECT_EQ(line.strDirectory, c.directory);
        EXPECT_EQ(line.strFilmFile, c.film);
        if (!c.refusal.empty()) {
            EXPECT_NE(line.strError.find(c.refusal), CString::npos) << line.strError;
        }
    }
    // Relative to the current directory, made absolute.
    testsupport::ScopedCurrentDirectory in(root);
    // The file is found only because the current directory is now root; as root is canonical,
    // joining it with the name gives the exact absolute path expected.
    EXPECT_EQ(Parse({"Le.Parrain.1972.1080p.BluRay.x264-GRP.MKV"}).strFilmFile,
              (root / "Le.Parrain.1972.1080p.BluRay.x264-GRP.MKV").string());
}

// --films names a folder of films, with or without a start-up directory;
// anything but a readable folder is refused before a window opens.
TEST(CommandLine, FilmsNamesAFolderOfFilms) {
    testsupport::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    fs::create_directories(root / "Films");
    fs::create_directories(root / "work");
    testsupport::WriteText(root / "film.mkv", "x");
    struct Case {
        std::vector<std::string> arguments;
        std::string folder;
        std::string directory;
        std::string refusal;
    };
    const std::string films = (root / "Films").string();
    // Both spellings, "--films X" and "--films=X", must give the same folder, and a closing "/" is
    // dropped. In the last case the first folder is good, yet the refusal must leave strFilmFolder
    // empty: nothing from a refused command line is kept.
    const Case cases[] = {
        {{"--films", films}, films, "", ""},
        {{"--films=" + films}, films, "", ""},
        {{"--films", films + "/", (root / "work").string()}, films, (root / "work").string(), ""},
        {{"--films"}, "", "", "--films attend un dossier de films."},
        {{"--films", (root / "film.mkv").string()}, "", "", "impossible de lire le dossier de films"},
        {{"--films", (root / "none").string()}, "", "", "le chemin n'existe pas"},
        {{"--films", films, "--films", films}, "", "", "un seul dossier de films à la fois"},
    };
    for (const Case& c : cases) {
        // The second argument is read only if there is one, as the case of "--films" alone has
        // none.
        SCOPED_TRACE(c.arguments.front() + " " + (c.arguments.size() > 1 ? c.arguments[1] : ""));
        const CCommandLine line = Parse(c.arguments);
        EXPECT_EQ(line.action, c.refusal.empty() ? CCommandLine::Run : CCommandLine::Refused);
        EXPECT_EQ(line.strFilmFolder, c.folder);
        EXPECT_EQ(line.strDirectory, c.directory);
        if (!c.refusal.empty()) {
            EXPECT_NE(line.strError.find(c.refusal), CString::npos) << line.strError;
        }
    }
}

TEST(CommandLine, RelativeDirectoryBecomesAbsolute) {
    testsupport::TempDir dir;
    fs::create_directory(dir.path() / "films");
    // The current directory belongs to the whole process, so it is changed for the parse alone and
    // put back before the check, which could otherwise leave later tests in a folder that is gone.
    const fs::path saved = fs::current_path();
    fs::current_path(dir.path());
    const CCommandLine line = Parse({"films"});
    fs::current_path(saved);
    EXPECT_EQ(line.strDirectory, fs::canonical(dir.path() / "films").string());
}

TEST(CommandLine, UnreadableDirectoryIsRefused) {
    // Permission bits do not stop root from reading a folder, so the refusal could not be provoked
    // there.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every directory (install_test checks this as another user)";
    testsupport::TempDir dir;
    const fs::path locked = dir.path() / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::none);
    const CCommandLine line = Parse({locked.string()});
    // Access is given back right after the parse and before the checks, so the folder is readable
    // again whatever they find.
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(line.action, CCommandLine::Refused);
    EXPECT_NE(line.strError.find("impossible de lire le dossier"), CString::npos) << line.strError;
}

TEST(CommandLine, HelpAndVersionTexts) {
    // rfind with position 0 can match only at the very start, so this asks that the text begins
    // with the usage line.
    EXPECT_EQ(UsageText().rfind("Usage : talvore [--films DOSSIER_DE_FILMS] [DOSSIER | FILM]\n", 0), 0u);
    EXPECT_NE(UsageText().find("Enregistrer les sûrs"), CString::npos);
    EXPECT_NE(UsageText().find("NOM.nfo et NOM-poster.jpg"), CString::npos);
    EXPECT_NE(UsageText().find("--version"), CString::npos);
    EXPECT_EQ(VersionText(), "talvore 1.0\n");
}

TEST(DataFolder, FromTheEnvironment) {
    struct Case {
        std::optional<std::string> dataHome, home;
        std::string folder;
    };
    // XDG_DATA_HOME counts only when it is an absolute path. Unset, empty and relative values all
    // fall back to .local/share under HOME: "relative/data" with /home/ana gives
    // /home/ana/.local/share/talvore.
    const Case cases[] = {
        {"/data", "/home/ana", "/data/talvore"},
        {std::nullopt, "/home/ana", "/home/ana/.local/share/talvore"},
        {"", "/home/ana", "/home/ana/.local/share/talvore"},
        {"relative/data", "/home/ana", "/home/ana/.local/share/talvore"},
    };
    for (const Case& c : cases) {
        // Both variables are set anew for each case and restored at the end of each turn, so no
        // case sees the values of the one before or of the user's own session.
        ScopedEnv dataHome("XDG_DATA_HOME", c.dataHome);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(UserDataFolder(), c.folder) << c.dataHome.value_or("(unset)");
    }
}

TEST(DataFolder, FirstStartMakesFolderAndStartPage) {
    TestApp();
    testsupport::TempDir dir;
    // A name that needs escaping in the page.
    const fs::path folder = dir.path() / "a & <b>" / "share" / "talvore";
    CString error;
    // None of the three levels below the temporary folder exists yet, so the call has to make the
    // parents as well.
    ASSERT_TRUE(PrepareDataFolder(folder.string(), error)) << error;
    // Only the owner may enter the folder.
    EXPECT_EQ(ModeOf(folder), 0700u);
    const std::string page = testsupport::ReadText(folder / "talvore.htm");
    EXPECT_NE(page.find("<html lang=\"fr\">"), std::string::npos);
    EXPECT_NE(page.find("a &amp; &lt;b&gt;"), std::string::npos);
    // The folder's name holds the only "<b>" that could be expected here, so a raw one means it
    // went in unescaped. The page's own markup must therefore not use that tag, or this check
    // fails.
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    // No placeholder may be left unfilled in the written page.
    EXPECT_EQ(page.find("{{"), std::string::npos);
    for (const char* part : {"Mettre à jour l'index…", "talvore-index tmdb", "talvore-index imdb", "api_key = VOTRE_CLÉ",
                             "tmdb.conf", "Enregistrer", "Clés des sites…", "le parrain", "Ouvrir un film…",
                             "NOM-poster.jpg", "movie.nfo"})
        EXPECT_NE(page.find(part), std::string::npos) << part;
    // The file must hold the same text that StartPageText gives for this folder, byte for byte.
    EXPECT_EQ(StartPageText(folder.string()), page);

    // A later start leaves the folder as the user made it.
    fs::remove(folder / "talvore.htm");
    // With the page removed and an index added, the second call must succeed and change neither:
    // the page is made along with the folder, not whenever it is absent.
    testsupport::WriteText(folder / "Film.id2", "demo\t101\tLE GRAND BLEU\n");
    ASSERT_TRUE(PrepareDataFolder(folder.string(), error));
    EXPECT_FALSE(fs::exists(folder / "talvore.htm"));
    EXPECT_EQ(testsupport::ReadText(folder / "Film.id2"), "demo\t101\tLE GRAND BLEU\n");
}

TEST(DataFolder, FolderThatCannotBeMade) {
    testsupport::TempDir dir;
    // A plain file in the place of a parent folder makes the creation fail for root too, which
    // taking away permissions would not.
    testsupport::WriteText(dir.path() / "share", "a file where a folder should be");
    CString error;
    EXPECT_FALSE(PrepareDataFolder((dir.path() / "share" / "talvore").string(), error));
    EXPECT_NE(error.find("Impossible de créer le dossier de données « " + dir.file("share") + "/talvore »"),
              CString::npos)
        << error;
}

TEST(DataFolder, CurrentDirectoryWithAnIndexIsKept) {
    TestApp();
    testsupport::TempDir dir;
    ScopedEnv dataHome("XDG_DATA_HOME", dir.file("data"));
    const fs::path collection = dir.path() / "collection";
    fs::create_directory(collection);
    CString error;
    // Without Film.id2 the current directory is passed over, and choosing the data folder also
    // makes it, with its page. Once the index exists, the same call returns the collection,
    // although the data folder is there by then.
    EXPECT_EQ(ChooseStartDirectory(collection.string(), error), (dir.path() / "data" / "talvore").string());
    EXPECT_TRUE(fs::exists(dir.path() / "data" / "talvore" / "talvore.htm"));
    testsupport::WriteText(collection / "Film.id2", "");
    EXPECT_EQ(ChooseStartDirectory(collection.string(), error), collection.string());
}

// The program's start-up with the choices main makes.
class StartDirectoryStartup : public testing::Test {
protected:
    void SetUp() override {
        TestApp();
        m_savedDir = fs::current_path();
        // Pages the program would open are noted here instead, as local paths.
        SetShellSink([this](const QUrl& url) { m_pages.push_back(url.toLocalFile().toStdString()); });
        // Notes what the program shows while its window exists, then rejects the dialog so that
        // InitInstance can return. The values must be copied here, as the window cannot be counted
        // on afterwards.
        SetModalHook([this](QDialog& d) {
            if (auto* dlg = dynamic_cast<CCoverSearchDlg*>(&d)) {
                m_dirInDialog = dlg->m_strDir;
                // A hidden line is noted as empty, so text left in an invisible label does not
                // pass for an open film.
                m_filmLine = dlg->m_wndFilmFile->isHidden() ? QString() : dlg->m_wndFilmFile->text();
                m_words = dlg->m_wndWords->text();
            }
            m_filmInDialog = theApp.m_strFilmFile;
            m_cwdInDialog = fs::current_path().string();
            d.reject();
        });
    }
    // The hooks hold this fixture's pointer and theApp is shared by all tests, so both are reset
    // here. The current directory is left before m_dir, a member, is destroyed.
    void TearDown() override {
        SetShellSink(nullptr);
        SetModalHook(nullptr);
        fs::current_path(m_savedDir);
        theApp.m_strStartDir.clear();
        theApp.m_strFilmFile.clear();
        theApp.m_bUseDataFolder = false;
        theApp.m_nExitCode = 0;
    }

    testsupport::TempDir m_dir;
    fs::path m_savedDir;
    std::vector<std::string> m_pages;
    std::string m_dirInDialog;
    std::string m_cwdInDialog;
    std::string m_filmInDialog;
    QString m_filmLine;  // the open film's line in the running window
    QString m_words;
    ScopedMessageRecorder m_messages;
};

TEST_F(StartDirectoryStartup, AFilmOnTheCommandLineStartsAsWithoutAnArgument) {
    ScopedEnv dataHome("XDG_DATA_HOME", m_dir.file("data"));
    const fs::path films = fs::canonical(m_dir.path()) / "films";
    fs::create_directories(films);
    testsupport::WriteText(films / "Le.Parrain.1972.mkv", "film");
    const std::string film = (films / "Le.Parrain.1972.mkv").string();
    const std::string data = (m_dir.path() / "data" / "talvore").string();
    const fs::path collection = m_dir.path() / "collection";
    fs::create_directory(collection);
    testsupport::WriteText(collection / "Film.id2", "");
    // The canonical path is expected here, since the program learns this folder by asking for the
    // current directory, which comes back with links resolved. The data folder's path is built
    // from the variable's text and stays as written.
    const std::string indexed = fs::canonical(collection).string();

    // From the home folder the data folder; from a folder with an index, that folder.
    for (const auto& [current, expected] : {std::pair{films, data}, std::pair{collection, indexed}}) {
        // The films folder has no Film.id2, so the data folder is used; the collection has one, so
        // it is used itself.
        fs::current_path(current);
        theApp.UseCommandLine(Parse({film}));
        EXPECT_EQ(theApp.InitInstance(), FALSE);
        EXPECT_EQ(m_dirInDialog, expected + "/");
        EXPECT_EQ(m_filmInDialog, film);
        // The running window has it open: its line, its words searched.
        EXPECT_EQ(m_filmLine, QStringLiteral("Film : Le.Parrain.1972.mkv"));
        // The words come from the file name: "Le.Parrain.1972.mkv" loses its extension and year,
        // its dots become spaces and the capitals go.
        EXPECT_EQ(m_words, QStringLiteral("le parrain"));
    }
    // Opening the film must leave the file itself untouched.
    EXPECT_EQ(testsupport::ReadText(films / "Le.Parrain.1972.mkv"), "film");
    EXPECT_TRUE(m_messages.messages().empty());

    // A directory keeps its meaning and names no film.
    theApp.UseCommandLine(Parse({films.string()}));
    // This third start in the same process would still show the film if UseCommandLine kept the
    // name from the earlier ones.
    theApp.InitInstance();
    EXPECT_EQ(m_dirInDialog, films.string() + "/");
    EXPECT_TRUE(m_filmInDialog.empty());
    EXPECT_TRUE(m_filmLine.isEmpty());
}

TEST_F(StartDirectoryStartup, HomeFolderStartUsesTheDataFolder) {
    ScopedEnv dataHome("XDG_DATA_HOME", m_dir.file("data"));
    const fs::path home = m_dir.path() / "home";
    fs::create_directory(home);
    fs::current_path(home);
    // Set directly, without a command line; the home folder has no index, so the data folder is
    // chosen.
    theApp.m_bUseDataFolder = true;

    EXPECT_EQ(theApp.InitInstance(), FALSE);
    const std::string folder = (m_dir.path() / "data" / "talvore").string();
    EXPECT_EQ(m_dirInDialog, folder + "/");
    EXPECT_EQ(m_pages, (std::vector<std::string>{folder + "/talvore.htm"}));
    // "Enregistrer" opens its file dialog there too.
    EXPECT_EQ(m_cwdInDialog, folder);
    // InitInstance returns FALSE both here and when the start fails; the exit code tells the two
    // apart.
    EXPECT_EQ(theApp.m_nExitCode, 0);
    EXPECT_TRUE(m_messages.messages().empty());
}

TEST_F(StartDirectoryStartup, NamedDirectoryWins) {
    ScopedEnv dataHome("XDG_DATA_HOME", m_dir.file("data"));
    const std::string named = fs::canonical(m_dir.path()).string();
    theApp.m_strStartDir = named;
    theApp.m_bUseDataFolder = true;
    theApp.InitInstance();
    EXPECT_EQ(m_dirInDialog, named + "/");
    EXPECT_EQ(m_pages, (std::vector<std::string>{named + "/talvore.htm"}));
    // The named folder wins over the flag before anything is made: the data folder must not even
    // be created.
    EXPECT_FALSE(fs::exists(m_dir.path() / "data"));
}

TEST_F(StartDirectoryStartup, DataFolderThatCannotBeMadeEndsWithAMessage) {
    testsupport::WriteText(m_dir.path() / "data", "not a folder");
    ScopedEnv dataHome("XDG_DATA_HOME", m_dir.file("data"));
    // This folder must hold no Film.id2, or it would be kept as the start directory and the data
    // folder never tried.
    fs::current_path(m_dir.path());
    theApp.m_bUseDataFolder = true;

    EXPECT_EQ(theApp.InitInstance(), FALSE);
    EXPECT_EQ(theApp.m_nExitCode, kExitNoDirectory);
    EXPECT_TRUE(m_pages.empty());
    // Still empty because the hook never saw the main window: the start ended before opening it.
    EXPECT_TRUE(m_dirInDialog.empty());
    // An ASSERT, because the next line reads the first message and must not run without one.
    ASSERT_EQ(m_messages.texts().size(), 1u);
    EXPECT_NE(m_messages.texts()[0].find("Impossible de créer le dossier de données"), std::string::npos);
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);
}

}  // namespace
