// A TMDb film in the program itself: the index names the site "tmdb", the
// dialog loads tmdb.so from beside the program, and tmdb.conf in the
// start-up directory points it at a local server.
#include "app/modal.h"
#include "app/plugin/sitefolders.h"
#include "app/plugin/sitesearch.h"
#include "app/resource.h"
#include "tests/app_cover_support.h"
#include "tests/app_plugin_support.h"
#include "tests/tmdb/tmdbserver.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <sys/stat.h>

namespace {

using cover_test::Near;
using cover_test::PixelText;
using cover_test::Rgb;

// A flat colour, so that one pixel of the cover is enough to tell that the poster came.
const Rgb kRed{220, 30, 30};

class TmdbDialogTest : public cover_test::CoverDialogTest {
protected:
    // Cuts the test off from the machine's own state: a fresh cache directory, no key from the
    // environment, and no proxy for any host, so that requests go straight to the local server.
    void SetUp() override {
        CoverDialogTest::SetUp();
        // tmdb.so reads tmdb.conf from the start-up directory, the current one.
        m_startDir = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.path());
        ::setenv("XDG_CACHE_HOME", m_cache.path().c_str(), 1);
        ::unsetenv("TMDB_API_KEY");
        ::setenv("no_proxy", "*", 1);
    }
    void TearDown() override {
        // Leaves m_dir before the fixture's members are destroyed, so that the process does not
        // stay in a directory that may be gone.
        std::filesystem::current_path(m_startDir);
        CoverDialogTest::TearDown();
    }

    // Sets up the server and tmdb.conf, so it comes before Start and Fetch. A movieStatus of 200
    // answers film 550 with its sheet, another value with that status and a TMDb error body; the
    // poster route answers either way.
    void Serve(int movieStatus) {
        const std::string poster = Bytes(cover_test::SolidJpeg(342, 513, kRed));
        m_server.routes().Get("/3/movie/550", [movieStatus](const httplib::Request&, httplib::Response& r) {
            r.status = movieStatus;
            r.set_content(movieStatus == 200 ? tmdbtest::FilmWithPoster() : R"({"status_code": 7})",
                          "application/json");
        });
        // The handler runs after Serve has returned, so it holds its own copy of the picture.
        m_server.routes().Get("/t/p/w342/poster.jpg", [poster](const httplib::Request&, httplib::Response& r) {
            r.set_content(poster, "image/jpeg");
        });
        ASSERT_TRUE(m_server.Start());
        testsupport::WriteText(m_dir.path() / "tmdb.conf", tmdbtest::ConfFor(m_server));
    }

    // Double-clicks the film and gives a host that fetches on a worker thread
    // up to `waitMs` to show it.
    void Fetch(int waitMs) {
        ListAndSelect("tmdb\t550\tL'ETE D'ELOISE\n", QStringLiteral("ELOISE"), QStringLiteral("L'ETE D'ELOISE"));
        m_dlg->OnDblClkResults();
        // The title field is the sign that the sheet came, and waitMs is only a ceiling when it
        // does. Events must be processed meanwhile, or a result from the worker could not reach
        // the window.
        QElapsedTimer waited;
        waited.start();
        while (Fields()[0].isEmpty() && waited.elapsed() < waitMs) QApplication::processEvents();
    }

