// The main window's layout, cover, poster and settings on a 200 % screen
// (app_window_cases.h). A program of its own: the scale is fixed when Qt starts.
#include <cstdlib>

namespace window_test {
constexpr double kScreenRatio = 2.0;
// Set before the program's one QApplication is made.
const bool kDoubleScale = [] { return ::setenv("QT_SCALE_FACTOR", "2", 1) == 0; }();
}  // namespace window_test

#include "tests/app_window_cases.h"
