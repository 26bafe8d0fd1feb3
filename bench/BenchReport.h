#pragma once

// Shared by the bench programs: figures are written as tab-separated rows
// "key, value, unit, label" that tools/bench.sh turns into one table and JSON.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct Figure {
    std::string key;
    double value = 0;
    std::string unit;
    std::string label;
};

class FigureFile {
  public:
    void Add(std::string key, double value, std::string unit, std::string label) {
        figures_.push_back({std::move(key), value, std::move(unit), std::move(label)});
    }
    bool Write(const std::string& path) const {
        if (path.empty()) return true;
        std::FILE* f = std::fopen(path.c_str(), "a");
        if (!f) return false;
        for (const auto& x : figures_)
            std::fprintf(f, "%s\t%.6g\t%s\t%s\n", x.key.c_str(), x.value, x.unit.c_str(),
                         x.label.c_str());
        return std::fclose(f) == 0;
    }

  private:
    std::vector<Figure> figures_;
};

// Console output as usual, plus the mean time per iteration of every run kept
// by name for the figures file.
class CollectingReporter : public benchmark::ConsoleReporter {
  public:
    struct Result {
        double nsPerIteration = 0;
        // The benchmark thread's CPU time: what the machine's other load leaves alone.
        double cpuNsPerIteration = 0;
        std::map<std::string, double> counters;
    };

    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const auto& run : reports) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            Result r;
            r.nsPerIteration = run.GetAdjustedRealTime() * NsPerUnit(run.time_unit);
            r.cpuNsPerIteration = run.GetAdjustedCPUTime() * NsPerUnit(run.time_unit);
            for (const auto& [name, counter] : run.counters) r.counters[name] = counter.value;
            results[run.benchmark_name()] = r;
        }
    }

    std::map<std::string, Result> results;

  private:
    static double NsPerUnit(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kSecond:
                return 1e9;
            case benchmark::kMillisecond:
                return 1e6;
            case benchmark::kMicrosecond:
                return 1e3;
            default:
                return 1;
        }
    }
};

// Runs the registered benchmarks. "--figures=FILE" appends the figures that
// derive() picks from the results to FILE.
inline int RunBenchmarks(
    int argc, char** argv,
    const std::function<void(const CollectingReporter&, FigureFile&)>& derive) {
    std::string figuresPath;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--figures=", 10) == 0)
            figuresPath = argv[i] + 10;
        else
            rest.push_back(argv[i]);
    }
    int restCount = int(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    FigureFile figures;
    derive(reporter, figures);
    if (!figures.Write(figuresPath)) {
        std::perror(figuresPath.c_str());
        return 1;
    }
    return 0;
}

}  // namespace bench
