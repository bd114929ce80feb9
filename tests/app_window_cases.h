// The main window at the desktop's font: the columns that fit their texts
// and fill the list, the cover drawn to the frame's whole inside, the whole
// poster on a double-click or Enter, a window that grows and comes back at
// its size, and the settings kept between runs. Run through the real dialog
// at the template's 8-point font and at 14 points, by two programs: one at
// the screen's ordinary pixel ratio (app_window_test), one at 200 %
// (app_window_hidpi_test). The including file defines kScreenRatio.
#pragma once

#include "app/posterwindow.h"
#include "app/settings.h"
#include "platform/qt/filedialog.h"
#include "tests/app_cover_support.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>

#include <cmath>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace window_test {

using namespace cover_test;

// The window is never larger than its screen: these tests grow it well
// beyond the headless platform's 800 x 800, so they run on a screen of a
// desktop's size, set before the application object reads it.
inline const bool kLargeScreen = [] {
    const std::filesystem::path config =
        std::filesystem::temp_directory_path() / ("talvore-large-screen-" + std::to_string(::getpid()) + ".json");
    // 1920 x 1200 of the program's own pixels, whatever the scale.
    const int width = int(1920 * kScreenRatio), height = int(1200 * kScreenRatio);
    testsupport::WriteText(config, R"({"screens":[{"name":"large","x":0,"y":0,"width":)" + std::to_string(width) +
                                       R"(,"height":)" + std::to_string(height) +
                                       R"(,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
    return ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1) == 0;
}();
namespace fs = std::filesystem;

const Rgb kRed{230, 20, 20};
const Rgb kBlue{20, 20, 230};

// An index of films at two sites of very different name lengths.
const char* const kIndex =
    "demo\t1\tLE GRAND BLEU\n"
    "un-site-au-nom-vraiment-tres-long\t2\tLE GRAND CHEMIN DES ECOLIERS ET DES LONGS TITRES\n"
    "demo\t3\tLA GRANDE VADROUILLE\n";

struct FontCase {
    const char* name;
    int points;
};

class WindowTest : public CoverDialogTest, public testing::WithParamInterface<FontCase> {
protected:
    void SetUp() override {
        CoverDialogTest::SetUp();
        ApplyFont();
    }

    void ApplyFont() {
        QFont font = m_dlg->font();
        font.setPointSize(GetParam().points);
        m_dlg->setFont(font);
    }

    void StartShown() {
        Start();
        ASSERT_EQ(m_dlg->devicePixelRatioF(), kScreenRatio);
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }

    // "%" holds "100%" and "Site" its longest name, headers included, and
    // the three columns together are as wide as the list's inside.
    void ExpectColumnsFit(const char* when) const {
        SCOPED_TRACE(when);
        CResultList* list = m_dlg->m_wndResults;
        const QHeaderView* header = list->header();
        const QFontMetrics metrics(list->font());
        EXPECT_GE(header->sectionSize(1), metrics.horizontalAdvance(QStringLiteral("100%")));
        EXPECT_GE(header->sectionSize(1), header->sectionSizeHint(1));
        EXPECT_GE(header->sectionSize(2), header->sectionSizeHint(2));
        // What the list itself needs to show each cell whole.
        const QAbstractItemView* view = list;  // its measure is public there
        if (list->model()->rowCount() > 0) {
            EXPECT_GE(header->sectionSize(1), view->sizeHintForColumn(1));
            EXPECT_GE(header->sectionSize(2), view->sizeHintForColumn(2));
            EXPECT_GE(header->sectionSize(2),
                      metrics.horizontalAdvance(QStringLiteral("un-site-au-nom-vraiment-tres-long")));
        }
        // Not wider than their texts need: the title has the rest.
        const int margins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
        EXPECT_LE(header->sectionSize(1),
                  std::max(header->sectionSizeHint(1), metrics.horizontalAdvance(QStringLiteral("100%")) + margins + 1));
        EXPECT_EQ(header->sectionSize(0) + header->sectionSize(1) + header->sectionSize(2),
                  list->viewport()->width());
    }

