// The menu a picture of the film on screen opens on a right-click (the cover
// in the window, the poster window): "Autres images…", as Ctrl+I.
#pragma once

#include <functional>

class QPoint;
class QWidget;

// Shows the menu, named `name` (its resource name), at `at` (global) over
// `owner`, and runs `open` once it is chosen.
void ShowOtherPicturesMenu(QWidget* owner, const char* name, const QPoint& at, std::function<void()> open);
