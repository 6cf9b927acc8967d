#include "standout_peaks.h"

#include <algorithm>
#include <cmath>

#include <ondrel/analysis.h>

namespace {

// Segments' power estimates of noise are correlated where the segments
// overlap; Welch (1967) gives the variance of their mean, and from it how
// many independent estimates it is worth.
double equivalentSegments(const std::vector<double>& w, std::size_t step, std::size_t segments) {
  double energy = 0;
  for (double v : w) energy += v * v;
  const double k = double(segments);
  double spread = k;
  for (std::size_t j = 1; j < segments && j * step < w.size(); ++j) {
    double c = 0;
    for (std::size_t n = 0; n + j * step < w.size(); ++n) c += w[n] * w[n + j * step];
    spread += 2 * (k - double(j)) * (c / energy) * (c / energy);
  }
  return k * k / spread;
}

// The mean of m independent exponential estimates, in units of their true
// value, exceeds x with probability exp(-m x) sum_{j<m} (m x)^j / j!; the x
// for which that is p, by bisection.
double quantile(std::size_t m, double p) {
  auto tail = [&](double x) {
    const double y = double(m) * x;
    double sum = 0;
    for (std::size_t j = 0; j < m; ++j) sum += std::exp(-y + double(j) * std::log(y) - std::lgamma(double(j) + 1));
    return sum;
  };
  double lo = 1, hi = 64;
  for (int i = 0; i < 60; ++i) {
    const double mid = (lo + hi) / 2;
    (tail(mid) > p ? lo : hi) = mid;
  }
  return hi;
}

double median(std::vector<double> v) {
  auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

}  // namespace

std::vector<std::size_t> standoutPeaks(const std::vector<double>& power, const std::vector<double>& window,
                                       std::size_t step, std::size_t segments) {
  // The guard keeps a peak's own main lobe (flattop's is the widest, five
  // bins each way) out of the noise beside it. Each side is wide enough
  // that a cluster of tones beside a peak does not pass for its noise.
  const std::size_t guard = 6, width = 48, fewest = 4;
  // Beyond a few hundred the threshold is the floor below anyway.
  const auto m = static_cast<std::size_t>(std::max(1.0, std::min(400.0, std::floor(equivalentSegments(window, step, segments)))));
  // Noise is judged by its median, which for the mean of m estimates lies
  // near (m - 1/3) / m of its mean. One noise peak in ten million passes; and
  // nothing less than 3 dB above its neighbours is a component.
  const double threshold = std::max(2.0, quantile(m, 1e-7) / ((double(m) - 1.0 / 3) / double(m)));
  std::vector<std::size_t> out;
  for (std::size_t k : ondrel::find_peaks(power, 0, 3)) {
    // The louder side decides: on a sloped spectrum (pink noise) it is the
    // side that rises, so that no slope makes a peak of its own.
    double level = -HUGE_VAL;
    bool judged = true;
    for (int side : {-1, 1}) {
      std::vector<double> beside;
      for (std::size_t d = guard + 1; d <= guard + width; ++d) {
        if (side < 0 && d >= k) break;  // bin 0, what the detrend left, is not noise
        if (side > 0 && k + d >= power.size()) break;
        beside.push_back(power[side < 0 ? k - d : k + d]);
      }
      if (beside.size() < fewest) judged = false;
      else level = std::max(level, median(beside));
    }
    if (judged && power[k] > threshold * level) out.push_back(k);
  }
  std::stable_sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) { return power[a] > power[b]; });
  return out;
}
