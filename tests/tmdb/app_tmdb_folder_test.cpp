// A whole folder of films through the real windows: the folder window lists
// the films as downloads and rips name them, "Tout chercher" asks tmdb.so
// (loaded from the plug-in folder) and a local server in TMDb's shapes,
// "Enregistrer les sûrs" writes the .nfo and the poster beside the sure
// ones only, and "Suivant" walks the doubtful ones in the main window.
#include "app/library/folderdlg.h"
#include "app/plugin/pluginworker.h"
#include "app/plugin/sitefolders.h"
#include "app/plugin/sitesearch.h"
#include "app/resource.h"
#include "app/resultlist.h"
#include "platform/qt/filedialog.h"
#include "tests/app_cover_support.h"
#include "tests/app_plugin_support.h"
#include "tests/tmdb/catalogueserver.h"

#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>

#include <filesystem>
#include <set>

#include <unistd.h>

namespace fs = std::filesystem;
using plugin_test::WaitUntil;

namespace {

// Serve() gives the server a JPEG of this colour and the first test encodes the same picture
// again, so a saved poster can be compared byte for byte with what was served.
const cover_test::Rgb kGreen{30, 200, 40};

// The films are chosen for their collisions. Two are called Heat, so only the year tells 949
// (1995) from 28 (1986); two are called Les Misérables in 2012, so title and year together still
// leave a choice; and no Parrain is dated 1975, although part II, at 1974, comes close.
std::vector<tmdbtest::CatalogueFilm> Catalogue() {
    return {
        {238, "Le Parrain", "The Godfather", "1972-03-14", "le parrain the godfather"},
        {240, "Le Parrain, 2e partie", "The Godfather Part II", "1974-12-20", "le parrain 2e partie the godfather part ii"},
        {242, "Le Parrain, 3e partie", "The Godfather Part III", "1990-12-25", "le parrain 3e partie the godfather part iii"},
        {949, "Heat", "Heat", "1995-12-15", "heat"},
        {28, "Heat", "Heat", "1986-03-14", "heat"},
        {194, "Le Fabuleux Destin d'Amélie Poulain", "Le Fabuleux Destin d'Amélie Poulain", "2001-04-25",
         "le fabuleux destin d amelie poulain"},
        {82695, "Les Misérables", "Les Misérables", "2012-12-18", "les miserables"},
        {82696, "Les Misérables", "Les Misérables : le concert", "2012-10-03", "les miserables le concert"},
        {27205, "Inception", "Inception", "2010-07-15", "inception"},
    };
}

// Each test builds its world in a fixed order: Serve() if a site is needed, then the films and any
// index or settings file, then Start(), then OpenFolder(). Paths hang from the base class's m_dir,
// which is also the working directory. Jobs run in the background, so a test waits with WaitUntil
// before it reads their results.
class FolderTest : public cover_test::CoverDialogTest {
protected:
    // The base class comes first because everything here is placed in its m_dir. The cache goes to
    // a fresh folder, so no answer kept by another run can stand in for the server's. The key is
    // removed from the environment, so tmdb.conf alone decides whether there is one, and the proxy
    // is bypassed so that requests reach the local server.
    void SetUp() override {
        CoverDialogTest::SetUp();
        m_startDir = fs::current_path();
        fs::current_path(m_dir.path());
        ::setenv("XDG_CACHE_HOME", m_cache.path().c_str(), 1);
        ::unsetenv("TMDB_API_KEY");
        ::setenv("no_proxy", "*", 1);
        // The plug-in folder holds this one link and replaces the usual folders, so no other
        // site's plug-in can add rows to the results.
        std::filesystem::create_symlink(testsupport::BinaryDir() / "tmdb.so", m_plugins.path() / "tmdb.so");
        SetSitePluginFolders(std::vector<CString>{m_plugins.path().string()});
        m_films = m_dir.path() / "Films";
    }
    // The plug-in folders and the working directory belong to the whole process: both are put back
    // so that the next test does not start in this one's folders.
    void TearDown() override {
        SetSitePluginFolders(std::vector<CString>{});
        fs::current_path(m_startDir);
        CoverDialogTest::TearDown();
    }

