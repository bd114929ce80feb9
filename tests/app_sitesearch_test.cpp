// The search at the sites, through the real dialog and real plug-ins
// (talvore-test-search.so, dlopen'ed from a plug-in folder made by the
// test): the index's rows are listed first, the sites' rows join them,
// scored, sorted and without doubles; a failure shows on the line under the
// list; the key typed in the window reaches the plug-in's set_key; older
// plug-ins keep working beside it.
#include "app/modal.h"
#include "app/plugin/sitefolders.h"
#include "app/plugin/sitesearch.h"
#include "tests/app_cover_support.h"
#include "tests/app_plugin_support.h"

#include <QAction>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>

#include <filesystem>

using namespace cover_test;
using namespace plugin_test;
namespace fs = std::filesystem;

namespace {

const char kSearch[] = "talvore-test-search";

int SearchPlugin(const char* what) {
    return PluginValue("talvore-test-search.so", (std::string("talvore_test_search_") + what).c_str());
}

class SiteSearchTest : public CoverDialogTest {
protected:
    void SetUp() override {
        CoverDialogTest::SetUp();
        ASSERT_TRUE(fs::exists(testsupport::BinaryDir() / "talvore-test-search.so"))
            << "the test plug-ins are built with the tests";
        // The plug-ins' settings live in the current directory.
        m_oldDir = fs::current_path();
        fs::current_path(m_dir.path());
        UsePlugins({kSearch});
        Start();
        // The start's question to the sites about their keys ends first.
        WaitForSiteSearch();
    }
    void TearDown() override {
        SetModalHook(nullptr);
        SetSitePluginFolders(std::vector<CString>{});
        fs::current_path(m_oldDir);
    }

    // The plug-in folder holds these libraries of the build (links to
    // them, so that the program's import loads the same instance).
    void UsePlugins(std::initializer_list<const char*> names) {
        for (const fs::directory_entry& entry : fs::directory_iterator(m_plugins.path())) fs::remove(entry.path());
        for (const char* name : names)
            fs::create_symlink(testsupport::BinaryDir() / (std::string(name) + ".so"),
                               m_plugins.path() / (std::string(name) + ".so"));
        SetSitePluginFolders(std::vector<CString>{m_plugins.path().string()});
    }

    void Films(const std::string& lines) const { testsupport::WriteText(m_dir.path() / "testsearch.films", lines); }
    void Conf(const std::string& text) const { testsupport::WriteText(m_dir.path() / "testsearch.conf", text); }
    void Index(const std::string& lines) const { testsupport::WriteText(m_dir.path() / "Film.id2", lines); }

    std::vector<std::string> Rows() const { return ShownRows(*m_dlg->m_wndResults->model()); }
    bool SiteSearching() const { return m_dlg->m_pSiteSearch->IsRunning(); }
    // Until neither a site search nor a plug-in call runs.
    void WaitForSiteSearch() const {
        EXPECT_TRUE(WaitUntil([this] { return !m_dlg->IsFetching() && !SiteSearching(); })) << "the call never ended";
    }
    void Search(const QString& words) {
        TypeAndPressEnter(words);
        WaitForSiteSearch();
    }
    QLabel* Status() const { return m_dlg->findChild<QLabel*>(QStringLiteral("IDC_SEARCHSTATUS")); }
    QPushButton* Action() const { return m_dlg->findChild<QPushButton*>(QStringLiteral("IDC_STATUSACTION")); }

    // A film the plug-ins copy: its identifier.
    std::string Source(const std::string& name, const std::string& title) const {
        const fs::path base = m_dir.path() / name;
        testsupport::WriteText(base.string() + ".film", title + "\nline 2\n");
        testsupport::WriteBytes(base.string() + ".jpg", SolidJpeg(30, 30, Rgb{20, 20, 230}));
        return base.string();
    }

