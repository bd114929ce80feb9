/*
 * Splits the window's extra size into a DialogGrowth, from which the controls' rectangles are
 * worked out. Nothing is kept between calls, so callers pass the template rectangle each time;
 * passing an earlier result would add the growth twice.
 */
#include "app/dialoglayout.h"

#include <algorithm>
#include <cstdint>

namespace {

// The template's columns: the list's is 230 dialog units wide, the sheet's 170.
constexpr int kListColumnShare = 230;
constexpr int kSheetColumnShare = 170;

}  // namespace

DialogGrowth ShareGrowth(const QSize& added) {
    const int width = std::max(0, added.width());
    DialogGrowth growth;
    // Multiplied in 64 bits so that a large width cannot overflow; the division rounds down, 101
    // giving 58.
    growth.listWidth = int(std::int64_t(width) * kListColumnShare / (kListColumnShare + kSheetColumnShare));
    // The remainder rather than a second division, so no pixel is lost: 101 - 58 = 43.
    growth.sheetWidth = width - growth.listWidth;
    growth.height = std::max(0, added.height());
    return growth;
}

QRect GrownRect(const QRect& atTemplate, Across across, Down down, const DialogGrowth& growth) {
    QRect rect = atTemplate;
    switch (across) {
    case Across::Fixed: break;
    case Across::ListColumn: rect.setWidth(rect.width() + growth.listWidth); break;
    case Across::AfterList: rect.translate(growth.listWidth, 0); break;
    case Across::SheetColumn:
        rect.translate(growth.listWidth, 0);
        rect.setWidth(rect.width() + growth.sheetWidth);
        break;
    case Across::RightEdge: rect.translate(growth.listWidth + growth.sheetWidth, 0); break;
    }
    switch (down) {
    case Down::Top: break;
    case Down::Fill: rect.setHeight(rect.height() + growth.height); break;
    case Down::Bottom: rect.translate(0, growth.height); break;
    }
    return rect;
}

QRect GrownCoverRect(const QRect& atTemplate, const DialogGrowth& growth, int rightLimit, int margin) {
    const QRect moved = atTemplate.translated(growth.listWidth, 0);
    // The widest the frame may be, and the height that width allows at 2 : 3.
    const int roomWidth = std::max(0, rightLimit - margin - moved.left() - moved.width());
    // The tighter limit wins: 90 of height gained but 40 of room adds 60 to the height and 40 to
    // the width. Both divisions round down, keeping the width within the room.
    const int height = std::min(growth.height, roomWidth * 3 / 2);
    return QRect(moved.topLeft(), QSize(moved.width() + height * 2 / 3, moved.height() + height));
}
