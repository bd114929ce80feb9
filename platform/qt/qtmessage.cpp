/*
 * Shows message requests as modal Qt boxes and writes the user's answer back into the request. The
 * text is first decoded to UTF-8. A yes/no request then takes its own early return, while other
 * requests get an OK button and, if the request names one, an extra choice button.
 */
#include "platform/qt/qtmessage.h"

#include "platform/encoding.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

QString TextFromBytes(const std::string& bytes) {
    const std::string utf8 = DecodeText(bytes);
    // Passing the size keeps a zero byte inside the text from cutting it short.
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

namespace {

QMessageBox::Icon IconOf(UINT type) {
    switch (type & 0xF0) {
    case MB_ICONSTOP: return QMessageBox::Critical;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    case 0x20: return QMessageBox::Question;
    // A box asked for without an icon gets the exclamation mark, as the
    // platform's own message boxes do.
    default: return QMessageBox::Warning;
    }
}

}  // namespace

void ShowQtMessageBox(const MessageBoxRequest& request) {
    const bool question = (request.type & 0x0F) == MB_YESNO;
    QMessageBox box(IconOf(request.type), QApplication::applicationName(), TextFromBytes(request.text),
                    question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, QApplication::activeWindow());
    // Without this Qt may take text that looks like markup for rich text.
    box.setTextFormat(Qt::PlainText);
    if (question) {
        // Keeping the file is the answer of a stray Enter.
        box.setDefaultButton(QMessageBox::No);
        box.exec();
        request.chosen = box.clickedButton() == box.button(QMessageBox::Yes);
        return;
    }
    QPushButton* choice = nullptr;
    if (!request.choice.empty())
        choice = box.addButton(QString::fromUtf8(request.choice.c_str()), QMessageBox::ActionRole);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
    // The null test keeps a box without a choice button from ever reporting one as chosen.
    request.chosen = choice && box.clickedButton() == choice;
}

MessageSink InstallQtMessageSink() { return SetMessageSink(ShowQtMessageBox); }