    void SelectRow(int row) const {
        QAbstractItemModel* model = m_dlg->m_wndResults->model();
        m_dlg->m_wndResults->selectionModel()->select(model->index(row, 0),
                                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    testsupport::TempDir m_plugins;
    fs::path m_oldDir;
};

TEST_F(SiteSearchTest, IndexRowsComeFirstThenSiteRowsMergeWithoutDoublesInScoreOrder) {
    Index("talvore-test-search\t7\tLE GRAND BLEU\ndemo\t101\tLA GRANDE VADROUILLE\n");
    Films("7\tLe Grand Bleu (1988)\n"            // listed by the index already
          "9\tSans rapport (1990)\n"             // none of the words: last, in the site's order
          "8\tLe grand bleu profond (2001)\n"
          "10\tGrandeur (1970)\n"
          "11\tAutre chose\n"
          "12\tL'été du grand bleu (1999)\n"
          "bad\tid\tTab in the id\n"            // cut at its first TAB: id "bad", title "id	Tab…"
          "\tNo id\n");
    // The index's rows are listed as they are found, before any film of the site.
    std::vector<std::string> listed;
    const auto connection =
        QObject::connect(m_dlg->m_pIndexSearch, &CIndexSearch::listed, [&] { listed = Rows(); });
    TypeAndPressEnter("grand bleu");
    QObject::disconnect(connection);
    EXPECT_EQ(listed, (std::vector<std::string>{"LE GRAND BLEU | 100% | talvore-test-search",
                                                "LA GRANDE VADROUILLE | 50% | demo"}));
    WaitForSiteSearch();
    EXPECT_EQ(Rows(), (std::vector<std::string>{
                          "LE GRAND BLEU | 100% | talvore-test-search",
                          "LE GRAND BLEU PROFOND (2001) | 100% | talvore-test-search (en ligne)",
                          "L'ÉTÉ DU GRAND BLEU (1999) | 100% | talvore-test-search (en ligne)",
                          "GRANDEUR (1970) | 50% | talvore-test-search (en ligne)",
                          "LA GRANDE VADROUILLE | 50% | demo",
                          "SANS RAPPORT (1990) | 0% | talvore-test-search (en ligne)",
                          "AUTRE CHOSE | 0% | talvore-test-search (en ligne)",
                          "ID TAB IN THE ID | 0% | talvore-test-search (en ligne)",
                      }));
    EXPECT_FALSE(Status()->isVisible());
    EXPECT_EQ(m_dlg->m_wndProgress->value(), 0);
    EXPECT_TRUE(m_dlg->m_wndCancelFetch->isHidden());
    // The Site column grew to the site rows' own text.
    const QFontMetricsF metrics(m_dlg->m_wndResults->font());
    EXPECT_GE(m_dlg->m_wndResults->columnWidth(2),
              metrics.horizontalAdvance(QStringLiteral("talvore-test-search (en ligne)")));

    // Lowest first on a click on "%": the films without the words stay last.
    m_dlg->OnColumnClickResults(1);
    const std::vector<std::string> rows = Rows();
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_NE(rows[0].find("| 50% |"), std::string::npos) << rows[0];
    EXPECT_EQ(rows[5], "SANS RAPPORT (1990) | 0% | talvore-test-search (en ligne)");
    EXPECT_EQ(rows[6], "AUTRE CHOSE | 0% | talvore-test-search (en ligne)");
    EXPECT_TRUE(m_messages.messages().empty());
}

TEST_F(SiteSearchTest, WithoutIndexASearchingSiteListsItsFilmsAndNoBoxShows) {
    Films("238\tLe Parrain (The Godfather, 1972)\n240\tLe Parrain, 2e partie (The Godfather Part II, 1974)\n");
    Search("le parrain");
    EXPECT_TRUE(m_messages.messages().empty());
    EXPECT_EQ(Rows(), (std::vector<std::string>{
                          "LE PARRAIN (THE GODFATHER, 1972) | 100% | talvore-test-search (en ligne)",
                          "LE PARRAIN, 2E PARTIE (THE GODFATHER PART II, 1974) | 100% | talvore-test-search (en ligne)",
                      }));

    // No site that searches: the box, as without the sites, and the list stays.
    SetSitePluginFolders(std::vector<CString>{});
    TypeAndPressEnter("parrain");
    EXPECT_EQ(m_messages.messages().size(), 1u);
    EXPECT_EQ(Rows().size(), 2u);
    EXPECT_FALSE(m_dlg->IsFetching());
}

TEST_F(SiteSearchTest, DoubleClickOnASiteRowFetchesItsFilm) {
    Index("");
    Films(Source("online", "Online film") + "\tOnline film (2003)\n");
    Search("online");
    ASSERT_EQ(Rows(), (std::vector<std::string>{"ONLINE FILM (2003) | 100% | talvore-test-search (en ligne)"}));
    SelectRow(0);
    m_dlg->OnDblClkResults();
    WaitForSiteSearch();
    EXPECT_EQ(Fields()[0], "Online film");
}

// A site that answers with a whole catalogue: the list takes its first
// films only, and the line under the list says how many were left out.
TEST_F(SiteSearchTest, ASiteListsAtMostItsShareAndTheLineSaysSo) {
    Index("demo\t1\tFILM DE L'INDEX\n");
    std::string films;
    const int reported = 60000;
    for (int i = 0; i < reported; ++i) films += std::to_string(1000 + i) + "\tFilm " + std::to_string(i) + "\n";
    Films(films);
    Search("film");
    const std::vector<std::string> rows = Rows();
    ASSERT_EQ(rows.size(), std::size_t(1 + CSiteSearch::kFilmsPerSite));
    // The site's first films, those it gave first.
    const auto listed = [&rows](const std::string& title) {
        return std::count(rows.begin(), rows.end(), title + " | 100% | talvore-test-search (en ligne)") == 1;
    };
    EXPECT_TRUE(listed("FILM 0") && listed("FILM 499"));
    EXPECT_FALSE(listed("FILM 500"));
    ASSERT_TRUE(Status()->isVisible());
    const QString text = Status()->text();
    EXPECT_TRUE(text.contains(QStringLiteral("talvore-test-search")) && text.contains(QStringLiteral("500 films listés")) &&
                text.contains(QStringLiteral("59500 de plus")))
        << text.toStdString();
    EXPECT_FALSE(Action()->isVisible());
    EXPECT_TRUE(m_messages.messages().empty());
}

TEST_F(SiteSearchTest, EscapeOrANewSearchStopsASlowSiteSearch) {
    Index("demo\t1\tLENT ET LOURD\n");
    const int calls = SearchPlugin("calls");
    TypeAndPressEnter("lent");
    ASSERT_TRUE(WaitUntil([this] { return SearchPlugin("running") == 1 && m_dlg->IsFetching(); }));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"LENT ET LOURD | 100% | demo"}));
    EXPECT_FALSE(m_dlg->m_wndCancelFetch->isHidden());
    EXPECT_TRUE(m_dlg->m_wndResults->isEnabled()) << "the list stays usable";
    PressKey(m_dlg.get(), Qt::Key_Escape);
    WaitForSiteSearch();
    EXPECT_EQ(SearchPlugin("saw_cancel"), 1);
    EXPECT_TRUE(m_dlg->isVisible()) << "Escape stopped the search, not the window";
    EXPECT_TRUE(m_dlg->m_wndCancelFetch->isHidden());
    EXPECT_FALSE(Status()->isVisible()) << "a search the user stopped has nothing to say";