    // The border is all of the border's colour, the cover fills the inside
    // along one side and is centred along the other, and the rest of the
    // inside is the background.
    void ExpectCoverFillsFrame(int pictureWidth, int pictureHeight, Rgb color, const char* what) {
        SCOPED_TRACE(what);
        m_dlg->OnPaint();
        CCoverFrame* frame = m_dlg->m_wndCover;
        const CDC& dc = Cover();
        ASSERT_EQ(dc.Width(), int(std::lround(frame->width() * kScreenRatio)));
        ASSERT_EQ(dc.Height(), int(std::lround(frame->height() * kScreenRatio)));
        const int border = int(std::lround(kScreenRatio));
        ASSERT_EQ(frame->BorderWidth(), border);
        const QRect inner(border, border, dc.Width() - 2 * border, dc.Height() - 2 * border);

        const std::uint32_t borderColor = frame->BorderColor();
        int wrongBorder = 0;
        for (int y = 0; y < dc.Height(); ++y)
            for (int x = 0; x < dc.Width(); ++x)
                if (!inner.contains(x, y)) wrongBorder += dc.GetPixel(x, y) != borderColor;
        EXPECT_EQ(wrongBorder, 0);

        // Which side the picture fills: the one that reaches the inner edges first.
        const bool fillsWidth = std::int64_t(inner.width()) * pictureHeight <= std::int64_t(inner.height()) * pictureWidth;
        const auto isCover = [&](int x, int y) { return Near(dc.GetPixel(x, y), color, 40); };
        const int midX = inner.center().x(), midY = inner.center().y();
        if (fillsWidth) {
            EXPECT_TRUE(isCover(inner.left(), midY)) << PixelText(dc.GetPixel(inner.left(), midY));
            EXPECT_TRUE(isCover(inner.right(), midY)) << PixelText(dc.GetPixel(inner.right(), midY));
        } else {
            EXPECT_TRUE(isCover(midX, inner.top())) << PixelText(dc.GetPixel(midX, inner.top()));
            EXPECT_TRUE(isCover(midX, inner.bottom())) << PixelText(dc.GetPixel(midX, inner.bottom()));
        }
        // Along the other side: as much background before the cover as after it.
        const std::uint32_t background = frame->palette().color(QPalette::Window).rgb() & 0xFFFFFFu;
        int before = 0, after = 0;
        if (fillsWidth) {
            while (before < inner.height() && dc.GetPixel(midX, inner.top() + before) == background) ++before;
            while (after < inner.height() && dc.GetPixel(midX, inner.bottom() - after) == background) ++after;
            const int drawn = inner.height() - before - after;
            EXPECT_NEAR(drawn, double(inner.width()) * pictureHeight / pictureWidth, 1.0);
        } else {
            while (before < inner.width() && dc.GetPixel(inner.left() + before, midY) == background) ++before;
            while (after < inner.width() && dc.GetPixel(inner.right() - after, midY) == background) ++after;
            const int drawn = inner.width() - before - after;
            EXPECT_NEAR(drawn, double(inner.height()) * pictureWidth / pictureHeight, 1.0);
        }
        EXPECT_LE(std::abs(before - after), 1) << before << " before, " << after << " after";

        // On screen, device pixel for device pixel.
        const QImage shown = frame->grab().toImage();
        ASSERT_EQ(shown.size(), QSize(dc.Width(), dc.Height()));
        for (const QPoint p : {QPoint(0, 0), QPoint(dc.Width() - 1, dc.Height() - 1), inner.topLeft(),
                               QPoint(midX, midY), inner.bottomRight()})
            EXPECT_EQ(shown.pixel(p) & 0xFFFFFFu, dc.GetPixel(p.x(), p.y())) << p.x() << "," << p.y();
    }

    // The posters shown over the dialog.
    std::vector<CPosterWindow*> Posters() const {
        std::vector<CPosterWindow*> shown;
        for (CPosterWindow* poster : m_dlg->findChildren<CPosterWindow*>())
            if (poster->isVisible()) shown.push_back(poster);
        return shown;
    }

