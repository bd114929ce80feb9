// The one way the system shows a message box. Every box goes through a
// replaceable sink: the program installs one that shows a real Qt box, the
// image library used alone writes to stderr, and tests install a recorder.
#pragma once

#include "platform/windef.h"

#include <functional>
#include <string>
#include <vector>

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_ICONSTOP = 0x00000010;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr int IDOK = 1;

struct MessageBoxRequest {
    std::string text;  // bytes; shown as the program's text-encoding rule says
    UINT type = MB_OK;
};

using MessageSink = std::function<void(const MessageBoxRequest&)>;

// Shows a modal OK box through the current sink; returns IDOK.
int AfxMessageBox(const CString& text, UINT type = MB_OK, UINT helpId = 0);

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

private:
    std::vector<MessageBoxRequest> m_messages;
    MessageSink m_previous;
};