    // Starts the site and points tmdb.conf at it. A test that wants other settings must overwrite
    // the file after this call, as the failing-site test does. Options slow the answers down or
    // stall them.
    void Serve(tmdbtest::CatalogueServer::Options options = {}) {
        // 342 by 513 is the 2:3 shape of a poster at a width of 342.
        const cover_test::Bytes poster = cover_test::SolidJpeg(342, 513, kGreen);
        m_site = std::make_unique<tmdbtest::CatalogueServer>(Catalogue(), std::string(poster.begin(), poster.end()),
                                                             options);
        ASSERT_TRUE(m_site->Start());
        testsupport::WriteText(m_dir.path() / "tmdb.conf", tmdbtest::ConfFor(m_site->server()));
    }

    fs::path Film(const std::string& relative) const { return m_films / relative; }
    // Parent folders are made on the way, so one call is enough for "Inception
    // (2010)/VIDEO_TS/VTS_01_1.VOB". The default bytes are a known text, which lets a test check
    // that saving a sheet did not write into the film itself.
    void Touch(const std::string& relative, const std::string& bytes = "the film's own bytes") const {
        fs::create_directories(Film(relative).parent_path());
        testsupport::WriteText(Film(relative), bytes);
    }

    // A collection as downloads and rips name it.
    void MakeCollection() {
        // Later counts rest on this list. Of the eleven files touched, the sample, the hidden film
        // and notes.txt are not listed, which leaves eight rows: four that become sure, one that
        // has its sheet already, and three for the user to settle. Adding a film here changes the
        // expected maps, the row numbers and the "sur 3" texts.
        Touch("Le.Parrain.1972.1080p.BluRay.x264-GRP.mkv");  // sure
        Touch("Le.Parrain.1972-sample.mkv");                  // a sample: not listed
        Touch("Heat (1995)/Heat.1995.MULTi.1080p.WEB.x264.mkv");  // sure, beside Heat (1986)
        Touch("Amelie.2001.TRUEFRENCH.720p.mkv");             // sure, through the accents
        Touch("Inception (2010)/VIDEO_TS/VTS_01_1.VOB");      // a disc: sure
        Touch("Le.Parrain.1975.mkv");                         // a wrong year
        Touch("Les.Miserables.2012.mkv");                     // a title found twice that year
        Touch("Zzyzx.Road.2006.mkv");                         // unknown to the site
        Touch("Heat (1986).mkv");                             // an .nfo of the user's beside it
        testsupport::WriteText(Film("Heat (1986).nfo"), m_userNfo);
        Touch(".hidden/Secret.2000.mkv");                     // hidden: not listed
        Touch("notes.txt");
    }

    // Valid only while the folder window is open: the pointer is null before it opens and again
    // after it closes, and opening another folder changes what it shows. Call it each time instead
    // of keeping the reference.
    CFilmFolderDlg& Folder() const { return *m_dlg->m_pFolderDlg; }

    // Returns once the walk of the folder has ended, so the rows are complete. Start() must have
    // come before.
    void OpenFolder() {
        m_dlg->OpenFilmFolder(m_films.string());
        ASSERT_TRUE(m_dlg->m_pFolderDlg);
        ASSERT_TRUE(WaitUntil([this] { return !Folder().Job().IsRunning(); }));
    }

    // Each film's path (from the folder) and the state its row shows.
    std::map<std::string, std::string> States() const {
        // Row n of the model is taken to be film n of Films(), and column 2 is the state. A disc
        // is keyed by its folder, "Inception (2010)", not by the VOB inside it.
        std::map<std::string, std::string> states;
        QAbstractItemModel* model = Folder().m_wndFilms->model();
        for (int row = 0; row < model->rowCount(); ++row)
            states[fs::relative(Folder().Films()[std::size_t(row)].film.strPath, m_films).string()] =
                model->index(row, 2).data().toString().toStdString();
        return states;
    }

    // Qt ignores click() on a disabled button, and the wait would then succeed at once with
    // nothing done, hence the check first. The wait also counts on the job having started by the
    // time click() returns.
    void Click(QPushButton* button) {
        ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
        button->click();
        ASSERT_TRUE(WaitUntil([this] { return !Folder().Job().IsRunning(); }));
    }

