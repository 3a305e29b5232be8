// A console reporter that also keeps the real time per iteration of every run, so that a
// benchmark program can print ratios between the runs at its end.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace qv::bench {

class keeping_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0 || r.error_occurred) continue;
            const double seconds = r.real_accumulated_time / double(r.iterations);
            auto [it, added] = seconds_.emplace(r.benchmark_name(), seconds);
            if (!added && seconds < it->second) it->second = seconds; // the best repetition
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Seconds per iteration of the named run; 0 when it did not run.
    double seconds(const std::string& name) const {
        auto it = seconds_.find(name);
        return it == seconds_.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> seconds_;
};

} // namespace qv::bench
