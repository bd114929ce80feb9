// Runs the program's dialogs modally. Tests install a hook that sees each
// dialog once its modal loop runs, and may inspect and close it, so that
// nothing blocks.
#pragma once

#include <functional>

class QDialog;

using ModalHook = std::function<void(QDialog& dialog)>;

// Installs the hook (empty: none) and returns the previous one.
ModalHook SetModalHook(ModalHook hook);

// QDialog::exec, with the hook called from inside the loop.
int RunModal(QDialog& dialog);