    // Every file of the folder, with its bytes' size, scratch names included.
    std::set<std::string> FilesOf(const fs::path& folder) const {
        // Directory iteration has no fixed order, so the names go into a set. Hidden files are
        // kept and folders are not; contents are checked separately.
        std::set<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), folder).string());
        return files;
    }

    // The main window has two kinds of background work, a sheet being fetched and a site search.
    // Both must be over before its rows or its buttons are read.
    bool MainBusy() const { return m_dlg->IsFetching() || m_dlg->m_pSiteSearch->IsRunning(); }

    // Written beside Heat (1986) and later compared whole, so any rewriting of the user's sheet
    // shows, even one that keeps the title.
    const std::string m_userNfo = "<movie><title>Mine</title><watched>true</watched></movie>\n";
    std::filesystem::path m_startDir;
    testsupport::TempDir m_cache;
    testsupport::TempDir m_plugins;
    fs::path m_films;
    // Null in the tests that never call Serve(). As a fixture member it is destroyed after
    // TearDown, so the server still answers while the windows are being taken down.
    std::unique_ptr<tmdbtest::CatalogueServer> m_site;
};

TEST_F(FolderTest, TheSureFilmsAreSavedAndTheDoubtfulOnesComeOneByOne) {
    Serve();
    MakeCollection();
    // The index knows Heat (1995) under the site's own id: one film, still sure.
    testsupport::WriteText(m_dir.path() / "Film.id2", "tmdb\t949\tHEAT (1995)\ncine\t12\tLES MIS\xC9RABLES (1998)\n");
    Start();
    OpenFolder();
    EXPECT_EQ(Folder().windowTitle(), QStringLiteral("Films de Films"));
    EXPECT_EQ(Folder().objectName(), QStringLiteral("IDD_FILMFOLDER"));
    // Before any search a row has just two possible states here: a film with an .nfo beside it is
    // set apart from the start, and the others wait. The disc counts as one film under its
    // folder's name.
    const std::map<std::string, std::string> listed = {
        {"Amelie.2001.TRUEFRENCH.720p.mkv", "À chercher"},
        {"Heat (1986).mkv", "Fiche existante"},
        {"Heat (1995)/Heat.1995.MULTi.1080p.WEB.x264.mkv", "À chercher"},
        {"Inception (2010)", "À chercher"},
        {"Le.Parrain.1972.1080p.BluRay.x264-GRP.mkv", "À chercher"},
        {"Le.Parrain.1975.mkv", "À chercher"},
        {"Les.Miserables.2012.mkv", "À chercher"},
        {"Zzyzx.Road.2006.mkv", "À chercher"},
    };
    EXPECT_EQ(States(), listed);
    // Row 4 in path order, after Amelie, the two Heats and Inception. Column 1 holds what will be
    // searched: "Le.Parrain.1972.1080p.BluRay.x264-GRP" is cut at the year, the dots become spaces
    // and the case is lowered.
    EXPECT_EQ(Folder().m_wndFilms->model()->index(4, 1).data().toString(), QStringLiteral("le parrain (1972)"));

    Click(Folder().m_wndMatchAll);
    // A film is sure when a single candidate fits both title and year. Heat takes 1995 and not
    // 1986; Le.Parrain.1975 matches by title but no year agrees, and Les Misérables has two films
    // in 2012, so both are left to the user. Zzyzx Road has no candidate at all. The film with its
    // own sheet is not searched.
    const std::map<std::string, std::string> decided = {
        {"Amelie.2001.TRUEFRENCH.720p.mkv", "Sûr : LE FABULEUX DESTIN D'AMÉLIE POULAIN (2001)"},
        {"Heat (1986).mkv", "Fiche existante"},
        {"Heat (1995)/Heat.1995.MULTi.1080p.WEB.x264.mkv", "Sûr : HEAT (1995)"},  // the index's row
        {"Inception (2010)", "Sûr : INCEPTION (2010)"},
        {"Le.Parrain.1972.1080p.BluRay.x264-GRP.mkv", "Sûr : LE PARRAIN (THE GODFATHER, 1972)"},
        {"Le.Parrain.1975.mkv", "À choisir"},
        {"Les.Miserables.2012.mkv", "À choisir"},
        {"Zzyzx.Road.2006.mkv", "Introuvable"},
    };
    EXPECT_EQ(States(), decided);
    EXPECT_EQ(m_site->Asked("/3/movie"), 0u) << "searching fetches no sheet";

    Click(Folder().m_wndSaveSure);
    // Twelve files were there before, and eight are added, two for each of the four sure films.
    // Beside a video they take its name without the extension, plus ".nfo" or "-poster.jpg"; a
    // disc gets movie.nfo and poster.jpg at the top of its folder, outside VIDEO_TS.
    const std::set<std::string> files = {
        "Amelie.2001.TRUEFRENCH.720p.mkv", "Amelie.2001.TRUEFRENCH.720p.nfo", "Amelie.2001.TRUEFRENCH.720p-poster.jpg",
        "Heat (1986).mkv", "Heat (1986).nfo",
        "Heat (1995)/Heat.1995.MULTi.1080p.WEB.x264.mkv", "Heat (1995)/Heat.1995.MULTi.1080p.WEB.x264.nfo",
        "Heat (1995)/Heat.1995.MULTi.1080p.WEB.x264-poster.jpg",
        "Inception (2010)/VIDEO_TS/VTS_01_1.VOB", "Inception (2010)/movie.nfo", "Inception (2010)/poster.jpg",
        "Le.Parrain.1972.1080p.BluRay.x264-GRP.mkv", "Le.Parrain.1972.1080p.BluRay.x264-GRP.nfo",
        "Le.Parrain.1972.1080p.BluRay.x264-GRP-poster.jpg",
        "Le.Parrain.1972-sample.mkv", "Le.Parrain.1975.mkv", "Les.Miserables.2012.mkv", "Zzyzx.Road.2006.mkv",
        ".hidden/Secret.2000.mkv", "notes.txt"};
    EXPECT_EQ(FilesOf(m_films), files) << "an .nfo and a poster beside each sure film, nothing else";
    // The id proves that the right Heat was saved: 949 is the 1995 film, while 28 would be the one
    // of 1986.
    const std::string nfo = testsupport::ReadText(Film("Heat (1995)/Heat.1995.MULTi.1080p.WEB.x264.nfo"));
    EXPECT_NE(nfo.find("<uniqueid type=\"tmdb\" default=\"true\">949</uniqueid>"), std::string::npos) << nfo;
    EXPECT_NE(testsupport::ReadText(Film("Inception (2010)/movie.nfo")).find("<title>Inception</title>"),
              std::string::npos);
    // Equal bytes mean that the poster is stored as the site sent it, without being encoded again.
    const cover_test::Bytes poster = cover_test::SolidJpeg(342, 513, kGreen);
    EXPECT_EQ(testsupport::ReadText(Film("Inception (2010)/poster.jpg")), std::string(poster.begin(), poster.end()));
    EXPECT_EQ(testsupport::ReadText(Film("Heat (1986).nfo")), m_userNfo) << "the user's .nfo is untouched";
    EXPECT_EQ(testsupport::ReadText(Film("Le.Parrain.1975.mkv")), "the film's own bytes");
    EXPECT_FALSE(fs::exists(m_dir.path() / "temp.film")) << "the main window's film is left alone";
    // rfind with position 0 returns 0 only when the name begins with the prefix. This pass looks
    // at the top of m_dir; the exact list above already covers the films' folder.
    for (const auto& entry : fs::directory_iterator(m_dir.path()))
        EXPECT_NE(entry.path().filename().string().rfind(".talvore-", 0), 0u) << entry.path() << " left behind";
    EXPECT_EQ(States()["Inception (2010)"], "Enregistré");
    EXPECT_FALSE(Folder().m_wndSaveSure->isEnabled()) << "no sure film left";

    // The doubtful ones, one after the other, already searched in the main window.
    Folder().m_wndNext->click();
    ASSERT_TRUE(m_dlg->m_filmFile);
    EXPECT_EQ(m_dlg->m_filmFile->strPath, Film("Le.Parrain.1975.mkv").string());
    // Three films remain to be settled: the two marked "À choisir" and the one marked
    // "Introuvable", which counts as doubtful too.
    EXPECT_EQ(m_dlg->m_wndFilmFile->text(), QStringLiteral("Film 1 sur 3 à choisir : Le.Parrain.1975.mkv"));
    EXPECT_TRUE(m_dlg->m_wndNextFilm->isVisible());
    ASSERT_TRUE(WaitUntil([this] { return !MainBusy(); }));
    // The user knows better: it is the 1972 film, misnamed.
    QAbstractItemModel* rows = m_dlg->m_wndResults->model();
    // The row is found by its text because nothing here fixes the order of the results. It stays
    // at -1 if the film is missing, and the assertion below then stops the test before a bad index
    // is used.
    int godfather = -1;
    for (int row = 0; row < rows->rowCount(); ++row)
        if (rows->index(row, 0).data().toString() == QStringLiteral("LE PARRAIN (THE GODFATHER, 1972)")) godfather = row;
    ASSERT_GE(godfather, 0);
    m_dlg->m_wndResults->selectionModel()->select(rows->index(godfather, 0),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The handler is called directly and works on the selected row, so the selection has to be
    // made first.
    m_dlg->OnDblClkResults();
    // Being idle is not enough: the save button must be enabled too, which shows that the chosen
    // sheet arrived.
    ASSERT_TRUE(WaitUntil([this] { return !MainBusy() && m_dlg->m_wndSave->isEnabled(); }));
    m_dlg->OnSave();
    EXPECT_TRUE(fs::exists(Film("Le.Parrain.1975.nfo")));
    // Saved from the main window, yet the folder window's row follows. The film is no longer among
    // the doubtful ones, so its label loses its "1 sur 3".
    EXPECT_EQ(States()["Le.Parrain.1975.mkv"], "Enregistré");
    EXPECT_EQ(m_dlg->m_wndFilmFile->text(), QStringLiteral("Film : Le.Parrain.1975.mkv"));

    m_dlg->m_wndNextFilm->click();  // Ctrl+N
    EXPECT_EQ(m_dlg->m_filmFile->strPath, Film("Les.Miserables.2012.mkv").string());
    // The total drops to two because the film just saved left the list, and the count starts again
    // at one.
    EXPECT_EQ(m_dlg->m_wndFilmFile->text(), QStringLiteral("Film 1 sur 2 à choisir : Les.Miserables.2012.mkv"));
    ASSERT_TRUE(WaitUntil([this] { return !MainBusy(); }));
    m_dlg->m_wndNextFilm->click();
    EXPECT_EQ(m_dlg->m_wndFilmFile->text(), QStringLiteral("Film 2 sur 2 à choisir : Zzyzx.Road.2006.mkv"));
    ASSERT_TRUE(WaitUntil([this] { return !MainBusy(); }));
    m_dlg->m_wndNextFilm->click();
    // Neither of the two films was saved, so both stay in the round, and going past the last one
    // leads back to the first.
    EXPECT_EQ(m_dlg->m_filmFile->strPath, Film("Les.Miserables.2012.mkv").string()) << "round to the first again";
    ASSERT_TRUE(WaitUntil([this] { return !MainBusy(); }));
    EXPECT_TRUE(m_messages.messages().empty());

    // Closing the folder window leaves the main one as a film's window.
    Folder().close();
    // The pointer is not expected to be null as soon as close() returns, so the test lets events
    // run until the window is gone.
    ASSERT_TRUE(WaitUntil([this] { return !m_dlg->m_pFolderDlg; }));
    EXPECT_FALSE(m_dlg->m_wndNextFilm->isVisible());
    EXPECT_EQ(m_dlg->m_wndFilmFile->text(), QStringLiteral("Film : Les.Miserables.2012.mkv"));
}

// A double-click on a row opens its film in the main window, searched.
TEST_F(FolderTest, ADoubleClickedRowOpensInTheMainWindow) {
    Serve();
    MakeCollection();
    Start();
    OpenFolder();
    QTreeView* list = Folder().m_wndFilms;
    // The last of the eight rows; the assertion below guards the number against a change in the
    // collection or in the sorting.
    const QModelIndex zzyzx = list->model()->index(7, 0);
    ASSERT_EQ(zzyzx.data().toString(), QStringLiteral("Zzyzx.Road.2006.mkv"));
    list->setCurrentIndex(zzyzx);
    // activated is the signal Qt sends for a double-click or Enter. Emitting it directly avoids
    // depending on mouse positions and on the desktop's click settings.
    emit list->activated(zzyzx);
    ASSERT_TRUE(m_dlg->m_filmFile);
    EXPECT_EQ(m_dlg->m_filmFile->strPath, Film("Zzyzx.Road.2006.mkv").string());
    EXPECT_EQ(m_dlg->m_wndWords->text(), QStringLiteral("zzyzx road"));
    EXPECT_EQ(m_dlg->m_wndFilmFile->text(), QStringLiteral("Film : Zzyzx.Road.2006.mkv")) << "not searched yet: no place";
    ASSERT_TRUE(WaitUntil([this] { return !MainBusy(); }));

    // Enter on a row does the same, and leaves the folder window open.
    const QModelIndex amelie = list->model()->index(0, 0);
    list->setFocus();
    list->setCurrentIndex(amelie);
    // sendEvent delivers the key to the list at once, whatever window has the focus, so the film
    // can be checked on the next line without a wait.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(list, &enter);
    EXPECT_EQ(m_dlg->m_filmFile->strPath, Film("Amelie.2001.TRUEFRENCH.720p.mkv").string());
    EXPECT_TRUE(Folder().isVisible());
    ASSERT_TRUE(WaitUntil([this] { return !MainBusy(); }));
}

// "Annuler" half-way: the films done keep their state, the others theirs,
// and nothing half-written is left beside any film.
TEST_F(FolderTest, CancellingHalfWayKeepsWhatWasDoneAndNothingElse) {
    // The delay on each answer leaves time to cancel between two films; with instant answers the
    // job could end before the click.
    tmdbtest::CatalogueServer::Options slow;
    slow.searchDelay = std::chrono::milliseconds(150);
    slow.movieDelay = std::chrono::milliseconds(150);
    Serve(slow);
    MakeCollection();
    Start();
    OpenFolder();

    // The film with its own sheet counts from the start, so the figure goes from 1 to 8, and
    // reaching 3 means that two searches have finished.
    const auto decidedCount = [this] {
        int count = 0;
        for (const CFolderFilm& film : Folder().Films()) count += film.state != CFolderFilm::toSearch;
        return count;
    };
    Folder().m_wndMatchAll->click();
    EXPECT_TRUE(Folder().m_wndCancel->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return decidedCount() >= 3; }));  // the existing sheet and two films
    Folder().m_wndCancel->click();
    // Cancelling is a request: the job ends a little later, and the counts are steady only once it
    // has.
    ASSERT_TRUE(WaitUntil([this] { return !Folder().Job().IsRunning(); }));
    EXPECT_LT(decidedCount(), 8) << "stopped before the last film";
    EXPECT_NE(Folder().m_wndStatus->text().indexOf(QStringLiteral("Recherche arrêtée.")), -1);
    EXPECT_FALSE(Folder().m_wndCancel->isVisible());

    // The rest is searched by a second "Tout chercher".
    Click(Folder().m_wndMatchAll);
    // All eight are settled, so the second pass took up the films still waiting after the first
    // was stopped.
    EXPECT_EQ(decidedCount(), 8);

    // At most four can be saved, the sure ones. Waiting for one and then cancelling lands in the
    // middle of the job.
    const auto savedCount = [this] {
        int count = 0;
        for (const CFolderFilm& film : Folder().Films()) count += film.state == CFolderFilm::saved;
        return count;
    };
    Folder().m_wndSaveSure->click();
    ASSERT_TRUE(WaitUntil([&] { return savedCount() >= 1; }));
    Folder().m_wndCancel->click();
    ASSERT_TRUE(WaitUntil([this] { return !Folder().Job().IsRunning(); }));
    EXPECT_LT(savedCount(), 4) << "stopped before the last sure film";
    // The rule is all or nothing for each film: sheet and poster together when its state says
    // saved, neither otherwise. The film that came with the user's .nfo is left out, since it has
    // a sheet that this job did not write.
    for (const CFolderFilm& film : Folder().Films()) {
        SCOPED_TRACE(film.film.strPath);
        const bool nfo = fs::exists(film.film.NfoPath()), poster = fs::exists(film.film.PosterPath());
        if (film.state == CFolderFilm::saved) {
            EXPECT_TRUE(nfo && poster);
        } else if (film.state != CFolderFilm::existing) {
            EXPECT_FALSE(nfo || poster) << "a film not saved has nothing beside it";
        }
    }
    // This pass goes down into the subfolders, because scratch files could lie beside any film and
    // not just at the top.
    for (const auto& entry : fs::recursive_directory_iterator(m_dir.path()))
        EXPECT_NE(entry.path().filename().string().rfind(".talvore-", 0), 0u) << entry.path() << " left behind";
}

