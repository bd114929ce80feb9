// Shared libraries loaded at run time (the platform's LoadLibrary and
// GetProcAddress), and where the running program lives.
#pragma once

#include "platform/windef.h"

// One library opened with dlopen; closed when the owner goes.
class CDynamicLibrary {
public:
    CDynamicLibrary() = default;
    // `extraFlags` are added to dlopen's flags on every Load: RTLD_NODELETE
    // keeps the library in the process after the owner goes.
    explicit CDynamicLibrary(int extraFlags) : m_extraFlags(extraFlags) {}
    CDynamicLibrary(const CDynamicLibrary&) = delete;
    CDynamicLibrary& operator=(const CDynamicLibrary&) = delete;
    CDynamicLibrary(CDynamicLibrary&& other) noexcept;
    CDynamicLibrary& operator=(CDynamicLibrary&& other) noexcept;
    ~CDynamicLibrary();

    // Opens `fileName` (a path, or a bare name for the system's search) with
    // every symbol resolved now, so that a library missing one of its own
    // dependencies fails here rather than in the middle of a call. False
    // when it cannot be loaded; LastError() then tells why.
    bool Load(const CString& fileName);
    void Unload();
    bool IsLoaded() const { return m_handle != nullptr; }

    // The address of an exported symbol, or null; LastError() then tells why.
    void* FindSymbol(const char* name) const;

    // The loader's text for the last failed Load or FindSymbol.
    const CString& LastError() const { return m_strError; }

private:
    void* m_handle = nullptr;
    int m_extraFlags = 0;
    mutable CString m_strError;
};

// The directory of the running program's file, without a trailing "/"; empty
// when the system cannot tell.
CString GetProgramDirectory();
