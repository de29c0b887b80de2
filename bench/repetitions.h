#pragma once

// What the benchmarks share: interleaved repetitions, and a console reporter
// that keeps every repetition's time so that a program can compare the
// fastest runs (the least disturbed by other work on the machine) and the
// medians at the end.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace lusync_bench {

inline double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

inline double Median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Prints the console table as usual and keeps each benchmark's repetition
// times (real time, in the benchmark's unit) by function name.
class TimesReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
      }
    }
  }

 protected:
  // The times of `name`; null when it has none.
  const std::vector<double>* Times(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

// Runs the registered benchmarks with `reporter`, in `repetitions`
// repetitions interleaved across the benchmarks, so that a burst of other
// load hits every side alike; flags on the command line (`args`, as main
// received them) win. 1 for an unknown flag, else 0.
inline int RunInterleaved(std::vector<char*> args, int repetitions, benchmark::BenchmarkReporter& reporter) {
  std::string repetition_flag = "--benchmark_repetitions=" + std::to_string(repetitions);
  std::string interleave_flag = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, {repetition_flag.data(), interleave_flag.data()});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace lusync_bench
