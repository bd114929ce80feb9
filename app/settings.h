// What the program keeps between runs: the main window's size, the folder of
// the last save and the result list's sort. One INI file, talvore.conf in a
// talvore folder of the user's configuration folder ($XDG_CONFIG_HOME, else
// ~/.config).
//
// Nothing kept here is worth stopping the user for: a missing, unreadable or
// damaged file, or a value out of its range, gives that value's default
// (the window at its template size, saves starting in the start-up
// directory, the sort by score, higher first), and a file that cannot be
// written is left as it is, without a message.
#pragma once

#include "platform/windef.h"

#include <QRect>
#include <QSize>
#include <QString>

struct CTalvoreSettings {
    QSize windowSize;  // not valid: the template's size
    CString saveDir;   // an existing directory and "/"; empty: none kept
    int sortColumn = 1;
    int sortDir = 1;
};

// $XDG_CONFIG_HOME/talvore/talvore.conf, or ~/.config/talvore/talvore.conf.
QString SettingsFilePath();

CTalvoreSettings LoadSettings();

// `kept` made to fit `available` (a screen's area less its panels), never
// below `minimum`: a size kept on a larger screen, or typed by hand, must
// not open a window no screen shows (nor one whose drawing takes gigabytes).
// An invalid `kept` stays invalid (the template's size); an empty
// `available` (no screen known) fits nothing.
QSize ClampedWindowSize(QSize kept, QSize minimum, QRect available);

void StoreWindowSize(const QSize& size);
// `directory` with its final "/", as the file system's bytes.
void StoreSaveDir(const CString& directory);
void StoreSort(int column, int direction);
