// The pictures window with the real tmdb.so against a local server in
// TMDb's shapes: the English poster chosen by a double-click and shown by
// the cover, a failed and a cancelled whole fetch that keep the picture
// there was, and a film of 60 pictures whose thumbnails reach the window
// one turn of its event loop at a time while the bar moves.
#include "tests/app_artwork_support.h"
#include "tests/tmdb/artworkfixture.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <atomic>

namespace {

namespace fs = std::filesystem;
using artwork_test::Labels;
using artwork_test::OpenArtwork;
using artwork_test::ThumbnailSize;
using artwork_test::WaitForThumbnails;
using artwork_test::WaitIdle;
using testsupport::ReadText;

const cover_test::Rgb kBefore{40, 40, 40};

class TmdbArtworkTest : public testing::Test {
protected:
    void SetUp() override {
        TestApp();
        SetSitePluginFolders(std::vector<CString>{testsupport::BinaryDir().string()});
        m_startDir = fs::current_path();
        fs::current_path(m_dir.path());
        ::setenv("XDG_CACHE_HOME", m_cache.path().c_str(), 1);
        ::unsetenv("TMDB_API_KEY");
        ::setenv("no_proxy", "*", 1);
        const cover_test::Bytes before = cover_test::SolidJpeg(100, 150, kBefore);
        testsupport::WriteBytes(File("temp.jpg"), before);
    }
    void TearDown() override {
        fs::current_path(m_startDir);
        SetSitePluginFolders(std::vector<CString>{});
    }
    void Start() {
        ASSERT_TRUE(m_server.Start());
        testsupport::WriteText(m_dir.path() / "tmdb.conf", tmdbtest::ConfFor(m_server));
    }
    std::string File(const char* name) const { return (m_dir.path() / name).string(); }
    std::size_t Asked(const std::string& path) const {
        std::size_t count = 0;
        for (const tmdbtest::Seen& seen : m_server.seen()) count += seen.path == path;
        return count;
    }

