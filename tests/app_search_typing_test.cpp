// Results that follow the typing in the real dialog: the index searched
// again after a pause on the worker's thread, the list's rows replaced in
// one step with the selected film kept, Enter and "Chercher" at once, and a
// missing index that says nothing while typing.
#include "app/indexsearch.h"
#include "app/resultlist.h"
#include "tests/app_dialog_support.h"

#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QScrollBar>

namespace {

class TypingTest : public DialogOnScratchDir {
protected:
    void SetUp() override {
        DialogOnScratchDir::SetUp();
        m_dlg->OnInitDialog();
        m_dlg->show();
        m_dlg->m_wndWords->setFocus();
    }
    void WriteIndex(const std::string& bytes) { testsupport::WriteText(m_dir.path() / "Film.id2", bytes); }

    // Types `text` key by key at the end of the word box, as a person does.
    void Type(const QString& text) {
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(m_dlg->m_wndWords, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(m_dlg->m_wndWords, &release);
        }
    }
    // Lets the event loop run until the typing's search has listed its rows
    // (true) or nothing waits any more (false); a minute at most.
    bool WaitForTypedRows() {
        int listed = 0;
        const QMetaObject::Connection counting =
            QObject::connect(m_dlg->m_pIndexSearch, &CIndexSearch::typedRowsListed, [&listed] { ++listed; });
        QElapsedTimer waited;
        waited.start();
        while (listed == 0 && m_dlg->m_pIndexSearch->IsPending() && waited.elapsed() < 60000)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        QObject::disconnect(counting);
        return listed != 0;
    }
    std::vector<std::string> Rows() const { return ShownRows(*m_dlg->m_wndResults->model()); }
    std::string SelectedId() const {
        const CFilmMatch* m = m_dlg->m_wndResults->SelectedMatch();
        return m ? m->GetSite() + "/" + m->GetId() : "none";
    }
    // An index of `films` lines, each holding the word A.
    void WriteNumberedFilms(std::size_t films) {
        std::string index;
        for (std::size_t i = 0; i < films; ++i) index += "s\t" + std::to_string(i) + "\tFILM" + std::to_string(i) + " A\n";
        WriteIndex(index);
    }
    // Selects the last film listed, then types a space and waits for the
    // rows it lists; returns the film.
    std::string SelectTheLastFilmAndTypeASpace() {
        const CFilmMatch* lastRow = m_dlg->m_wndResults->Model()->Rows().back();
        const std::string last = "s/" + lastRow->GetId();
        SelectRowOf(lastRow->GetId());
        EXPECT_EQ(SelectedId(), last);
        Type(" ");
        EXPECT_TRUE(WaitForTypedRows());
        return last;
    }
    void SelectRowOf(const std::string& id) {
        const auto& rows = m_dlg->m_wndResults->Model()->Rows();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i]->GetSite() == "s" && rows[i]->GetId() == id)
                m_dlg->m_wndResults->selectionModel()->setCurrentIndex(
                    m_dlg->m_wndResults->model()->index(int(i), 0),
                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
};

const char* const kIndex = "s\t1\tZORRO A B\ns\t2\tAMELIE A B\ns\t3\tMILOU A\nt\t2\tAMELIE C\n";

TEST_F(TypingTest, TypingListsTheIndexRowsAfterAPauseInOneStep) {
    WriteIndex(kIndex);
    int resets = 0;
    int removed = 0;
    const QObject counting;  // the counts end with the test, before the dialog
    QObject::connect(m_dlg->m_wndResults->model(), &QAbstractItemModel::modelAboutToBeReset, &counting,
                     [&resets] { ++resets; });
    QObject::connect(m_dlg->m_wndResults->model(), &QAbstractItemModel::rowsAboutToBeRemoved, &counting,
                     [&removed] { ++removed; });
    Type("amel");
    // Nothing is searched while the keys come: the list is as it was.
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(m_dlg->m_pIndexSearch->IsPending());
    ASSERT_TRUE(WaitForTypedRows());
    EXPECT_EQ(Rows(), (std::vector<std::string>{"AMELIE C | 100% | t", "AMELIE A B | 100% | s"}));  // the shorter first
    Type("ie c");
    ASSERT_TRUE(WaitForTypedRows());
    EXPECT_EQ(Rows(), (std::vector<std::string>{"AMELIE C | 100% | t", "AMELIE A B | 50% | s"}));
    // Each search replaced the rows in one reset, never emptying the list first.
    EXPECT_EQ(resets, 2);
    EXPECT_EQ(removed, 0);
    // The typing asked nothing else: no box.
    EXPECT_TRUE(m_messages.messages().empty());
}

TEST_F(TypingTest, SelectedFilmStaysSelectedWhileListed) {
    WriteIndex(kIndex);
    m_dlg->m_wndWords->setText("a");
    SearchAndWait(*m_dlg);
    ASSERT_EQ(Rows().size(), 4u);
    SelectRowOf("2");
    ASSERT_EQ(SelectedId(), "s/2");
    Type(" b");
    ASSERT_TRUE(WaitForTypedRows());
    EXPECT_EQ(Rows().size(), 4u);
    EXPECT_EQ(SelectedId(), "s/2");
    // Another film with the same identifier at another site is not it.
    m_dlg->m_wndWords->clear();
    Type("c");
    ASSERT_TRUE(WaitForTypedRows());
    EXPECT_EQ(Rows(), (std::vector<std::string>{"AMELIE C | 100% | t"}));
    EXPECT_EQ(SelectedId(), "none");
}

TEST_F(TypingTest, EnterAndChercherSearchAtOnceAndTheTypingGivesWay) {
    WriteIndex(kIndex);
    for (const bool button : {false, true}) {
        m_dlg->m_wndWords->clear();
        Type("zorro");
        ASSERT_TRUE(m_dlg->m_pIndexSearch->IsPending());
        m_dlg->m_wndWords->setText("milou");
        if (button)
            m_dlg->m_wndSearch->click();
        else
            PressKey(m_dlg->m_wndWords, Qt::Key_Return);
        ASSERT_TRUE(WaitForIndexSearch(*m_dlg));
        EXPECT_EQ(Rows(), (std::vector<std::string>{"MILOU A | 100% | s"})) << button;
        EXPECT_FALSE(m_dlg->m_pIndexSearch->IsPending()) << button;
        // Nothing of the typing comes afterwards.
        EXPECT_FALSE(WaitForTypedRows()) << button;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 3 * CIndexSearch::kTypingPauseMs) QApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(Rows(), (std::vector<std::string>{"MILOU A | 100% | s"})) << button;
    }
}

