// One call into the site plug-ins at a time, across the whole process. The
// plug-in interface promises each library that: a plug-in keeps its error
// text and its connection in globals. The window's calls and the folder's
// job (library/folderjob.h) run on threads of their own, so they take turns
// here. The gate is only ever waited for off the window's thread.
#pragma once

#include <functional>
#include <utility>

// The turn at the plug-ins while it lives (or until unlock); an empty one
// when the wait was stopped before the gate was free.
class SiteCallTurn {
public:
    SiteCallTurn() = default;
    ~SiteCallTurn() { unlock(); }
    SiteCallTurn(SiteCallTurn&& other) noexcept : m_owns(std::exchange(other.m_owns, false)) {}
    SiteCallTurn& operator=(SiteCallTurn&& other) noexcept {
        if (this != &other) {
            unlock();
            m_owns = std::exchange(other.m_owns, false);
        }
        return *this;
    }
    SiteCallTurn(const SiteCallTurn&) = delete;
    SiteCallTurn& operator=(const SiteCallTurn&) = delete;

    bool owns_lock() const { return m_owns; }
    void unlock();

private:
    friend SiteCallTurn WaitForSiteCallTurn(const std::function<bool()>& cancelled);
    explicit SiteCallTurn(bool owns) : m_owns(owns) {}
    bool m_owns = false;
};

// Waits for the gate, asking `cancelled` (may be empty) now and then.
SiteCallTurn WaitForSiteCallTurn(const std::function<bool()>& cancelled);
