#include "app/artwork/picturesmenu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

void ShowOtherPicturesMenu(QWidget* owner, const char* name, const QPoint& at, std::function<void()> open) {
    QMenu menu(owner);
    menu.setObjectName(QString::fromLatin1(name));
    QAction* other = menu.addAction(QStringLiteral("Autres images…"));
    other->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    // `open` is the caller's copy: the menu's action may change what the owner holds.
    if (menu.exec(at) == other) open();
}
