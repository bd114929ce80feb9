/*
 * Turns dialog-template rectangles into pixel geometry: a font gives the base units, and each
 * coordinate is scaled by them before it reaches the control.
 */
#include "platform/qt/dialogunits.h"

#include <QFont>
#include <QFontMetrics>
#include <QWidget>

#include <cstdint>
#include <cstdlib>

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // A total of 345 pixels gives 345 / 26 = 13, then (13 + 1) / 2 = 7.
    return DialogBaseUnits{(letters / 26 + 1) / 2, metrics.height()};
}

int MulDiv(int a, int b, int c) {
    if (c == 0) return -1;
    const std::int64_t product = std::int64_t(a) * b;
    const std::int64_t half = std::llabs(c) / 2;
    const bool negative = (product < 0) != (c < 0);
    // Rounding the magnitude sends halves away from zero for either sign: -5 * 6 / 4 gives (30 +
    // 2) / 4 = 8, returned as -8.
    const std::int64_t magnitude = (std::llabs(product) + half) / std::llabs(c);
    return int(negative ? -magnitude : magnitude);
}

QRect MapDialogRect(const QRect& units, const DialogBaseUnits& base) {
    return QRect(MulDiv(units.x(), base.cx, 4), MulDiv(units.y(), base.cy, 8),
                 MulDiv(units.width(), base.cx, 4), MulDiv(units.height(), base.cy, 8));
}

void PlaceControl(QWidget* control, int id, const char* name, const QRect& units, const DialogBaseUnits& base) {
    control->setObjectName(QString::fromLatin1(name));
    control->setProperty("controlId", id);
    control->setGeometry(MapDialogRect(units, base));
}
