// Parts of ondrel_spectrum that its command line cannot show exactly: the
// spectrogram image merged from many segments, against the merge done here
// by brute force and against the known power of a made signal.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ondrel/analysis.h>

#include "spectrogram_merge.h"

namespace {

const double kPi = 3.141592653589793238462643383279502884;

struct MergeCase {
  std::size_t segments, bins;
  bool mean;
};

std::string describe(const MergeCase& c) {
  return std::to_string(c.segments) + "segments_" + std::to_string(c.bins) + "bins_" + (c.mean ? "mean" : "max");
}
std::string caseName(const ::testing::TestParamInfo<MergeCase>& info) { return describe(info.param); }
void PrintTo(const MergeCase& c, std::ostream* out) { *out << describe(c); }

class MergeTable : public ::testing::TestWithParam<MergeCase> {};

// Eight columns of four rows at most: segment i's bin k holds a power no two
// cells share, so a cell that takes the wrong segments or bins, or sums
// instead of averaging, reads a different number.
TEST_P(MergeTable, EachCellIsTheMeanOrMaximumOfItsSegmentsAndBins) {
  const MergeCase c = GetParam();
  const std::size_t maxColumns = 8, maxRows = 4;
  auto power = [](std::size_t i, std::size_t k) { return 1 + double(i) + 1000 * double(k * k + 1); };
  MergedSpectrogram merged(c.bins, c.mean, maxColumns, maxRows);
  const double t0 = 0.25, hop = 0.5;
  for (std::size_t i = 0; i < c.segments; ++i) {
    std::vector<double> p(c.bins);
    for (std::size_t k = 0; k < c.bins; ++k) p[k] = power(i, k);
    merged.add(t0 + hop * double(i), p);
  }
  // The fewest segments per column, a power of two, that fit them all.
  std::size_t span = 1;
  while ((c.segments + span - 1) / span > maxColumns) span *= 2;
  const std::size_t columns = (c.segments + span - 1) / span;
  const std::size_t rowBins = (c.bins + maxRows - 1) / maxRows, rows = (c.bins + rowBins - 1) / rowBins;

  const HeatMap m = merged.map(hop, 10.0);
  EXPECT_EQ(merged.segments(), c.segments);
  EXPECT_EQ(merged.span(), span);
  ASSERT_EQ(m.columns, columns);
  ASSERT_EQ(m.rows, rows);
  ASSERT_EQ(m.db.size(), columns * rows);
  double top = -HUGE_VAL;
  for (std::size_t col = 0; col < columns; ++col)
    for (std::size_t r = 0; r < rows; ++r) {
      double sum = 0, peak = -HUGE_VAL, cells = 0;
      for (std::size_t i = col * span; i < std::min(c.segments, (col + 1) * span); ++i)
        for (std::size_t k = r * rowBins; k < std::min(c.bins, (r + 1) * rowBins); ++k) {
          sum += power(i, k);
          peak = std::max(peak, power(i, k));
          ++cells;
        }
      const double want = 10 * std::log10(c.mean ? sum / cells : peak);
      EXPECT_NEAR(m.db[r * columns + col], want, 1e-12) << "column " << col << ", row " << r;
      top = std::max(top, want);
    }
  EXPECT_EQ(m.top, std::ceil(top));
  EXPECT_DOUBLE_EQ(m.x0, t0 - hop / 2);
  EXPECT_DOUBLE_EQ(m.x1, t0 + hop * (double(columns * span) - 0.5));
  EXPECT_DOUBLE_EQ(m.y1, 10.0 * double(c.bins - 1));
}

INSTANTIATE_TEST_SUITE_P(Spectrogram, MergeTable,
                         ::testing::Values(MergeCase{1, 8, true}, MergeCase{8, 8, true}, MergeCase{9, 8, true},
                                           MergeCase{9, 8, false}, MergeCase{16, 7, true},
                                           MergeCase{17, 7, true}, MergeCase{17, 7, false},
                                           MergeCase{100, 3, true}, MergeCase{1000, 9, true},
                                           MergeCase{1000, 9, false}),
                         caseName);

// Through the layer's Spectrogram at the tool's own limits (1024 columns):
// a cosine on bin 4 of 16-sample boxcar segments, its amplitude 1 and 3 in
// turn, has the density A^2 L / 2 / rate in that bin. 2049 segments merge
// four to a column, 513 columns, the last holding one segment: the mean is
// (1 + 9 + 1 + 9) / 4 = 5 times L / 2 / rate, the maximum 9 times it.
TEST(MergedSpectrogram, MeanAndMaximumOfAMadeSignalAtTheToolsLimits) {
  const std::size_t length = 16, segments = 2049, bin = 4;
  const double rate = 1000;
  std::vector<double> x(length * segments);
  for (std::size_t n = 0; n < x.size(); ++n)
    x[n] = ((n / length) % 2 ? 3.0 : 1.0) * std::cos(2 * kPi * double(bin) * double(n % length) / double(length));
  ondrel::spectrogram_options s;
  s.window = ondrel::windows::boxcar(length);
  s.overlap = 0;
  for (bool mean : {true, false}) {
    ondrel::Spectrogram spectrogram(rate, s);
    MergedSpectrogram merged(spectrogram.frequencies().size(), mean);
    spectrogram.push(x.data(), x.size(), [&](double t, const std::vector<double>& p) { merged.add(t, p); });
    const HeatMap m = merged.map(double(length) / rate, rate / double(length));
    ASSERT_EQ(merged.segments(), segments);
    ASSERT_EQ(m.columns, 513u);
    ASSERT_EQ(m.rows, length / 2 + 1);
    const double unit = double(length) / 2 / rate;
    for (std::size_t c = 0; c < m.columns; ++c) {
      const double want = c + 1 == m.columns ? 1 : (mean ? 5 : 9);
      EXPECT_NEAR(m.db[bin * m.columns + c], 10 * std::log10(want * unit), 1e-9)
          << (mean ? "mean" : "max") << ", column " << c;
    }
  }
}

}  // namespace
