// What the benchmarks measure and compare: a call's milliseconds and the
// median of a run's figures.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace testsupport {

// The middle figure (of an even number, the upper of the two middle ones).
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The milliseconds that run() takes on the steady clock.
template <class Run>
double Ms(Run run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace testsupport
