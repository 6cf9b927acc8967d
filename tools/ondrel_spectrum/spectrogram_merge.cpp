/*
 * Folds a stream of segment power spectra into a grid whose size is capped up front, and turns it
 * into a dB image on request. add() fills the last column until it holds span_ segments, then
 * opens another, calling halve() first when the grid is full. In mean mode the cells are plain
 * sums, and counts_ lets map() do the dividing at the end.
 */
#include "spectrogram_merge.h"

#include <algorithm>
#include <cmath>


// bins and maxRows must be nonzero, since both lead to divisors. The row divisions round up: 1025
// bins in 512 rows give 3 bins per row and 342 rows, the last holding 2.
MergedSpectrogram::MergedSpectrogram(std::size_t bins, bool mean, std::size_t maxColumns, std::size_t maxRows)
    : mean_(mean),
      bins_(bins),
      maxColumns_(std::max<std::size_t>(2, maxColumns & ~std::size_t{1})),
      rowBins_((bins + maxRows - 1) / maxRows),
      rows_((bins + rowBins_ - 1) / rowBins_) {}

// When one more column would be too many, neighbours are merged in pairs, so
// every column but the last always holds span_ segments.
void MergedSpectrogram::add(double time, const std::vector<double>& power) {
  if (segments_++ == 0) firstTime_ = time;
  if (columns_.empty() || counts_.back() == span_) {
    if (columns_.size() == maxColumns_) halve();
    // After halve() the last column holds twice the old span and span_ has doubled too, so it
    // still counts as full.
    if (columns_.empty() || counts_.back() == span_) {
      columns_.emplace_back(rows_, mean_ ? 0.0 : -HUGE_VAL);
      counts_.push_back(0);
    }
  }
  std::vector<double>& c = columns_.back();
  for (std::size_t k = 0; k < power.size(); ++k) {
    finite_ = finite_ && std::isfinite(power[k]);
    double& cell = c[k / rowBins_];
    cell = mean_ ? cell + power[k] : std::max(cell, power[k]);
  }
  ++counts_.back();
}

HeatMap MergedSpectrogram::map(double hop, double binHz) const {
  HeatMap m;
  m.columns = columns_.size();
  m.rows = rows_;
  m.db.resize(m.columns * m.rows);
  double top = -HUGE_VAL;
  for (std::size_t c = 0; c < m.columns; ++c)
    for (std::size_t r = 0; r < m.rows; ++r) {
      // Sums until now: the mean divides by the cells that went in, and the
      // last column and the top row may hold fewer than the others.
      const std::size_t inRow = std::min(bins_, (r + 1) * rowBins_) - r * rowBins_;
      const double p = mean_ ? columns_[c][r] / double(counts_[c] * inRow) : columns_[c][r];
      const double db = p > 0 ? 10 * std::log10(p) : -HUGE_VAL;
      m.db[r * m.columns + c] = db;
      top = std::max(top, db);
    }
  m.top = std::isfinite(top) ? std::ceil(top) : 0;
  m.x0 = firstTime_ - hop / 2;
  // A part-filled last column gets full width: 3 columns of span 4 end 11.5 hops after the first
  // centre.
  m.x1 = firstTime_ + hop * (double(m.columns * span_) - 0.5);
  m.y0 = 0;
  m.y1 = binHz * double(bins_ - 1);
  m.subtitle = span_ == 1 ? "one column per segment"
                          : "each column the " + std::string(mean_ ? "mean" : "maximum") + " power of " +
                                std::to_string(span_) + " segments";
  if (rowBins_ > 1)
    m.subtitle +=
        ", each row the " + std::string(mean_ ? "mean" : "maximum") + " of " + std::to_string(rowBins_) + " bins";
  return m;
}

// Merging in place works because target c never lies beyond the sources 2c and 2c + 1.
void MergedSpectrogram::halve() {
  for (std::size_t c = 0; c < columns_.size() / 2; ++c) {
    const auto& a = columns_[2 * c];
    const auto& b = columns_[2 * c + 1];
    std::vector<double> m(rows_);
    for (std::size_t r = 0; r < rows_; ++r) m[r] = mean_ ? a[r] + b[r] : std::max(a[r], b[r]);
    counts_[c] = counts_[2 * c] + counts_[2 * c + 1];
    columns_[c] = std::move(m);
  }
  columns_.resize(columns_.size() / 2);
  counts_.resize(columns_.size());
  span_ *= 2;
}
