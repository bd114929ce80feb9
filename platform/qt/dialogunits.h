// Dialog units, the coordinates of dialog templates, to pixels, computed from
// the dialog font's metrics the way the platform of the templates does it.
#pragma once

#include <QRect>

class QFont;
class QWidget;

struct DialogBaseUnits {
    int cx = 0;  // average character width
    int cy = 0;  // character height
};

// Average width: the width of the 52 Latin letters divided by 26, halved with
// rounding up; height: the font's line height.
DialogBaseUnits BaseUnitsOf(const QFont& font);

// a * b / c, rounded half away from zero (the platform's MulDiv).
int MulDiv(int a, int b, int c);

// x and widths scale by cx / 4, y and heights by cy / 8.
QRect MapDialogRect(const QRect& units, const DialogBaseUnits& base);

// Gives a control of a template its name and id (which tests find it by)
// and its rectangle, in dialog units.
void PlaceControl(QWidget* control, int id, const char* name, const QRect& units, const DialogBaseUnits& base);
