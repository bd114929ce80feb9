// How the main dialog's controls follow the window when the user makes it
// larger than its template. The template's rectangles stay the layout at
// template size; what the window gains is shared out by rules:
//
//   +-------------------------------------------+
//   | prompt                  | sheet fields -> |   the list's column and the
//   | words ->      [Chercher]| (lines 1 to 8)  |   sheet's share the width,
//   | +---------------------+ |                 |   in the template's
//   | | result list  ->     | | +------+        |   proportion (230 : 170);
//   | |              v      | | |cover | [Enr.]|   the list and the cover
//   | +---------------------+ | +------+ [Quit]|   grow with the height;
//   | (a label under the list)| (grows, 2:3)    |   what sits under the list
//   | progress ->   [Annuler] |                 |   or at the foot of the
//   +-------------------------------------------+   window moves down.
//
// Everything here is in pixels of the layout; the template's rectangles come
// in already converted from dialog units at the font in use.
#pragma once

#include <QRect>
#include <QSize>

// Across: where the control stands and what width it gains.
enum class Across {
    Fixed,        // stays where the template puts it
    ListColumn,   // grows with the list's share of the width
    AfterList,    // moves right with the list's share (a button at the list's right end)
    SheetColumn,  // moves right with the list's share, grows with the sheet's
    RightEdge,    // moves with the window's right edge
};

// Down: where the control stands and what height it gains.
enum class Down {
    Top,     // stays at its template height from the top
    Fill,    // grows with the window's height
    Bottom,  // moves with the window's bottom edge (under the list, the foot of the window)
};

// What the window has beyond its template size, shared between the columns.
struct DialogGrowth {
    int listWidth = 0;   // added to the list's column
    int sheetWidth = 0;  // added to the sheet's column
    int height = 0;      // added to the height
};

// `added` is the window's size less its template size; a negative side counts as 0.
DialogGrowth ShareGrowth(const QSize& added);

// The control's rectangle once the window has grown.
QRect GrownRect(const QRect& atTemplate, Across across, Down down, const DialogGrowth& growth);

// The cover frame: it keeps its template place at its top left and grows
// with the height, adding two pixels of width for three of height, as a
// poster is shaped; it stops growing before it would come nearer than
// `margin` to `rightLimit` (the buttons beside it), and never shrinks below
// its template size.
QRect GrownCoverRect(const QRect& atTemplate, const DialogGrowth& growth, int rightLimit, int margin);
