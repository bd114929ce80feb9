// Runs a program as a child process and measures it as the kernel saw it:
// wall-clock time, CPU time (user and system) and peak resident size. Used
// to time a search as the first one of a fresh process, against grep
// started the same way.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace benchchild {

struct Result {
    double wallMs = -1;
    double cpuMs = -1;
    long peakKiB = 0;
    std::string output;  // what the child wrote to its standard output, if captured
    bool ok = false;
};

inline double Ms(const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; }

struct Options {
    // false: standard output and error go to /dev/null, for children whose
    // output is large (a pipe would add our reading to the time) or who
    // would draw progress on a terminal.
    bool captureOutput = true;
    // grep -c exits with 1 when it counts nothing; for other programs 1 is a
    // failure.
    bool exitOneIsOk = true;
};

// Runs `args` (args[0] is the program's path).
inline Result Run(const std::vector<std::string>& args, const Options& options = {}) {
    Result result;
    int pipeFds[2] = {-1, -1};
    if (options.captureOutput && ::pipe(pipeFds) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.captureOutput) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (options.captureOutput) ::close(pipeFds[1]);
    if (spawned != 0) {
        if (options.captureOutput) ::close(pipeFds[0]);
        return result;
    }
    if (options.captureOutput) {
        char chunk[4096];
        ssize_t got;
        while ((got = ::read(pipeFds[0], chunk, sizeof chunk)) > 0) result.output.append(chunk, std::size_t(got));
        ::close(pipeFds[0]);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return result;
    result.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    result.cpuMs = Ms(usage.ru_utime) + Ms(usage.ru_stime);
    result.peakKiB = usage.ru_maxrss;
    result.ok = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || (options.exitOneIsOk && WEXITSTATUS(status) == 1));
    return result;
}

// The best (lowest) times over `runs` runs of each command, run in turns so
// that the machine's load falls on both alike.
struct Best {
    Result ours;
    Result reference;
};

inline void Keep(Result& best, const Result& r) {
    if (!r.ok) return;
    if (!best.ok) {
        best = r;
        return;
    }
    if (r.wallMs < best.wallMs) best.wallMs = r.wallMs;
    if (r.cpuMs < best.cpuMs) best.cpuMs = r.cpuMs;
}

inline Best RunInTurns(const std::vector<std::string>& ours, const std::vector<std::string>& reference, int runs,
                       const Options& options = {}) {
    Best best;
    for (int i = 0; i < runs; ++i) {
        Keep(best.reference, Run(reference, options));
        Keep(best.ours, Run(ours, options));
    }
    return best;
}

// Medians of wall-clock and CPU times over paired runs (ours, then the
// reference, in turns), and the median of the per-pair ratios.
struct Medians {
    Result ours;       // median times; the output of the last run
    Result reference;
    double wallRatio = -1;
    double cpuRatio = -1;
};

inline double Median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

inline Medians RunPaired(const std::vector<std::string>& ours, const std::vector<std::string>& reference, int runs,
                         const Options& options = {}) {
    std::vector<double> ourWall, ourCpu, refWall, refCpu, wallRatios, cpuRatios;
    Medians m;
    for (int i = 0; i < runs; ++i) {
        const Result r = Run(reference, options);
        const Result o = Run(ours, options);
        if (!r.ok || !o.ok) continue;
        ourWall.push_back(o.wallMs);
        ourCpu.push_back(o.cpuMs);
        refWall.push_back(r.wallMs);
        refCpu.push_back(r.cpuMs);
        wallRatios.push_back(o.wallMs / r.wallMs);
        cpuRatios.push_back(o.cpuMs / std::max(r.cpuMs, 0.001));
        m.ours = o;
        m.reference = r;
    }
    m.ours.wallMs = Median(ourWall);
    m.ours.cpuMs = Median(ourCpu);
    m.reference.wallMs = Median(refWall);
    m.reference.cpuMs = Median(refCpu);
    m.wallRatio = Median(wallRatios);
    m.cpuRatio = Median(cpuRatios);
    return m;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
inline long StatusKiB(const char* field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') value = std::atol(line + length + 1);
    std::fclose(status);
    return value;
}

// Measures what one piece of work adds to the process's peak resident size
// above its size just before: the kernel's high-water mark is reset first,
// so earlier peaks (start-up) do not hide it. Returns bytes.
template <class Work>
long PeakBytesAbove(Work&& work) {
    if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", clear);
        std::fclose(clear);
    }
    const long idle = StatusKiB("VmRSS");
    work();
    return (StatusKiB("VmHWM") - idle) * 1024;
}

// `grep -c -F -e WORD...` on `file`: the reference of the search benchmarks.
inline std::vector<std::string> GrepCountArgs(const std::vector<std::string>& words, const std::string& file) {
    std::vector<std::string> args = {"grep", "-c", "-F"};
    for (const std::string& w : words) {
        args.push_back("-e");
        args.push_back(w);
    }
    args.push_back(file);
    return args;
}

// `rg -c -F -e WORD... FILE` (with -i: case-blind): the reference that
// maps the file and scans it once.
inline std::vector<std::string> RgCountArgs(const std::vector<std::string>& words, const std::string& file,
                                            bool ignoreCase = false) {
    std::vector<std::string> args = {"rg", "-c", "-F"};
    if (ignoreCase) args.push_back("-i");
    for (const std::string& w : words) {
        args.push_back("-e");
        args.push_back(w);
    }
    args.push_back(file);
    return args;
}

}  // namespace benchchild
