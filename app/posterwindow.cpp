#include "app/posterwindow.h"

#include "app/artwork/picturesmenu.h"
#include "app/coversearchdlg.h"

#include "app/coverframe.h"
#include "image/jpeg.h"
#include "platform/encoding.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <memory>

namespace {

// What the window may take of the screen's free area: the rest is left to
// its title bar and edges, which the desktop adds around it.
constexpr double kScreenShare = 0.9;

}  // namespace

QSize PosterSize(const QSize& picture, const QSize& room) {
    if (picture.width() <= room.width() && picture.height() <= room.height()) return picture;
    return picture.scaled(room, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

CPosterWindow::CPosterWindow(QWidget* parent, const QString& title)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("IDD_POSTER"));
    setWindowTitle(title);
    setAttribute(Qt::WA_DeleteOnClose);
    // The picture covers the whole window.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

bool CPosterWindow::Load(const CString& pictureFile) {
    // Every colour of the file, not the dialog's 128.
    CImageJpeg picture(pictureFile);
    picture.fullColor = true;
    if (!picture.Read(CString())) return false;
    if (!m_dc.CreateSurface(picture.imageWidth, picture.imageHeight)) return false;
    picture.Draw(&m_dc, 0, 0, -1, -1, 0, 0);

    const QScreen* screen = parentWidget() ? parentWidget()->screen() : this->screen();
    const QSize room = screen ? screen->availableGeometry().size() * kScreenShare : QSize(m_dc.Width(), m_dc.Height());
    setFixedSize(PosterSize(QSize(m_dc.Width(), m_dc.Height()), room));
    return true;
}

void CPosterWindow::paintEvent(QPaintEvent* /*event*/) {
    if (m_dc.Width() <= 0 || m_dc.Height() <= 0) return;
    const QImage picture(reinterpret_cast<const uchar*>(m_dc.Bits()), m_dc.Width(), m_dc.Height(),
                         qsizetype(m_dc.Width()) * 4, QImage::Format_RGB32);
    QPainter painter(this);
    // Made smaller (or, on a screen of more device pixels, larger) smoothly;
    // at its own size it is copied pixel for pixel.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), picture);
}

void CPosterWindow::mousePressEvent(QMouseEvent* event) {
    // The right button opens the window's menu, where there is one.
    if (event->button() == Qt::RightButton && onOtherPictures) {
        event->ignore();
        return;
    }
    event->accept();
    close();
}

void CPosterWindow::contextMenuEvent(QContextMenuEvent* event) {
    if (!onOtherPictures) return;
    event->accept();
    ShowOtherPicturesMenu(this, "IDR_POSTER", event->globalPos(), onOtherPictures);
}

void CPosterWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_I && event->modifiers() == Qt::ControlModifier && onOtherPictures) {
        event->accept();
        onOtherPictures();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CCoverSearchDlg::OnShowPoster() {
    // Only a film on screen has a poster: the one of the cover file as it is now.
    if (!m_image.IsValid()) return;
    for (CPosterWindow* shown : findChildren<CPosterWindow*>(QString(), Qt::FindDirectChildrenOnly)) shown->close();
    const std::string title = DecodeText(m_strLine1);
    auto poster = std::make_unique<CPosterWindow>(this, QString::fromUtf8(title.data(), qsizetype(title.size())));
    if (!poster->Load(m_strDir + "temp.jpg")) return;
    poster->onOtherPictures = m_wndCover->onOtherPictures;
    // The dialog owns it from here; it goes when it is closed.
    poster.release()->show();
}
