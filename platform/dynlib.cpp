/*
 * Loads shared libraries at run time and finds the folder of the running program. A
 * CDynamicLibrary owns at most one dlopen handle: Load drops the old one before it opens the next,
 * a move hands it over and leaves the source empty, and the destructor closes it. Load and
 * FindSymbol leave a text in m_strError when they fail.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <utility>
#include <vector>

CDynamicLibrary::CDynamicLibrary(CDynamicLibrary&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)),
      m_extraFlags(other.m_extraFlags),
      m_strError(std::move(other.m_strError)) {}

CDynamicLibrary& CDynamicLibrary::operator=(CDynamicLibrary&& other) noexcept {
    // A self-move would otherwise close the very handle it is meant to keep.
    if (this != &other) {
        Unload();
        m_handle = std::exchange(other.m_handle, nullptr);
        m_extraFlags = other.m_extraFlags;
        m_strError = std::move(other.m_strError);
    }
    return *this;
}

CDynamicLibrary::~CDynamicLibrary() { Unload(); }

bool CDynamicLibrary::Load(const CString& fileName) {
    Unload();
    m_strError.clear();
    // dlopen stops at a NUL byte and would open another name than the one asked for.
    if (fileName.empty() || fileName.find('\0') != CString::npos) {
        m_strError = "invalid library name";
        return false;
    }
    m_handle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL | m_extraFlags);
    if (!m_handle) {
        const char* why = dlerror();
        m_strError = why ? why : "cannot load";
        return false;
    }
    return true;
}

void CDynamicLibrary::Unload() {
    if (m_handle) dlclose(m_handle);
    m_handle = nullptr;
}

void* CDynamicLibrary::FindSymbol(const char* name) const {
    if (!m_handle || !name) return nullptr;
    dlerror();  // a symbol may be null by right: only a new error tells a failure
    void* address = dlsym(m_handle, name);
    if (!address) {
        const char* why = dlerror();
        // A symbol whose address really is null leaves no loader error to quote.
        m_strError = why ? why : "symbol is null";
    }
    return address;
}

CString GetProgramDirectory() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t got = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (got < 0) return CString();
        // readlink cuts a long path without telling, so a full buffer may hold only part of it: it
        // is doubled and read again.
        if (std::size_t(got) < buffer.size()) {
            const CString path(buffer.data(), std::size_t(got));
            const std::size_t slash = path.rfind('/');
            if (slash == CString::npos) return CString();
            return slash == 0 ? CString("/") : path.substr(0, slash);
        }
        buffer.resize(buffer.size() * 2);
    }
}
