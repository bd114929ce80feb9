/*
 * Keeps one process-wide hook and queues a call to it before exec blocks.
 */
#include "app/modal.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>

namespace {

ModalHook& CurrentHook() {
    static ModalHook hook;
    return hook;
}

}  // namespace

ModalHook SetModalHook(ModalHook hook) {
    ModalHook previous = std::move(CurrentHook());
    CurrentHook() = std::move(hook);
    return previous;
}

int RunModal(QDialog& dialog) {
    if (CurrentHook()) {
        QPointer<QDialog> guard(&dialog);
        // The zero timer waits for exec's loop to run; the hook is read again then, as it may have
        // been emptied.
        QTimer::singleShot(0, &dialog, [guard] {
            if (guard && CurrentHook()) CurrentHook()(*guard);
        });
    }
    return dialog.exec();
}
