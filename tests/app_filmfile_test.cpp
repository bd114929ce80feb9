// A film the user owns as the start: its file (or disc folder) opened in
// the window, its words searched and its year's row chosen, and
// "Enregistrer" writing the .nfo and the poster beside it, asking before it
// replaces anything, the film itself untouched.
#include "app/library/librarysave.h"
#include "app/resultlist.h"
#include "platform/qt/filedialog.h"
#include "tests/app_cover_support.h"
#include "tests/app_plugin_support.h"

#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include <filesystem>

using namespace cover_test;
using namespace plugin_test;
namespace fs = std::filesystem;

namespace {

const Rgb kBlue{20, 20, 230};

// Each test writes Film.id2 before Start(), and uses m_dlg only after it. Open() then runs the
// search and FetchSelected() fills the sheet, so a save must come after both. The helpers read the
// dialog's own widgets, so a renamed widget shows up here first.
class FilmFileTest : public CoverDialogTest {
protected:
    void SetUp() override {
        CoverDialogTest::SetUp();
        // "src" holds what the plug-in serves and "films" what the user owns, so a file found in
        // "films" was put there by the test itself or by the save. create_directories accepts a
        // folder that already exists.
        fs::create_directories(m_dir.path() / "src");
        fs::create_directories(m_dir.path() / "films");
    }

    // A film the copying test plug-in serves, listed in the index with `title`.
    std::string IndexLine(const std::string& name, const std::string& sheet, const std::string& title) const {
        // The base path has no extension, and the sheet and the picture are written beside each
        // other under it. IndexLine("p72", ...) writes src/p72.film and src/p72.jpg, and returns
        // one line of three fields parted by tabs: the plug-in, the path ending in src/p72, the
        // title. Building the line therefore also creates the files it points to.
        const fs::path base = m_dir.path() / "src" / name;
        testsupport::WriteText(base.string() + ".film", sheet);
        testsupport::WriteBytes(base.string() + ".jpg", SolidJpeg(30, 30, kBlue));
        return "talvore-test-copy\t" + base.string() + "\t" + title + "\n";
    }

    std::string FilmPath(const std::string& name) const { return (m_dir.path() / "films" / name).string(); }

    // The search ends after OpenFilmFile returns, so rows and selection may be read only after the
    // wait. A failed ASSERT leaves this helper alone: the test is marked failed but its next lines
    // still run. The last call handles events still queued before a caller reads geometry or
    // visibility.
    void Open(const std::string& path) {
        m_dlg->OpenFilmFile(path);
        ASSERT_TRUE(WaitForIndexSearch(*m_dlg));
        QApplication::processEvents();
    }

    // With no row selected this gives "none", so a comparison fails with readable text instead of
    // following a null pointer.
    std::string SelectedTitle() const {
        const CFilmMatch* match = m_dlg->m_wndResults->SelectedMatch();
        return match ? match->GetTitleText() : "none";
    }

