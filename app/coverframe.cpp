#include "app/coverframe.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

CCoverFrame::CCoverFrame(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    QPalette black = palette();
    black.setColor(QPalette::WindowText, Qt::black);
    setPalette(black);
}

double CCoverFrame::PixelRatio() const { return std::max(1.0, devicePixelRatioF()); }

void CCoverFrame::EnsureSurface() {
    const double ratio = PixelRatio();
    const int width = int(std::lround(this->width() * ratio));
    const int height = int(std::lround(this->height() * ratio));
    if (m_dc.Width() == width && m_dc.Height() == height) return;
    const QColor background = palette().color(QPalette::Window);
    if (!m_dc.CreateSurface(width, height, background.rgb() & 0x00FFFFFFu)) return;

    // The frame's one-pixel black border, inside the client area.
    const int border = std::min({int(std::lround(ratio)), width, height});
    std::uint32_t* const bits = m_dc.Bits();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (x < border || y < border || x >= width - border || y >= height - border)
                bits[std::size_t(y) * std::size_t(width) + std::size_t(x)] = 0;
        }
    }
}

CDC* CCoverFrame::GetDC() {
    EnsureSurface();
    return &m_dc;
}

void CCoverFrame::paintEvent(QPaintEvent* /*event*/) {
    // The border is part of the surface: the cover covers it where it lies.
    EnsureSurface();
    if (m_dc.Width() <= 0 || m_dc.Height() <= 0) return;
    QImage surface(reinterpret_cast<const uchar*>(m_dc.Bits()), m_dc.Width(), m_dc.Height(),
                   qsizetype(m_dc.Width()) * 4, QImage::Format_RGB32);
    surface.setDevicePixelRatio(PixelRatio());
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), surface);
}
