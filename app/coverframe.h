// The cover frame (control 1015): a black frame whose whole client area is a
// device context surface, border included, as the platform's black frame
// draws its border inside its client area. The cover is drawn into that
// surface over the border, and the frame shows the surface on every paint,
// so a picture drawn once stays on screen.
#pragma once

#include "platform/gdi.h"

#include <QFrame>

class CCoverFrame : public QFrame {
public:
    explicit CCoverFrame(QWidget* parent);

    // The surface of the frame's whole client area, in the screen's device
    // pixels (PixelRatio() of them per pixel of the layout), black border
    // and background drawn; drawing on it shows after the next paint (call
    // update()).
    CDC* GetDC();

    // Device pixels per layout pixel on the frame's screen (2 on a 200 % screen).
    double PixelRatio() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void EnsureSurface();

    CDC m_dc;
};