    // A new search while one runs: the old one stops, the new one lists.
    TypeAndPressEnter("lent");
    ASSERT_TRUE(WaitUntil([this] { return SearchPlugin("running") == 1 && m_dlg->IsFetching(); }));
    Films("5\tLourd (1980)\n");
    Search("lourd");
    EXPECT_EQ(SearchPlugin("calls"), calls + 3);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"LOURD (1980) | 100% | talvore-test-search (en ligne)",
                                                "LENT ET LOURD | 100% | demo"}));
}

TEST_F(SiteSearchTest, DoubleClickDuringASiteSearchStopsItThenFetches) {
    Index("talvore-test-search\t" + Source("slow", "Slow film") + "\tLENT FILM\n");
    TypeAndPressEnter("lent");
    ASSERT_TRUE(WaitUntil([this] { return SearchPlugin("running") == 1 && m_dlg->IsFetching(); }));
    SelectRow(0);
    m_dlg->OnDblClkResults();
    // Taken at once: shown as a fetch while the search stops.
    EXPECT_TRUE(m_dlg->IsFetching());
    EXPECT_FALSE(m_dlg->m_wndResults->isEnabled());
    EXPECT_FALSE(m_dlg->m_wndCancelFetch->isHidden());
    WaitForSiteSearch();
    EXPECT_EQ(SearchPlugin("saw_cancel"), 1);
    EXPECT_EQ(Fields()[0], "Slow film");
    EXPECT_TRUE(m_dlg->m_wndResults->isEnabled());

    // "Annuler" before the search has stopped: the film is not fetched.
    WriteSheet("Old film\n");
    m_dlg->LoadSheet();
    TypeAndPressEnter("lent");
    ASSERT_TRUE(WaitUntil([this] { return SearchPlugin("running") == 1 && m_dlg->IsFetching(); }));
    SelectRow(0);
    m_dlg->OnDblClkResults();
    m_dlg->m_wndCancelFetch->click();
    WaitForSiteSearch();
    m_dlg->OnPaint();
    EXPECT_EQ(Fields()[0], "Old film");
    EXPECT_TRUE(m_dlg->m_wndResults->isEnabled());
    EXPECT_TRUE(m_dlg->m_wndCancelFetch->isHidden());
}