    fs::path m_startDir;
    ScopedConfigHome m_config;
    testsupport::TempDir m_dir;
    testsupport::TempDir m_cache;
    ScopedMessageRecorder m_messages;
    tmdbtest::Server m_server;
};

void DoubleClick(QListWidget* grid, int row) {
    const QPoint at = grid->visualItemRect(grid->item(row)).center();
    QWidget* target = grid->viewport();
    const QPointF local(at), global(target->mapToGlobal(at));
    Click(target, at);
    QMouseEvent twice(QEvent::MouseButtonDblClick, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &twice);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

TEST_F(TmdbArtworkTest, TheEnglishPosterChosenByADoubleClickBecomesTheCover) {
    tmdbtest::ServeArtwork(m_server);
    Start();
    auto dlg = OpenArtwork("tmdb", "550", m_dir.path());
    ASSERT_NE(dlg, nullptr);
    ASSERT_TRUE(WaitForThumbnails(*dlg)) << dlg->StatusText().toStdString();
    const std::vector<std::string> posters = Labels(*dlg, ArtworkKind::kPoster);
    ASSERT_EQ(posters.size(), tmdbtest::Posters().size());
    EXPECT_EQ(posters[0], "fr · 1000×1500 · 6,0 (2 votes)");
    EXPECT_EQ(posters[3], "en · 1000×1500 · 5,0 (3 votes)");
    EXPECT_EQ(Labels(*dlg, ArtworkKind::kFanart).front(), "sans texte · 3840×2160 · 4,0 (2 votes)");
    // Each thumbnail from the small sizes, once; none of the originals yet.
    for (const tmdbtest::Picture& p : tmdbtest::Posters()) EXPECT_EQ(Asked(std::string("/t/p/w185") + p.path), 1u);
    for (const tmdbtest::Picture& p : tmdbtest::Backdrops()) EXPECT_EQ(Asked(std::string("/t/p/w300") + p.path), 1u);
    EXPECT_EQ(ThumbnailSize(*dlg, ArtworkKind::kPoster, 3), QSize(120, 180));
    EXPECT_EQ(ThumbnailSize(*dlg, ArtworkKind::kFanart, 1), QSize(240, 134));

    int changed = 0;
    QObject::connect(dlg.get(), &CArtworkDlg::coverChanged, [&changed] { ++changed; });
    DoubleClick(dlg->Grid(ArtworkKind::kPoster), 3);
    ASSERT_TRUE(WaitIdle(*dlg));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(Asked("/t/p/original/a.jpg"), 1u);
    EXPECT_EQ(ReadText(File("temp.jpg")), tmdbtest::PlainJpeg(250, 375, 200, 30, 30));
    EXPECT_EQ(dlg->CurrentRow(ArtworkKind::kPoster), 3);
    const std::uint32_t centre = artwork_test::CoverCentre(File("temp.jpg"));
    EXPECT_TRUE(cover_test::Near(centre, {200, 30, 30})) << cover_test::PixelText(centre);
}

TEST_F(TmdbArtworkTest, AFailedOrCancelledWholeFetchKeepsThePictureThereWas) {
    // The first routes win: /b.jpg is missing whole, /c.jpg stalls.
    m_server.routes().Get("/t/p/original/b.jpg", [](const httplib::Request&, httplib::Response& r) {
        r.status = 404;
        r.set_content(R"({"status_code": 34})", "application/json");
    });
    std::atomic<bool> stalled{false};
    m_server.routes().Get("/t/p/original/c.jpg", [this, &stalled](const httplib::Request&, httplib::Response& r) {
        stalled = true;
        m_server.WaitForRelease(20000);
        r.set_content("late", "image/jpeg");
    });
    tmdbtest::ServeArtwork(m_server);
    Start();
    auto dlg = OpenArtwork("tmdb", "550", m_dir.path());
    ASSERT_TRUE(WaitForThumbnails(*dlg));
    const std::string before = ReadText(File("temp.jpg"));
    int changed = 0;
    QObject::connect(dlg.get(), &CArtworkDlg::coverChanged, [&changed] { ++changed; });

    dlg->Choose(ArtworkKind::kPoster, 1);  // /b.jpg
    ASSERT_TRUE(WaitIdle(*dlg));
    EXPECT_EQ(ReadText(File("temp.jpg")), before);
    EXPECT_NE(dlg->StatusText().toStdString().find("introuvable"), std::string::npos) << dlg->StatusText().toStdString();
    EXPECT_EQ(dlg->CurrentRow(ArtworkKind::kPoster), 0);

    dlg->Choose(ArtworkKind::kPoster, 2);  // /c.jpg
    ASSERT_TRUE(plugin_test::WaitUntil([&stalled] { return stalled.load(); }));
    EXPECT_TRUE(dlg->IsBusy());
    EXPECT_TRUE(dlg->m_wndCancel->isEnabled());
    // Escape stops the fetch and leaves the window open.
    PressKey(dlg.get(), Qt::Key_Escape);
    ASSERT_TRUE(WaitIdle(*dlg));
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(ReadText(File("temp.jpg")), before);
    EXPECT_NE(dlg->StatusText().toStdString().find("annulé"), std::string::npos) << dlg->StatusText().toStdString();
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(dlg->CurrentRow(ArtworkKind::kPoster), 0);
    const std::uint32_t centre = artwork_test::CoverCentre(File("temp.jpg"));
    EXPECT_TRUE(cover_test::Near(centre, kBefore)) << cover_test::PixelText(centre);
    // Once nothing runs, Escape closes.
    PressKey(dlg.get(), Qt::Key_Escape);
    EXPECT_FALSE(dlg->isVisible());

    // Closing during a fetch stops it and takes nothing.
    dlg->show();
    stalled = false;
    dlg->Choose(ArtworkKind::kPoster, 2);
    ASSERT_TRUE(plugin_test::WaitUntil([&stalled] { return stalled.load(); }));
    dlg->close();
    EXPECT_FALSE(dlg->isVisible());
    ASSERT_TRUE(WaitIdle(*dlg));
    EXPECT_EQ(ReadText(File("temp.jpg")), before);
    EXPECT_EQ(changed, 0);
}

TEST_F(TmdbArtworkTest, APosterChosenWhileThumbnailsComeIsFetchedAndTheRestComeAfter) {
    // The fifth thumbnail waits until the test lets it go.
    std::atomic<bool> stalled{false}, go{false};
    const std::string fifth = tmdbtest::PlainJpeg(185, 277, 40, 220, 220);
    m_server.routes().Get("/t/p/w185/e.jpg", [&, fifth](const httplib::Request&, httplib::Response& r) {
        stalled = true;
        for (int waited = 0; !go && waited < 20000 && !m_server.WaitForRelease(10); waited += 10) {
        }
        r.set_content(fifth, "image/jpeg");
    });
    tmdbtest::ServeArtwork(m_server);
    Start();
    auto dlg = OpenArtwork("tmdb", "550", m_dir.path());
    ASSERT_TRUE(plugin_test::WaitUntil([&] { return stalled && dlg->Grid(ArtworkKind::kPoster)->count() == 4; }));
    int changed = 0;
    QObject::connect(dlg.get(), &CArtworkDlg::coverChanged, [&changed] { ++changed; });
    dlg->Choose(ArtworkKind::kPoster, 3);  // /a.jpg, while /e.jpg's thumbnail is on its way
    go = true;
    ASSERT_TRUE(WaitForThumbnails(*dlg)) << dlg->StatusText().toStdString();
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(ReadText(File("temp.jpg")), tmdbtest::PlainJpeg(250, 375, 200, 30, 30));
    EXPECT_EQ(dlg->CurrentRow(ArtworkKind::kPoster), 3);
    // Every thumbnail came, in the plug-in's order, the stopped one too.
    EXPECT_EQ(Labels(*dlg, ArtworkKind::kPoster).size(), tmdbtest::Posters().size());
    EXPECT_EQ(Labels(*dlg, ArtworkKind::kPoster)[4], "de · 1000×1500 · 9,0 (8 votes)");
    EXPECT_EQ(Labels(*dlg, ArtworkKind::kFanart).size(), tmdbtest::Backdrops().size());
    EXPECT_TRUE(dlg->StatusText().isEmpty()) << dlg->StatusText().toStdString();
}

TEST_F(TmdbArtworkTest, SixtyPicturesReachTheWindowOneTurnOfItsLoopAtATime) {
    std::vector<tmdbtest::Picture> posters, backdrops;
    tmdbtest::SixtyPictures(posters, backdrops);
    tmdbtest::ServeArtwork(m_server, posters, backdrops);
    Start();

    // A turn of the window's event loop is counted by a timer of no delay;
    // each thumbnail shown notes the turn it came in.
    int turn = 0;
    QTimer turns;
    QObject::connect(&turns, &QTimer::timeout, [&turn] { ++turn; });
    turns.start(0);
    std::vector<int> shownAt;
    int most = 0;
    std::vector<int> positions;

    auto dlg = OpenArtwork("tmdb", "550", m_dir.path());
    for (ArtworkKind kind : {ArtworkKind::kPoster, ArtworkKind::kFanart})
        QObject::connect(dlg->Grid(kind)->model(), &QAbstractItemModel::rowsInserted,
                         [&](const QModelIndex&, int first, int last) {
                             most = std::max(most, last - first + 1);
                             shownAt.push_back(turn);
                         });
    QObject::connect(dlg->m_wndProgress, &QProgressBar::valueChanged, [&positions](int v) { positions.push_back(v); });
    ASSERT_TRUE(WaitForThumbnails(*dlg)) << dlg->StatusText().toStdString();
    turns.stop();

    ASSERT_EQ(shownAt.size(), 60u);
    EXPECT_EQ(most, 1);
    // No two in the same turn: the window painted and answered between them.
    for (std::size_t i = 1; i < shownAt.size(); ++i) EXPECT_LT(shownAt[i - 1], shownAt[i]) << "thumbnail " << i;
    EXPECT_EQ(dlg->Grid(ArtworkKind::kPoster)->count(), 45);
    EXPECT_EQ(dlg->Grid(ArtworkKind::kFanart)->count(), 15);
    // The bar went forward with the thumbnails, then back to rest.
    EXPECT_GE(std::count_if(positions.begin(), positions.end(), [](int v) { return v > 0 && v < 100; }), 30);
    EXPECT_EQ(dlg->m_wndProgress->value(), 0);
}

}  // namespace
