// The main window's layout, cover, poster and settings on a screen of one
// device pixel per pixel (app_window_cases.h).
namespace window_test {
constexpr double kScreenRatio = 1.0;
}  // namespace window_test

#include "tests/app_window_cases.h"
