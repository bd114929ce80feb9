#include "app/plugin/sitecallgate.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// A flag under a plain mutex rather than a timed mutex: the timed lock's
// system call is one ThreadSanitizer does not see, and the wait below must
// wake now and then to hear a cancel anyway.
struct Gate {
    std::mutex mutex;
    std::condition_variable freed;
    bool busy = false;
};

Gate& TheGate() {
    // Never destroyed: a call left behind may still hold it as the process ends.
    static auto* gate = new Gate();
    return *gate;
}

}  // namespace

void SiteCallTurn::unlock() {
    if (!std::exchange(m_owns, false)) return;
    Gate& gate = TheGate();
    {
        const std::lock_guard lock(gate.mutex);
        gate.busy = false;
    }
    gate.freed.notify_one();
}

SiteCallTurn WaitForSiteCallTurn(const std::function<bool()>& cancelled) {
    Gate& gate = TheGate();
    std::unique_lock lock(gate.mutex);
    // Short waits, so that a cancel is heard while another call runs on.
    while (!gate.freed.wait_for(lock, std::chrono::milliseconds(20), [&gate] { return !gate.busy; })) {
        lock.unlock();
        const bool stop = cancelled && cancelled();
        lock.lock();
        if (stop) return SiteCallTurn();
    }
    gate.busy = true;
    return SiteCallTurn(true);
}
