// The film sheet and cover display: temp.film and temp.jpg read at start-up
// and after a plug-in call, the eight fields, the cover drawn inside the
// frame's border, and every way the pair can be missing or broken.
#include "app/sheet/sheetfile.h"
#include "tests/app_cover_support.h"

#include <QEvent>
#include <QScrollBar>

#include <cmath>
#include <filesystem>

using namespace cover_test;
namespace fs = std::filesystem;

namespace {

// The colours lie far apart, red and blue by 210 in two channels, so the small shifts of JPEG
// coding and scaling cannot turn one into another.
const Rgb kRed{230, 20, 20};
const Rgb kBlue{20, 20, 230};
const Rgb kGreen{20, 200, 20};

class SheetTest : public CoverDialogTest {
protected:
    // What the frame shows where no cover is drawn: its background, inside
    // its one-pixel black border.
    std::uint32_t Background() const { return m_dlg->m_wndCover->palette().color(QPalette::Window).rgb() & 0xFFFFFFu; }
};

std::string Lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

// The result has eight entries however few texts are given: Expected({"a", "b"}) leaves six null
// strings, which QString compares equal to empty ones. More than eight texts would write past the
// end of the vector.
std::vector<QString> Expected(std::initializer_list<const char*> texts) {
    std::vector<QString> fields(8);
    std::size_t i = 0;
    for (const char* text : texts) fields[i++] = QString::fromUtf8(text);
    return fields;
}

TEST_F(SheetTest, LinesFillTheFieldsInOrderMissingOnesEmptyExtraOnesIgnored) {
    struct Case {
        const char* name;
        std::string sheet;
        std::vector<QString> shown;
    };
    // In the CR LF case the hex escape stops at 1A because the "h" after it is no hex digit, so
    // the byte is 26 and "hidden" is plain text. The lone CR case ends in CR CR LF: only the CR
    // next to the LF belongs to the line end, and the first one stays in the field.
    const Case cases[] = {
        {"three lines", Lines(3), Expected({"line 1", "line 2", "line 3"})},
        {"four lines", Lines(4), Expected({"line 1", "line 2", "line 3", "line 4"})},
        {"ten lines", Lines(10),
         Expected({"line 1", "line 2", "line 3", "line 4", "line 5", "line 6", "line 7", "line 8"})},
        {"CR LF, no final line end, byte 26 ends the file",
         "title\r\nsecond\r\n\r\nfourth\r\nfifth\x1Ahidden\r\nhidden too", Expected({"title", "second", "", "fourth", "fifth"})},
        {"a lone CR stays in its line", "one\rtwo\nthree\r\r\n", Expected({"one\rtwo", "three\r"})},
        {"empty file", "", EmptyFields()},
    };
    // One picture serves all the cases. Without it the fields would stay empty whatever the sheet
    // holds, since the film is taken only as a pair.
    WritePicture(SolidJpeg(16, 16, kGreen));
    for (const Case& c : cases) {
        // The sheet has to be on disk before Start, because it is the start-up that reads it.
        WriteSheet(c.sheet);
        Reopen();
        Start();
        EXPECT_EQ(Fields(), c.shown) << c.name;
    }
    // Even the empty sheet is accepted without a message box.
    EXPECT_TRUE(m_messages.messages().empty());
}

TEST_F(SheetTest, LinesAreShownByTheEncodingRuleAndFromTheirStart) {
    const std::string longTitle(300, 'W');
    // Line 2 is Windows-1252 (0xE9 is é), line 3 UTF-8; line 5 is very long.
    WriteSheet("L\xC3\xA9on\nL\xE9on\nAm\xC3\xA9lie \xE2\x80\x94 \xE2\x82\xAC\n\x80 \x9C\x9D\n" + longTitle + "\n");
    WritePicture(SolidJpeg(8, 8, kGreen));
    Start();
    const std::vector<QString> fields = Fields();
    EXPECT_EQ(fields[0], QString::fromUtf8("Léon"));
    EXPECT_EQ(fields[1], QString::fromUtf8("Léon"));
    EXPECT_EQ(fields[2], QString::fromUtf8("Amélie — €"));
    EXPECT_EQ(fields[3], QString::fromUtf8("€ œ\u009D"));
    EXPECT_EQ(fields[4].size(), 300);
    // A line edit leaves its cursor at the end when its text is set, which would scroll a text
    // this long to its tail; position 0 brings the beginning into view.
    EXPECT_EQ(m_dlg->m_wndLine5->cursorPosition(), 0) << "a long line is shown from its start";
}

TEST_F(SheetTest, LineEightWrapsInTheMultiLineFieldWithAVerticalScrollBar) {
    std::string synopsis;
    // The 40 sentences make one line of 1720 characters with no line feed inside, so the field can
    // only get taller than its view by wrapping. The last space is part of the comparison below:
    // reading must not trim the line.
    for (int i = 0; i < 40; ++i) synopsis += "Un plongeur descend toujours plus profond. ";
    WriteSheet(Lines(7) + synopsis + "\n");
    WritePicture(SolidJpeg(8, 8, kGreen));
    Start();
    QPlainTextEdit* field = m_dlg->m_wndLine8;
    EXPECT_EQ(field->toPlainText(), QString::fromUtf8(synopsis.c_str()));
    EXPECT_EQ(field->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(field->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(field->isReadOnly());
    EXPECT_GT(field->verticalScrollBar()->maximum(), 0) << "the wrapped text is taller than the field";
    EXPECT_EQ(field->horizontalScrollBar()->maximum(), 0) << "nothing runs past the right edge";
}

TEST_F(SheetTest, FirstStartWithoutAFilmShowsEmptyFieldsAndAnEmptyFrame) {
    Start();
    EXPECT_EQ(Fields(), EmptyFields());
    EXPECT_FALSE(m_dlg->m_image.IsValid());
    const std::uint32_t background = Background();
    const int right = Cover().Width() - 1, bottom = Cover().Height() - 1;
    for (int y = 0; y <= bottom; ++y) {
        for (int x = 0; x <= right; ++x) {
            const bool border = x == 0 || y == 0 || x == right || y == bottom;
            // ASSERT stops at the first wrong pixel; EXPECT would report a bad frame once per
            // pixel.
            ASSERT_EQ(Cover().GetPixel(x, y), border ? 0u : background) << x << "," << y;
        }
    }
}

// The counterpart of the unreadable pairs further down: here no earlier film exists to keep, so a
// complete sheet without its picture shows as nothing at all.
TEST_F(SheetTest, AMissingPictureKeepsAllEightFieldsEmptyAtStartUp) {
    WriteSheet(Lines(8));
    Start();
    EXPECT_EQ(Fields(), EmptyFields());
    EXPECT_FALSE(m_dlg->m_image.IsValid());
    EXPECT_TRUE(m_messages.messages().empty());
}

TEST_F(SheetTest, AWidePictureKeepsItsProportionsAcrossTheFramesInside) {
    // 214 x 137: red on the left half, blue on the right; a green top row band.
    WritePicture(EncodeJpeg(214, 137, [](int x, int y) { return y < 16 ? kGreen : x < 107 ? kRed : kBlue; }));
    WriteSheet(Lines(8));
    Start();
    ASSERT_TRUE(m_dlg->m_image.IsValid());
    // Read whole, or at a smaller scale that still fills the frame.
    ASSERT_LE(m_dlg->m_image.GetWidth(), 214);
    // The frame's inside, within its one-pixel border, whatever the font made of it.
    const CDC& dc = Cover();
    ASSERT_GE(dc.Width(), 100);
    ASSERT_GE(dc.Height(), 120);
    // The picture takes the full inside width and is centred in height. For a frame of 109 x 139
    // the inside is 107 x 137: the height is 68.5, rounded to 69, top is 1 + (137 - 69) / 2 = 35
    // and bottom is 103.
    const int width = dc.Width() - 2;
    const int height = int(std::lround(width * 137.0 / 214));
    const int top = 1 + (dc.Height() - 2 - height) / 2;
    const int bottom = top + height - 1;
    // A quarter of the height is already below the green band, which takes 16 of the picture's 137
    // rows. The columns start at 1 and end at width, the outermost ones inside the border, and
    // keep a few pixels from the seam in the middle, where red and blue blend.
    for (int y : {top + height / 4, top + height / 2, bottom - 2}) {
        for (int x : {1, width / 4, width / 2 - 3}) {
            EXPECT_TRUE(Near(dc.GetPixel(x, y), kRed)) << x << "," << y << " " << PixelText(dc.GetPixel(x, y));
        }
        for (int x : {width / 2 + 4, 3 * width / 4, width}) {
            EXPECT_TRUE(Near(dc.GetPixel(x, y), kBlue)) << x << "," << y << " " << PixelText(dc.GetPixel(x, y));
        }
    }
    for (int x : {1, width / 2, width}) EXPECT_TRUE(Near(dc.GetPixel(x, top + 1), kGreen)) << x;
    // Above and below the picture, the background; the border all round.
    const std::uint32_t background = Background();
    EXPECT_EQ(dc.GetPixel(width / 2, top - 1), background);
    EXPECT_EQ(dc.GetPixel(width / 2, bottom + 1), background);
    EXPECT_EQ(dc.GetPixel(width / 2, 0), 0u);
    EXPECT_EQ(dc.GetPixel(0, top + 5), 0u);
    EXPECT_EQ(dc.GetPixel(dc.Width() - 1, top + 5), 0u);
    // The previous palette is selected back once the cover is drawn.
    EXPECT_EQ(dc.GetSelectedPalette(), GetStockObject(DEFAULT_PALETTE));
}

TEST_F(SheetTest, ThePreviousFilmStaysWhenThePairCannotBeRead) {
    WriteSheet("Old title\nold 2\n");
    WritePicture(SolidJpeg(50, 60, kRed));
    Start();
    ASSERT_EQ(Fields()[0], "Old title");
    ASSERT_TRUE(Near(Cover().GetPixel(40, 40), kRed));
    const std::vector<QString> oldFields = Fields();

    // The new cover is blue and the old one red, so one pixel tells which of the two is shown.
    const Bytes good = SolidJpeg(50, 60, kBlue);
    const fs::path sheet = m_dir.path() / "temp.film";
    const fs::path picture = m_dir.path() / "temp.jpg";
    struct Case {
        const char* name;
        std::function<void()> spoil;
    };
    // Each entry damages one half of a good pair and leaves the other readable, which shows that
    // neither half is taken alone. The last entry relies on Linux: the file opens, but reading at
    // offset 0 fails because nothing is mapped at that address.
    const Case cases[] = {
        {"temp.film missing", [&] { fs::remove(sheet); WritePicture(good); }},
        {"temp.film a directory", [&] { fs::remove(sheet); fs::create_directory(sheet); WritePicture(good); }},
        {"temp.jpg missing", [&] { fs::remove(picture); }},
        {"temp.jpg empty", [&] { WritePicture({}); }},
        {"temp.jpg cut in its header", [&] { WritePicture(Bytes(good.begin(), good.begin() + 100)); }},
        {"temp.jpg not a JPEG", [&] { testsupport::WriteText(picture, "GIF89a not a cover at all"); }},
        {"temp.jpg a directory", [&] { fs::remove(picture); fs::create_directory(picture); }},
        // Opens, then fails to read (EIO): the new cover must not come with the old lines.
        {"temp.film unreadable once open", [&] { fs::remove(sheet); fs::create_symlink("/proc/self/mem", sheet); }},
    };
    for (const Case& c : cases) {
        // The case before may have left a directory or a link under these names. remove_all
        // handles both, accepts a missing path, and removes a link without following it; writing
        // the new sheet through a leftover link would go to its target.
        fs::remove_all(sheet);
        fs::remove_all(picture);
        WriteSheet("New title\nnew 2\n");
        WritePicture(good);
        c.spoil();
        // LoadSheet reads the pair and OnPaint puts the result on show. Calling both directly lets
        // the checks follow at once, without running the event loop.
        m_dlg->LoadSheet();
        m_dlg->OnPaint();
        EXPECT_EQ(Fields(), oldFields) << c.name;
        EXPECT_TRUE(Near(Cover().GetPixel(40, 40), kRed)) << c.name << " " << PixelText(Cover().GetPixel(40, 40));
    }
    EXPECT_TRUE(m_messages.messages().empty());
}

TEST_F(SheetTest, APictureCutInItsDataStillLoadsTheFilm) {
    // Starting with no film leaves the fields and the image empty, so what is checked below can
    // only come from LoadSheet.
    Start();
    // The channels reach 63 * 4 = 252 and so stay within a byte.
    const Bytes whole = EncodeJpeg(64, 64, [](int x, int y) { return Rgb{x * 4, y * 4, 128}; });
    WritePicture(Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() * 2 / 3)));
    WriteSheet("Cut short\n");
    m_dlg->LoadSheet();
    m_dlg->OnPaint();
    EXPECT_EQ(Fields()[0], "Cut short");
    EXPECT_TRUE(m_dlg->m_image.IsValid());
}

TEST_F(SheetTest, PaintingSettlesOnceTheFilmIsShown) {
    // Each paint shows the sheet again; showing the same film must not ask
    // for yet another paint, or the window would repaint for ever.
    WriteSheet(Lines(8));
    WritePicture(SolidJpeg(107, 137, kBlue));
    Start();
    // Paints still queued from the opening are used up before the counting starts.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();

    // Returning false lets the events go on to their widgets, so counting does not change the
    // painting.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++paints;
            return false;
        }
    } counter;
    m_dlg->installEventFilter(&counter);
    m_dlg->m_wndCover->installEventFilter(&counter);
    m_dlg->m_wndLine1->installEventFilter(&counter);
    // A plain text edit is a scroll area and paints its text on the viewport, so the filter goes
    // there.
    m_dlg->m_wndLine8->viewport()->installEventFilter(&counter);
    // repaint() paints before it returns, so the count taken next covers this one paint. Any
    // increase during the 20 rounds that follow would mean that painting had asked for another
    // paint.
    m_dlg->repaint();
    const int afterOnePaint = counter.paints;
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    EXPECT_EQ(counter.paints, afterOnePaint);
    // Eight allows two paints for each of the four watched widgets.
    EXPECT_LE(afterOnePaint, 8);
}

