/*
 * Sorts samples once and reads the order statistics from their positions; paired sides are
 * summarised alone and as ratios taken round by round.
 */
#include "common/stats.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace tandril::bench {

namespace {

// The nearest-rank percentile: the smallest sample with at least p of them at or below it.
double NearestRank(const std::vector<double> &sorted, double p) {
  // With 15 samples, p90 gives ceil(13.5) = 14, so index 13, and p99 gives ceil(14.85) = 15, the
  // largest. The clamp keeps the rank between 1 and the count; `sorted` must not be empty.
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

Summary Summarize(std::vector<double> samples) {
  Summary s;
  if (samples.empty()) {
    return s;
  }
  std::sort(samples.begin(), samples.end());
  s.n = samples.size();
  s.min = samples.front();
  s.max = samples.back();
  const std::size_t mid = s.n / 2;
  // An even count has no middle sample, so the two around the middle are averaged.
  s.median = (s.n % 2 == 1) ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2;
  s.p90 = NearestRank(samples, 0.90);
  s.p99 = NearestRank(samples, 0.99);
  s.mean = std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(s.n);
  return s;
}

Paired SummarizePaired(const std::vector<double> &module, const std::vector<double> &reference) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < module.size() && i < reference.size(); ++i) {
    ratios.push_back(reference[i] > 0 ? module[i] / reference[i] : 0);
  }
  return {Summarize(module), Summarize(reference), Summarize(std::move(ratios))};
}

}  // namespace tandril::bench
