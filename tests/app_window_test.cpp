// The main window's layout, cover, poster and settings on a screen of one
// device pixel per pixel (app_window_cases.h).
namespace window_test {
constexpr double kScreenRatio = 1.0;
}  // namespace window_test

#include "tests/app_window_cases.h"

namespace {

// A size kept in talvore.conf far past the screen (30000x20000, by hand or
// from a larger screen) is fitted to the available area of the screen the
// window opens on, never below the template's size.
TEST(WindowSettings, ClampedWindowSize) {
    const QRect screen(0, 0, 1920, 1050);
    struct Case {
        QSize kept, minimum, expected;
        QRect available;
    };
    const Case cases[] = {
        {QSize(30000, 20000), QSize(600, 400), QSize(1920, 1050), screen},
        {QSize(3000, 900), QSize(600, 400), QSize(1920, 900), screen},
        {QSize(800, 600), QSize(600, 400), QSize(800, 600), screen},
        {QSize(800, 600), QSize(600, 400), QSize(640, 480), QRect(100, 50, 640, 480)},
        {QSize(800, 600), QSize(700, 500), QSize(700, 500), QRect(0, 0, 640, 480)},  // never below the template
        {QSize(), QSize(600, 400), QSize(), screen},                                 // the template's size
        {QSize(30000, 20000), QSize(600, 400), QSize(30000, 20000), QRect()},         // no screen known
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClampedWindowSize(c.kept, c.minimum, c.available), c.expected)
            << c.kept.width() << "x" << c.kept.height() << " in " << c.available.width() << "x" << c.available.height();
}

}  // namespace
