// The cover on a 200 % screen: drawn from the picture's own pixels at the
// screen's device-pixel ratio (a frame of 109 x 139 pixels has an inside of
// 214 x 274 device pixels within its two-device-pixel border), not blown up
// from half as many. A program of its own: the scale is fixed when Qt starts.
#include "tests/app_cover_support.h"

#include <cstdlib>

using namespace cover_test;

namespace {

// Set before the program's one QApplication is made.
const bool kDoubleScale = [] { return ::setenv("QT_SCALE_FACTOR", "2", 1) == 0; }();

class HiDpiCoverTest : public CoverDialogTest {};

TEST_F(HiDpiCoverTest, A200PercentScreenGetsASharp214By274Cover) {
    ASSERT_TRUE(kDoubleScale);
    // Stripes one device pixel wide: upright in the left half, lying in the
    // right half. A cover blown up from 107 x 137 shows them two pixels wide.
    WritePicture(EncodeJpeg(214, 274, [](int x, int y) {
        const bool white = x < 107 ? x % 2 == 0 : y % 2 == 0;
        return white ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
    }, 100));
    WriteSheet("Sharp\n");
    Start();
    m_dlg->m_wndCover->setFixedSize(109, 139);
    m_dlg->OnPaint();

    ASSERT_EQ(m_dlg->m_wndCover->PixelRatio(), 2.0);
    const CDC& dc = Cover();
    ASSERT_EQ(dc.Width(), 218);
    ASSERT_EQ(dc.Height(), 278);
    ASSERT_EQ(m_dlg->m_wndCover->BorderWidth(), 2);

    // Device pixel (2 + x, 2 + y) is the picture's pixel (x, y).
    const auto white = [&](int x, int y) { return (dc.GetPixel(2 + x, 2 + y) & 0xFF) > 128; };
    int wrong = 0;
    for (int y : {0, 10, 137, 273})
        for (int x = 0; x < 107; ++x) wrong += white(x, y) != (x % 2 == 0);
    for (int x : {107, 160, 213})
        for (int y = 0; y < 274; ++y) wrong += white(x, y) != (y % 2 == 0);
    EXPECT_EQ(wrong, 0);
    // The border, two device pixels wide, all round.
    for (const QPoint p : {QPoint(0, 0), QPoint(1, 100), QPoint(216, 100), QPoint(217, 277), QPoint(100, 1),
                           QPoint(100, 276)})
        EXPECT_EQ(dc.GetPixel(p.x(), p.y()), 0u) << p.x() << "," << p.y();

    // On screen, device pixel for device pixel.
    const QImage shown = m_dlg->m_wndCover->grab().toImage();
    ASSERT_EQ(shown.size(), QSize(dc.Width(), dc.Height()));
    for (const QPoint p : {QPoint(0, 0), QPoint(2, 2), QPoint(3, 2), QPoint(4, 7), QPoint(5, 7), QPoint(152, 10),
                           QPoint(152, 11), QPoint(215, 275)})
        EXPECT_EQ(shown.pixel(p) & 0xFFFFFFu, dc.GetPixel(p.x(), p.y())) << p.x() << "," << p.y();
}

}  // namespace
