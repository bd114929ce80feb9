// The pictures window with the demo site's real plug-in, offline: its
// posters and backdrop in two grids, a poster chosen over temp.jpg and shown
// by the cover, a backdrop written beside it and removed by the next film
// fetched, and no pictures offered by a site of an older interface.
#include "app/plugin/pluginworker.h"
#include "app/plugin/siteplugins.h"
#include "tests/app_artwork_support.h"

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

namespace {

namespace fs = std::filesystem;
using artwork_test::Labels;
using artwork_test::OpenArtwork;
using artwork_test::ThumbnailSize;
using artwork_test::WaitForThumbnails;
using artwork_test::WaitIdle;
using testsupport::ReadText;

class ArtworkDemoTest : public testing::Test {
protected:
    void SetUp() override {
        TestApp();
        SetSitePluginFolders(std::vector<CString>{testsupport::BinaryDir().string()});
        // The film on screen before any choice: demo's first poster.
        fs::copy_file(Catalogue("101.jpg"), m_dir.path() / "temp.jpg");
    }
    void TearDown() override { SetSitePluginFolders(std::vector<CString>{}); }

    static fs::path Catalogue(const std::string& name) { return testsupport::BinaryDir() / "demo-catalogue" / name; }
    std::string File(const char* name) const { return (m_dir.path() / name).string(); }

