// What every benchmark binary shares: start-up with default flags, a console
// reporter that also keeps each run's results by name, and the closing table
// of ratios against the named peer measured in the same run.
//
// A benchmark main() initializes through initialize(), runs with a
// RatioReporter, looks its runs up by name and prints one RatioTable line
// per compared run: its own value, its peer's, their ratio and the target
// the ratio must meet. Everything here is single-threaded: the library calls
// the reporter from the thread that runs the benchmarks, and main() reads it
// afterwards.
#ifndef RISK_BENCH_RATIO_REPORT_H_
#define RISK_BENCH_RATIO_REPORT_H_

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace risk {
namespace bench {

// Initializes the library with `defaults` ahead of the command line's own
// flags, so that flags given on the command line come later and win. False
// when the command line has an argument the library does not know.
inline bool initialize(int argc, char** argv, std::initializer_list<const char*> defaults = {}) {
  // The library keeps pointers into the argument list: it lives as long as
  // the process.
  static std::vector<std::string> texts;
  static std::vector<char*> args;
  texts.assign(defaults.begin(), defaults.end());
  args.assign(1, argv[0]);
  for (std::string& text : texts) args.push_back(&text[0]);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

// The results of one run (one repetition) of a benchmark.
struct RunRecord {
  std::string name;    // e.g. "SM4-ECB/16384", "BM_SendEvent/real_time/threads:4"
  double seconds = 0;  // real time per iteration
  std::map<std::string, double> counters;  // rates already divided by the time

  // 0 when the run has no such counter.
  double counter(const std::string& key) const {
    const auto it = counters.find(key);
    return it == counters.end() ? 0.0 : it->second;
  }
};

// Prints as the console reporter does (in colour only on a terminal) and
// keeps every successful run, plus the library's median over repetitions
// where it computed one.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!median && run.run_type != Run::RT_Iteration) continue;
      RunRecord record;
      record.name = run.run_name.str();
      record.seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      for (const auto& counter : run.counters)
        record.counters[counter.first] = counter.second.value;
      if (median) {
        medians_[record.name] = record;
      } else {
        runs_.push_back(record);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Every run (not the aggregates) in the order they ran.
  const std::vector<RunRecord>& runs() const { return runs_; }

  // The names that ran, each once, in the order they first ran.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const RunRecord& run : runs_) {
      if (std::find(out.begin(), out.end(), run.name) == out.end()) out.push_back(run.name);
    }
    return out;
  }

  // The last run of `name`; null when it did not run.
  const RunRecord* last(const std::string& name) const {
    for (auto it = runs_.rbegin(); it != runs_.rend(); ++it) {
      if (it->name == name) return &*it;
    }
    return nullptr;
  }

  // How many runs of `name` there were.
  size_t count(const std::string& name) const {
    return static_cast<size_t>(std::count_if(
        runs_.begin(), runs_.end(), [&](const RunRecord& run) { return run.name == name; }));
  }

  // The median real time per iteration over the runs of `name` (the upper
  // middle one for an even count); 0 when it did not run.
  double medianSeconds(const std::string& name) const {
    std::vector<double> times;
    for (const RunRecord& run : runs_) {
      if (run.name == name) times.push_back(run.seconds);
    }
    if (times.empty()) return 0.0;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  }

  // A counter of `name`: the library's median over the repetitions when it
  // computed one, else the last run's value; 0 when not measured.
  double counter(const std::string& name, const std::string& key) const {
    const auto median = medians_.find(name);
    if (median != medians_.end()) return median->second.counter(key);
    const RunRecord* run = last(name);
    return run == nullptr ? 0.0 : run->counter(key);
  }

 private:
  std::vector<RunRecord> runs_;
  std::map<std::string, RunRecord> medians_;
};

// The bound that a ratio (ours / peer, in the table's sense) must meet.
struct Target {
  enum Kind { kNone, kAtLeast, kAtMost };
  Kind kind = kNone;
  double bound = 0.0;

  static Target none() { return Target(); }
  static Target atLeast(double bound) { return Target{kAtLeast, bound}; }
  static Target atMost(double bound) { return Target{kAtMost, bound}; }
  bool met(double ratio) const {
    return kind == kNone || (kind == kAtLeast ? ratio >= bound : ratio <= bound);
  }
};

// The closing table: a title, a heading, then one line per run with
//   name  value  peer value  ratio  target  verdict
// and, when any line had a target, the count of targets missed.
class RatioTable {
 public:
  // `title` says what is compared with what and in which unit; the value
  // headings name the two value columns.
  RatioTable(const std::string& title, const char* valueHeading, const char* peerHeading) {
    std::printf("\n%s\n", title.c_str());
    print("run", valueHeading, peerHeading, "ratio", "target", "verdict");
  }

  // A compared run.
  void line(const std::string& name, double value, double peerValue, double ratio,
            Target target = Target::none()) {
    char bound[16] = "-";
    const char* verdict = "";
    if (target.kind != Target::kNone) {
      std::snprintf(bound, sizeof bound, "%s %.2f",
                    target.kind == Target::kAtLeast ? ">=" : "<=", target.bound);
      verdict = target.met(ratio) ? "met" : "MISSED";
      ++targets_;
      if (!target.met(ratio)) ++missed_;
    }
    char values[3][24];
    std::snprintf(values[0], sizeof values[0], "%.1f", value);
    std::snprintf(values[1], sizeof values[1], "%.1f", peerValue);
    std::snprintf(values[2], sizeof values[2], "%.4g", ratio);
    print(name.c_str(), values[0], values[1], values[2], bound, verdict);
  }

  // A run that has no peer.
  void alone(const std::string& name, double value) {
    char text[24];
    std::snprintf(text, sizeof text, "%.1f", value);
    print(name.c_str(), text, "-", "-", "-", "measured alone");
  }

  // Prints the count of missed targets when there were targets; returns it.
  int finish() const {
    if (targets_ > 0) std::printf("%d of %d target(s) missed\n", missed_, targets_);
    return missed_;
  }

 private:
  static void print(const char* name, const char* value, const char* peer, const char* ratio,
                    const char* target, const char* verdict) {
    std::printf("%-34s %14s %14s %9s %8s%s%s\n", name, value, peer, ratio, target,
                *verdict ? "  " : "", verdict);
  }

  int targets_ = 0;
  int missed_ = 0;
};

}  // namespace bench
}  // namespace risk

#endif  // RISK_BENCH_RATIO_REPORT_H_
