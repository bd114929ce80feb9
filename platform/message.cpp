/*
 * Packs each message box into a request, passes it to one process-wide sink, and derives the
 * return code from the `chosen` flag the sink leaves behind.
 */
#include "platform/message.h"

#include <cstdio>
#include <utility>

namespace {

void WriteToStandardError(const MessageBoxRequest& request) {
    std::fprintf(stderr, "%s\n", request.text.c_str());
}

// Built on first use, so a box raised during static initialisation still finds a sink.
MessageSink& CurrentSink() {
    static MessageSink sink = WriteToStandardError;
    return sink;
}

}  // namespace

int AfxMessageBox(const CString& text, UINT type, UINT /*helpId*/) {
    MessageBoxRequest request;
    request.text = text;
    request.type = type;
    CurrentSink()(request);
    // The low four bits hold the button set, so an icon flag does not hide the question: 0x24 &
    // 0x0F is 4.
    if ((type & 0x0F) == MB_YESNO) return request.chosen ? IDYES : IDNO;
    return IDOK;
}

int AfxMessageBoxChoice(const CString& text, const CString& choice, UINT type) {
    MessageBoxRequest request;
    request.text = text;
    request.type = type;
    request.choice = choice;
    CurrentSink()(request);
    return request.chosen ? IDCHOICE : IDOK;
}

MessageSink SetMessageSink(MessageSink sink) {
    MessageSink previous = std::move(CurrentSink());
    CurrentSink() = sink ? std::move(sink) : MessageSink(WriteToStandardError);
    return previous;
}

ScopedMessageRecorder::ScopedMessageRecorder()
    : m_previous(SetMessageSink([this](const MessageBoxRequest& r) {
          // Set before the copy below, so the recorded request also holds the answer.
          r.chosen = m_choose && (!r.choice.empty() || (r.type & 0x0F) == MB_YESNO);
          m_messages.push_back(r);
      })) {}

// Nested recorders must end in reverse order, or a sink pointing to a destroyed recorder is put
// back.
ScopedMessageRecorder::~ScopedMessageRecorder() { SetMessageSink(std::move(m_previous)); }

std::vector<std::string> ScopedMessageRecorder::texts() const {
    std::vector<std::string> out;
    out.reserve(m_messages.size());
    for (const auto& m : m_messages) out.push_back(m.text);
    return out;
}
