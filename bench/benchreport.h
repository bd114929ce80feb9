// One result line per measured comparison, in a form bench/run gathers into
// its table: tab-separated, starting with "BENCH-RESULT".
#pragma once

#include <cstdio>
#include <string>

namespace benchreport {

// `ours` and `reference` are times in milliseconds (reference < 0: none,
// for an absolute target); `ratio` is the figure the target speaks of and
// `target` says it in words ("<= 1.05", ">= 1.5x giflib", "< 50 ms").
inline void Report(const std::string& name, double ours, double reference, double ratio,
                   const std::string& target, bool met) {
    std::printf("BENCH-RESULT\t%s\t%.3f\t%.3f\t%.3f\t%s\t%s\n", name.c_str(), ours, reference, ratio,
                target.c_str(), met ? "ok" : "MISS");
    std::fflush(stdout);
}

// The usual case: ours / reference, which must not exceed `limit`.
inline void ReportAtMost(const std::string& name, double ours, double reference, double limit) {
    const double ratio = reference > 0 ? ours / reference : 0.0;
    char target[32];
    std::snprintf(target, sizeof target, "<= %.2f", limit);
    Report(name, ours, reference, ratio, target, ratio <= limit);
}

}  // namespace benchreport
