// Exponential, peak-hold and min-hold averages of Welch, welch() and
// Spectrogram against the same recursions over scipy.signal.spectrogram's
// per-segment periodograms (levels_reference.py), at every checkpoint of a
// stream pushed in uneven chunks.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iomanip>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ondrel/analysis.h>

#include "levels_support.h"

namespace {

using namespace levels_support;  // Case, CaseName, record, Samples, kPi
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// Any name other than the first two yields min_hold, so a new mode in the reference records needs
// its own branch here.
ondrel::average modeNamed(const std::string& name) {
  return name == "exponential" ? ondrel::average::exponential
         : name == "peak_hold" ? ondrel::average::peak_hold
                               : ondrel::average::min_hold;
}

// Every bin within `relative` of the largest power wanted (a bin near 0,
// such as DC once detrended, holds only rounding).
::testing::AssertionResult within(const Samples& got, const Samples& want, double relative) {
  if (got.size() != want.size()) return ::testing::AssertionFailure() << got.size() << " bins, want " << want.size();
  // The tolerance is absolute and shared by all bins: with a largest power of 4 and relative
  // 1e-12, each bin may be off by 4e-12. want must hold at least one bin, since the maximum is
  // dereferenced.
  const double largest = *std::max_element(want.begin(), want.end());
  // The comparison is negated so that a NaN, for which <= is false, fails too.
  for (std::size_t k = 0; k < got.size(); ++k)
    if (!(std::fabs(got[k] - want[k]) <= relative * largest))
      return ::testing::AssertionFailure() << "bin " << k << " is " << std::setprecision(17) << got[k] << ", want "
                                           << want[k];
  return ::testing::AssertionSuccess();
}

class Average : public ::testing::TestWithParam<Case> {
protected:
  const reference_file::Record& r = *GetParam();
  const reference_file::Record& stream = record("signal", "stream");
  // x and rate are initialised from stream, so they must stay declared after it.
  const Samples x = stream.values("values");
  const double rate = stream.number("rate");
  ondrel::welch_options options() const {
    ondrel::welch_options o;
    o.average = modeNamed(r.word("mode"));
    o.time_constant = r.number("time_constant");
    return o;
  }
  // The samples up to the end of segment `count` (256 long, 128 apart).
  std::size_t through(std::size_t count) const { return 256 + (count - 1) * 128; }
};

TEST_P(Average, OfAStreamIsTheRecursionOverSegments) {
  ondrel::Welch welch(rate, options());
  std::size_t pushed = 0, chunk = 1;
  // Checkpoints must ascend, because samples already pushed cannot be taken back. Reading result()
  // at one checkpoint must also leave the average fit to continue to the next.
  for (double c : r.values("checkpoints")) {
    const std::size_t end = through(static_cast<std::size_t>(c));
    while (pushed < end) {
      // The cap stops the push exactly where segment c ends, so the segment count below can be
      // checked for equality.
      const std::size_t m = std::min(chunk, end - pushed);
      welch.push(x.data() + pushed, m);
      pushed += m;
      // Sizes run 1, 4, 13, 40, 121, 364, 93 and so on, staying within 1 to 1000. The + 1 keeps
      // the chunk from becoming 0, which would loop forever.
      chunk = chunk * 3 % 1000 + 1;
    }
    EXPECT_EQ(welch.segments(), static_cast<std::size_t>(c));
    // The cast to int makes the key "after3"; to_string on the double would give "after3.000000".
    EXPECT_TRUE(within(welch.result().power, r.values("after" + std::to_string(static_cast<int>(c))), 1e-12))
        << "after " << c << " segments";
  }
  // The batch call takes all of x, so the last checkpoint has to be the last whole segment of the
  // stream.
  const auto batch = ondrel::welch(x, rate, options());
  const double last = r.values("checkpoints").back();
  EXPECT_TRUE(within(batch.power, r.values("after" + std::to_string(static_cast<int>(last))), 1e-12));
  // After a reset, one segment must match "after1" again, which shows that neither the old average
  // nor leftover samples carry over.
  welch.reset();
  welch.push(x.data(), through(1));
  EXPECT_TRUE(within(welch.result().power, r.values("after1"), 1e-12));
}

TEST_P(Average, OfASpectrogramsColumnsIsTheRecursionToEach) {
  ondrel::spectrogram_options o;
  // Window and overlap are set to the 256 and 128 that through() assumes, so column c - 1 is the
  // average after c segments.
  o.window = ondrel::windows::hann(256);
  o.overlap = 128;
  o.average = modeNamed(r.word("mode"));
  o.time_constant = r.number("time_constant");
  ondrel::Spectrogram stream(rate, o);
  std::vector<Samples> columns;
  stream.push(x.data(), x.size(), [&](double, const Samples& p) { columns.push_back(p); });
  const auto batch = ondrel::spectrogram(x, rate, o);
  // This is an ASSERT because the loop uses one index for both lists.
  ASSERT_EQ(batch.power.size(), columns.size());
  for (double c : r.values("checkpoints")) {
    const std::size_t i = static_cast<std::size_t>(c) - 1;
    const Samples want = r.values("after" + std::to_string(static_cast<int>(c)));
    EXPECT_TRUE(within(columns[i], want, 1e-12)) << "column " << i;
    EXPECT_TRUE(within(batch.power[i], want, 1e-12)) << "column " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, Average, ::testing::ValuesIn(cases("average")), CaseName());

TEST(Average, RefusesWhatItDoesNotDefine) {
  ondrel::welch_options o;
  // time_constant is left at its default, which the constructor must refuse for this mode.
  o.average = ondrel::average::exponential;
  EXPECT_THAT([&] { ondrel::Welch(1000.0, o); },
              ThrowsMessage<ondrel::error>(HasSubstr("Welch: the exponential average needs a time_constant")));
  o.average = ondrel::average::peak_hold;
  const Samples x(1000, 1.0);
  // One mode stands for the three here, as the expected message names them together.
  EXPECT_THAT([&] { ondrel::csd(x, x, 1000.0, o); },
              ThrowsMessage<ondrel::error>(HasSubstr("csd: the exponential, peak-hold and min-hold averages")));
  ondrel::spectrogram_options s;
  s.average = ondrel::average::median;
  EXPECT_THAT([&] { ondrel::Spectrogram(1000.0, s); },
              ThrowsMessage<ondrel::error>(HasSubstr("a median of the columns is not a spectrogram")));
}

}  // namespace
