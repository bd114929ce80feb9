// The one way the system shows a message box. Every box goes through a
// replaceable sink: the program installs one that shows a real Qt box, the
// image library used alone writes to stderr, and tests install a recorder.
#pragma once

#include "platform/windef.h"

#include <functional>
#include <string>
#include <vector>

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_ICONSTOP = 0x00000010;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr int IDOK = 1;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
// The answer of a box whose extra button the user chose.
constexpr int IDCHOICE = 100;

struct MessageBoxRequest {
    std::string text;  // bytes; shown as the program's text-encoding rule says
    UINT type = MB_OK;
    std::string choice;  // the text of a button beside OK that does something; empty: none
    // Set by the sink when the user chose that button, or "Oui" in an MB_YESNO box.
    mutable bool chosen = false;
};

using MessageSink = std::function<void(const MessageBoxRequest&)>;

// Shows a modal OK box through the current sink; returns IDOK. With
// MB_YESNO the box asks a question: IDYES or IDNO, "Non" the default.
int AfxMessageBox(const CString& text, UINT type = MB_OK, UINT helpId = 0);

// Shows a box with OK and a button labelled `choice` (UTF-8) that offers
// what to do next; IDCHOICE when the user chose it, IDOK otherwise.
int AfxMessageBoxChoice(const CString& text, const CString& choice, UINT type = MB_OK);

// Installs a sink and returns the one it replaces. An empty sink restores
// the standard-error sink.
MessageSink SetMessageSink(MessageSink sink);

// Records every box while it lives, then puts the previous sink back.
class ScopedMessageRecorder {
public:
    ScopedMessageRecorder();
    ~ScopedMessageRecorder();
    ScopedMessageRecorder(const ScopedMessageRecorder&) = delete;
    ScopedMessageRecorder& operator=(const ScopedMessageRecorder&) = delete;

    const std::vector<MessageBoxRequest>& messages() const { return m_messages; }
    std::vector<std::string> texts() const;
    // Whether the recorder chooses the extra button of the boxes that offer
    // one, and answers "Oui" to the questions.
    void SetChoose(bool choose) { m_choose = choose; }

private:
    std::vector<MessageBoxRequest> m_messages;
    MessageSink m_previous;
    bool m_choose = false;
};
