// The desktop shell's "open": a local file handed to whatever program the
// user's desktop associates with it. Never a command line.
#pragma once

#include <functional>
#include <string>

class QUrl;

// Opens the file (a byte path) with the desktop's default application. The
// result is not reported: a missing file or association changes nothing.
void ShellOpenFile(const std::string& path);

// What ShellOpenFile hands the URL to; tests install a recorder. An empty
// function restores QDesktopServices::openUrl.
using ShellSink = std::function<void(const QUrl&)>;
ShellSink SetShellSink(ShellSink sink);
