// What the tests of the plug-in calls share: reading a test plug-in's
// counters from the instance the program loaded, and running the window's
// events until a call has ended.
#pragma once

#include "tests/support/testsupport.h"

#include <QApplication>

#include <dlfcn.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace plugin_test {

// What a test plug-in reports through one of its int exports, read from the
// instance the program loaded (RTLD_NOLOAD: never loads it); 0 before it is.
inline int PluginValue(const char* library, const char* symbol) {
    const std::string path = (testsupport::BinaryDir() / library).string();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return 0;
    auto value = reinterpret_cast<int (*)()>(dlsym(handle, symbol));
    const int result = value ? value() : -1;
    dlclose(handle);
    return result;
}

// Runs the window's events until `done` holds; false if it never does (the
// test then fails instead of hanging).
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace plugin_test