    // The rectangles that the rules keep: distances to the window's edges.
    struct Margins {
        int listBottom, listRight, fieldRight, saveRight, saveBottom, progressBottom;
    };
    Margins MarginsNow() const {
        const QSize window = m_dlg->size();
        return {window.height() - m_dlg->m_wndResults->geometry().bottom(),
                m_dlg->m_wndSearch->geometry().right() - m_dlg->m_wndResults->geometry().right(),
                window.width() - m_dlg->m_wndLine1->geometry().right(),
                window.width() - m_dlg->m_wndSave->geometry().right(),
                window.height() - m_dlg->m_wndSave->geometry().bottom(),
                window.height() - m_dlg->m_wndProgress->geometry().bottom()};
    }
};

const FontCase kFonts[] = {{"template_8_points", 8}, {"14_points", 14}};
INSTANTIATE_TEST_SUITE_P(Fonts, WindowTest, testing::ValuesIn(kFonts),
                         [](const testing::TestParamInfo<FontCase>& info) { return std::string(info.param.name); });

TEST_P(WindowTest, ColumnsHoldTheirTextsAndFillTheList) {
    StartShown();
    ExpectColumnsFit("empty list");

    testsupport::WriteText(m_dir.path() / "Film.id2", kIndex);
    m_dlg->m_wndWords->setText(QStringLiteral("grand bleu"));
    SearchAndWait(*m_dlg);
    QApplication::processEvents();
    ASSERT_EQ(m_dlg->m_wndResults->model()->rowCount(), 3);
    ASSERT_EQ(m_dlg->m_wndResults->model()->index(0, 1).data().toString(), "100%");
    ExpectColumnsFit("three films, a long site name");

    // The columns follow a change of font.
    QFont larger = m_dlg->font();
    larger.setPointSize(GetParam().points + 6);
    m_dlg->setFont(larger);
    QApplication::processEvents();
    ExpectColumnsFit("a larger font");
}

TEST_P(WindowTest, TheCoverFillsTheFramesInsideWithinItsBorder) {
    struct Case {
        const char* what;
        int width, height;
        Rgb color;
    };
    const Case cases[] = {{"a 2:3 poster", 200, 300, kRed}, {"a wide picture", 300, 120, kBlue},
                          {"a small picture, drawn larger", 20, 30, kBlue}, {"a tall strip", 30, 300, kRed}};
    WriteSheet("Le film\n");
    WritePicture(SolidJpeg(10, 10, kRed));
    StartShown();
    for (const Case& c : cases) {
        WritePicture(SolidJpeg(c.width, c.height, c.color));
        m_dlg->LoadSheet();
        ExpectCoverFillsFrame(c.width, c.height, c.color, c.what);
    }
    // A wide picture after a tall one leaves nothing of the tall one.
    WritePicture(SolidJpeg(300, 120, kBlue));
    m_dlg->LoadSheet();
    ExpectCoverFillsFrame(300, 120, kBlue, "wide after tall");
}