// Closing the folder window while the site never answers: the job stops
// within the plug-in call's close wait, never left running behind.
TEST_F(FolderTest, ClosingTheFolderWindowStopsItsJob) {
    tmdbtest::CatalogueServer::Options stalled;
    stalled.stallSearches = true;
    Serve(stalled);
    MakeCollection();
    Start();
    OpenFolder();
    Folder().m_wndMatchAll->click();
    // Waiting until the server has seen a search makes sure that the window is closed in the
    // middle of a plug-in call, not before one began.
    ASSERT_TRUE(WaitUntil([this] { return m_site->Asked("/3/search") >= 1; }));
    Folder().close();
    // Checked right after close(), with no wait of its own: close() itself must have given the
    // call time to return.
    EXPECT_EQ(CPluginWorker::CallsLeftBehind(), 0) << "the search returned within the wait";
    EXPECT_TRUE(WaitUntil([this] { return !m_dlg->m_pFolderDlg; })) << "closed and gone";
    EXPECT_FALSE(fs::exists(Film("Le.Parrain.1972.1080p.BluRay.x264-GRP.nfo")));
}

// A site that answers with an error names it on the row; nothing is sure.
TEST_F(FolderTest, ASiteThatFailsMarksTheFilmsInError) {
    Serve();
    // Replaces the settings that Serve() wrote: the address stays good but the key is gone, and
    // SetUp removed it from the environment as well. Le Parrain (1972) would otherwise be a sure
    // film, so the error comes from the site's answer and not from the name.
    testsupport::WriteText(m_dir.path() / "tmdb.conf", "api_base = " + m_site->server().base() + "/3\n");  // no key
    Touch("Le.Parrain.1972.mkv");
    Start();
    OpenFolder();
    Click(Folder().m_wndMatchAll);
    ASSERT_EQ(Folder().Films().size(), 1u);
    EXPECT_EQ(States()["Le.Parrain.1972.mkv"], "Erreur");
    // The row shows just the word "Erreur"; the reason is in the tooltip of the same cell, headed
    // by the site's name.
    const QString hover = Folder().m_wndFilms->model()->index(0, 2).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(hover.startsWith(QStringLiteral("tmdb : "))) << hover.toStdString();
    EXPECT_FALSE(Folder().m_wndSaveSure->isEnabled());
}