    static std::string Bytes(const cover_test::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

    std::filesystem::path m_startDir;
    testsupport::TempDir m_cache;
    tmdbtest::Server m_server;
};

TEST_F(TmdbDialogTest, ShowsTheSheetAndThePoster) {
    Serve(200);
    Start();
    Fetch(5000);
    const std::vector<QString> fields = Fields();
    // The list row has the title in capitals without accents, so this spelling can only come from
    // the server's sheet.
    EXPECT_EQ(fields[0], QString::fromUtf8("L'Été d'Éloïse"));
    EXPECT_EQ(fields[3], QString::fromUtf8("Jeanne Réalise, Jacques Réalise"));
    EXPECT_EQ(fields[6], "139 min");
    EXPECT_EQ(fields[7], QString::fromUtf8("Première ligne. Deuxième ligne. Troisième « ligne »."));
    // Compared with Near because JPEG is lossy and does not give back exact colours.
    EXPECT_TRUE(Near(Cover().GetPixel(50, 60), kRed)) << PixelText(Cover().GetPixel(50, 60));
}

TEST_F(TmdbDialogTest, ARefusedKeyLeavesTheScreenAsItWas) {
    Serve(401);
    Start();
    // No title comes after a 401, so the wait runs its whole 300 ms, which gives a wrongly shown
    // result time to appear.
    Fetch(300);
    EXPECT_EQ(Fields(), EmptyFields());
    EXPECT_FALSE(std::filesystem::exists(DirFile("temp.film")));
}

// The first start as a new user makes it: no index and no key, the key
// typed in the window, then TMDb's own search and a double-click.
class TmdbFirstStartTest : public TmdbDialogTest {
protected:
    void SetUp() override {
        TmdbDialogTest::SetUp();
        // The only site of the plug-in folder is the build's tmdb.so (a link,
        // so that the program's import loads the same instance).
        std::filesystem::create_symlink(testsupport::BinaryDir() / "tmdb.so", m_plugins.path() / "tmdb.so");
        SetSitePluginFolders(std::vector<CString>{m_plugins.path().string()});
    }
    void TearDown() override {
        // The hook refers to locals of the test body, so it must not outlive the test, even one
        // that ended before clearing it.
        SetModalHook(nullptr);
        SetSitePluginFolders(std::vector<CString>{});
        TmdbDialogTest::TearDown();
    }