TEST_P(WindowTest, ThePosterOpensOnDoubleClickAndOnEnterAtItsOwnSize) {
    // A picture of more colours than the dialog's 128, small enough for the screen.
    const QSize room = QApplication::primaryScreen()->availableGeometry().size() * 0.9;
    const QSize own = room.height() >= 513 && room.width() >= 342 ? QSize(342, 513) : QSize(150, 225);
    WritePicture(EncodeJpeg(own.width(), own.height(), [](int x, int y) { return Rgb{x % 256, y % 256, (x + y) % 256}; }, 100));
    WriteSheet("Le Grand Bleu\n1988\n");
    StartShown();

    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, QPointF(10, 10), m_dlg->m_wndCover->mapToGlobal(QPointF(10, 10)),
                            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_dlg->m_wndCover, &doubleClick);
    QApplication::processEvents();
    ASSERT_EQ(Posters().size(), 1u);
    QPointer<CPosterWindow> poster = Posters().front();
    EXPECT_EQ(poster->objectName(), "IDD_POSTER");
    EXPECT_EQ(poster->windowTitle(), "Le Grand Bleu");
    EXPECT_EQ(poster->size(), own);
    // In full colour, pixel for pixel where the screen has one pixel for each.
    ASSERT_EQ(poster->Picture().Width(), own.width());
    std::set<std::uint32_t> colors;
    for (int y = 0; y < own.height(); y += 3)
        for (int x = 0; x < own.width(); x += 3) colors.insert(poster->Picture().GetPixel(x, y));
    EXPECT_GT(colors.size(), 1000u);
    const QImage shown = poster->grab().toImage();
    EXPECT_EQ(shown.size(), own * kScreenRatio);
    if (kScreenRatio == 1.0) {
        for (const QPoint p : {QPoint(0, 0), QPoint(100, 200), QPoint(own.width() - 1, own.height() - 1)})
            EXPECT_EQ(shown.pixel(p) & 0xFFFFFFu, poster->Picture().GetPixel(p.x(), p.y()));
    }
    PressKey(poster, Qt::Key_Escape);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(poster.isNull()) << "Escape closes it";

    // Enter on the focused cover opens it too, and does not search.
    m_dlg->m_wndCover->setFocus();
    PressKey(m_dlg->m_wndCover, Qt::Key_Return);
    QApplication::processEvents();
    ASSERT_EQ(Posters().size(), 1u);
    poster = Posters().front();
    EXPECT_EQ(poster->size(), own);
    Click(poster, QPoint(5, 5));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(poster.isNull()) << "a click closes it";
    EXPECT_TRUE(m_messages.messages().empty());
}

TEST_P(WindowTest, APosterLargerThanTheScreenIsMadeSmallerInProportion) {
    const QSize room = QApplication::primaryScreen()->availableGeometry().size();
    WritePicture(SolidJpeg(room.width(), room.height() * 3, kBlue));
    WriteSheet("Grand\n");
    StartShown();
    m_dlg->OnShowPoster();
    ASSERT_EQ(Posters().size(), 1u);
    const QSize shown = Posters().front()->size();
    EXPECT_LE(shown.height(), room.height());
    EXPECT_LE(shown.width(), room.width());
    EXPECT_NEAR(double(shown.width()) / shown.height(), double(room.width()) / (room.height() * 3), 0.02);
    Posters().front()->close();

    // Without a film on screen there is no poster to show.
    Reopen();
    ApplyFont();
    fs::remove(m_dir.path() / "temp.film");
    StartShown();
    m_dlg->OnShowPoster();
    EXPECT_TRUE(Posters().empty());
}

// A size kept by another screen, or written by hand, far beyond this one:
// the window opens within the screen's free area, whole.
TEST_P(WindowTest, AKeptSizeLargerThanTheScreenIsBoundedByIt) {
    const QRect available = QApplication::primaryScreen()->availableGeometry();
    for (const QSize kept : {QSize(30000, 20000), QSize(available.width() + 5, 100)}) {
        Reopen();  // the window before keeps its own size as it goes
        StoreWindowSize(kept);
        StartShown();
        EXPECT_LE(m_dlg->width(), available.width()) << kept.width();
        EXPECT_LE(m_dlg->height(), available.height()) << kept.height();
        EXPECT_GE(m_dlg->width(), m_dlg->minimumWidth());
        EXPECT_GE(m_dlg->height(), m_dlg->minimumHeight());
        EXPECT_TRUE(m_dlg->m_wndSave->isVisible() && m_dlg->m_wndCover->isVisible()) << "not the list alone";
    }
}