// The ways to a folder: the command line, the window menu and its keys, a
// drop; a folder that is a disc still opens as one film, and what is no
// folder says so.
TEST_F(FolderTest, AFolderOpensFromTheCommandLineTheMenuTheKeysAndADrop) {
    MakeCollection();
    // Has to be set before Start(), since the main window reads it as it comes up.
    m_dlg->m_strOpenFolder = m_films.string();  // talvore --films FOLDER
    Start();
    ASSERT_TRUE(WaitUntil([this] { return bool(m_dlg->m_pFolderDlg); })) << "opened once the main window shows";
    EXPECT_TRUE(Folder().isVisible());
    EXPECT_EQ(Folder().Folder(), m_films.string());
    ASSERT_TRUE(WaitUntil([this] { return !Folder().Job().IsRunning(); }));
    Folder().close();
    ASSERT_TRUE(WaitUntil([this] { return !m_dlg->m_pFolderDlg; }));

    std::vector<OpenFileRequest> asked;
    // Stands in for the system's folder dialog: it notes each request and answers with the same
    // folder. It refers to the local vector asked, so the earlier sink must be put back before
    // this test ends.
    const OpenFileSink previous = SetOpenFileSink([&](const OpenFileRequest& request) {
        asked.push_back(request);
        return std::optional<QString>(QString::fromStdString((m_films / "Heat (1995)").string()));
    });
    // The menu command and Ctrl+Shift+O must each ask once, which makes the two requests counted
    // below.
    m_dlg->OnSysCommand(IDM_OPENFOLDER, 0);
    QKeyEvent keys(QEvent::KeyPress, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    QApplication::sendEvent(m_dlg.get(), &keys);
    SetOpenFileSink(previous);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[0].folder);
    EXPECT_EQ(asked[0].title, QStringLiteral("Ouvrir un dossier de films"));
    ASSERT_TRUE(m_dlg->m_pFolderDlg);
    EXPECT_EQ(Folder().windowTitle(), QStringLiteral("Films de Heat (1995)"));
    ASSERT_TRUE(WaitUntil([this] { return !Folder().Job().IsRunning(); }));
    // The chosen folder holds a single film, which also tells this listing from the eight of the
    // first opening.
    EXPECT_EQ(Folder().Films().size(), 1u);
    bool menuHasIt = false;
    // Only the start of the text is compared, so a key hint after it does not matter.
    for (const QAction* action : m_dlg->GetSystemMenu()->actions())
        menuHasIt = menuHasIt || action->text().startsWith(QStringLiteral("Ouvrir un dossier de films…"));
    EXPECT_TRUE(menuHasIt);

    // Plays both halves of a drop, the entry and the release. The events only point to the data,
    // which can live on the stack because sendEvent returns once each has been handled.
    const auto drop = [this](const fs::path& path) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path.string()))});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_dlg.get(), &enter);
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_dlg.get(), &event);
    };
    drop(m_films);
    // The pointer is tested first, since Folder() must not be called while one window is giving
    // way to the other.
    ASSERT_TRUE(WaitUntil([this] { return m_dlg->m_pFolderDlg && !Folder().Job().IsRunning(); }));
    EXPECT_EQ(Folder().Folder(), m_films.string()) << "the dropped folder replaced the other";
    EXPECT_EQ(Folder().Films().size(), 8u);
    // The disc goes to the main window as a film, and the folder window keeps the folder it was
    // showing.
    drop(Film("Inception (2010)"));
    ASSERT_TRUE(m_dlg->m_filmFile);
    EXPECT_TRUE(m_dlg->m_filmFile->bDisc) << "a disc's folder is one film";
    EXPECT_EQ(Folder().Folder(), m_films.string());

    m_dlg->OpenFilmFolder(Film("notes.txt").string());
    ASSERT_EQ(m_messages.messages().size(), 1u);
    EXPECT_NE(m_messages.messages()[0].text.find("n'est pas un dossier"), std::string::npos);
    // Lets the main window finish the work that opening the disc may have started, so that nothing
    // is still running when the fixture is taken down.
    ASSERT_TRUE(WaitUntil([this] { return !MainBusy(); }));
}

