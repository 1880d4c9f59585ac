// Order statistics over a set of samples.
#pragma once

#include <cstddef>
#include <vector>

namespace tandril::bench {

struct Summary {
  std::size_t n = 0;
  double min = 0;
  double median = 0;
  double p99 = 0;  // nearest rank: with 100 samples or fewer it is the largest
  double max = 0;
  double mean = 0;
};

// Summarises `samples` (taken by value: they are sorted). An empty set gives all zeros.
Summary Summarize(std::vector<double> samples);

}  // namespace tandril::bench
