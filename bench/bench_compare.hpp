// Side-by-side benchmarks: every task registers one run of ours, named
// "<task>/ours", and one run of each peer, "<task>/<peer>", doing the same
// work on the same input. After the runs a table gives, per task and peer,
// the ratio of rates (ours / peer = peer time / our time, so above 1 means we
// are faster), from the medians when the runs are repeated.
//
// Inputs are made by the fixed-seed generators of bench_inputs.hpp, never
// read from outside.
#ifndef BENCH_COMPARE_HPP
#define BENCH_COMPARE_HPP

#include <benchmark/benchmark.h>

#include "bench_inputs.hpp"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

// Keeps a result alive for the optimiser without letting it assume the value
// changed: DoNotOptimize on a non-const variable is an asm output operand,
// which GCC 12 with the sanitizers may leave holding garbage.
template <class T>
inline void keep(const T &value) {
    benchmark::DoNotOptimize(value);
}

// Console output as usual, and the ratio table at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs)
            keep(r);
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        print_table();
    }

private:
    struct Figure {
        double seconds = 0; // per iteration
        double bytes_per_second = 0;
        bool median = false;
    };

    void keep(const Run &r) {
        if (r.error_occurred)
            return;
        bool median = r.run_type == Run::RT_Aggregate;
        if (median && r.aggregate_name != "median")
            return;
        std::string name = r.run_name.str();
        size_t slash = name.rfind('/');
        if (slash == std::string::npos)
            return;
        Figure &f = figures_[name.substr(0, slash)][name.substr(slash + 1)];
        if (f.median && !median)
            return;
        f.seconds = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
        auto it = r.counters.find("bytes_per_second");
        f.bytes_per_second = it == r.counters.end() ? 0 : static_cast<double>(it->second);
        f.median = median;
    }

    void print_table() const {
        std::printf("\n%-32s %-12s %9s %14s %14s\n", "task", "peer", "ratio", "ours MB/s", "peer MB/s");
        for (const auto &[task, runs] : figures_) {
            auto ours = runs.find("ours");
            if (ours == runs.end())
                continue;
            for (const auto &[peer, f] : runs) {
                if (peer == "ours" || f.seconds <= 0)
                    continue;
                double ratio = f.seconds / ours->second.seconds;
                std::printf("%-32s %-12s %8.2fx %14.1f %14.1f\n", task.c_str(), peer.c_str(), ratio,
                            ours->second.bytes_per_second / 1e6, f.bytes_per_second / 1e6);
            }
        }
        std::fflush(stdout);
    }

    std::map<std::string, std::map<std::string, Figure>> figures_;
};

// The main of a side-by-side program: register(), then run with the table.
inline int run_main(int argc, char **argv, void (*register_all)()) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    register_all();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace bench

#endif
