// "Mettre à jour l'index…": the window menu opens IDD_INDEXUPDATE, which
// runs the real talvore-index against a real HTTP server on 127.0.0.1
// (TALVORE_INDEX_FROM points it there), moves its bar as the list arrives,
// and leaves an index that the next search reads; "Annuler" stops the tool
// and keeps the old index.
#include "app/coverapp.h"
#include "app/indexupdatedlg.h"
#include "app/modal.h"
#include "app/resultlist.h"
#include "tests/app_dialog_support.h"
#include "tests/index_exportserver.h"
#include "tests/index_fixtures.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>

#include <ctime>
#include <functional>

namespace fs = std::filesystem;
using indexserver::Serve;

namespace {

std::string TodaysExport() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char name[64];
    std::strftime(name, sizeof name, "movie_ids_%m_%d_%Y.json.gz", &parts);
    return name;
}

// An export of `count` films "Titre de film N", compressed lightly so that
// it takes many steps to serve.
std::string Export(int count) {
    std::string text;
    for (int id = 1; id <= count; ++id)
        text += R"({"adult":false,"id":)" + std::to_string(id) + R"(,"original_title":"Titre de film )" +
                std::to_string(id) + R"(","popularity":)" + std::to_string(count - id + 1) + R"(,"video":false})" "\n";
    return indexfixtures::GzipBytes(text, 1);
}

bool WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return done();
}

const char kOldIndex[] = "demo\t1\tMON FILM\ntmdb\t5\tANCIEN FILM\n";

class IndexUpdateTest : public DialogOnScratchDir {
protected:
    void SetUp() override {
        DialogOnScratchDir::SetUp();
        ASSERT_TRUE(m_server.Start());
        ::setenv("TALVORE_INDEX_FROM", m_server.base().c_str(), 1);
        testsupport::WriteText(m_dir.path() / "Film.id2", kOldIndex);
        m_dlg->OnInitDialog();
    }
    void TearDown() override {
        SetModalHook({});
        ::unsetenv("TALVORE_INDEX_FROM");
        m_server.Stop();
    }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir.path())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    indexserver::ExportServer m_server;
};

TEST_F(IndexUpdateTest, WindowMenuUpdatesTheIndexThatTheNextSearchReads) {
    m_server.Put(TodaysExport(), Export(40000), Serve::kSlowly);
    QAction* entry = nullptr;
    for (QAction* action : m_dlg->GetSystemMenu()->actions())
        if (action->data().toUInt() == IDM_INDEXUPDATE) entry = action;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), "Mettre à jour l'index…");

    std::vector<int> bar;  // the bar's values as the update runs
    QString before, after, status;
    bool opened = false;
    SetModalHook([&](QDialog& d) {
        auto* update = dynamic_cast<CIndexUpdateDlg*>(&d);
        opened = update && d.objectName() == "IDD_INDEXUPDATE";
        if (!update) return d.reject();
        before = update->m_wndState->text();
        EXPECT_TRUE(update->m_wndTmdb->isChecked());
        update->m_wndStart->click();
        EXPECT_EQ(update->m_wndCancel->text(), "Annuler");
        WaitFor([&] {
            const int value = update->m_wndProgress->value();
            if (bar.empty() || bar.back() != value) bar.push_back(value);
            return !update->IsRunning();
        }, 60000);
        status = update->m_wndStatus->text();
        after = update->m_wndState->text();
        EXPECT_EQ(update->m_wndCancel->text(), "Fermer");
        d.accept();
    });
    entry->trigger();
    ASSERT_TRUE(opened);
    EXPECT_TRUE(before.startsWith("Index actuel : 2 films, du ")) << before.toStdString();
    EXPECT_EQ(status.toStdString(), "Index mis à jour : 40\u202f000 films de la liste.");
    EXPECT_TRUE(after.startsWith("Index actuel : 40\u202f001 films, du ")) << after.toStdString();
    // The bar went up in several steps to its end.
    ASSERT_GE(bar.size(), 4u);
    EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end()));
    EXPECT_EQ(bar.back(), 100);

    // The next search reads the new index, with the user's own line kept.
    TypeAndPressEnter("film 39999");
    const auto rows = ShownRows(*m_dlg->m_wndResults->model());
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), "TITRE DE FILM 39999 | 100% | tmdb");
    TypeAndPressEnter("mon film");
    EXPECT_EQ(ShownRows(*m_dlg->m_wndResults->model()).front(), "MON FILM | 100% | demo");
    TypeAndPressEnter("ancien");
    EXPECT_TRUE(ShownRows(*m_dlg->m_wndResults->model()).empty());
}

