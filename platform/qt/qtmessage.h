// The message sink of the running program: every AfxMessageBox becomes a
// modal Qt message box with an OK button, captioned with the application's
// name.
#pragma once

#include "platform/message.h"

class QString;

// Shows one box for the request (blocks until the user closes it).
void ShowQtMessageBox(const MessageBoxRequest& request);
// Installs ShowQtMessageBox as the sink; returns the sink it replaces.
MessageSink InstallQtMessageSink();

// Bytes to text by the program's encoding rule (UTF-8 if valid, else Windows-1252).
QString TextFromBytes(const std::string& bytes);
