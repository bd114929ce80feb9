// The main dialog: its layout, its window menu and about box, and the search
// as a user runs it (words, Enter, the list, the column clicks, the errors).
#include "app/coverapp.h"
#include "app/coverframe.h"
#include "app/modal.h"
#include "app/resultlist.h"
#include "tests/app_dialog_support.h"
#include "tests/app_qtsupport.h"
#include "tests/support/testsupport.h"

#include <QFontMetrics>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace {

// Each test starts with m_dlg past OnInitDialog but not yet shown. Tests that need visibility,
// focus or real geometry call show() themselves, or go through TypeAndPressEnter, which does. The
// index can be written after that start, since a search reads the file when it runs.
class DialogTest : public DialogOnScratchDir {
protected:
    // The base class comes first: it makes the application and then m_dlg, which OnInitDialog
    // needs.
    void SetUp() override {
        DialogOnScratchDir::SetUp();
        m_dlg->OnInitDialog();
    }
    // The hooks set below capture locals of their test by reference. Clearing the hook here, even
    // after a failed ASSERT, keeps a later dialog from calling into variables that are gone.
    void TearDown() override { SetModalHook(nullptr); }

    void WriteIndex(const std::string& bytes) { testsupport::WriteText(m_dir.path() / "Film.id2", bytes); }

    // What the list shows, row by row: title | percentage | site.
    std::vector<std::string> Shown() const { return ShownRows(*m_dlg->m_wndResults->model()); }

    // Clicks a column title as the mouse would, so the header's own signals do the sorting. The
    // point is the middle of the section, in viewport coordinates: a section starting at 100 and
    // 40 wide is clicked at x = 120, clear of the edges, where a press would start a resize.
    void ClickHeader(int column) {
        QHeaderView* header = m_dlg->m_wndResults->header();
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        Click(header->viewport(), QPoint(x, header->height() / 2));
    }
};

// The template's rectangles, converted as the platform converts dialog units.
struct TemplateControl {
    const char* name;
    // -1 marks the static text, which shares no usable id: its property is compared, but
    // GetDlgItem is not asked for it.
    int id;
    // Left, top, width and height in dialog units, not pixels.
    QRect units;
};

// The names are matched against the object names of the dialog's direct children, so renaming a
// control there means renaming it here.
const TemplateControl kTemplate[] = {
    {"IDCANCEL", 2, {365, 226, 50, 14}},     {"IDC_SEARCH", 3, {187, 20, 50, 14}},
    {"IDC_WORDS", 1004, {7, 21, 174, 12}},   {"IDC_RESULTS", 1005, {7, 37, 230, 188}},
    {"IDC_LINE1", 1006, {245, 7, 170, 14}},  {"IDC_LINE2", 1007, {245, 23, 170, 14}},
    {"IDC_LINE3", 1008, {245, 39, 170, 14}}, {"IDC_LINE4", 1009, {245, 55, 170, 14}},
    {"IDC_LINE5", 1011, {245, 71, 170, 14}}, {"IDC_LINE6", 1012, {245, 87, 170, 14}},
    {"IDC_LINE7", 1013, {245, 103, 170, 14}}, {"IDC_LINE8", 1014, {245, 120, 170, 33}},
    {"IDC_COVER", 1015, {245, 156, 71, 84}}, {"IDC_SAVE", 4, {365, 204, 50, 14}},
    {"IDC_STATIC", -1, {7, 10, 135, 9}},     {"IDC_PROGRESS", 1017, {7, 229, 230, 11}},
    {"IDC_MENU", 1019, {365, 182, 50, 14}},
};

// Multiplies before dividing and rounds to the nearest pixel, halves away from zero: 50 units at a
// base of 7 give 50 * 7 / 4 = 87.5, so 88, where integer division would give 87.
int Scale(int units, int base, int divisor) { return int(std::lround(double(units) * base / divisor)); }

TEST_F(DialogTest, TheDialogTakesTheDesktopsFont) {
    EXPECT_EQ(m_dlg->font(), QApplication::font());
    EXPECT_NE(m_dlg->font().family(), "MS Sans Serif");
}

// The template's rectangles in the units of the font in use, at any size.
class DialogLayoutTest : public DialogTest, public testing::WithParamInterface<int> {};

// 0 keeps the font the dialog started with; 11 and 22 are pixel sizes set on it.
INSTANTIATE_TEST_SUITE_P(FontSizes, DialogLayoutTest, testing::Values(0, 11, 22));

