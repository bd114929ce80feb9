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

#include <QTextDocument>
#include <QTextEdit>

#include <ctime>
#include <functional>

#include <sys/stat.h>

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

// Waits for the dialog's thread to have read the index's state.
bool StateRead(const CIndexUpdateDlg& update) {
    return WaitFor([&] { return !update.IsReadingIndexState(); }, 30000);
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
        EXPECT_TRUE(StateRead(*update));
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
        EXPECT_TRUE(StateRead(*update));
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
    ASSERT_TRUE(StateRead(update));
    EXPECT_EQ(update.m_wndState->text(), "Aucun index dans ce dossier pour l'instant.");
    update.m_wndStart->click();
    ASSERT_TRUE(WaitFor([&] { return !update.IsRunning(); }, 30000));
    EXPECT_EQ(update.m_wndStatus->text(), "Index mis à jour : 500 films de la liste.");
    ASSERT_TRUE(StateRead(update));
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
        ASSERT_TRUE(StateRead(update)) << c.name;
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

// The index's state is read on a thread of its own: the dialog opens at
// once, the count comes after, and a named pipe planted as the index is
// said to be no file instead of holding the window.
TEST_F(IndexUpdateTest, IndexStateIsReadOffTheWindowsThread) {
    CString many;
    for (int i = 0; i < 200000; ++i) many += "tmdb\t" + std::to_string(i) + "\tTITRE DE FILM\n";
    testsupport::WriteText(m_dir.path() / "Film.id2", many);
    {
        CIndexUpdateDlg update(m_dlg->m_strDir);
        // No event handled yet: the count cannot have come back.
        EXPECT_EQ(update.m_wndState->text(), "Lecture de l'index…");
        EXPECT_TRUE(update.IsReadingIndexState());
        ASSERT_TRUE(StateRead(update));
        EXPECT_TRUE(update.m_wndState->text().startsWith("Index actuel : 200\u202f000 films, du "))
            << update.m_wndState->text().toStdString();
    }
    fs::remove(m_dir.path() / "Film.id2");
    ASSERT_EQ(::mkfifo((m_dir.path() / "Film.id2").c_str(), 0600), 0);
    CIndexUpdateDlg update(m_dlg->m_strDir);
    ASSERT_TRUE(StateRead(update)) << "the read waits on the pipe";
    EXPECT_EQ(update.m_wndState->text(), "Film.id2 n'est pas un fichier : il ne peut servir d'index.");
}

// One French sentence per failure code of the tool, and what became of the
// index: kept when there was one, none written otherwise.
TEST(IndexUpdateTexts, OneSentencePerFailureCode) {
    const struct {
        const char* code;
        const char* why;
    } cases[] = {
        {"no_export", "aucune liste de TMDb n'est publiée pour ces derniers jours"},
        {"network", "le serveur des listes ne répond pas, ou la connexion a été coupée"},
        {"http", "le serveur des listes a refusé la demande"},
        {"disk", "un fichier n'a pas pu être lu ou écrit (disque plein, droits ou dossier manquants)"},
        {"memory", "la mémoire a manqué pour construire l'index"},
        {"cancelled", "la mise à jour a été interrompue"},
        {"bad_data", "la liste reçue est abîmée, ou n'est pas une liste de films"},
        {"too_large", "la liste reçue dépasse les limites de l'outil d'index"},
        {"", "l'outil d'index s'est arrêté sur une erreur"},             // a tool that said nothing
        {"new_code", "l'outil d'index s'est arrêté sur une erreur"},     // a code of a later tool
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CIndexUpdateDlg::FailureText(c.code, true).toStdString(),
                  std::string("Échec de la mise à jour : ") + c.why + " ; l'index précédent est gardé.");
        EXPECT_EQ(CIndexUpdateDlg::FailureText(c.code, false).toStdString(),
                  std::string("Échec de la mise à jour : ") + c.why + " ; aucun index n'a été écrit.");
    }
}

// Whether `label` shows its whole text, wrapped at its width.
bool ShowsWhole(QLabel& label) { return label.heightForWidth(label.width()) <= label.height(); }

// A failure of the real tool: the sentence of its code, its own message
// under "Détails", both whole however long (an address breaks anywhere),
// and the index as it was.
TEST_F(IndexUpdateTest, FailedUpdateSaysWhy) {
    const std::string longFolder = "/" + std::string(300, 'x');
    const struct {
        const char* name;
        bool oldIndex;
        bool imdb;
        std::string from;  // empty: the server's own address
        std::string status;
        std::string detail;
    } cases[] = {
        {"a list not on the server", true, true, "",
         "Échec de la mise à jour : le serveur des listes a refusé la demande ; l'index précédent est gardé.",
         "title.basics.tsv.gz: not found on the server (HTTP 404)"},
        {"no export, no index yet", false, false, "",
         "Échec de la mise à jour : aucune liste de TMDb n'est publiée pour ces derniers jours ; aucun index n'a été "
         "écrit.",
         "/p/exports: no export of the last "},
        {"a long address, no index yet", false, false, longFolder,
         "Échec de la mise à jour : aucune liste de TMDb n'est publiée pour ces derniers jours ; aucun index n'a été "
         "écrit.",
         longFolder + ": no export"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.oldIndex) fs::remove(m_dir.path() / "Film.id2");
        ::setenv("TALVORE_INDEX_FROM", (m_server.base() + c.from).c_str(), 1);
        CIndexUpdateDlg update(m_dlg->m_strDir);
        update.show();
        update.m_wndImdb->setChecked(c.imdb);
        update.m_wndStart->click();
        ASSERT_TRUE(WaitFor([&] { return !update.IsRunning(); }, 30000));
        EXPECT_EQ(update.m_wndStatus->text().toStdString(), c.status);
        EXPECT_TRUE(update.m_wndDetails->isVisible());
        const std::string details = update.m_wndDetails->toPlainText().toStdString();
        EXPECT_NE(details.find(c.detail), std::string::npos) << details;
        QApplication::processEvents();
        EXPECT_TRUE(ShowsWhole(*update.m_wndStatus));
        EXPECT_LE(update.m_wndDetails->document()->size().height(), update.m_wndDetails->viewport()->height());
        EXPECT_LE(update.m_wndDetails->document()->idealWidth(), update.m_wndDetails->viewport()->width());
        // Everything within the dialog, the buttons under the details.
        for (QWidget* w : std::initializer_list<QWidget*>{update.m_wndStatus, update.m_wndProgress, update.m_wndDetails,
                                                          update.m_wndStart, update.m_wndCancel})
            EXPECT_TRUE(update.rect().contains(w->geometry())) << w->objectName().toStdString();
        EXPECT_GE(update.m_wndStart->y(), update.m_wndDetails->geometry().bottom());
        EXPECT_GE(update.m_wndProgress->y(), update.m_wndStatus->geometry().bottom());
        if (c.oldIndex)
            EXPECT_EQ(testsupport::ReadText(m_dir.path() / "Film.id2"), kOldIndex);
        else
            EXPECT_FALSE(fs::exists(m_dir.path() / "Film.id2"));
    }
}

}  // namespace