// A site without its key says so at start, before any search, and offers
// to take it; once given, the line goes.
TEST_F(SiteSearchTest, TheFirstStartOffersTheKeyOfASiteThatHasNone) {
    EXPECT_FALSE(Status()->isVisible()) << "a site that needs no key says nothing";
    Conf("need-key\n");
    Reopen();
    Start();
    WaitForSiteSearch();
    ASSERT_TRUE(Status()->isVisible());
    EXPECT_EQ(Status()->text(), QStringLiteral("Pour chercher sur talvore-test-search, saisissez votre clé."));
    ASSERT_TRUE(Action()->isVisible());
    EXPECT_TRUE(Rows().empty());
    SetModalHook([](QDialog& d) {
        d.findChild<QLineEdit*>(QStringLiteral("IDC_KEY"))->setText(QStringLiteral("bonne-cle"));
        d.findChild<QPushButton*>(QStringLiteral("IDC_CHECKKEY"))->click();
    });
    Action()->click();
    WaitForSiteSearch();
    EXPECT_FALSE(Status()->isVisible());
    EXPECT_FALSE(Action()->isVisible());
    EXPECT_TRUE(m_messages.messages().empty());
}

TEST_F(SiteSearchTest, AFailedSiteSearchSaysSoUnderTheListAndOffersTheKey) {
    Index("");
    Search("panne");
    EXPECT_TRUE(m_messages.messages().empty());
    ASSERT_TRUE(Status()->isVisible());
    EXPECT_TRUE(Status()->text().contains(QStringLiteral("talvore-test-search : Le site de test est en panne")))
        << Status()->text().toStdString();
    EXPECT_FALSE(Action()->isVisible()) << "no key to offer";
    EXPECT_LE(m_dlg->m_wndResults->geometry().bottom(), Status()->geometry().top()) << "the line is under the list";

    Conf("need-key\n");
    Films("3\tClé trouvée (2010)\n");
    Search("cle");
    ASSERT_TRUE(Status()->isVisible());
    EXPECT_TRUE(Status()->text().contains(QStringLiteral("Le site de test veut sa clé")));
    // What the line offers is a button of the window, beside it, reachable with Tab.
    ASSERT_TRUE(Action()->isVisible());
    EXPECT_EQ(Action()->text(), QStringLiteral("Saisir la clé…"));
    EXPECT_NE(Action()->focusPolicy() & Qt::TabFocus, 0);
    EXPECT_LE(m_dlg->m_wndResults->geometry().bottom(), Action()->geometry().top());

    // The button opens the key dialog; the key typed there is the site's.
    const int setKeyCalls = SearchPlugin("set_key_calls");
    bool sawDialog = false;
    SetModalHook([&](QDialog& d) {
        sawDialog = d.objectName() == QStringLiteral("IDD_SITEKEY");
        d.findChild<QLineEdit*>(QStringLiteral("IDC_KEY"))->setText(QStringLiteral("bonne-cle"));
        d.findChild<QPushButton*>(QStringLiteral("IDC_CHECKKEY"))->click();
    });
    Action()->click();
    EXPECT_TRUE(sawDialog);
    EXPECT_EQ(SearchPlugin("set_key_calls"), setKeyCalls + 1);
    EXPECT_EQ(testsupport::ReadText(m_dir.path() / "testsearch.conf"), "need-key\nkey=bonne-cle\n");

    // The key accepted, the search runs again by itself.
    WaitForSiteSearch();
    EXPECT_FALSE(Status()->isVisible());
    EXPECT_EQ(Rows(), (std::vector<std::string>{"CLÉ TROUVÉE (2010) | 100% | talvore-test-search (en ligne)"}));
}