// A fresh data folder has no index yet: the dialog says so, and the first
// update makes one that the search reads.
TEST_F(IndexUpdateTest, FreshFolderGetsItsFirstIndex) {
    fs::remove(m_dir.path() / "Film.id2");
    m_server.Put(TodaysExport(), Export(500));
    CIndexUpdateDlg update(m_dlg->m_strDir);
    EXPECT_EQ(update.m_wndState->text(), "Aucun index dans ce dossier pour l'instant.");
    update.m_wndStart->click();
    ASSERT_TRUE(WaitFor([&] { return !update.IsRunning(); }, 30000));
    EXPECT_EQ(update.m_wndStatus->text(), "Index mis à jour : 500 films de la liste.");
    EXPECT_TRUE(update.m_wndState->text().startsWith("Index actuel : 500 films, du "));
    TypeAndPressEnter("film 250");
    const auto rows = ShownRows(*m_dlg->m_wndResults->model());
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), "TITRE DE FILM 250 | 100% | tmdb");
}

// The count of the index's films: one per line that holds anything but a
// carriage return, wherever the dialog's reads of the file cut the lines.
TEST_F(IndexUpdateTest, CurrentIndexCountsItsFilmsNotItsBlankLines) {
    const std::string longTitle(1 << 20, 'A');  // a line across a read
    const struct {
        const char* name;
        std::string text;
        const char* films;
    } cases[] = {
        {"blank and CR-only lines", "demo\t1\tA\n\n\r\n\r\r\ndemo\t2\tB\r\n", "2"},
        {"no line feed at the end", "demo\t1\tA\ndemo\t2\tB", "2"},
        {"a final line of CRs alone", "demo\t1\tA\ndemo\t2\tB\n\r\r", "2"},
        {"a line across a read", "demo\t1\t" + longTitle + "\r\n\ndemo\t2\tB\n", "2"},
        {"a CR run across a read", std::string((1 << 20) - 1, '\n') + "\r\rX\nY\n", "2"},
    };
    for (const auto& c : cases) {
        testsupport::WriteText(m_dir.path() / "Film.id2", c.text);
        CIndexUpdateDlg update(m_dlg->m_strDir);
        EXPECT_TRUE(update.m_wndState->text().startsWith(QStringLiteral("Index actuel : %1 films, du ").arg(c.films)))
            << c.name << ": " << update.m_wndState->text().toStdString();
    }
}

TEST_F(IndexUpdateTest, AnnulerStopsTheToolAndKeepsTheOldIndex) {
    m_server.Put(TodaysExport(), Export(60000), Serve::kStallHalfWay);
    CIndexUpdateDlg update(m_dlg->m_strDir);
    update.show();
    update.m_wndStart->click();
    ASSERT_TRUE(WaitFor([&] { return update.m_wndProgress->value() > 0; }, 30000)) << "the bar never moved";
    EXPECT_TRUE(update.IsRunning());
    QElapsedTimer stopping;
    stopping.start();
    update.m_wndCancel->click();
    ASSERT_TRUE(WaitFor([&] { return !update.IsRunning(); }, 10000));
    EXPECT_LT(stopping.elapsed(), 4000);  // stopped by "Annuler", not by a kill after the grace time
    EXPECT_EQ(update.m_wndStatus->text(), "Mise à jour annulée : l'index précédent est gardé.");
    EXPECT_EQ(update.m_wndProgress->value(), 0);
    EXPECT_EQ(update.m_wndCancel->text(), "Fermer");
    EXPECT_EQ(testsupport::ReadText(m_dir.path() / "Film.id2"), kOldIndex);
    EXPECT_EQ(Files(), std::vector<std::string>{"Film.id2"});
}

// A failure is said in the dialog with the tool's own words, and the old index stays.
TEST_F(IndexUpdateTest, FailedUpdateSaysWhy) {
    CIndexUpdateDlg update(m_dlg->m_strDir);
    update.m_wndImdb->setChecked(true);
    update.m_wndStart->click();
    ASSERT_TRUE(WaitFor([&] { return !update.IsRunning(); }, 30000));
    const std::string status = update.m_wndStatus->text().toStdString();
    EXPECT_EQ(status.rfind("Échec de la mise à jour ; l'index précédent est gardé.\n", 0), 0u) << status;
    EXPECT_NE(status.find("title.basics.tsv.gz: not found on the server (HTTP 404)"), std::string::npos) << status;
    EXPECT_EQ(testsupport::ReadText(m_dir.path() / "Film.id2"), kOldIndex);
}

}  // namespace