    ScopedConfigHome m_config;
    testsupport::TempDir m_dir;
    ScopedMessageRecorder m_messages;
};

TEST_F(ArtworkDemoTest, TwoPostersAndABackdropWithTheirLabelsTheFirstPosterFramed) {
    auto dlg = OpenArtwork("demo", "101", m_dir.path());
    ASSERT_NE(dlg, nullptr);
    ASSERT_TRUE(WaitForThumbnails(*dlg));
    EXPECT_EQ(dlg->m_wndTabs->tabText(0).toStdString(), "Affiches");
    EXPECT_EQ(dlg->m_wndTabs->tabText(1).toStdString(), "Fonds");
    EXPECT_EQ(Labels(*dlg, ArtworkKind::kPoster),
              (std::vector<std::string>{"fr · 320×411", "en · 320×411"}));
    EXPECT_EQ(Labels(*dlg, ArtworkKind::kFanart), (std::vector<std::string>{"sans texte · 960×540"}));
    EXPECT_EQ(dlg->CurrentRow(ArtworkKind::kPoster), 0);
    EXPECT_EQ(dlg->CurrentRow(ArtworkKind::kFanart), -1);
    // Drawn from the site's thumbnails into the grid's boxes (the framed one
    // with its frame around it).
    EXPECT_EQ(ThumbnailSize(*dlg, ArtworkKind::kPoster, 1), QSize(120, 154));
    EXPECT_EQ(ThumbnailSize(*dlg, ArtworkKind::kFanart, 0), QSize(239, 135));
    dlg->m_wndTabs->setCurrentIndex(1);
    EXPECT_FALSE(dlg->m_wndBackdrop->isVisible());
    EXPECT_TRUE(dlg->StatusText().isEmpty());
    EXPECT_EQ(dlg->m_wndProgress->value(), 0);
    EXPECT_FALSE(dlg->m_wndCancel->isEnabled());
}

TEST_F(ArtworkDemoTest, APosterChosenByEnterReplacesTempJpgAndTheCoverShowsIt) {
    auto dlg = OpenArtwork("demo", "101", m_dir.path());
    ASSERT_TRUE(WaitForThumbnails(*dlg));
    int cover = 0;
    QObject::connect(dlg.get(), &CArtworkDlg::coverChanged, [&cover] { ++cover; });
    const std::uint32_t before = artwork_test::CoverCentre(File("temp.jpg"));

    QListWidget* posters = dlg->Grid(ArtworkKind::kPoster);
    posters->setFocus();
    posters->setCurrentRow(1);
    PressKey(posters, Qt::Key_Return);
    ASSERT_TRUE(WaitIdle(*dlg));
    EXPECT_EQ(cover, 1);
    EXPECT_EQ(ReadText(File("temp.jpg")), ReadText(Catalogue("101-affiche2.jpg")));
    EXPECT_EQ(dlg->CurrentRow(ArtworkKind::kPoster), 1);
    // Nothing of the call is left in the start-up directory.
    for (const auto& entry : fs::directory_iterator(m_dir.path()))
        EXPECT_EQ(entry.path().filename().string().rfind(".talvore-call-", 0), std::string::npos) << entry.path();

    // The cover read from it shows the other poster's colours.
    const std::uint32_t after = artwork_test::CoverCentre(File("temp.jpg"));
    EXPECT_NE(after, before);
    EXPECT_EQ(after, artwork_test::CoverCentre(Catalogue("101-affiche2.jpg").string()));
}

TEST_F(ArtworkDemoTest, ABackdropIsWrittenBesideTheCoverShownAndRemovedByTheNextFilm) {
    auto dlg = OpenArtwork("demo", "101", m_dir.path());
    ASSERT_TRUE(WaitForThumbnails(*dlg));
    int backdrop = 0, cover = 0;
    QObject::connect(dlg.get(), &CArtworkDlg::backdropChanged, [&backdrop] { ++backdrop; });
    QObject::connect(dlg.get(), &CArtworkDlg::coverChanged, [&cover] { ++cover; });
    const std::string poster = ReadText(File("temp.jpg"));
    dlg->Choose(ArtworkKind::kFanart, 0);
    ASSERT_TRUE(WaitIdle(*dlg));
    EXPECT_EQ(backdrop, 1);
    EXPECT_EQ(cover, 0);
    EXPECT_EQ(ReadText(File("temp-fanart.jpg")), ReadText(Catalogue("101-fond.jpg")));
    EXPECT_EQ(ReadText(File("temp.jpg")), poster);
    EXPECT_EQ(dlg->CurrentRow(ArtworkKind::kFanart), 0);
    dlg->m_wndTabs->setCurrentIndex(1);
    ASSERT_TRUE(dlg->m_wndBackdrop->isVisible());
    EXPECT_EQ(dlg->m_wndBackdrop->pixmap().size(), QSize(480, 270));

    // A window opened later shows the backdrop chosen.
    dlg.reset();
    dlg = OpenArtwork("demo", "101", m_dir.path());
    ASSERT_TRUE(WaitForThumbnails(*dlg));
    dlg->m_wndTabs->setCurrentIndex(1);
    EXPECT_TRUE(dlg->m_wndBackdrop->isVisible());
    dlg.reset();

    // The next film fetched takes the backdrop away with the film before.
    const std::optional<CSiteExports> demo = FindSiteExportsOf("demo");
    ASSERT_TRUE(demo);
    TalvoreImportFunction importFilm = CSitePlugins::Process().FindImport("demo");
    ASSERT_NE(importFilm, nullptr);
    CPluginWorker worker;
    std::optional<PluginCallOutcome> outcome;
    worker.onFinished = [&outcome](const PluginCallOutcome& o) { outcome = o; };
    ASSERT_TRUE(worker.Start(importFilm, demo->importError, "102", m_dir.path().string() + "/"));
    ASSERT_TRUE(plugin_test::WaitUntil([&outcome] { return outcome.has_value(); }));
    EXPECT_TRUE(outcome->imported) << outcome->commitError;
    EXPECT_FALSE(fs::exists(File("temp-fanart.jpg")));
    EXPECT_EQ(ReadText(File("temp.jpg")), ReadText(Catalogue("102.jpg")));
}

TEST_F(ArtworkDemoTest, OnlySitesOfTheNewInterfaceOfferTheirPictures) {
    struct Case {
        const char* site;
        bool offers;
    };
    const Case cases[] = {{"demo", true}, {"talvore-test-search", false}, {"talvore-test-v1", false},
                          {"talvore-test-copy", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.site);
        EXPECT_EQ(SiteHasArtwork(c.site), c.offers);
        // The same answer for the library the film was fetched with.
        ASSERT_NE(CSitePlugins::Process().FindImport(c.site), nullptr);
        EXPECT_EQ(CSitePlugins::Process().FindExports(c.site).HasArtwork(), c.offers);
    }
    EXPECT_FALSE(CSitePlugins::Process().FindExports("not-loaded").HasArtwork());

    // Opened anyway, the window of a version-3 site says so and calls nothing.
    const std::optional<CSiteExports> old = FindSiteExportsOf("talvore-test-search");
    ASSERT_TRUE(old);
    CArtworkDlg dlg(*old, "1", m_dir.path().string() + "/", nullptr);
    EXPECT_FALSE(dlg.Start());
    EXPECT_FALSE(dlg.IsBusy());
    EXPECT_FALSE(dlg.StatusText().isEmpty());

    // The cover frame offers "Autres images…" (Ctrl+I) only when told to.
    QWidget window;
    auto* frame = new CCoverFrame(&window);
    window.show();
    frame->setFocus();
    PressKey(frame, Qt::Key_I, Qt::ControlModifier);
    int asked = 0;
    frame->onOtherPictures = [&asked] { ++asked; };
    PressKey(frame, Qt::Key_I, Qt::ControlModifier);
    EXPECT_EQ(asked, 1);
}

}  // namespace
