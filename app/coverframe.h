// The cover frame (control 1015): a black frame whose inside is a device
// context surface. The cover is drawn into that surface and the frame shows
// it on every paint, so a picture drawn once stays on screen.
#pragma once

#include "platform/gdi.h"

#include <QFrame>

class CCoverFrame : public QFrame {
public:
    explicit CCoverFrame(QWidget* parent);

    // The surface of the inside of the frame, as large as it; drawing on it
    // shows after the next paint (call update()).
    CDC* GetDC();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void EnsureSurface();

    CDC m_dc;
};
