// The cover on a 200 % screen: drawn from the picture's own pixels at the
// screen's device-pixel ratio (214 x 274 device pixels), not 107 x 137
// blown up. A program of its own: the scale is fixed when Qt starts.
#include "tests/app_cover_support.h"

#include <cstdlib>

using namespace cover_test;

namespace {

// Set before the program's one QApplication is made.
const bool kDoubleScale = [] { return ::setenv("QT_SCALE_FACTOR", "2", 1) == 0; }();

class HiDpiCoverTest : public CoverDialogTest {};

TEST_F(HiDpiCoverTest, A200PercentScreenGetsASharp214By274Cover) {
    ASSERT_TRUE(kDoubleScale);
    // A frame large enough for the whole cover, whatever the desktop's font.
    QFont large = m_dlg->font();
    large.setPixelSize(16);
    m_dlg->setFont(large);
    // Stripes one device pixel wide: upright in the left half, lying in the
    // right half. A cover blown up from 107 x 137 shows them two pixels wide.
    WritePicture(EncodeJpeg(214, 274, [](int x, int y) {
        const bool white = x < 107 ? x % 2 == 0 : y % 2 == 0;
        return white ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
    }, 100));
    WriteSheet("Sharp\n");
    Start();

    ASSERT_EQ(m_dlg->m_wndCover->PixelRatio(), 2.0);
    const CDC& dc = Cover();
    EXPECT_EQ(dc.Width(), 2 * m_dlg->m_wndCover->width());
    EXPECT_EQ(dc.Height(), 2 * m_dlg->m_wndCover->height());
    ASSERT_GE(dc.Width(), 218);
    ASSERT_GE(dc.Height(), 278);

    const auto white = [](std::uint32_t pixel) { return (pixel & 0xFF) > 128; };
    int wrong = 0;
    for (int y : {0, 10, 137, 273})
        for (int x = 0; x < 107; ++x) wrong += white(dc.GetPixel(x, y)) != (x % 2 == 0);
    for (int x : {107, 160, 213})
        for (int y = 0; y < 274; ++y) wrong += white(dc.GetPixel(x, y)) != (y % 2 == 0);
    EXPECT_EQ(wrong, 0);
    // The cover ends at 214 x 274 device pixels.
    const std::uint32_t background = m_dlg->m_wndCover->palette().color(QPalette::Window).rgb() & 0xFFFFFFu;
    EXPECT_EQ(dc.GetPixel(215, 100), background);
    EXPECT_EQ(dc.GetPixel(100, 275), background);

    // On screen, device pixel for device pixel.
    const QImage shown = m_dlg->m_wndCover->grab().toImage();
    ASSERT_EQ(shown.size(), QSize(dc.Width(), dc.Height()));
    for (const QPoint p : {QPoint(0, 0), QPoint(1, 0), QPoint(2, 5), QPoint(3, 5), QPoint(150, 8), QPoint(150, 9),
                           QPoint(213, 273)})
        EXPECT_EQ(shown.pixel(p) & 0xFFFFFFu, dc.GetPixel(p.x(), p.y())) << p.x() << "," << p.y();
}

}  // namespace
