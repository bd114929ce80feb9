// The cover frame (control 1015): a black frame whose whole client area is a
// device context surface. Its one-pixel border (one layout pixel: as many
// device pixels as the screen has per pixel) is part of the surface, and the
// cover is drawn inside it, to the whole inner area with the picture's
// proportions kept, so the border always shows around the cover. The frame
// shows the surface on every paint, so a picture drawn once stays on screen.
//
// A double-click on the frame, or Enter while it has the focus, asks for the
// whole poster (onOpen). While onOtherPictures is set (the film's site
// offers its other pictures), the frame's context menu holds
// "Autres images…" and Ctrl+I on the focused frame asks for them too;
// otherwise the right click goes on to the window, as before.
#pragma once

#include "platform/gdi.h"

#include <QFrame>
#include <QRect>

#include <functional>

class CCoverFrame : public QFrame {
public:
    explicit CCoverFrame(QWidget* parent);

    // The surface of the frame's whole client area, in the screen's device
    // pixels (PixelRatio() of them per pixel of the layout), border and
    // background drawn; drawing on it shows after the next paint (call
    // update()).
    CDC* GetDC();

    // Device pixels per layout pixel on the frame's screen (2 on a 200 % screen).
    double PixelRatio() const;

    // The border's width on the surface, in device pixels.
    int BorderWidth() const;
    // Where a picture of that size is drawn on the surface: the inner area,
    // inside the border, filled along one side at least, proportions kept,
    // centred. Empty for an empty picture or a frame with no inside.
    QRect CoverRect(int pictureWidth, int pictureHeight) const;
    // Paints the inner area with the background, as before any cover.
    void ClearInside();
    // The border's colour, 0x00RRGGBB: black, or the selection's colour
    // while the frame has the focus, as a focused control shows it.
    std::uint32_t BorderColor() const;

    // The inside of the frame on the surface, in device pixels: the box the
    // cover is read for (ReadCoverPicture).
    QSize InsideSize() const { return InnerRect().size(); }

    std::function<void()> onOpen;
    std::function<void()> onOtherPictures;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void EnsureSurface();
    void DrawBorder();
    QRect InnerRect() const;
    std::uint32_t Background() const;

    CDC m_dc;
};
