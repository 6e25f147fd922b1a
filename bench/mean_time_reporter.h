// The console reporter of the benchmark programs that print ratios at their
// end: it also keeps each benchmark's mean time per iteration.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavrine::bench {

class MeanTimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.iterations == 0 || run.error_occurred) continue;
      seconds_[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The mean seconds of the benchmark whose name starts with `name`, or 0
  // when it did not run or failed.
  double seconds(std::string_view name) const {
    const auto found = seconds_.lower_bound(name);
    return found != seconds_.end() && found->first.starts_with(name) ? found->second : 0;
  }

 private:
  std::map<std::string, double, std::less<>> seconds_;
};

}  // namespace tavrine::bench