// A folder that cannot be read says so, and opens no window of no films.
TEST_F(FolderTest, AnUnreadableFolderSaysWhy) {
    // Permissions do not hold root back, so the folder would be read and the error could not be
    // produced.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    MakeCollection();
    Start();
    fs::permissions(m_films, fs::perms::none);
    m_dlg->OpenFilmFolder(m_films.string());
    // Given back before the first check, so that a failed assertion cannot leave a folder that the
    // clean-up is unable to enter. This works because the refusal is already known when
    // OpenFilmFolder returns.
    fs::permissions(m_films, fs::perms::owner_all);
    EXPECT_FALSE(m_dlg->m_pFolderDlg);
    ASSERT_EQ(m_messages.messages().size(), 1u);
    EXPECT_NE(m_messages.messages()[0].text.find(m_films.string()), std::string::npos) << m_messages.messages()[0].text;
}

// 2,000 films: listed by the walk off the window's thread, in slices.
TEST_F(FolderTest, TwoThousandFilmsAreListedInSlices) {
    // Forty folders of fifty films each: number 1234, for example, goes to "Folder 24". The files
    // are empty, since listing goes by their names.
    for (int i = 0; i < 2000; ++i)
        Touch("Folder " + std::to_string(i / 50) + "/Film.Number." + std::to_string(i) + ".2001.mkv", "");
    Start();
    std::vector<std::size_t> slices;
    m_dlg->OpenFilmFolder(m_films.string());
    ASSERT_TRUE(m_dlg->m_pFolderDlg);
    QObject::connect(&Folder().Job(), &CFolderJob::filmsFound,
                     [&slices](const std::vector<CFolderFilm>& films) { slices.push_back(films.size()); });
    // Checked before any wait, so a walk done inside OpenFilmFolder would fail here.
    EXPECT_TRUE(Folder().Job().IsRunning()) << "the window shows before the folder is read";
    ASSERT_TRUE(WaitUntil([this] { return !Folder().Job().IsRunning(); }));
    EXPECT_EQ(Folder().Films().size(), 2000u);
    ASSERT_FALSE(slices.empty());
    // max_element on an empty vector gives end(), which must not be read; the assertion above
    // rules that out. The total is checked through Films(), and the slices only for their largest
    // size.
    EXPECT_LE(*std::max_element(slices.begin(), slices.end()), CFolderJob::kFilmsPerReport);
    EXPECT_EQ(Folder().m_wndStatus->text(), QStringLiteral("2000 films : 2000 à chercher."));
}

}  // namespace