TEST_F(SiteSearchTest, TheWindowMenuKeyDialogChecksTheKeyWithTheSite) {
    const auto actions = m_dlg->GetSystemMenu()->actions();
    EXPECT_TRUE(std::any_of(actions.begin(), actions.end(),
                            [](QAction* a) { return a->text() == QStringLiteral("Clés des sites…"); }));
    Conf("# mes réglages\nneed-key\n");
    const std::string before = testsupport::ReadText(m_dir.path() / "testsearch.conf");
    const int setKeyCalls = SearchPlugin("set_key_calls");
    std::vector<std::string> seen;
    SetModalHook([&](QDialog& d) {
        auto* key = d.findChild<QLineEdit*>(QStringLiteral("IDC_KEY"));
        auto* check = d.findChild<QPushButton*>(QStringLiteral("IDC_CHECKKEY"));
        auto* status = d.findChild<QLabel*>(QStringLiteral("IDC_KEYSTATUS"));
        seen.push_back(d.objectName().toStdString());
        seen.push_back(d.findChild<QLabel*>(QStringLiteral("IDC_KEYPROMPT"))->text().toStdString());
        seen.push_back(key->echoMode() == QLineEdit::Password ? "masqué" : "visible");
        d.findChild<QCheckBox*>(QStringLiteral("IDC_SHOWKEY"))->setChecked(true);
        seen.push_back(key->echoMode() == QLineEdit::Password ? "masqué" : "visible");

        key->setText(QStringLiteral("mauvaise"));
        check->click();
        EXPECT_TRUE(WaitUntil([&] { return check->isEnabled(); }));
        seen.push_back(status->text().toStdString());
        seen.push_back(testsupport::ReadText(m_dir.path() / "testsearch.conf") == before ? "inchangé" : "changé");

        key->setText(QStringLiteral("bonne-cle"));
        check->click();
        EXPECT_TRUE(WaitUntil([&] { return !d.isVisible(); }));
        seen.push_back(d.result() == QDialog::Accepted ? "acceptée" : "non");
    });
    m_dlg->OnSysCommand(IDM_SITEKEYS, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"IDD_SITEKEY", "Clé du site de test", "masqué", "visible",
                                              "Clé refusée par le site de test", "inchangé", "acceptée"}));
    EXPECT_EQ(SearchPlugin("set_key_calls"), setKeyCalls + 2);
    EXPECT_EQ(testsupport::ReadText(m_dir.path() / "testsearch.conf"), before + "key=bonne-cle\n");
}

