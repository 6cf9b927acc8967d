// The spectrogram as ondrel_spectrum draws it: however long the input, a
// bounded image, its columns merged from neighbouring segments and its rows
// from neighbouring bins, by the maximum or the mean of their power.
#pragma once

#include <cstddef>
#include <vector>

#include "svg_plots.h"

class MergedSpectrogram {
 public:
  // At most maxColumns columns (even, so that pairs can merge) of at most
  // maxRows rows, for segments of `bins` power values each.
  MergedSpectrogram(std::size_t bins, bool mean, std::size_t maxColumns = 1024, std::size_t maxRows = 512);

  // One segment's power, its centre at `time` seconds.
  void add(double time, const std::vector<double>& power);

  std::size_t segments() const { return segments_; }
  bool finite() const { return finite_; }
  // Segments per column: a power of two.
  std::size_t span() const { return span_; }

  // The image in dB (10 log10 of the merged power); hop is the time between
  // segments (s), binHz the frequency between bins.
  HeatMap map(double hop, double binHz) const;

 private:
  void halve();

  bool mean_, finite_ = true;
  std::size_t bins_, maxColumns_, rowBins_, rows_, span_ = 1, segments_ = 0;
  double firstTime_ = 0;
  std::vector<std::vector<double>> columns_;
  std::vector<std::size_t> counts_;  // segments in each column
};