TEST_P(WindowTest, AGrownWindowKeepsItsRulesAndComesBackAtItsSize) {
    WriteSheet("Le film\n");
    WritePicture(SolidJpeg(200, 300, kRed));
    StartShown();
    const QSize templateSize = m_dlg->size();
    EXPECT_EQ(m_dlg->minimumSize(), templateSize);
    EXPECT_GT(m_dlg->maximumSize().width(), templateSize.width());
    const Margins atTemplate = MarginsNow();
    const QRect coverAtTemplate = m_dlg->m_wndCover->geometry();
    const QRect listAtTemplate = m_dlg->m_wndResults->geometry();
    const QRect lineAtTemplate = m_dlg->m_wndLine1->geometry();
    const QSize buttonSize = m_dlg->m_wndSave->size();

    const QSize grown = templateSize + QSize(240, 180);
    m_dlg->resize(grown);
    QApplication::processEvents();
    ASSERT_EQ(m_dlg->size(), grown);
    const auto expectRules = [&](const char* when) {
        SCOPED_TRACE(when);
        const Margins now = MarginsNow();
        EXPECT_EQ(now.listBottom, atTemplate.listBottom);
        EXPECT_EQ(now.listRight, atTemplate.listRight);
        EXPECT_EQ(now.fieldRight, atTemplate.fieldRight);
        EXPECT_EQ(now.saveRight, atTemplate.saveRight);
        EXPECT_EQ(now.saveBottom, atTemplate.saveBottom);
        EXPECT_EQ(now.progressBottom, atTemplate.progressBottom);
        // The list and the fields share the width; the fields stay in their rows.
        const QRect list = m_dlg->m_wndResults->geometry(), line = m_dlg->m_wndLine1->geometry();
        EXPECT_GT(list.width(), listAtTemplate.width());
        EXPECT_GT(line.width(), lineAtTemplate.width());
        EXPECT_EQ(list.width() - listAtTemplate.width() + line.width() - lineAtTemplate.width(),
                  m_dlg->width() - templateSize.width());
        EXPECT_EQ(line.top(), lineAtTemplate.top());
        EXPECT_EQ(line.height(), lineAtTemplate.height());
        // The buttons move with the window's corner and keep their size, released.
        for (const QPushButton* button : {m_dlg->m_wndSave, m_dlg->m_wndCancel, m_dlg->m_wndSearch}) {
            EXPECT_EQ(button->size(), buttonSize) << button->objectName().toStdString();
            EXPECT_FALSE(button->isDown()) << button->objectName().toStdString();
        }
        // The cover grows from its top left, two across for three down, and keeps clear of the buttons.
        const QRect cover = m_dlg->m_wndCover->geometry();
        EXPECT_EQ(cover.topLeft(), coverAtTemplate.topLeft() + QPoint(line.left() - lineAtTemplate.left(), 0));
        const int taller = cover.height() - coverAtTemplate.height();
        EXPECT_GT(taller, 0);
        EXPECT_EQ(cover.width() - coverAtTemplate.width(), taller * 2 / 3);
        EXPECT_LE(cover.bottom() - coverAtTemplate.bottom(), m_dlg->height() - templateSize.height());
        EXPECT_LT(cover.right(), m_dlg->m_wndSave->geometry().left());
        ExpectColumnsFit(when);
        ExpectCoverFillsFrame(200, 300, kRed, when);
    };
    expectRules("grown");

    // Never smaller than the template.
    m_dlg->resize(templateSize - QSize(100, 100));
    QApplication::processEvents();
    EXPECT_EQ(m_dlg->size(), templateSize);

    // The next run comes back at the size the window had as it closed.
    m_dlg->resize(grown);
    QApplication::processEvents();
    m_dlg->reject();
    Reopen();
    ApplyFont();
    StartShown();
    EXPECT_EQ(m_dlg->size(), grown);
    expectRules("the next run");

    // A new font keeps what the user added to the template's size.
    QFont larger = m_dlg->font();
    larger.setPointSize(GetParam().points + 4);
    m_dlg->setFont(larger);
    QApplication::processEvents();
    EXPECT_EQ(m_dlg->size() - m_dlg->minimumSize(), grown - templateSize);
}