    // IsFetching() is also false when no fetch has begun, so the wait proves only that none is
    // running. The caller's checks on the fields or on the saved files show that one took place.
    void FetchSelected() {
        m_dlg->OnDblClkResults();
        ASSERT_TRUE(WaitUntil([this] { return !m_dlg->IsFetching(); }));
    }
};

TEST_F(FilmFileTest, AFilmFileIsSearchedByItsNameAndSavedBesideIt) {
    // One value to a line. The first comes back as Fields()[0] and "175 min" as the bare number
    // 175 in the .nfo's runtime.
    const std::string godfather = "Le parrain\nThe Godfather\n1972\nFrancis Ford Coppola\nMarlon Brando, Al Pacino\n"
                                  "Drame, Crime\n175 min\nLa famille Corleone.\n";
    // The wanted row stands second of three and all three titles hold the words "le parrain", so
    // taking the first or the last row would fail the check on the selection.
    testsupport::WriteText(m_dir.path() / "Film.id2",
                           IndexLine("p90", "Le parrain 3\n", "LE PARRAIN (1990)") +
                               IndexLine("p72", godfather, "LE PARRAIN (1972)") +
                               IndexLine("p74", "Le parrain 2\n", "LE PARRAIN II (1974)"));
    const std::string film = FilmPath("Le.Parrain.1972.1080p.BluRay.x264-GRP.mkv");
    testsupport::WriteText(film, "the film's own bytes");
    Start();
    EXPECT_FALSE(m_dlg->m_wndSave->isEnabled()) << "nothing fetched yet: nothing to save";

    Open(film);
    EXPECT_EQ(m_dlg->m_wndWords->text(), QStringLiteral("le parrain"));
    EXPECT_TRUE(m_dlg->m_wndFilmFile->isVisible());
    EXPECT_EQ(m_dlg->m_wndFilmFile->text(), QStringLiteral("Film : Le.Parrain.1972.1080p.BluRay.x264-GRP.mkv"));
    EXPECT_EQ(m_dlg->m_wndFilmFile->toolTip().toStdString(), film);
    EXPECT_LE(m_dlg->m_wndFilmFile->geometry().bottom(), m_dlg->m_wndResults->geometry().top()) << "above the list";
    EXPECT_EQ(SelectedTitle(), "LE PARRAIN (1972)") << "the year chooses among the rows";

    FetchSelected();
    EXPECT_EQ(Fields()[0], "Le parrain");
    ASSERT_TRUE(m_dlg->m_wndSave->isEnabled());
    m_dlg->m_wndSave->click();
    const fs::path nfo = m_dir.path() / "films" / "Le.Parrain.1972.1080p.BluRay.x264-GRP.nfo";
    const fs::path poster = m_dir.path() / "films" / "Le.Parrain.1972.1080p.BluRay.x264-GRP-poster.jpg";
    ASSERT_TRUE(fs::exists(nfo));
    EXPECT_NE(testsupport::ReadText(nfo).find("<title>Le parrain</title>"), std::string::npos);
    EXPECT_NE(testsupport::ReadText(nfo).find("<runtime>175</runtime>"), std::string::npos);
    // Compared byte for byte with temp.jpg, so a poster that was encoded again would fail even if
    // it looked the same.
    EXPECT_EQ(testsupport::ReadBytes(poster), testsupport::ReadBytes(m_dir.path() / "temp.jpg"));
    EXPECT_EQ(testsupport::ReadText(film), "the film's own bytes");
    EXPECT_TRUE(m_messages.messages().empty()) << "nothing was there: no question";
    EXPECT_TRUE(m_dlg->m_wndStatus->isVisible()) << "the line under the list says what was written";

    // Both files there: each is replaced only after its question; "Non" keeps them.
    const std::string nfoBefore = testsupport::ReadText(nfo);
    // The added mark makes the file differ from what a save would write. Without it, a replacement
    // by the same text would go unnoticed.
    testsupport::WriteText(nfo, nfoBefore + "<!-- kept -->");
    // The answer must be set before OnSave(), which asks its questions while it runs.
    m_messages.SetChoose(false);
    m_dlg->OnSave();
    // The list was empty after the first save, so these two are the questions for the .nfo and for
    // the poster. ASSERT guards the indexing below.
    ASSERT_EQ(m_messages.messages().size(), 2u);
    EXPECT_NE(m_messages.messages()[0].text.find("existe déjà. Le remplacer ?"), std::string::npos)
        << m_messages.messages()[0].text;
    EXPECT_EQ(testsupport::ReadText(nfo), nfoBefore + "<!-- kept -->");

    // A second open lists the film the .nfo names first, as an existing sheet.
    Open(film);
    const std::vector<std::string> rows = ShownRows(*m_dlg->m_wndResults->model());
    ASSERT_FALSE(rows.empty());
    EXPECT_NE(rows[0].find("talvore-test-copy (fiche existante)"), std::string::npos) << rows[0];
    // Pointers are compared: the selected match must be the very object in the first row, not
    // another with an equal title.
    EXPECT_EQ(m_dlg->m_wndResults->SelectedMatch(), m_dlg->m_wndResults->Model()->Rows().front());
}

TEST_F(FilmFileTest, ADiscFolderSavesMovieNfoInTheFilmsFolder) {
    testsupport::WriteText(m_dir.path() / "Film.id2", IndexLine("bleu", "Le grand bleu\n", "LE GRAND BLEU (1988)"));
    const fs::path disc = m_dir.path() / "films" / "Le Grand Bleu (1988)";
    fs::create_directories(disc / "VIDEO_TS");
    testsupport::WriteText(disc / "VIDEO_TS" / "VIDEO_TS.IFO", "ifo");
    Start();
    // The path given is VIDEO_TS itself, a name that says nothing of the film. Words, label and
    // saved files all have to come from its parent, "Le Grand Bleu (1988)".
    Open((disc / "VIDEO_TS").string());
    EXPECT_EQ(m_dlg->m_wndWords->text(), QStringLiteral("le grand bleu"));
    EXPECT_EQ(m_dlg->m_wndFilmFile->text(), QStringLiteral("Film : Le Grand Bleu (1988)"));
    EXPECT_EQ(SelectedTitle(), "LE GRAND BLEU (1988)");
    FetchSelected();
    m_dlg->OnSave();
    // For a disc the names are fixed, movie.nfo and poster.jpg, where a film file lends its own
    // name to both.
    EXPECT_TRUE(fs::exists(disc / "movie.nfo"));
    EXPECT_TRUE(fs::exists(disc / "poster.jpg"));
    EXPECT_EQ(testsupport::ReadText(disc / "VIDEO_TS" / "VIDEO_TS.IFO"), "ifo");
}

TEST_F(FilmFileTest, AFileDroppedOrChosenFromTheMenuOpens) {
    testsupport::WriteText(m_dir.path() / "Film.id2", IndexLine("amelie", "Amélie\n", "AMELIE (2001)"));
    const std::string dropped = FilmPath("Amelie.2001.DVDRip.XviD.avi");
    testsupport::WriteText(dropped, "film");
    Start();

    // The events keep only a pointer to this data, so it must outlive both of them.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(dropped))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_dlg.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers at once and takes no ownership, so the events can live on the stack. The
    // wait follows directly because Open() would open a path itself and bypass the drop.
    QApplication::sendEvent(m_dlg.get(), &drop);
    ASSERT_TRUE(WaitForIndexSearch(*m_dlg));
    EXPECT_EQ(m_dlg->m_wndFilmFile->text(), QStringLiteral("Film : Amelie.2001.DVDRip.XviD.avi"));
    EXPECT_EQ(m_dlg->m_wndWords->text(), QStringLiteral("amelie"));

    // "Ouvrir un film…" in the window menu asks for a video file.
    const std::string chosen = FilmPath("Le.Grand.Bleu.1988.mkv");
    testsupport::WriteText(chosen, "film");
    std::vector<OpenFileRequest> asked;
    // The sink stands in for the file dialog, notes the request and answers with the chosen path.
    // It holds references to locals of this test.
    const OpenFileSink previous = SetOpenFileSink([&](const OpenFileRequest& request) {
        asked.push_back(request);
        return std::optional<QString>(QString::fromStdString(chosen));
    });
    m_dlg->OnSysCommand(IDM_OPENFILM, 0);
    // Put back before the next ASSERT, which could leave the test early with a sink whose
    // references are dead.
    SetOpenFileSink(previous);
    ASSERT_EQ(asked.size(), 1u);
    // value(0) gives an empty string when there are no filters, so the check fails instead of
    // reading past the end.
    EXPECT_TRUE(asked[0].filters.value(0).contains(QStringLiteral("*.mkv"))) << asked[0].filters.join('|').toStdString();
    ASSERT_TRUE(WaitForIndexSearch(*m_dlg));
    EXPECT_EQ(m_dlg->m_wndFilmFile->text(), QStringLiteral("Film : Le.Grand.Bleu.1988.mkv"));

    // What is no film says so, and the open film stays.
    m_dlg->OpenFilmFile(FilmPath("notes.txt"));
    // The message is there as soon as the call returns, so no wait is needed. A count of one also
    // shows that the drop and the menu raised none.
    ASSERT_EQ(m_messages.messages().size(), 1u);
    EXPECT_NE(m_messages.messages()[0].text.find("n'est pas un film"), std::string::npos);
    EXPECT_EQ(m_dlg->m_wndFilmFile->text(), QStringLiteral("Film : Le.Grand.Bleu.1988.mkv"));
}

}  // namespace
