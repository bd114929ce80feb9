// The process-level services the application starts with: the socket layer
// and the current directory.
#pragma once

#include "platform/windef.h"

#include <functional>

// Makes the process safe for the plug-ins' sockets: SIGPIPE is ignored, so a
// plug-in writing to a closed connection gets an error instead of ending the
// program. Non-zero on success.
BOOL AfxSocketInit();

// What AfxSocketInit runs. Tests install their own to record the call or to
// make it fail; an empty function restores the real start.
using SocketStarter = std::function<BOOL()>;
SocketStarter SetSocketStarter(SocketStarter starter);

// The current directory, whatever its length; "." when the system cannot
// tell (the directory was removed, say), so that data files are still looked
// for in the current directory.
CString GetCurrentDirectoryString();