// The font is changed after OnInitDialog and no events are processed before the checks, so the
// dialog must lay its controls out again as soon as the font changes.
TEST_P(DialogLayoutTest, EveryControlAtItsTemplateRectangle) {
    if (GetParam() > 0) {
        QFont font = m_dlg->font();
        font.setPixelSize(GetParam());
        m_dlg->setFont(font);
    }
    const QFontMetrics metrics(m_dlg->font());
    // The average letter width, rounded to the nearest pixel. Dividing the 52 letters' advance by
    // 26 gives twice the average, and adding 1 before halving rounds it: an advance of 390 gives
    // 15, then 16 / 2 = 8.
    const int cx = (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
    const int cy = metrics.height();
    ASSERT_GT(cx, 0);
    ASSERT_GT(cy, 0);

    EXPECT_EQ(m_dlg->windowTitle(), "Recherche Talvore");
    // With cx = 7 and cy = 15, for example, 422 by 247 units make 739 by 463 pixels (738.5 and
    // 463.125 rounded).
    EXPECT_EQ(m_dlg->size(), QSize(Scale(422, cx, 4), Scale(247, cy, 8)));
    // It may grow (app_window_test), never below the template's size.
    EXPECT_EQ(m_dlg->minimumSize(), m_dlg->size());
    EXPECT_FALSE(m_dlg->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(m_dlg->parentWidget(), nullptr);  // a window of its own, with its own taskbar entry

    // Direct children alone, so that the inner parts of the list or the text box (viewports,
    // scroll bars) are not searched.
    const auto children = m_dlg->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (const TemplateControl& t : kTemplate) {
        QWidget* control = nullptr;
        for (QWidget* w : children)
            if (w->objectName() == t.name) control = w;
        ASSERT_NE(control, nullptr) << t.name;
        EXPECT_EQ(control->property("controlId").toInt(), t.id) << t.name;
        // Position and size are rounded separately, so a right edge can differ by a pixel from its
        // own converted value: at cx = 7, 365 gives 639 and 50 gives 88, together 727, while 415
        // converted at once gives 726. The dialog has to round in the same way.
        const QRect expected(Scale(t.units.x(), cx, 4), Scale(t.units.y(), cy, 8), Scale(t.units.width(), cx, 4),
                             Scale(t.units.height(), cy, 8));
        EXPECT_EQ(control->geometry(), expected) << t.name;
        if (t.id > 0) {
            EXPECT_EQ(m_dlg->GetDlgItem(t.id), control) << t.name;
        }
    }
}

TEST_F(DialogTest, ControlsAreOfTheirKindWithTheirTexts) {
    EXPECT_EQ(m_dlg->m_wndCancel->text(), "Quitter");
    EXPECT_EQ(m_dlg->m_wndSearch->text(), "Chercher");
    EXPECT_TRUE(m_dlg->m_wndSearch->isDefault());
    EXPECT_EQ(m_dlg->m_wndSave->text(), "Enregistrer");
    EXPECT_EQ(m_dlg->m_wndPrompt->text(), " Tapez un ou plusieurs mots : ");
    EXPECT_FALSE(m_dlg->m_wndWords->isReadOnly());
    // The cast is dereferenced without a check, so these ids must belong to line edits; the eighth
    // field is a multi-line box and is checked apart.
    for (int id : {IDC_LINE1, IDC_LINE2, IDC_LINE3, IDC_LINE4, IDC_LINE5, IDC_LINE6, IDC_LINE7})
        EXPECT_TRUE(qobject_cast<QLineEdit*>(m_dlg->GetDlgItem(id))->isReadOnly()) << id;
    EXPECT_TRUE(m_dlg->m_wndLine8->isReadOnly());
    EXPECT_EQ(m_dlg->m_wndLine8->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(m_dlg->m_wndProgress->minimum(), 0);
    // A range of 0 to 100 is the bar at rest. While the index is read the maximum drops to 0,
    // which Qt draws as a busy bar.
    EXPECT_EQ(m_dlg->m_wndProgress->maximum(), 100);
    EXPECT_EQ(m_dlg->m_wndProgress->value(), 0);
    EXPECT_FALSE(m_dlg->m_wndProgress->isTextVisible());
    EXPECT_EQ(m_dlg->m_wndResults->selectionMode(), QAbstractItemView::SingleSelection);
    // Column 1 is "%", and a direction of 1 lists the highest scores first: the state a first
    // search sorts by.
    EXPECT_EQ(m_dlg->m_nSortDir, 1);
    EXPECT_EQ(m_dlg->m_nSortColumn, 1);
    EXPECT_FALSE(m_dlg->windowIcon().isNull());
    EXPECT_FALSE(m_dlg->m_hIcon.pixmap(32, 32).isNull());
    EXPECT_FALSE(m_dlg->m_hIcon.pixmap(16, 16).isNull());
}

// Follows Qt's focus chain, which is a ring, from "Quitter" until it comes back there. The parent
// test leaves out the dialog itself and the inner widgets of its controls. isHidden is asked
// rather than isVisible because the dialog is not shown here, and isVisible would be false for all
// its controls.
TEST_F(DialogTest, TabOrderIsTemplateOrder) {
    std::vector<std::string> order;
    QWidget* w = m_dlg->m_wndCancel;
    do {
        // "Annuler" shows only while a plug-in works; Tab skips it otherwise.
        if ((w->focusPolicy() & Qt::TabFocus) && w->parentWidget() == m_dlg.get() && !w->isHidden())
            order.push_back(w->objectName().toStdString());
        w = w->nextInFocusChain();
    } while (w != m_dlg->m_wndCancel);
    // The template's order without IDC_STATIC and IDC_PROGRESS, which do not take the focus by
    // Tab.
    const std::vector<std::string> expected = {"IDCANCEL",  "IDC_SEARCH", "IDC_WORDS", "IDC_RESULTS", "IDC_LINE1",
                                               "IDC_LINE2", "IDC_LINE3",  "IDC_LINE4", "IDC_LINE5",   "IDC_LINE6",
                                               "IDC_LINE7", "IDC_LINE8",  "IDC_COVER", "IDC_SAVE",    "IDC_MENU"};
    EXPECT_EQ(order, expected);
}

TEST_F(DialogTest, FirstStartShowsAnEmptyListWithThreeColumns) {
    // Shown first so that the list has its real width and the columns are fitted to it.
    m_dlg->show();
    const QHeaderView* header = m_dlg->m_wndResults->header();
    const QAbstractItemModel* model = m_dlg->m_wndResults->model();
    ASSERT_EQ(model->columnCount(), 3);
    EXPECT_EQ(model->rowCount(), 0);
    const char* titles[] = {"Titre", "%", "Site"};
    for (int c = 0; c < 3; ++c) EXPECT_EQ(model->headerData(c, Qt::Horizontal).toString(), titles[c]);
    // Sized to their texts and filling the list (app_window_test checks it at two fonts).
    EXPECT_GE(header->sectionSize(1), QFontMetrics(m_dlg->m_wndResults->font()).horizontalAdvance("100%"));
    EXPECT_GT(header->sectionSize(0), header->sectionSize(1) + header->sectionSize(2));
    // The widths must add up to the viewport exactly: less would leave a gap at the right, more
    // would bring a horizontal scroll bar.
    EXPECT_EQ(header->sectionSize(0) + header->sectionSize(1) + header->sectionSize(2),
              m_dlg->m_wndResults->viewport()->width());
}

TEST_F(DialogTest, WindowMenuGetsTheAboutEntry) {
    const QList<QAction*> actions = m_dlg->GetSystemMenu()->actions();
    // Stops the test before the index size - 2 could go below zero.
    ASSERT_GE(actions.size(), 2);
    EXPECT_TRUE(actions[actions.size() - 2]->isSeparator());
    EXPECT_EQ(actions.back()->text(), "&A propos de TalvoreLoader...");
    // The action carries its command number as data, the same number OnSysCommand recognises.
    EXPECT_EQ(actions.back()->data().toUInt(), IDM_ABOUTBOX);
}

TEST_F(DialogTest, AboutCommandOpensTheAboutBox) {
    std::vector<std::string> opened;
    // The hook gets each dialog in place of a modal loop, so the box can be examined and closed
    // without a user. It rejects whatever it is given, so an unexpected dialog is recorded as
    // "other" and does not block the test.
    SetModalHook([&](QDialog& d) {
        auto* about = dynamic_cast<CAboutDlg*>(&d);
        opened.push_back(about ? about->windowTitle().toStdString() : "other");
        if (about) {
            QStringList texts;
            for (QLabel* label : about->findChildren<QLabel*>())
                if (!label->text().isEmpty()) texts << label->text();
            EXPECT_TRUE(texts.contains("Talvore version 1.0"));
            EXPECT_TRUE(texts.contains("This product uses the TMDB API but is not endorsed or certified by TMDB."));
            // The version, the TMDB notice and one further text: a label added to the box has to
            // be counted here.
            EXPECT_EQ(texts.size(), 3);
            EXPECT_NE(about->findChild<QPushButton*>("IDOK"), nullptr);
        }
        d.reject();
    });
    m_dlg->GetSystemMenu()->actions().back()->trigger();  // through the menu
    // 0x0013 without its low four bits is 0x0010, which opens the box; 0x0020 is another command
    // and must open nothing. With the menu's own trigger that makes two boxes, not three.
    m_dlg->OnSysCommand(0x0013, 0);                        // low four bits are ignored
    m_dlg->OnSysCommand(0x0020, 0);                        // not the about command
    EXPECT_EQ(opened, (std::vector<std::string>{"A propos de TalvoreLoader", "A propos de TalvoreLoader"}));
    EXPECT_TRUE(m_messages.messages().empty());
}

TEST_F(DialogTest, F1OpensTheAboutBox) {
    std::vector<std::string> opened;
    SetModalHook([&](QDialog& d) {
        opened.push_back(dynamic_cast<CAboutDlg*>(&d) ? "about" : "other");
        d.reject();
    });
    m_dlg->show();
    // The key is sent to two different children, so F1 must work wherever the focus is, and
    // closing the box must leave the dialog open.
    PressKey(m_dlg->m_wndWords, Qt::Key_F1);
    PressKey(m_dlg->m_wndResults, Qt::Key_F1);
    EXPECT_EQ(opened, (std::vector<std::string>{"about", "about"}));
    EXPECT_TRUE(m_dlg->isVisible());
}

TEST_F(DialogTest, RightClickOpensTheWindowMenuOnlyOnTheFreeArea) {
    m_dlg->show();
    // Sends the event straight to the target. Qt passes a context menu event that a widget ignores
    // on to its parent, which is how a click on the prompt or the cover frame can reach the
    // dialog. The menu's state is read before it is hidden, so that the next case starts with it
    // closed.
    const auto rightClick = [this](QWidget* target, const QPoint& at) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
        QApplication::sendEvent(target, &event);
        const bool shown = m_dlg->GetSystemMenu()->isVisible();
        m_dlg->GetSystemMenu()->hide();
        return shown;
    };
    struct Case {
        const char* name;
        QWidget* target;
        bool menu;
    };
    const Case cases[] = {
        {"free area", m_dlg.get(), true},
        {"prompt", m_dlg->m_wndPrompt, true},
        {"cover frame", m_dlg->m_wndCover, true},
        {"result list", m_dlg->m_wndResults->viewport(), false},
        {"list header", m_dlg->m_wndResults->header()->viewport(), false},
        {"Chercher", m_dlg->m_wndSearch, false},
        {"Quitter", m_dlg->m_wndCancel, false},
        {"Enregistrer", m_dlg->m_wndSave, false},
        {"progress bar", m_dlg->m_wndProgress, false},
    };
    // The point (3, 3) lies in the dialog's margin, since its leftmost controls start 7 units in,
    // and inside each of the other targets.
    for (const Case& c : cases) EXPECT_EQ(rightClick(c.target, QPoint(3, 3)), c.menu) << c.name;
}

// The window menu is within sight: a button and F10 open the same menu as
// the right-click on the free area.
TEST_F(DialogTest, TheMenuButtonAndF10OpenTheWindowMenu) {
    m_dlg->show();
    ASSERT_TRUE(m_dlg->m_wndMenu->isVisible());
    EXPECT_TRUE(m_dlg->m_wndMenu->toolTip().startsWith(QStringLiteral("Menu : clés des sites, index, à propos")));
    const std::function<void()> ways[] = {[this] { m_dlg->m_wndMenu->click(); },
                                          [this] { PressKey(m_dlg->m_wndWords, Qt::Key_F10); }};
    for (const auto& open : ways) {
        // Checked on each turn: a menu left open by the button would let the F10 case pass without
        // opening anything.
        EXPECT_FALSE(m_dlg->GetSystemMenu()->isVisible());
        open();
        EXPECT_TRUE(m_dlg->GetSystemMenu()->isVisible());
        QStringList entries;
        for (const QAction* action : m_dlg->GetSystemMenu()->actions()) entries << action->text();
        EXPECT_TRUE(entries.contains(QStringLiteral("Clés des sites…"))) << entries.join('|').toStdString();
        EXPECT_TRUE(entries.contains(QStringLiteral("Mettre à jour l'index…"))) << entries.join('|').toStdString();
        m_dlg->GetSystemMenu()->hide();
    }
}

// Empty fields say what they hold; a whole field reads under the pointer.
TEST_F(DialogTest, SheetFieldsNameThemselvesAndShowTheirWholeText) {
    const QLineEdit* lines[] = {m_dlg->m_wndLine1, m_dlg->m_wndLine2, m_dlg->m_wndLine3, m_dlg->m_wndLine4,
                                m_dlg->m_wndLine5, m_dlg->m_wndLine6, m_dlg->m_wndLine7};
    const char* const names[] = {"Titre", "Titre original", "Année", "Réalisation", "Distribution", "Genres", "Durée"};
    for (std::size_t i = 0; i < std::size(lines); ++i) EXPECT_EQ(lines[i]->placeholderText(), QString::fromUtf8(names[i]));
    EXPECT_EQ(m_dlg->m_wndLine8->placeholderText(), QStringLiteral("Résumé"));
    // 300 letters are more than the field can show at once, so the tool tip must hold the text
    // itself and not the visible part.
    const std::string cast(300, 'A');
    m_dlg->m_strLine5 = cast;
    m_dlg->m_strLine8 = "Un résumé";
    // The strings are set by hand and ShowSheet carries them to the fields, so no sheet file is
    // needed.
    m_dlg->ShowSheet();
    EXPECT_EQ(m_dlg->m_wndLine5->toolTip().toStdString(), cast);
    EXPECT_EQ(m_dlg->m_wndLine8->toolTip(), QStringLiteral("Un résumé"));
}

TEST_F(DialogTest, CloseCommandAndRightClickOnTheFreeArea) {
    m_dlg->show();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), m_dlg->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(m_dlg.get(), &event);
    EXPECT_TRUE(m_dlg->GetSystemMenu()->isVisible());
    m_dlg->GetSystemMenu()->hide();

    // The window menu's close command must end the dialog like "Quitter", with Rejected as its
    // result.
    m_dlg->OnSysCommand(SC_CLOSE, 0);
    EXPECT_FALSE(m_dlg->isVisible());
    EXPECT_EQ(m_dlg->result(), QDialog::Rejected);
}

// Chosen for partial matches: GRAND is a whole word in two titles and the start of GRANDE in a
// third, BLEU stands alone under another site, and JULES ET JIM holds neither.
const char kIndex[] =
    "demo\t1\tLE GRAND BLEU\r\n"
    "demo\t2\tLA GRANDE VADROUILLE\r\n"
    "demo\t3\tJULES ET JIM\r\n"
    "autre\t4\tBLEU\r\n"
    "demo\t5\tLE GRAND BLOND\r\n";

TEST_F(DialogTest, TypedWordsAndEnterListTheMatchesHighestFirst) {
    WriteIndex(kIndex);
    // A score is the share of the typed words a title holds. LE GRAND BLEU holds both, so 100%;
    // the next three hold one of two, so 50%; JULES ET JIM holds none and is not listed, which
    // leaves four matches.
    TypeAndPressEnter("grand bleu");
    // Of one score, whole words first (GRAND only starts GRANDE), shorter titles first.
    EXPECT_EQ(Shown(), (std::vector<std::string>{"LE GRAND BLEU | 100% | demo", "BLEU | 50% | autre",
                                                 "LE GRAND BLOND | 50% | demo", "LA GRANDE VADROUILLE | 50% | demo"}));
    EXPECT_EQ(m_dlg->m_wndResults->Model()->Matches().size(), 4u);
    EXPECT_TRUE(m_messages.messages().empty());
}

// Films of one score through the window: whole words of the title first,
// then words' starts, then the rest; shorter titles first, then the index's
// order; a click on "%" turns the scores round, not that order.
TEST_F(DialogTest, EqualScoresInAUsefulOrder) {
    // In the first case AMOUR FOUS holds two words of three, shown as 66% (cut, not rounded),
    // while 13 and 23 contain the 3 and still reach 100%. In the second case all four titles score
    // 100%, LE being found inside OLE, so both directions must give the same list.
    const struct {
        const char* index;
        const char* typed;
        std::vector<std::string> highest;
        std::vector<std::string> lowest;
    } cases[] = {
        {"s\t1\tAMOUR FOU 13\ns\t2\tAMOUR FOU 23\ns\t3\tAMOUR FOUS\ns\t4\tAMOUR FOU 3\n",
         "amour fou 3",
         {"AMOUR FOU 3 | 100% | s", "AMOUR FOU 13 | 100% | s", "AMOUR FOU 23 | 100% | s", "AMOUR FOUS | 66% | s"},
         {"AMOUR FOUS | 66% | s", "AMOUR FOU 3 | 100% | s", "AMOUR FOU 13 | 100% | s", "AMOUR FOU 23 | 100% | s"}},
        {"s\t1\tLE GRAND BLEU ET LA MER\ns\t2\tLES GRANDES BLEUES\ns\t3\tOLE GRAND BLEU\ns\t4\tLE GRAND BLEU\n",
         "le grand bleu",
         {"LE GRAND BLEU | 100% | s", "LE GRAND BLEU ET LA MER | 100% | s", "LES GRANDES BLEUES | 100% | s",
          "OLE GRAND BLEU | 100% | s"},
         {"LE GRAND BLEU | 100% | s", "LE GRAND BLEU ET LA MER | 100% | s", "LES GRANDES BLEUES | 100% | s",
          "OLE GRAND BLEU | 100% | s"}},
    };
    for (const auto& c : cases) {
        WriteIndex(c.index);
        TypeAndPressEnter(c.typed);
        EXPECT_EQ(Shown(), c.highest) << c.typed;
        ClickHeader(1);
        EXPECT_EQ(Shown(), c.lowest) << c.typed;
        // The second click also restores highest first for the next case, because the direction
        // outlives a search.
        ClickHeader(1);
        EXPECT_EQ(Shown(), c.highest) << c.typed;
    }
}

TEST_F(DialogTest, ColumnClicksReverseOrSetHighestFirstAndTheDirectionStays) {
    // The typed words give three different scores, 3, 2 and 1 words of three, so each direction
    // has one possible order.
    WriteIndex("s\t1\tZORRO A B C\ns\t2\tAMELIE A\ns\t3\tMILOU A B\n");
    TypeAndPressEnter("A B C");
    const auto titles = [this] {
        std::vector<std::string> t;
        for (const std::string& row : Shown()) t.push_back(row.substr(0, row.find(" |")));
        return t;
    };
    const std::vector<std::string> highest = {"ZORRO A B C", "MILOU A B", "AMELIE A"};
    const std::vector<std::string> lowest = {"AMELIE A", "MILOU A B", "ZORRO A B C"};
    EXPECT_EQ(titles(), highest);

    struct Step {
        int column;
        // A reference: highest and lowest must outlive the steps.
        const std::vector<std::string>& order;
    };
    // A click on the column already sorted by reverses the direction; a click on another column
    // makes it current and sets highest first. So 1 reverses twice, 0 starts at highest and then
    // reverses, 2 starts at highest again, and so does the return to 1. The last step leaves
    // lowest first, which the search after the loop must keep.
    const Step steps[] = {{1, lowest}, {1, highest}, {0, highest}, {0, lowest}, {2, highest}, {1, highest}, {1, lowest}};
    for (const Step& s : steps) {
        ClickHeader(s.column);
        EXPECT_EQ(titles(), s.order) << "column " << s.column;
        EXPECT_EQ(m_dlg->m_nSortColumn, s.column);
    }
    // A new search keeps the last direction.
    TypeAndPressEnter("A B C");
    EXPECT_EQ(titles(), lowest);
}

// A column click orders the rows as a stable sort with CompareMatches
// would: equal scores keep their order, both ways, and films a site found
// that hold none of the words stay last, in their order.
TEST_F(DialogTest, ColumnClickOrderIsAStableSortWithCompareMatches) {
    // Titles of one score are scattered through the file, such as AMELIE A B C and DUMBO A B C at
    // 100%, so a sort that is not stable would show.
    WriteIndex("s\t1\tZORRO A\ns\t2\tAMELIE A B C\ns\t3\tMILOU A B\ns\t4\tBAMBI A\n"
               "s\t5\tDUMBO A B C\ns\t6\tTINTIN A B\ns\t7\tNEMO A\n");
    TypeAndPressEnter("A B C");
    CMatchListModel* model = m_dlg->m_wndResults->Model();
    const CFilmMatch siteOnly[] = {CFilmMatch("tmdb\t90\tSANS RAPPORT", 0.0f), CFilmMatch("tmdb\t91\tAUTRE", 0.0f)};
    // Each record goes in at the current row count, that is, at the end: seven rows from the index
    // and two from the site make the nine checked below.
    for (const CFilmMatch& m : siteOnly) model->InsertRow(int(model->Rows().size()), &m, true);
    ASSERT_EQ(model->Rows().size(), 9u);
    // Three clicks go from highest first to lowest, back, and to lowest again, each sorting the
    // result of the one before.
    for (int click = 0; click < 3; ++click) {
        // Copied before the click, because a stable sort depends on the order it starts from;
        // sorted after it, because CompareMatches is handed the dialog and must see its new
        // direction.
        std::vector<const CFilmMatch*> expected = model->Rows();
        ClickHeader(1);
        const LPARAM dlg = reinterpret_cast<LPARAM>(m_dlg.get());
        std::stable_sort(expected.begin(), expected.end(), [dlg](const CFilmMatch* a, const CFilmMatch* b) {
            // Outside the direction's reach: rows with a listed score precede the others both
            // ways.
            if (IsListedScore(a->GetScore()) != IsListedScore(b->GetScore())) return IsListedScore(a->GetScore());
            if (!IsListedScore(a->GetScore())) return false;  // both found by a site alone: their order
            return CompareMatches(reinterpret_cast<LPARAM>(a), reinterpret_cast<LPARAM>(b), dlg) < 0;
        });
        // Compares the records' addresses, so two rows of one score that changed places are
        // noticed.
        EXPECT_EQ(model->Rows(), expected) << "click " << click;
    }
    model->Clear();  // the site's records go with the test
}

TEST_F(DialogTest, SelectionFollowsItsRecordWhenResorted) {
    WriteIndex("s\t1\tZORRO A B\ns\t2\tAMELIE A\n");
    TypeAndPressEnter("A B");
    // Row 1 is AMELIE A, with one word of two. The click puts the lowest score first and moves it
    // to row 0, and both the selection and the current index must move with the record, not stay
    // at row 1.
    m_dlg->m_wndResults->setCurrentIndex(m_dlg->m_wndResults->model()->index(1, 0));
    ASSERT_NE(m_dlg->m_wndResults->SelectedMatch(), nullptr);
    EXPECT_EQ(m_dlg->m_wndResults->SelectedMatch()->GetTitle(), "AMELIE A");
    ClickHeader(1);
    EXPECT_EQ(m_dlg->m_wndResults->SelectedMatch()->GetTitle(), "AMELIE A");
    EXPECT_EQ(m_dlg->m_wndResults->currentIndex().row(), 0);
}

TEST_F(DialogTest, WordBoxInputEdgeCases) {
    // MÉPRIS is stored once as a Windows-1252 byte and once as UTF-8; the list must show both
    // alike.
    WriteIndex(std::string(kIndex) + "demo\t6\tLE M\xC9PRIS\r\ndemo\t7\tL'\xC3\x89T\xC3\x89 ET LE M\xC3\x89PRIS\r\n");
    struct Case {
        QString typed;
        std::vector<std::string> shown;
    };
    // Blank input and a huge word list nothing and open no box. Repeated and trailing spaces make
    // no empty words, and the words' order does not matter: "jim  jules   " still gives 100%.
    const Case cases[] = {
        {QString::fromUtf8("mépris"), {"LE MÉPRIS | 100% | demo", "L'ÉTÉ ET LE MÉPRIS | 100% | demo"}},
        {"   ", {}},
        {"GRAND\tBLEU", {}},  // a pasted TAB belongs to the word
        {"jim  jules   ", {"JULES ET JIM | 100% | demo"}},
        {QString(100000, 'x'), {}},
    };
    for (const Case& c : cases) {
        TypeAndPressEnter(c.typed);
        std::vector<std::string> shown;
        for (const std::string& row : Shown()) shown.push_back(row);
        // Cut to 40 letters so that the case of 100000 does not flood a failure's output.
        EXPECT_EQ(shown, c.shown) << c.typed.left(40).toStdString();
    }
    EXPECT_TRUE(m_messages.messages().empty());
}

// Accents are ignored on both sides, as typed in the word box (upper-cased
// by the dialog, folded by the search); the list shows the file's text.
TEST_F(DialogTest, AccentsAreIgnoredOnBothSides) {
    WriteIndex("demo\t1\tL'\xC3\x89T\xC3\x89 MEURTRIER\r\n"   // UTF-8
               "demo\t2\tL'\xC9T\xC9 EN PENTE DOUCE\r\n"       // Windows-1252
               "demo\t3\tELEPHANT MAN\r\n"
               "demo\t4\tLE GRAND BLEU\r\n");
    struct Case {
        QString typed;
        std::vector<std::string> shown;
    };
    // In the last case LE GRAND BLEU holds two words of three (66%) and each ÉTÉ title one (33%).
    // The accents typed on GRAND and BLEU, which the file does not have, must not cost a match.
    const Case cases[] = {
        {"ete", {"L'ÉTÉ MEURTRIER | 100% | demo", "L'ÉTÉ EN PENTE DOUCE | 100% | demo"}},
        {QString::fromUtf8("été"), {"L'ÉTÉ MEURTRIER | 100% | demo", "L'ÉTÉ EN PENTE DOUCE | 100% | demo"}},
        {QString::fromUtf8("élephant"), {"ELEPHANT MAN | 100% | demo"}},
        {QString::fromUtf8("ÉLÉPHANT mân"), {"ELEPHANT MAN | 100% | demo"}},
        {QString::fromUtf8("grând blëu été"),
         {"LE GRAND BLEU | 66% | demo", "L'ÉTÉ MEURTRIER | 33% | demo", "L'ÉTÉ EN PENTE DOUCE | 33% | demo"}},
    };
    for (const Case& c : cases) {
        TypeAndPressEnter(c.typed);
        EXPECT_EQ(Shown(), c.shown) << c.typed.toStdString();
    }
    TypeAndPressEnter("ete");
    ASSERT_EQ(m_dlg->m_wndResults->Model()->Matches().size(), 2u);
    EXPECT_EQ(m_dlg->m_wndResults->Model()->Matches()[1].GetTitle(), "L'\xC9T\xC9 EN PENTE DOUCE");  // what a plug-in would get: the bytes
}

TEST_F(DialogTest, IndexThatCannotBeOpenedShowsOneBoxAndChangesNothing) {
    WriteIndex(kIndex);
    TypeAndPressEnter("grand");
    const std::vector<std::string> before = Shown();
    ASSERT_EQ(before.size(), 3u);
    // Addresses as well as texts: a failed search must leave the very records in place, not
    // rebuild equal ones, because the rows point at them.
    std::vector<const CFilmMatch*> addresses;
    for (const CFilmMatch& m : m_dlg->m_wndResults->Model()->Matches()) addresses.push_back(&m);

    struct Case {
        const char* name;
        std::function<void()> spoil;
        const char* cause;
    };
    const std::filesystem::path index = m_dir.path() / "Film.id2";
    // The order matters: the directory takes the name of the index, which the first case has
    // removed.
    const Case cases[] = {
        {"missing", [&] { std::filesystem::remove(index); }, "n'existe pas"},
        {"directory", [&] { std::filesystem::create_directory(index); }, "dossier"},
    };
    for (const Case& c : cases) {
        c.spoil();
        // The recorder keeps the boxes of earlier cases, so one more than before is what counts.
        const std::size_t boxes = m_messages.messages().size();
        TypeAndPressEnter("bleu");
        ASSERT_EQ(m_messages.messages().size(), boxes + 1) << c.name;
        const MessageBoxRequest& box = m_messages.messages().back();
        // 0xF0 keeps the bits of the box type that name its icon, whatever its buttons are.
        EXPECT_EQ(box.type & 0xF0, MB_ICONSTOP);
        EXPECT_NE(box.text.find(index.string()), std::string::npos) << box.text;
        EXPECT_NE(box.text.find(c.cause), std::string::npos) << box.text;
        EXPECT_EQ(m_dlg->m_wndWords->text(), "bleu");
        EXPECT_EQ(Shown(), before);
        std::vector<const CFilmMatch*> now;
        for (const CFilmMatch& m : m_dlg->m_wndResults->Model()->Matches()) now.push_back(&m);
        EXPECT_EQ(now, addresses);
    }
}

// Enter reads the index off the window's thread: the window answers
// meanwhile, the bar is busy and "Annuler" (or Escape) stops the read; a
// newer Enter overtakes an older one, whose rows never show.
TEST_F(DialogTest, EnterReadsTheIndexOffTheWindowsThread) {
    WriteIndex(kIndex);
    m_dlg->show();
    TypeAndPressEnter("grand");
    const std::vector<std::string> before = Shown();
    ASSERT_EQ(before.size(), 3u);
    // Counted from after the first search, so that any reset seen here means a stopped or
    // overtaken search touched the list.
    int resets = 0;
    QObject::connect(m_dlg->m_wndResults->model(), &QAbstractItemModel::modelReset, [&resets] { ++resets; });

    struct Case {
        const char* name;
        std::function<void()> stop;
    };
    const Case stops[] = {
        {"Annuler", [this] { m_dlg->m_wndCancelFetch->click(); }},
        {"Escape", [this] { PressKey(m_dlg->m_wndWords, Qt::Key_Escape); }},
    };
    for (const Case& c : stops) {
        m_dlg->m_wndWords->setText("bleu");
        // Called without waiting, so that the checks below meet the search while it is under way.
        m_dlg->OnSearch();
        // Not listed yet: the search runs, the bar is busy, "Annuler" is offered.
        EXPECT_TRUE(m_dlg->m_pIndexSearch->IsSearchingNow()) << c.name;
        // A maximum of 0, equal to the minimum, is Qt's busy bar; stopping must bring back 100.
        EXPECT_EQ(m_dlg->m_wndProgress->maximum(), 0) << c.name;
        EXPECT_FALSE(m_dlg->m_wndCancelFetch->isHidden()) << c.name;
        EXPECT_EQ(Shown(), before) << c.name;
        c.stop();
        EXPECT_FALSE(m_dlg->m_pIndexSearch->IsSearchingNow()) << c.name;
        EXPECT_TRUE(m_dlg->isVisible()) << c.name << ": the read stopped, not the window";
        EXPECT_TRUE(m_dlg->m_wndCancelFetch->isHidden()) << c.name;
        EXPECT_EQ(m_dlg->m_wndProgress->maximum(), 100) << c.name;
        // Gives the event loop 300 ms to deliver anything the stopped read might still send;
        // without this wait a late result would go unnoticed.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(Shown(), before) << c.name << ": a stopped search lists nothing";
    }
    EXPECT_EQ(resets, 0);

    // "jules" overtaken by "bleu": only the newer rows are ever listed.
    m_dlg->m_wndWords->setText("jules");
    // Not waited for: "bleu" must start while "jules" is still pending.
    m_dlg->OnSearch();
    m_dlg->m_wndWords->setText("bleu");
    SearchAndWait(*m_dlg);
    QApplication::processEvents();
    EXPECT_EQ(Shown(), (std::vector<std::string>{"BLEU | 100% | autre", "LE GRAND BLEU | 100% | demo"}));
    // One reset, not two: the rows of "jules" were not even listed for a moment.
    EXPECT_EQ(resets, 1);
    EXPECT_TRUE(m_dlg->m_wndCancelFetch->isHidden());
    EXPECT_TRUE(m_messages.messages().empty());
}

// A search that finds nothing says so under the list; the next one that
// finds films takes the line away.
TEST_F(DialogTest, ASearchThatFindsNothingSaysSo) {
    WriteIndex(kIndex);
    TypeAndPressEnter("zorro");
    // Lets the layout place the line before its position is compared with the list's.
    QApplication::processEvents();
    EXPECT_TRUE(Shown().empty());
    const QLabel* status = m_dlg->m_wndStatus;
    ASSERT_TRUE(status->isVisible());
    EXPECT_EQ(status->text(), QStringLiteral("Aucun film trouvé pour « zorro »."));
    EXPECT_LE(m_dlg->m_wndResults->geometry().bottom(), status->geometry().top());
    TypeAndPressEnter("bleu");
    QApplication::processEvents();
    EXPECT_EQ(Shown().size(), 2u);
    EXPECT_FALSE(status->isVisible());
    EXPECT_TRUE(m_messages.messages().empty());
}

// Home and End reach the first and the last film of a list longer than
// what the view has been handed.
TEST_F(DialogTest, HomeAndEndGoToTheFirstAndLastFilm) {
    std::string index;
    const int films = 1000000;
    index.reserve(std::size_t(films) * 20);
    for (int i = 0; i < films; ++i) index += "s\t" + std::to_string(i) + "\tFILM " + std::to_string(i) + "\n";
    WriteIndex(index);
    TypeAndPressEnter("film");
    CMatchListModel* model = m_dlg->m_wndResults->Model();
    ASSERT_EQ(model->Rows().size(), std::size_t(films));
    // Keeps the test meaningful: the view has been handed only part of the rows, so going to the
    // last one it knows would not reach the last film.
    ASSERT_LT(model->rowCount(), films);
    m_dlg->m_wndResults->setFocus();
    PressKey(m_dlg->m_wndResults, Qt::Key_End);
    ASSERT_NE(m_dlg->m_wndResults->SelectedMatch(), nullptr);
    EXPECT_EQ(m_dlg->m_wndResults->SelectedMatch(), model->Rows().back());
    // Row 999999 can be current only once the model has handed over all its rows, so End has to
    // bring in the rest first.
    EXPECT_EQ(m_dlg->m_wndResults->currentIndex().row(), films - 1);
    PressKey(m_dlg->m_wndResults, Qt::Key_Home);
    EXPECT_EQ(m_dlg->m_wndResults->SelectedMatch(), model->Rows().front());
    EXPECT_EQ(m_dlg->m_wndResults->currentIndex().row(), 0);
}

TEST_F(DialogTest, ListItemsPointIntoTheDialogsRecords) {
    WriteIndex(kIndex);
    // Two searches, so that rows left from the first would be caught: "grand" finds three films,
    // then "le" finds four, being also inside JULES and BLEU. Each row must be the address of a
    // record of the second search, not merely equal to one.
    TypeAndPressEnter("grand");
    TypeAndPressEnter("le");
    const auto& rows = m_dlg->m_wndResults->Model()->Rows();
    ASSERT_EQ(rows.size(), m_dlg->m_wndResults->Model()->Matches().size());
    for (const CFilmMatch* row : rows) {
        bool inside = false;
        for (const CFilmMatch& m : m_dlg->m_wndResults->Model()->Matches()) inside = inside || (&m == row);
        EXPECT_TRUE(inside);
    }
}

TEST_F(DialogTest, TheFocusStartsInTheWordBoxAndEnterSearchesNeverQuits) {
    WriteIndex(kIndex);
    std::vector<std::string> steps;
    // The whole scenario runs inside the hook, while DoModal is in progress, and notes in steps
    // what it saw.
    SetModalHook([&](QDialog& d) {
        auto* dlg = dynamic_cast<CCoverSearchDlg*>(&d);
        if (!dlg) return d.reject();
        EXPECT_EQ(dlg->focusWidget(), dlg->m_wndWords);
        EXPECT_FALSE(dlg->m_wndCancel->isDefault());
        // Qt makes the push buttons of a dialog auto-default unless told otherwise, and Enter on a
        // focused one would then click it, here closing the window.
        EXPECT_FALSE(dlg->m_wndCancel->autoDefault());
        // Typed as a new user does, then Enter.
        dlg->m_wndWords->setText("grand");
        PressKey(dlg->focusWidget(), Qt::Key_Return);
        WaitForIndexSearch(*dlg);
        // Records the number of films found if the window survived the key, or "quit" if Enter
        // closed it.
        steps.push_back(dlg->isVisible() ? "searched " + std::to_string(dlg->m_wndResults->Model()->Matches().size()) : "quit");
        // Enter while "Quitter" has the focus searches too.
        dlg->m_wndCancel->setFocus();
        dlg->m_wndWords->setText("bleu");
        // The keypad's Enter this time, sent to "Quitter" itself: it must search for "bleu" and
        // find two films.
        PressKey(dlg->m_wndCancel, Qt::Key_Enter);
        WaitForIndexSearch(*dlg);
        steps.push_back(dlg->isVisible() ? "searched " + std::to_string(dlg->m_wndResults->Model()->Matches().size()) : "quit");
        // Escape still quits.
        PressKey(dlg->m_wndWords, Qt::Key_Escape);
        steps.push_back(dlg->isVisible() ? "still open" : "quit");
    });
    // A fresh dialog, because m_dlg has already run OnInitDialog in SetUp.
    auto dlg = NewDialog();
    EXPECT_EQ(dlg->DoModal(), QDialog::Rejected);
    // Also proves that the hook ran: without it the list would be empty.
    EXPECT_EQ(steps, (std::vector<std::string>{"searched 3", "searched 2", "quit"}));
}

TEST_F(DialogTest, EscapeAndQuitEndTheDialog) {
    m_dlg->show();
    // No search is running, so Escape closes the window; during one it would stop the read and
    // leave the window open.
    PressKey(m_dlg->m_wndWords, Qt::Key_Escape);
    EXPECT_FALSE(m_dlg->isVisible());
    m_dlg->show();
    m_dlg->m_wndCancel->click();
    EXPECT_FALSE(m_dlg->isVisible());
    EXPECT_EQ(m_dlg->result(), QDialog::Rejected);
}

}  // namespace