    // TMDb's answers, each for the typed key only.
    void ServeTmdb() {
        // A request without the parameter yields an empty string, so it is refused like one with a
        // wrong key. The handlers below copy both lambdas, as they run after this function has
        // returned.
        const auto keyed = [](const httplib::Request& request) { return request.get_param_value("api_key") == kKey; };
        const auto refused = [](httplib::Response& r) {
            r.status = 401;
            r.set_content(R"({"success": false, "status_code": 7, "status_message": "Invalid API key."})",
                          "application/json");
        };
        m_server.routes().Get("/3/authentication", [=](const httplib::Request& request, httplib::Response& r) {
            if (!keyed(request)) return refused(r);
            r.set_content(R"({"success": true, "status_code": 1, "status_message": "Success."})", "application/json");
        });
        // The query text is not looked at, so whatever is searched for finds this one film. Its id
        // leads to the /3/movie/238 route and its poster_path to the picture route.
        m_server.routes().Get("/3/search/movie", [=](const httplib::Request& request, httplib::Response& r) {
            if (!keyed(request)) return refused(r);
            r.set_content(R"({"page": 1, "total_pages": 1, "total_results": 1, "results": [
                {"id": 238, "title": "Le Parrain", "original_title": "The Godfather", "release_date": "1972-03-14",
                 "original_language": "en", "popularity": 9.5, "overview": "…", "poster_path": "/poster.jpg"}]})",
                          "application/json");
        });
        m_server.routes().Get("/3/movie/238", [=](const httplib::Request& request, httplib::Response& r) {
            if (!keyed(request)) return refused(r);
            r.set_content(Godfather(), "application/json");
        });
        const std::string poster = Bytes(cover_test::SolidJpeg(342, 513, kRed));
        // Unlike the three routes above, the picture is given without a key.
        m_server.routes().Get("/t/p/w342/poster.jpg", [poster](const httplib::Request&, httplib::Response& r) {
            r.set_content(poster, "image/jpeg");
        });
        // No tmdb.conf is written here, unlike in Serve: the test writes its own, without a key.
        ASSERT_TRUE(m_server.Start());
    }

    static std::string Godfather() {
        std::string json = tmdbtest::FilmWithPoster();
        // Turns the shared film into another by replacing the first occurrence of each text. Each
        // must stand in FilmWithPoster exactly as spelled here; otherwise find gives npos and
        // replace throws std::out_of_range.
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"\"id\": 550", "\"id\": 238"},
                                       {"L'Été d'Éloïse", "Le Parrain"},
                                       {"Eloise's Summer", "The Godfather"},
                                       {"1999-10-15", "1972-03-14"}})
            json.replace(json.find(from), from.size(), to);
        return json;
    }

    std::string Conf() const { return testsupport::ReadText(m_dir.path() / "tmdb.conf"); }
    unsigned ConfMode() const {
        struct stat info {};
        // The mask drops the file type and keeps the permission bits: a regular file's 0100600
        // becomes 0600. A file that cannot be examined gives 0, which does not pass for 0600.
        return ::stat((m_dir.path() / "tmdb.conf").c_str(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0u;
    }
    std::vector<std::string> Rows() const { return ShownRows(*m_dlg->m_wndResults->model()); }
    // The sheet's fetch and the site search run separately, so a wait for rest has to ask about
    // both.
    bool Busy() const { return m_dlg->IsFetching() || m_dlg->m_pSiteSearch->IsRunning(); }

    // Both typed into the window and expected by the routes, so an answer shows that the typed key
    // reached the server.
    static constexpr const char* kKey = "fake-key-0000";
    testsupport::TempDir m_plugins;
};

TEST_F(TmdbFirstStartTest, AKeyTypedInTheWindowThenLeParrainListsTheFilmAndADoubleClickShowsIt) {
    ServeTmdb();
    // Where the site is: the local server, and no key yet.
    const std::string where = "api_base = " + m_server.base() + "/3\nimage_base = " + m_server.base() + "/t/p/\n";
    testsupport::WriteText(m_dir.path() / "tmdb.conf", where);
    // Without an index, the film listed later can only come from the online search.
    ASSERT_FALSE(std::filesystem::exists(m_dir.path() / "Film.id2"));
    Start();
    // Before any search, the line under the list asks for the key, and offers to take it.
    ASSERT_TRUE(plugin_test::WaitUntil([this] { return !Busy(); }));
    ASSERT_TRUE(m_dlg->m_wndStatus->isVisible());
    EXPECT_EQ(m_dlg->m_wndStatus->text(), QStringLiteral("Pour chercher sur TMDb, saisissez votre clé (gratuite)."));
    EXPECT_TRUE(m_dlg->m_wndStatusAction->isVisible());
    EXPECT_TRUE(m_server.seen().empty()) << "asking whether there is a key asks nothing of TMDb";

    std::string keyDialog;
    // Set before the command, because the dialog is filled in and closed from inside that call.
    // keyDialog stays empty if no dialog opens, so the check of its name also shows that the hook
    // ran.
    SetModalHook([&](QDialog& d) {
        keyDialog = d.objectName().toStdString();
        auto* key = d.findChild<QLineEdit*>(QStringLiteral("IDC_KEY"));
        auto* check = d.findChild<QPushButton*>(QStringLiteral("IDC_CHECKKEY"));
        ASSERT_TRUE(key && check);
        EXPECT_EQ(check->text(), QStringLiteral("Vérifier et enregistrer"));
        key->setText(QString::fromUtf8(kKey));
        check->click();
        // The dialog closes by itself once the key has been accepted, so the hook waits for that
        // instead of closing it.
        EXPECT_TRUE(plugin_test::WaitUntil([&] { return !d.isVisible(); }));
        EXPECT_EQ(d.result(), QDialog::Accepted);
    });
    m_dlg->OnSysCommand(IDM_SITEKEYS, 0);
    SetModalHook(nullptr);
    EXPECT_EQ(keyDialog, "IDD_SITEKEY");
    // Compared whole: the two address lines must survive unchanged, with the key added after them.
    EXPECT_EQ(Conf(), where + "api_key = " + kKey + "\n");
    EXPECT_EQ(ConfMode(), 0600u);
    EXPECT_FALSE(m_dlg->m_wndStatus->isVisible()) << "the key given, the line has nothing more to say";

    TypeAndPressEnter(QStringLiteral("le parrain"));
    EXPECT_TRUE(plugin_test::WaitUntil([this] { return !Busy(); }));
    // The row joins the title and original title in capitals with the year taken from
    // release_date, 1972-03-14 giving 1972.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"LE PARRAIN (THE GODFATHER, 1972) | 100% | tmdb (en ligne)"}));
    EXPECT_TRUE(m_messages.messages().empty());

    QAbstractItemModel* model = m_dlg->m_wndResults->model();
    ASSERT_EQ(model->rowCount(), 1);
    // The handler is called directly, without a mouse event that would select the row first.
    m_dlg->m_wndResults->selectionModel()->select(model->index(0, 0),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_dlg->OnDblClkResults();
    // Rest alone could also mean that nothing was shown, and a title alone that something still
    // runs; both must hold before the cover is read.
    EXPECT_TRUE(plugin_test::WaitUntil([this] { return !Busy() && !Fields()[0].isEmpty(); }));
    EXPECT_EQ(Fields()[0], QStringLiteral("Le Parrain"));
    EXPECT_TRUE(Near(Cover().GetPixel(50, 60), kRed)) << PixelText(Cover().GetPixel(50, 60));
    EXPECT_TRUE(m_messages.messages().empty());
}

}  // namespace
