// What every benchmark program shares: the times kept from its runs, and one
// result line per measured comparison, in a form bench/run gathers into its
// table: tab-separated, starting with "BENCH-RESULT".
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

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

// Wall-clock and CPU time of one run, in the benchmark's own unit.
struct Times {
    double real = 0;
    double cpu = 0;
};

// The console table as usual, and the times of every benchmark kept over its
// repetitions: the best, since other work on a shared machine only ever adds
// time, and the median. A benchmark is named as registered, with its
// arguments ("BM_Core/0") but without the run settings (min_time, repeats).
// Failed runs are left out. Where only aggregates are reported, the "min"
// and "median" aggregates stand in for the runs.
class TimeKeeper : public benchmark::ConsoleReporter {
public:
    TimeKeeper() : ConsoleReporter(::isatty(1) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const Times time{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
            if (run.run_type == Run::RT_Iteration)
                samples_[NameOf(run)].push_back(time);
            else if (run.aggregate_name == "min")
                aggregateBest_[NameOf(run)] = time;
            else if (run.aggregate_name == "median")
                aggregateMedian_[NameOf(run)] = time;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::optional<Times> Best(const std::string& name) const {
        const auto found = samples_.find(name);
        if (found == samples_.end()) return Aggregate(aggregateBest_, name);
        Times best = found->second.front();
        for (const Times& t : found->second) {
            best.real = std::min(best.real, t.real);
            best.cpu = std::min(best.cpu, t.cpu);
        }
        return best;
    }

    std::optional<Times> Median(const std::string& name) const {
        const auto found = samples_.find(name);
        if (found == samples_.end()) return Aggregate(aggregateMedian_, name);
        std::vector<double> real, cpu;
        for (const Times& t : found->second) {
            real.push_back(t.real);
            cpu.push_back(t.cpu);
        }
        return Times{MedianOf(real), MedianOf(cpu)};
    }

private:
    static std::string NameOf(const Run& run) {
        return run.run_name.args.empty() ? run.run_name.function_name
                                         : run.run_name.function_name + "/" + run.run_name.args;
    }
    static std::optional<Times> Aggregate(const std::map<std::string, Times>& times, const std::string& name) {
        const auto found = times.find(name);
        if (found == times.end()) return std::nullopt;
        return found->second;
    }
    static double MedianOf(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const std::size_t half = values.size() / 2;
        return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
    }

    std::map<std::string, std::vector<Times>> samples_;
    std::map<std::string, Times> aggregateBest_;
    std::map<std::string, Times> aggregateMedian_;
};

// A program's own defaults go before the command line's flags, which
// therefore still win.
inline void Initialize(int argc, char** argv, const std::vector<std::string>& defaults) {
    std::vector<std::string> flags = defaults;
    std::vector<char*> args{argv, argv + argc};
    for (std::size_t i = 0; i < flags.size(); ++i)
        args.insert(args.begin() + std::ptrdiff_t(1 + i), flags[i].data());
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
}

// Which of the two times a target is judged on.
enum class Judged { OnWallClock, OnCpu };

// Ours against the reference, both best times, printed with the ratios in
// wall-clock and CPU time; `name` is the row in bench/run's table.
inline void PrintBestRatio(const TimeKeeper& keeper, const char* what, const char* name, const char* ours,
                           const char* reference, double target, Judged judged) {
    const std::optional<Times> a = keeper.Best(ours);
    const std::optional<Times> b = keeper.Best(reference);
    if (!a || !b) return;
    std::printf("%s: ratio %.3f wall-clock, %.3f CPU (%.2f / %.2f ms; target <= %.2f)\n", what, a->real / b->real,
                a->cpu / b->cpu, a->real, b->real, target);
    if (judged == Judged::OnCpu)
        ReportAtMost(name, a->cpu, b->cpu, target);
    else
        ReportAtMost(name, a->real, b->real, target);
}

}  // namespace benchreport
