/*
 * Keeps a pixel surface as large as the widget in device pixels and copies it to the screen on
 * each paint, so what is drawn once stays visible. EnsureSurface matches the surface to the
 * widget's current size; GetDC, ClearInside, painting and focus changes go through it first.
 * BorderWidth, InnerRect and CoverRect only read the size the surface already has, so after a
 * resize GetDC must come before them. Mouse and key events end in the two callbacks, or go on to
 * the base class when the callback is unset.
 */
#include "app/coverframe.h"

#include "app/artwork/picturesmenu.h"

#include <QImage>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>

CCoverFrame::CCoverFrame(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    QPalette black = palette();
    black.setColor(QPalette::WindowText, Qt::black);
    setPalette(black);
    // Reached with Tab, so that Enter can open the poster from the keyboard.
    setFocusPolicy(Qt::StrongFocus);
}

double CCoverFrame::PixelRatio() const { return std::max(1.0, devicePixelRatioF()); }

// The ratio is rounded, so 1.25 gives one device pixel and 2.0 gives two. The cap at the surface's
// own size keeps DrawBorder's fills inside a row, and makes the width 0 on an empty surface.
int CCoverFrame::BorderWidth() const { return std::min({int(std::lround(PixelRatio())), m_dc.Width(), m_dc.Height()}); }

std::uint32_t CCoverFrame::Background() const { return palette().color(QPalette::Window).rgb() & 0x00FFFFFFu; }

std::uint32_t CCoverFrame::BorderColor() const {
    return hasFocus() ? palette().color(QPalette::Highlight).rgb() & 0x00FFFFFFu : 0u;
}

// May be empty: a 1 x 1 surface with a border of 1 gives a width of -1, so callers test isEmpty()
// before using it.
QRect CCoverFrame::InnerRect() const {
    const int border = BorderWidth();
    return QRect(border, border, m_dc.Width() - 2 * border, m_dc.Height() - 2 * border);
}

QRect CCoverFrame::CoverRect(int pictureWidth, int pictureHeight) const {
    const QRect inner = InnerRect();
    if (pictureWidth <= 0 || pictureHeight <= 0 || inner.isEmpty()) return QRect();
    // The side that reaches the inner edges first is filled; the other is
    // rounded to the nearest pixel, at least one.
    const std::int64_t width = inner.width(), height = inner.height();
    QSize drawn;
    // Cross-multiplying compares the proportions without division, in 64 bits so that large
    // pictures do not overflow. A 200 x 400 picture in a 100 x 150 inside gives 40000 against
    // 30000, so the height is filled and the width is (150 * 200 + 200) / 400 = 75.
    if (width * pictureHeight <= height * pictureWidth)
        drawn = QSize(int(width), int(std::max<std::int64_t>(1, (width * pictureHeight + pictureWidth / 2) / pictureWidth)));
    else
        drawn = QSize(int(std::max<std::int64_t>(1, (height * pictureWidth + pictureHeight / 2) / pictureHeight)), int(height));
    drawn = drawn.boundedTo(inner.size());
    return QRect(inner.x() + (inner.width() - drawn.width()) / 2, inner.y() + (inner.height() - drawn.height()) / 2,
                 drawn.width(), drawn.height());
}

void CCoverFrame::ClearInside() {
    EnsureSurface();
    const QRect inner = InnerRect();
    if (inner.isEmpty()) return;
    const std::uint32_t background = Background();
    for (int y = inner.top(); y <= inner.bottom(); ++y) {
        std::uint32_t* const row = m_dc.Bits() + std::size_t(y) * std::size_t(m_dc.Width());
        std::fill(row + inner.left(), row + inner.right() + 1, background);
    }
}

// Writes only the border's pixels, so a focus change recolours it without the cover being drawn
// again.
void CCoverFrame::DrawBorder() {
    const int width = m_dc.Width(), height = m_dc.Height(), border = BorderWidth();
    const std::uint32_t color = BorderColor();
    std::uint32_t* const bits = m_dc.Bits();
    for (int y = 0; y < height; ++y) {
        std::uint32_t* const row = bits + std::size_t(y) * std::size_t(width);
        if (y < border || y >= height - border) {
            std::fill(row, row + width, color);
            continue;
        }
        std::fill(row, row + border, color);
        std::fill(row + width - border, row + width, color);
    }
}

void CCoverFrame::EnsureSurface() {
    const double ratio = PixelRatio();
    const int width = int(std::lround(this->width() * ratio));
    const int height = int(std::lround(this->height() * ratio));
    // An unchanged size keeps the pixels, cover included; a new size leaves just background and
    // border, and the cover has to be drawn again.
    if (m_dc.Width() == width && m_dc.Height() == height) return;
    if (!m_dc.CreateSurface(width, height, Background())) return;
    DrawBorder();
}

CDC* CCoverFrame::GetDC() {
    EnsureSurface();
    return &m_dc;
}

void CCoverFrame::paintEvent(QPaintEvent* /*event*/) {
    EnsureSurface();
    if (m_dc.Width() <= 0 || m_dc.Height() <= 0) return;
    // The image borrows the surface's memory without copying it, so the surface must not change
    // before drawImage is done.
    QImage surface(reinterpret_cast<const uchar*>(m_dc.Bits()), m_dc.Width(), m_dc.Height(),
                   qsizetype(m_dc.Width()) * 4, QImage::Format_RGB32);
    // Without the ratio, a surface 200 pixels wide on a 200 % screen would cover 200 layout pixels
    // instead of 100.
    surface.setDevicePixelRatio(PixelRatio());
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), surface);
}

void CCoverFrame::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !onOpen) {
        QFrame::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    onOpen();
}

void CCoverFrame::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_I && event->modifiers() == Qt::ControlModifier && onOtherPictures) {
        event->accept();
        onOtherPictures();
        return;
    }
    // Enter is the frame's own here: it opens the poster instead of
    // pressing the dialog's default button.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter || !onOpen) {
        QFrame::keyPressEvent(event);
        return;
    }
    event->accept();
    onOpen();
}

void CCoverFrame::contextMenuEvent(QContextMenuEvent* event) {
    if (!onOtherPictures) {
        // The window's own menu, as for the free area around the frame.
        event->ignore();
        return;
    }
    event->accept();
    ShowOtherPicturesMenu(this, "IDR_COVER", event->globalPos(), onOtherPictures);
}

void CCoverFrame::focusInEvent(QFocusEvent* event) {
    QFrame::focusInEvent(event);
    // The size is settled first because DrawBorder writes to the surface as it stands; BorderColor
    // then finds the focus already gained.
    EnsureSurface();
    DrawBorder();
    update();
}

void CCoverFrame::focusOutEvent(QFocusEvent* event) {
    QFrame::focusOutEvent(event);
    EnsureSurface();
    DrawBorder();
    update();
}