TEST_F(TypingTest, MissingIndexSaysNothingWhileTypingButOnEnter) {
    WriteIndex(kIndex);
    m_dlg->m_wndWords->setText("milou");
    SearchAndWait(*m_dlg);
    std::filesystem::remove(m_dir.path() / "Film.id2");
    Type(" a");
    EXPECT_FALSE(WaitForTypedRows());
    EXPECT_EQ(Rows(), (std::vector<std::string>{"MILOU A | 100% | s"}));
    EXPECT_TRUE(m_messages.messages().empty());
    PressKey(m_dlg->m_wndWords, Qt::Key_Return);
    ASSERT_TRUE(WaitForIndexSearch(*m_dlg));
    EXPECT_EQ(m_messages.messages().size(), 1u);
}

TEST_F(TypingTest, ALongListReachesTheViewInSlicesAndKeepsTheSelectedFilmBeyondTheFirst) {
    const std::size_t films = 2 * CMatchListModel::kRowsAtOnce + 7;
    WriteNumberedFilms(films);
    CMatchListModel* model = m_dlg->m_wndResults->Model();
    const auto waitForEveryRow = [model] {
        QElapsedTimer waited;
        waited.start();
        while (std::size_t(model->rowCount()) < model->Rows().size() && waited.elapsed() < 60000)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    };

    // The most rows the view got at once, at a reset or an insertion.
    int most = 0;
    const QObject counting;  // the counts end with the test, before the dialog
    QObject::connect(model, &QAbstractItemModel::modelReset, &counting,
                     [&most, model] { most = std::max(most, model->rowCount()); });
    QObject::connect(model, &QAbstractItemModel::rowsInserted, &counting,
                     [&most](const QModelIndex&, int first, int last) { most = std::max(most, last - first + 1); });

    Type("a");
    ASSERT_TRUE(WaitForTypedRows());
    EXPECT_EQ(model->Rows().size(), films);
    waitForEveryRow();
    EXPECT_EQ(most, CMatchListModel::kRowsAtOnce);
    ASSERT_EQ(std::size_t(model->rowCount()), films);
    EXPECT_EQ(model->MatchAt(int(films) - 1), model->Rows().back());

    // The last film, selected, is found again in the next typing's rows,
    // far beyond their first slice.
    const std::string last = SelectTheLastFilmAndTypeASpace();
    EXPECT_EQ(SelectedId(), last);
    waitForEveryRow();
    EXPECT_EQ(std::size_t(model->rowCount()), films);
    EXPECT_EQ(SelectedId(), last);
}

