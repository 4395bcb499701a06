// A benchmark measures ours and a reference in the same run, and is judged by their ratio: that
// holds on any machine, where a time would not. figure.py prints the same lines for scripts.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

namespace jexlet::bench {

struct Target {
  enum class Bound { None, AtLeast, AtMost } bound = Bound::None;
  double ratio = 0;

  bool isMetBy(double measured) const {
    return bound == Bound::None || (bound == Bound::AtLeast ? measured >= ratio : measured <= ratio);
  }
};
constexpr Target atLeast(double ratio) { return {Target::Bound::AtLeast, ratio}; }
constexpr Target atMost(double ratio) { return {Target::Bound::AtMost, ratio}; }

// The shortest of several runs, which is the one that the rest of the machine disturbed least.
template <class Work>
double bestSeconds(Work&& work, int runs = 5) {
  double best = std::numeric_limits<double>::infinity();
  while (runs-- > 0) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

class Report {
 public:
  // The ratio is value / referenceValue; both are in `unit`.
  void figure(const char* name, double value, const char* unit, const char* reference, double referenceValue,
              Target target = {}) {
    const double ratio = value / referenceValue;
    std::printf("%-42s %10.2f %-8s %-24s %10.2f  ratio %6.2f", name, value, unit, reference, referenceValue,
                ratio);
    if (target.bound != Target::Bound::None) {
      std::printf("  target %s %.2f  %s", target.bound == Target::Bound::AtLeast ? ">=" : "<=", target.ratio,
                  target.isMetBy(ratio) ? "met" : "MISSED");
    }
    std::printf("\n");
    std::fflush(stdout);
    missed |= !target.isMetBy(ratio);
  }

  int exitCode() const { return missed ? 1 : 0; }

 private:
  bool missed = false;
};

}  // namespace jexlet::bench
