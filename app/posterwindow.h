// The whole poster (window IDD_POSTER, captioned with the film's title): the
// cover file in full colour at its own size, one pixel of the picture to a
// pixel of the layout, made smaller only as far as the screen requires,
// proportions kept. Escape or a click anywhere on it closes it.
#pragma once

#include "platform/gdi.h"
#include "platform/windef.h"

#include <QDialog>

#include <functional>

class CPosterWindow : public QDialog {
public:
    CPosterWindow(QWidget* parent, const QString& title);

    // Reads the picture in full colour and sizes the window for it; false,
    // and nothing to show, when it cannot be read.
    bool Load(const CString& pictureFile);

    // The picture's own pixels, drawn by the image library.
    const CDC& Picture() const { return m_dc; }

    // Set while the film's site offers other pictures: a right-click offers
    // "Autres images…", and so does Ctrl+I.
    std::function<void()> onOtherPictures;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    CDC m_dc;
};

// The size at which a picture is shown in `room`: its own, or, when larger,
// the largest of its proportions that fits.
QSize PosterSize(const QSize& picture, const QSize& room);
