#include "app/coverframe.h"

#include <QImage>
#include <QPainter>

CCoverFrame::CCoverFrame(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    QPalette black = palette();
    black.setColor(QPalette::WindowText, Qt::black);
    setPalette(black);
}

void CCoverFrame::EnsureSurface() {
    const QSize size = contentsRect().size();
    if (m_dc.Width() == size.width() && m_dc.Height() == size.height()) return;
    const QColor background = palette().color(QPalette::Window);
    m_dc.CreateSurface(size.width(), size.height(), background.rgb() & 0x00FFFFFFu);
}

CDC* CCoverFrame::GetDC() {
    EnsureSurface();
    return &m_dc;
}

void CCoverFrame::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    EnsureSurface();
    if (m_dc.Width() <= 0 || m_dc.Height() <= 0) return;
    const QImage surface(reinterpret_cast<const uchar*>(m_dc.Bits()), m_dc.Width(), m_dc.Height(),
                         qsizetype(m_dc.Width()) * 4, QImage::Format_RGB32);
    QPainter painter(this);
    painter.drawImage(contentsRect().topLeft(), surface);
}