// "Annuler" pressed as the check returns: the site had kept the key, so the
// dialog says so and closes as after any accepted key.
TEST_F(SiteSearchTest, TheKeyDialogCancelledAsTheCheckReturnsReportsTheKeptKey) {
    Conf("need-key\n");
    std::string status;
    int result = -1;
    SetModalHook([&](QDialog& d) {
        d.findChild<QLineEdit*>(QStringLiteral("IDC_KEY"))->setText(QStringLiteral("cle-tardive"));
        d.findChild<QPushButton*>(QStringLiteral("IDC_CHECKKEY"))->click();
        auto* bar = d.findChild<QProgressBar*>(QStringLiteral("IDC_PROGRESS"));
        EXPECT_TRUE(WaitUntil([&] { return bar->value() == 50; }));
        d.findChild<QPushButton*>(QStringLiteral("IDCANCEL"))->click();
        EXPECT_TRUE(WaitUntil([&] { return !d.isVisible(); }));
        status = d.findChild<QLabel*>(QStringLiteral("IDC_KEYSTATUS"))->text().toStdString();
        result = d.result();
    });
    m_dlg->OnSysCommand(IDM_SITEKEYS, 0);
    EXPECT_EQ(testsupport::ReadText(m_dir.path() / "testsearch.conf"), "need-key\nkey=cle-tardive\n");
    EXPECT_EQ(status, "Clé vérifiée et enregistrée.");
    EXPECT_EQ(result, QDialog::Accepted);
}

TEST_F(SiteSearchTest, AnImportThatNeedsTheKeyOffersTheKeyDialogFromItsBox) {
    Conf("need-key\n");
    Index("talvore-test-search\t" + Source("keyed", "Keyed film") + "\tFILM A CLE\n");
    Search("film");
    SelectRow(0);
    m_messages.SetChoose(true);
    std::string opened;
    SetModalHook([&](QDialog& d) {
        opened = d.objectName().toStdString();
        d.reject();
    });
    m_dlg->OnDblClkResults();
    WaitForSiteSearch();
    ASSERT_EQ(m_messages.messages().size(), 1u);
    EXPECT_EQ(m_messages.messages()[0].text, "Le site de test veut sa clé");
    EXPECT_EQ(m_messages.messages()[0].choice, "Saisir la clé…");
    EXPECT_EQ(opened, "IDD_SITEKEY");
}

TEST_F(SiteSearchTest, OlderPluginsBesideASearchingOneKeepWorking) {
    UsePlugins({"talvore-test-v1", "talvore-test-error", "talvore-test-copy", kSearch});
    const std::string blue = Source("blue", "Old style");
    Index("talvore-test-v1\t0 " + blue + "\tOLD STYLE\n");
    Films("4\tOld times (1950)\n");
    Search("old");
    EXPECT_FALSE(Status()->isVisible()) << "a plug-in without search is not asked";
    EXPECT_EQ(Rows(), (std::vector<std::string>{"OLD STYLE | 100% | talvore-test-v1",
                                                "OLD TIMES (1950) | 100% | talvore-test-search (en ligne)"}));
    SelectRow(0);
    m_dlg->OnDblClkResults();
    WaitForSiteSearch();
    EXPECT_EQ(Fields()[0], "Old style");
    EXPECT_TRUE(m_messages.messages().empty());
}

TEST_F(SiteSearchTest, TheDemoPluginSearchesItsCatalogueOffline) {
    UsePlugins({"demo"});
    Index("demo\t101\tLE GRAND BLEU\n");
    // By original title, with the year; by director, with none of the words
    // in the title; and never twice a film the index lists.
    Search("big sleep");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"LE GRAND SOMMEIL (THE BIG SLEEP, 1946) | 100% | demo (en ligne)"}));
    Search("besson");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"LE GRAND BLEU (1988) | 0% | demo (en ligne)",
                                                "LÉON (1994) | 0% | demo (en ligne)",
                                                "LE CINQUIÈME ÉLÉMENT (THE FIFTH ELEMENT, 1997) | 0% | demo (en ligne)"}));
    Search("grand bleu");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"LE GRAND BLEU | 100% | demo"}));
    Search("big sleep");
    SelectRow(0);
    m_dlg->OnDblClkResults();
    WaitForSiteSearch();
    EXPECT_EQ(Fields()[0], "Le Grand Sommeil");
    EXPECT_TRUE(m_messages.messages().empty());
}

}  // namespace
