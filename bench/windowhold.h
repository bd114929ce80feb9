// The window's thread as the user feels it: the longest stretch it is busy
// while some work goes on in its event loop, seen from that loop.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <ctime>

namespace windowhold {

// The longest gap between the ticks of a 1 ms timer while `work` goes on in
// the event loop, less the tick itself: how long the window's thread was
// busy at a stretch; `at` is when it ended, in ms from the start, and
// `cpuMs` the processor time the thread itself took in it (on a loaded
// machine a gap is partly the wait for a processor); `mostCpuMs` is the most
// processor time the thread took between two ticks. Runs the loop until
// `done()`, a minute at most.
inline double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

template <class Done>
inline double LongestBusyMs(Done done, double& at, double& cpuMs, double& mostCpuMs) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    double lastCpu = ThreadCpuMs();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double cpu = ThreadCpuMs();
        mostCpuMs = std::max(mostCpuMs, cpu - lastCpu);
        if (now - last > longest) {
            longest = now - last;
            at = double(now) / 1e6;
            cpuMs = cpu - lastCpu;
        }
        last = now;
        lastCpu = cpu;
    });
    tick.start();
    while (!done() && clock.elapsed() < 60000) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return std::max(0.0, double(longest) / 1e6 - 1.0);
}

}  // namespace windowhold