TEST_F(SheetTest, TheBorderShowsAroundTheCoverAtEveryFrameSize) {
    // Each corner its own colour, the bottom rows green. (Bands keep two
    // pixels from their edges: a JPEG keeps colour per 2 x 2 pixels and
    // libjpeg blends it with the neighbours' when it decodes.)
    const Rgb kYellow{230, 230, 20};
    // The colours change at column 54 and at rows 68 and 134, all even, so no 2 x 2 block holds
    // two colours.
    WritePicture(EncodeJpeg(107, 137, [&](int x, int y) {
        if (y >= 134) return kGreen;
        if (y < 68) return x < 54 ? kRed : kBlue;
        return x < 54 ? kYellow : kRed;
    }, 100));
    WriteSheet(Lines(8));
    Start();
    // Frames whose inside is the picture's size, larger, and smaller: the
    // picture reaches the inside's corners, the border stays black.
    const QSize frames[] = {{109, 139}, {216, 276}, {56, 71}};
    // Less the border, the insides are 107 x 137, 214 x 274 and 54 x 69: the picture's size, its
    // double and about its half. All keep its proportions, so no background is left between
    // picture and border.
    for (const QSize frame : frames) {
        SCOPED_TRACE(testing::Message() << frame.width() << " x " << frame.height());
        m_dlg->m_wndCover->setFixedSize(frame);
        m_dlg->OnPaint();
        const CDC& dc = Cover();
        // The cover is checked twice, in the drawing behind Cover() and in the pixels the widget
        // itself renders.
        const QImage shown = m_dlg->m_wndCover->grab().toImage();
        // These are the last column and row inside the border: for the 109 x 139 frame 107 and
        // 137, with the border at 108 and 138.
        const int right = frame.width() - 2, bottom = frame.height() - 2;
        struct Probe {
            int x, y;
            Rgb color;
        };
        // Three quarters down falls between the middle seam and the green rows: row 102 of 137, or
        // 51 of 69 in the smallest frame.
        const Probe probes[] = {{1, 1, kRed}, {right, 1, kBlue}, {1, bottom * 3 / 4, kYellow},
                                {right, bottom * 3 / 4, kRed}, {1, bottom, kGreen}, {right / 2, bottom, kGreen},
                                {right, bottom, kGreen}};
        for (const Probe& p : probes) {
            EXPECT_TRUE(Near(dc.GetPixel(p.x, p.y), p.color, 40))
                << p.x << "," << p.y << " " << PixelText(dc.GetPixel(p.x, p.y));
            // QImage gives the alpha in the top byte; the mask removes it to leave a plain RGB
            // value.
            EXPECT_TRUE(Near(shown.pixel(p.x, p.y) & 0xFFFFFFu, p.color, 40))
                << "on screen " << p.x << "," << p.y << " " << PixelText(shown.pixel(p.x, p.y));
        }
        for (const QPoint border : {QPoint(0, 0), QPoint(right + 1, 0), QPoint(0, bottom + 1), QPoint(right + 1, bottom + 1),
                                    QPoint(right / 2, 0), QPoint(0, bottom / 2), QPoint(right + 1, bottom / 2),
                                    QPoint(right / 2, bottom + 1)}) {
            EXPECT_EQ(dc.GetPixel(border.x(), border.y()), 0u) << border.x() << "," << border.y();
            EXPECT_EQ(shown.pixel(border) & 0xFFFFFFu, 0u) << "on screen " << border.x() << "," << border.y();
        }
    }
}

TEST(SheetFile, ReadsEightLinesAndReportsWhatCannotBeOpened) {
    testsupport::TempDir dir;
    testsupport::WriteText(dir.path() / "ten.film", Lines(10));
    SheetLines lines;
    // A marker to show that a failed read leaves the caller's lines untouched; the successful read
    // then overwrites it.
    lines[0] = "kept";
    EXPECT_FALSE(ReadSheetFile(dir.file("missing.film"), lines));
    // On Linux a directory can be opened for reading and fails only at the read, so success in
    // opening is not enough.
    EXPECT_FALSE(ReadSheetFile(dir.path().string(), lines)) << "a directory is no sheet";
    EXPECT_EQ(lines[0], "kept");
    ASSERT_TRUE(ReadSheetFile(dir.file("ten.film"), lines));
    EXPECT_EQ(lines[0], "line 1");
    EXPECT_EQ(lines[7], "line 8");
}

}  // namespace