// The sort and the folder of the last save come back; what cannot be read
// soundly gives today's defaults, without a word.
TEST_P(WindowTest, SettingsComeBackAndADamagedFileIsIgnored) {
    StartShown();
    const QSize templateSize = m_dlg->size();
    m_dlg->OnColumnClickResults(1);  // the same column: the direction turns
    const fs::path folder = m_dir.path() / "films";
    fs::create_directory(folder);
    {
        ScopedSaveFileAnswer answer(QString::fromStdString((folder / "Le film").string()));
        WriteSheet("Le film\n");
        WritePicture(SolidJpeg(20, 30, kRed));
        m_dlg->OnSave();
        ASSERT_TRUE(fs::exists(folder / "Le film.film"));
    }
    m_dlg->resize(templateSize + QSize(50, 40));
    m_dlg->reject();

    Reopen();
    ApplyFont();
    StartShown();
    EXPECT_EQ(m_dlg->m_nSortColumn, 1);
    EXPECT_EQ(m_dlg->m_nSortDir, -1);
    EXPECT_EQ(m_dlg->m_strSaveDir, folder.string() + "/");
    EXPECT_EQ(m_dlg->size(), templateSize + QSize(50, 40));
    {
        ScopedSaveFileAnswer answer(std::nullopt);
        m_dlg->OnSave();
        ASSERT_EQ(answer.requests().size(), 1u);
        EXPECT_EQ(answer.requests()[0].directory.toStdString(), folder.string() + "/");
    }
    m_dlg->reject();

    struct Case {
        const char* what;
        std::function<void(const fs::path& file)> spoil;
        bool writable = true;  // whether what is kept afterwards can be read back
    };
    const fs::path gone = m_dir.path() / "gone";
    const Case cases[] = {
        {"missing", [](const fs::path& file) { fs::remove(file); }},
        {"not an INI file", [](const fs::path& file) { testsupport::WriteBytes(file, {0xFF, 0xD8, 0x00, '[', 0x01, '=', '\n', 0x80}); }},
        {"values out of range or of the wrong kind",
         [&](const fs::path& file) {
             testsupport::WriteText(file, "[window]\nsize=@Size(-5 0)\n[results]\nsortColumn=7\nsortDirection=abc\n"
                                          "[save]\nfolder=@ByteArray(" + gone.string() + "/)\n");
         }},
        {"a size past any screen, a relative folder",
         [](const fs::path& file) {
             testsupport::WriteText(file, "[window]\nsize=@Size(900000 900000)\n[results]\nsortDirection=0\n"
                                          "[save]\nfolder=@ByteArray(films/)\n");
         }},
        {"a directory in its place", [](const fs::path& file) { fs::remove(file); fs::create_directory(file); }, false},
        {"unreadable",
         [](const fs::path& file) {
             testsupport::WriteText(file, "[results]\nsortDirection=-1\n");
             ::chmod(file.c_str(), 0);
         },
         false},
    };
    for (const Case& c : cases) {
        if (std::string(c.what) == "unreadable" && ::geteuid() == 0) continue;  // permissions do not bind the superuser
        SCOPED_TRACE(c.what);
        ScopedConfigHome home;
        fs::create_directories(home.SettingsFile().parent_path());
        testsupport::WriteText(home.SettingsFile(), "[results]\nsortDirection=-1\n");
        c.spoil(home.SettingsFile());
        Reopen();
        ApplyFont();
        StartShown();
        EXPECT_EQ(m_dlg->size(), templateSize);
        EXPECT_EQ(m_dlg->m_nSortColumn, 1);
        EXPECT_EQ(m_dlg->m_nSortDir, 1);
        EXPECT_EQ(m_dlg->m_strSaveDir, "");
        EXPECT_TRUE(m_messages.messages().empty());
        // What is kept afterwards reads back, where the file can be written.
        m_dlg->OnColumnClickResults(2);
        m_dlg->OnColumnClickResults(2);
        m_dlg->reject();
        if (c.writable) {
            const CTalvoreSettings kept = LoadSettings();
            EXPECT_EQ(kept.sortColumn, 2);
            EXPECT_EQ(kept.sortDir, -1);
            EXPECT_EQ(kept.windowSize, templateSize);
        }
        std::error_code ignored;
        fs::permissions(home.SettingsFile(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
}

}  // namespace window_test
