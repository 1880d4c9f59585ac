// Order statistics over a set of samples.
#pragma once

#include <cstddef>
#include <vector>

namespace tandril::bench {

struct Summary {
  std::size_t n = 0;
  double min = 0;
  double median = 0;
  double p90 = 0;  // nearest rank
  double p99 = 0;  // nearest rank: with 100 samples or fewer it is the largest
  double max = 0;
  double mean = 0;
};

// Summarises `samples` (taken by value: they are sorted). An empty set gives all zeros.
Summary Summarize(std::vector<double> samples);

// Two sides measured in the same rounds, the halves of each round back to back.
struct Paired {
  Summary module;
  Summary reference;
  // module/reference within each round (0 where the reference is 0): the figure least
  // disturbed by drift over the run.
  Summary ratio;
};

// Round i of `module` was paired with round i of `reference`; a side's extra rounds count
// in its own summary only.
Paired SummarizePaired(const std::vector<double> &module, const std::vector<double> &reference);

}  // namespace tandril::bench