// A list longer than the view takes ahead: the view gets that many rows on
// its own, and the rest a slice at a time as the user scrolls to the end of
// what it has; a film selected beyond them is still found and shown.
TEST_F(TypingTest, AListLongerThanTheViewTakesAheadComesAsTheUserScrolls) {
    const std::size_t films = CMatchListModel::kRowsListedAhead + CMatchListModel::kRowsAtOnce + 7;
    WriteNumberedFilms(films);
    CMatchListModel* model = m_dlg->m_wndResults->Model();
    const auto settle = [model] {
        QElapsedTimer waited;
        waited.start();
        while (model->IsListingAhead() && waited.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 10);
        QApplication::processEvents();
    };
    const auto scrollToTheEnd = [this] {
        QScrollBar* bar = m_dlg->m_wndResults->verticalScrollBar();
        bar->setValue(bar->maximum());
        QApplication::processEvents();
    };

    Type("a");
    ASSERT_TRUE(WaitForTypedRows());
    settle();
    ASSERT_EQ(model->Rows().size(), films);
    EXPECT_EQ(model->rowCount(), CMatchListModel::kRowsListedAhead);
    scrollToTheEnd();
    EXPECT_EQ(model->rowCount(), CMatchListModel::kRowsListedAhead + CMatchListModel::kRowsAtOnce);
    scrollToTheEnd();
    EXPECT_EQ(std::size_t(model->rowCount()), films);
    EXPECT_EQ(model->MatchAt(int(films) - 1), model->Rows().back());

    // The last film, selected, is listed again and shown after the next
    // typing, beyond what the view takes ahead.
    const std::string last = SelectTheLastFilmAndTypeASpace();
    settle();
    EXPECT_EQ(SelectedId(), last);
    EXPECT_EQ(std::size_t(model->rowCount()), films);
}

// A column click on a list longer than the view takes ahead: the selected
// film is followed to its new row beyond what the view had, and the view
// gets the rows up to it, not every row.
TEST_F(TypingTest, AColumnClickFollowsTheSelectedFilmBeyondTheRowsTheViewHas) {
    const std::size_t films = CMatchListModel::kRowsListedAhead + CMatchListModel::kRowsAtOnce + 7;
    std::string index;
    std::size_t halfScores = 0;
    for (std::size_t i = 0; i < films; ++i) {
        const bool both = i % 10 == 1;
        halfScores += both ? 0 : 1;
        index += "s\t" + std::to_string(i) + "\tFILM" + std::to_string(i) + (both ? " A B\n" : " A\n");
    }
    WriteIndex(index);
    m_dlg->m_wndWords->setText("a b");
    SearchAndWait(*m_dlg);
    CMatchListModel* model = m_dlg->m_wndResults->Model();
    ASSERT_EQ(model->Rows().size(), films);
    SelectRowOf("1");  // the first film of the highest score
    ASSERT_EQ(m_dlg->m_wndResults->currentIndex().row(), 0);

    m_dlg->OnColumnClickResults(1);  // lowest first: the films holding one word come first
    EXPECT_EQ(SelectedId(), "s/1");
    EXPECT_EQ(std::size_t(m_dlg->m_wndResults->currentIndex().row()), halfScores);
    EXPECT_GT(std::size_t(model->rowCount()), halfScores);
    EXPECT_LT(std::size_t(model->rowCount()), films);
}

}  // namespace
