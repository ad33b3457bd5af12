#pragma once

#include <time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// What the benchmark programs share: one clock, small statistics, and the table row
// that bench/run prints under its header.
namespace bench {

// CLOCK_MONOTONIC in nanoseconds: one clock for every process on the machine, so a
// time noted by a script's last act can be compared with ours.
inline std::int64_t nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double maximum(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

inline double minimum(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p / 100.0 * double(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

inline std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char* fmt, ...) {
  char buffer[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

inline std::string ratio(double value, double baseline) {
  if (baseline <= 0) return "-";
  return format("%.2fx", value / baseline);
}

// One figure: Vostrel's value, the baseline's from the same run, their ratio, the target
// and whether it was met. Columns match the header bench/run prints. A short run
// (VOSTREL_BENCH_VERDICTS=0) is too rough to judge, so it gives no verdict.
inline void row(const std::string& figure, const std::string& value, const std::string& baseline,
                const std::string& ratioText, const std::string& target, bool met) {
  const char* verdicts = std::getenv("VOSTREL_BENCH_VERDICTS");
  const bool judged = verdicts == nullptr || std::string(verdicts) != "0";
  std::printf("%-36s %16s %16s %8s  %-24s %s\n", figure.c_str(), value.c_str(), baseline.c_str(),
              ratioText.c_str(), target.c_str(),
              !judged ? "-"
              : met   ? "ok"
                      : "MISSED");
  std::fflush(stdout);
}

// Raw samples for whoever wants to look closer; one "name: values" line each.
class Details {
 public:
  explicit Details(const std::string& path) : out_(path, std::ios::app) {}
  void samples(const std::string& name, const std::vector<double>& values) {
    out_ << name << ":";
    for (double v : values) out_ << ' ' << v;
    out_ << '\n';
    out_.flush();
  }
  void note(const std::string& text) {
    out_ << text << '\n';
    out_.flush();
  }

 private:
  std::ofstream out_;
};

}  // namespace bench
