// The analysis layer against outside references: windows, Welch, periodogram,
// spectrogram and peaks against the numbers scipy.signal computed for the
// same inputs (analysis_reference.py writes them at build time, inputs
// included); streaming against the batch functions for many ways of cutting
// one stream; amplitude readings against a long double DFT; tone estimates
// against the cosines they were made from; errors; threads at once.
// Compiled as C++14, the oldest standard the layer supports.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iomanip>
#include <limits>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ondrel/analysis.h>

#ifdef ONDREL_HAVE_RECORDER
#include "fftw_recorder.h"
#endif
#include "bad_input.h"
#include "chunks.h"
#include "reference.h"
#include "support.h"

namespace {

using support::Samples;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// The literal has more digits than a double holds, so it rounds to the double nearest pi.
// phasesWithin() uses this same value for both ends of its allowed range.
const double kPi = 3.141592653589793238462643383279502884;

// ---------------------------------------------------------------------------
// The reference file.

using reference_file::Record;
using reference_file::toNumber;

// The file is loaded on the first call, and C++ makes that initialisation happen once even when
// several threads arrive together. The vector is const from then on, so pointers and references to
// its records hold until the program ends; Case and signalOf() rely on that.
const std::vector<Record>& reference() {
  static const std::vector<Record> records = reference_file::load(ONDREL_ANALYSIS_REFERENCE);
  return records;
}

// A test parameter that points into reference() instead of copying a record with all its values.
// Copies are cheap and stay valid because the vector behind them does not change.
struct Case {
  const Record* record;
  const Record& operator*() const { return *record; }
  const Record* operator->() const { return record; }
};
// gtest prints a parameter through this operator when a test fails. Without it the message would
// show the raw bytes of the pointer.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c->kind << " " << c->name; }

// Picks the records of one kind that also pass `keep`, in file order. A kind that matches nothing
// gives an empty vector and no error here, so the suite built from it would have no tests;
// FileHoldsEveryKindOfCase is what reports that.
std::vector<Case> cases(const std::string& kind,
                        const std::function<bool(const Record&)>& keep = [](const Record&) { return true; }) {
  std::vector<Case> out;
  for (const Record& r : reference())
    if (r.kind == kind && keep(r)) out.push_back({&r});
  return out;
}

// gtest accepts letters, digits and underscores in a test name and refuses duplicates within a
// suite, so the record names in the reference file have to keep to that.
struct CaseName {
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const { return info.param->name; }
};

// All signal records are parsed together on the first call and kept, so cases that share a signal
// share one copy and the returned reference stays valid. If two signals had the same name the
// later would replace the earlier. A case that names a signal the file lacks gets
// std::out_of_range from at(), which fails its test.
const Samples& signalOf(const Record& r) {
  static const std::map<std::string, Samples> signals = [] {
    std::map<std::string, Samples> m;
    for (const Record& s : reference())
      if (s.kind == "signal") m[s.name] = s.values("values");
    return m;
  }();
  return signals.at(r.word("signal"));
}

// A parameterised suite with no cases checks nothing, so a truncated or empty reference file could
// look like success. This test turns a missing kind into a failure.
TEST(Reference, FileHoldsEveryKindOfCase) {
  ASSERT_FALSE(reference().empty()) << "no reference values in " << ONDREL_ANALYSIS_REFERENCE;
  for (const char* kind : {"signal", "window", "welch", "periodogram", "spectrogram", "peaks"})
    EXPECT_FALSE(cases(kind).empty()) << "no " << kind << " cases in " << ONDREL_ANALYSIS_REFERENCE;
}

// ---------------------------------------------------------------------------
// Comparisons.

// Each value within `absolute` of the reference.
::testing::AssertionResult within(const std::vector<double>& got, const std::vector<double>& want,
                                  double absolute) {
  // The sizes are compared first because the loop indexes both vectors by the length of `got`.
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << got.size() << " values, want " << want.size();
  // The test is written as "not within" and not as "greater than", so that NaN fails: fabs(NaN -
  // want) <= absolute is false, and its negation reports the value. Comparing with > would let NaN
  // through.
  for (std::size_t i = 0; i < got.size(); ++i)
    if (!(std::fabs(got[i] - want[i]) <= absolute))
      return ::testing::AssertionFailure() << "value " << i << " is " << std::setprecision(17) << got[i]
                                           << ", want " << want[i];
  return ::testing::AssertionSuccess();
}

// What rounding the removed trend costs in each bin's amplitude. After a
// constant or linear detrend, DC and the bins next to it are differences of
// sums as large as the samples times sum(w); scipy and the layer each round
// those at about eps of that size, even with a correctly rounded mean, which
// for a signal on a large offset is more than 1e-12 of such a bin. A bin of
// power P = c |X|^2 that moves by dX in amplitude moves by up to
// 2 sqrt(c P) dX + c dX^2 in power.
struct TrendRounding {
  // Both start at 0, which makes power() return 0. A default TrendRounding therefore adds no slack
  // to agrees().
  double c = 0, dX = 0;
  // With c = 2 and p = 8 the amplitude is sqrt(8 / 2) = 2. Moving it by dX = 0.1 gives 2 * 2.1^2 =
  // 8.82, a change of 0.82, and the formula gives 2 * sqrt(16) * 0.1 + 2 * 0.01 = 0.82. The fabs
  // keeps the root defined whatever the sign of p.
  double power(double p) const { return 2 * std::sqrt(c * std::fabs(p)) * dX + c * dX * dX; }
};

// The agreement the layer promises with scipy: `relative` on every value of at
// least 1e-12 of the largest; those below that within 1e-12 of the largest;
// and no closer than the trend's rounding allows.
::testing::AssertionResult agrees(const std::vector<double>& got, const std::vector<double>& want,
                                  double relative = 1e-12, TrendRounding trend = TrendRounding()) {
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << got.size() << " values, want " << want.size();
  // The scale comes from the reference and not from the result, so a wildly large wrong value
  // cannot widen its own tolerance.
  double largest = 0;
  for (double w : want) largest = std::max(largest, std::fabs(w));
  // With a largest value of 1000 the floor is 1e-9: a reference of 5 must be met within 5e-12,
  // while one of 1e-10 may be off by 1e-9. If the whole reference is 0, the floor is 0 too and
  // just the trend's allowance is left, so without a detrend the result has to be exactly 0.
  const double floor = 1e-12 * largest;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const double bound =
        (std::fabs(want[i]) >= floor ? relative * std::fabs(want[i]) : floor) + trend.power(want[i]);
    if (!(std::fabs(got[i] - want[i]) <= bound))
      return ::testing::AssertionFailure() << "value " << i << " is " << std::setprecision(17) << got[i]
                                           << ", want " << want[i] << " (largest " << largest << ")";
  }
  return ::testing::AssertionSuccess();
}

// Copies row r out of a table stored row after row. With width 129, row 2 is elements 258 to 386.
// Nothing is checked here, so the caller must make sure that `flat` holds at least (r + 1) * width
// values.
std::vector<double> row(const std::vector<double>& flat, std::size_t width, std::size_t r) {
  return std::vector<double>(flat.begin() + static_cast<std::ptrdiff_t>(r * width),
                             flat.begin() + static_cast<std::ptrdiff_t>((r + 1) * width));
}

// ---------------------------------------------------------------------------
// Windows.

ondrel::symmetry symmetryOf(const Record& r) {
  // Any word other than "symmetric" is read as periodic.
  return r.word("symmetry") == "symmetric" ? ondrel::symmetry::symmetric : ondrel::symmetry::periodic;
}

using WindowMaker = std::function<std::vector<double>(std::size_t, double, ondrel::symmetry)>;
// Gives all the window functions one signature, so that a record can pick its function by name.
// The double is the shape parameter, which kaiser and tukey use and the others ignore. boxcar
// ignores the symmetry as well, since a window of ones is the same either way.
const std::map<std::string, WindowMaker>& windowMakers() {
  namespace w = ondrel::windows;
  static const std::map<std::string, WindowMaker> makers = {
      {"boxcar", [](std::size_t n, double, ondrel::symmetry) { return w::boxcar(n); }},
      {"hann", [](std::size_t n, double, ondrel::symmetry s) { return w::hann(n, s); }},
      {"hamming", [](std::size_t n, double, ondrel::symmetry s) { return w::hamming(n, s); }},
      {"blackman", [](std::size_t n, double, ondrel::symmetry s) { return w::blackman(n, s); }},
      {"blackmanharris", [](std::size_t n, double, ondrel::symmetry s) { return w::blackman_harris(n, s); }},
      {"nuttall", [](std::size_t n, double, ondrel::symmetry s) { return w::nuttall(n, s); }},
      {"flattop", [](std::size_t n, double, ondrel::symmetry s) { return w::flattop(n, s); }},
      {"bartlett", [](std::size_t n, double, ondrel::symmetry s) { return w::bartlett(n, s); }},
      {"kaiser", [](std::size_t n, double beta, ondrel::symmetry s) { return w::kaiser(n, beta, s); }},
      {"tukey", [](std::size_t n, double alpha, ondrel::symmetry s) { return w::tukey(n, alpha, s); }},
  };
  return makers;
}

// The windows by_name() is asked for. kaiser and tukey are left out because they need a shape
// parameter, which the by_name() calls here have no argument for. A name added to this list must
// be accepted by by_name() and must also appear in its error for unknown names, since
// UnknownNameSaysWhichAndListsTheKnownOnes looks for each one.
const std::vector<std::string> kNamedWindows = {"boxcar",         "hann",    "hamming", "blackman",
                                                "blackmanharris", "nuttall", "flattop", "bartlett"};

class WindowTable : public ::testing::TestWithParam<Case> {};

// One record is checked by up to three routes that must agree with the same numbers: the window's
// own function, by_name() where the window is in kNamedWindows, and the call with the symmetry
// left out where the record is periodic.
TEST_P(WindowTable, EqualsScipy) {
  const Record& r = *GetParam();
  const std::string kind = r.word("kind");
  const std::size_t n = r.count("n");
  // The 0.0 is a placeholder for windows without a shape parameter; their entries in
  // windowMakers() drop it.
  const double param = r.has("param") ? r.number("param") : 0.0;
  const std::vector<double> want = r.values("values");
  EXPECT_TRUE(within(windowMakers().at(kind)(n, param, symmetryOf(r)), want, 1e-14));
  if (std::find(kNamedWindows.begin(), kNamedWindows.end(), kind) != kNamedWindows.end()) {
    EXPECT_TRUE(within(ondrel::windows::by_name(kind, n, symmetryOf(r)), want, 1e-14)) << "by_name";
  }
  if (symmetryOf(r) == ondrel::symmetry::periodic) {
    // Periodic is what every window gives when not told otherwise.
    namespace w = ondrel::windows;
    std::vector<double> plain;
    if (kind == "kaiser") plain = w::kaiser(n, param);
    else if (kind == "tukey") plain = w::tukey(n, param);
    else plain = w::by_name(kind, n);
    EXPECT_TRUE(within(plain, want, 1e-14)) << "default symmetry";
  }
}

// The input is the reference window and not one made by the layer, so a fault in a window function
// cannot show up here or cancel one in the gain or bandwidth.
TEST_P(WindowTable, CoherentGainAndEnbwEqualNumpys) {
  const Record& r = *GetParam();
  const std::vector<double> w = r.values("values");
  if (r.has("coherent_gain")) {
    const double want = r.number("coherent_gain");
    // The tolerance is absolute up to a gain of 1 and relative above it: 1e-14 for a gain of 0.5,
    // 4e-14 for a gain of 4. A gain near 0 would otherwise leave no room for rounding.
    EXPECT_NEAR(ondrel::coherent_gain(w), want, 1e-14 * std::max(1.0, std::fabs(want)));
  }
  if (r.has("enbw")) {
    const double want = r.number("enbw");
    // Purely relative, which needs a positive reference value.
    EXPECT_NEAR(ondrel::enbw(w), want, 1e-13 * want);
  }
}

INSTANTIATE_TEST_SUITE_P(Scipy, WindowTable, ::testing::ValuesIn(cases("window")), CaseName());

TEST(WindowByName, UnknownNameSaysWhichAndListsTheKnownOnes) {
  // Written as a try block because the message is examined in several ways. FAIL() is reached if
  // nothing is thrown; an exception of another type leaves the test body and gtest reports it as a
  // failure.
  try {
    ondrel::windows::by_name("hanning-ish", 16);
    FAIL() << "no error";
  } catch (const ondrel::error& e) {
    const std::string what = e.what();
    EXPECT_THAT(what, HasSubstr("hanning-ish"));
    for (const std::string& name : kNamedWindows) EXPECT_THAT(what, HasSubstr(name));
  }
}

// ---------------------------------------------------------------------------
// Welch, periodogram and spectrogram against scipy.

ondrel::detrend detrendOf(const Record& r) {
  // Words other than "none" and "linear" are read as constant.
  const std::string& d = r.word("detrend");
  return d == "none" ? ondrel::detrend::none
                     : d == "linear" ? ondrel::detrend::linear : ondrel::detrend::constant;
}
ondrel::scaling scalingOf(const Record& r) {
  return r.word("scaling") == "spectrum" ? ondrel::scaling::spectrum : ondrel::scaling::density;
}

template <class Options>
Options segmentOptions(const Record& r) {
  // Fields that the record lacks keep the value the options type starts with, so such cases test
  // the layer's defaults against scipy's as well. Detrend and scaling are set for all cases.
  Options o;
  if (r.has("window")) o.window = r.values("window");
  if (r.has("overlap")) o.overlap = r.count("overlap");
  if (r.has("nfft")) o.nfft = r.count("nfft");
  o.detrend = detrendOf(r);
  o.scaling = scalingOf(r);
  return o;
}

ondrel::welch_options welchOptions(const Record& r) {
  auto o = segmentOptions<ondrel::welch_options>(r);
  // The averaging method exists for Welch alone, which is why segmentOptions() does not set it.
  o.average = r.word("average") == "median" ? ondrel::average::median : ondrel::average::mean;
  return o;
}

// The transform size a case uses: nfft, else the window's, else the default window's.
std::size_t nfftOf(const Record& r, std::size_t defaultWindow) {
  // The order matters: with nfft 512 and a window of 200 the transform has 512 points, the segment
  // being padded. Without nfft it has 200, and with neither field it has defaultWindow points. The
  // window is counted by its tokens, so its numbers need not be parsed.
  if (r.has("nfft")) return r.count("nfft");
  return r.has("window") ? r.tokens("window").size() : defaultWindow;
}

// Frequencies k * rate / nfft, and scipy's within rounding.
void expectFrequencies(const std::vector<double>& got, const Record& r, std::size_t nfft) {
  const std::vector<double> want = r.values("frequencies");
  // A real signal's one-sided spectrum has nfft / 2 + 1 bins, rounded down: 129 for 256 and 128
  // for 255. The ASSERT leaves this helper but not the test that called it, so the caller's later
  // checks still run.
  ASSERT_EQ(got.size(), nfft / 2 + 1);
  // The frequencies run up to rate / 2, so the absolute tolerance has to grow with the rate.
  EXPECT_TRUE(within(got, want, 1e-14 * r.number("rate")));
  // The second check is tighter, EXPECT_DOUBLE_EQ allowing 4 units in the last place, and it does
  // not depend on how scipy rounds.
  for (std::size_t k = 0; k < got.size(); ++k)
    EXPECT_DOUBLE_EQ(got[k], static_cast<double>(k) * r.number("rate") / static_cast<double>(nfft)) << k;
}

// The window a case ran with, and the trend rounding it allows for.
std::vector<double> windowOf(const Record& r, const std::vector<double>& otherwise) {
  // `otherwise` has to be the layer's own default for the function under test, because
  // trendRounding() computes the tolerance from it. The callers pass Hann 256 for welch, a boxcar
  // of the signal's length for periodogram, and Tukey 256 with 0.25 for spectrogram.
  return r.has("window") ? r.values("window") : otherwise;
}
TrendRounding trendRounding(const Record& r, const std::vector<double>& window) {
  TrendRounding t;
  // With no detrend there is no subtraction to round, so the case gets no extra slack.
  if (r.word("detrend") == "none") return t;
  double sumW = 0, sumW2 = 0, top = 0;
  for (double w : window) {
    // Absolute values, because rounding errors add up by size: negative weights, such as the flat
    // top has, must not cancel positive ones in this bound.
    sumW += std::fabs(w);
    sumW2 += w * w;
  }
  for (double x : signalOf(r)) top = std::max(top, std::fabs(x));
  // The factor from |X|^2 to power, with the 2 that folds negative frequencies into a one-sided
  // spectrum. For a boxcar of 4 at rate 1 both sums are 4, so density gives 2 / (1 * 4) = 0.5 and
  // spectrum gives 2 / 16 = 0.125. DC and Nyquist have no such folding, so for them the 2 merely
  // loosens the bound.
  t.c = 2 / (scalingOf(r) == ondrel::scaling::density ? r.number("rate") * sumW2 : sumW * sumW);
  // One epsilon of the largest possible sum for scipy and one for the layer. Samples up to 1000
  // under a boxcar of 4 give 2 * 2.2e-16 * 1000 * 4, about 1.8e-12.
  t.dX = 2 * std::numeric_limits<double>::epsilon() * top * sumW;
  return t;
}
// The 256 here and the 256 given to nfftOf() in the Welch tests stand for the same default window
// and have to change together.
TrendRounding welchRounding(const Record& r) { return trendRounding(r, windowOf(r, ondrel::windows::hann(256))); }

class WelchTable : public ::testing::TestWithParam<Case> {};

TEST_P(WelchTable, EqualsScipy) {
  const Record& r = *GetParam();
  const ondrel::power_spectrum p = ondrel::welch(signalOf(r), r.number("rate"), welchOptions(r));
  expectFrequencies(p.frequencies, r, nfftOf(r, 256));
  EXPECT_EQ(p.segments, r.count("segments"));
  EXPECT_TRUE(agrees(p.power, r.values("power"), 1e-12, welchRounding(r)));
}

INSTANTIATE_TEST_SUITE_P(Scipy, WelchTable, ::testing::ValuesIn(cases("welch")), CaseName());

class PeriodogramTable : public ::testing::TestWithParam<Case> {};

TEST_P(PeriodogramTable, EqualsScipy) {
  const Record& r = *GetParam();
  const Samples& x = signalOf(r);
  // An empty window and an nfft of 0 ask periodogram() for its defaults. The checks below take
  // these to be a boxcar and a transform as long as the signal.
  const std::vector<double> window = r.has("window") ? r.values("window") : std::vector<double>();
  const std::size_t nfft = r.has("nfft") ? r.count("nfft") : 0;
  const ondrel::power_spectrum p =
      ondrel::periodogram(x, r.number("rate"), window, nfft, detrendOf(r), scalingOf(r));
  expectFrequencies(p.frequencies, r, nfft ? nfft : x.size());
  EXPECT_EQ(p.segments, 1u);
  EXPECT_TRUE(agrees(p.power, r.values("power"), 1e-12,
                     trendRounding(r, windowOf(r, ondrel::windows::boxcar(x.size())))));
}

INSTANTIATE_TEST_SUITE_P(Scipy, PeriodogramTable, ::testing::ValuesIn(cases("periodogram")), CaseName());

// Columns as scipy lists them: its power is stored time by time here.
void expectScipyColumns(const std::vector<double>& times, const std::vector<std::vector<double>>& power,
                        const Record& r) {
  const std::vector<double> wantTimes = r.values("times");
  const std::vector<double> wantPower = r.values("power");
  // The reference power is one flat list, one row of `width` bins for each time. With 129
  // frequencies column 2 starts at value 258.
  const std::size_t width = r.tokens("frequencies").size();
  const TrendRounding trend = trendRounding(r, windowOf(r, ondrel::windows::tukey(256, 0.25)));
  // The times grow along the signal, so the last one sets the scale of the tolerance. back() needs
  // the record to have at least one time.
  EXPECT_TRUE(within(times, wantTimes, 1e-13 * wantTimes.back()));
  // Has to stop the helper on a mismatch: with more columns than the reference has, row() would
  // read past the end of wantPower.
  ASSERT_EQ(power.size(), wantTimes.size());
  for (std::size_t t = 0; t < power.size(); ++t)
    EXPECT_TRUE(agrees(power[t], row(wantPower, width, t), 1e-12, trend)) << "column " << t;
}

class SpectrogramTable : public ::testing::TestWithParam<Case> {};

TEST_P(SpectrogramTable, EqualsScipy) {
  const Record& r = *GetParam();
  const Samples& x = signalOf(r);
  const auto options = segmentOptions<ondrel::spectrogram_options>(r);
  const ondrel::spectrogram_result s = ondrel::spectrogram(x, r.number("rate"), options);
  expectFrequencies(s.frequencies, r, nfftOf(r, 256));
  expectScipyColumns(s.times, s.power, r);
  // Each time is the centre of its segment.
  const std::size_t size = r.has("window") ? r.tokens("window").size() : 256;
  // The default overlap is an eighth of the window. For 256 samples that is 32, so the hop is 224;
  // segment 2 starts at sample 448 and its centre is 448 + 128 = 576, divided by the rate. An nfft
  // above the window's size does not enter, since padding does not move the centre of the samples.
  const std::size_t hop = size - (r.has("overlap") ? r.count("overlap") : size / 8);
  for (std::size_t t = 0; t < s.times.size(); ++t)
    EXPECT_DOUBLE_EQ(s.times[t], (static_cast<double>(t * hop) + static_cast<double>(size) / 2) /
                                     r.number("rate"));
}

INSTANTIATE_TEST_SUITE_P(Scipy, SpectrogramTable, ::testing::ValuesIn(cases("spectrogram")), CaseName());

class PeakTable : public ::testing::TestWithParam<Case> {};

TEST_P(PeakTable, EqualsScipy) {
  const Record& r = *GetParam();
  std::vector<std::size_t> want;
  // Peaks are sample indices stored as text like the other values, so they are read as numbers and
  // converted.
  for (const std::string& t : r.tokens("peaks")) want.push_back(static_cast<std::size_t>(toNumber(t)));
  const std::vector<double> values = r.values("values");
  EXPECT_EQ(ondrel::find_peaks(values, r.number("height"), r.count("distance")), want);
  // A height of minus infinity lets all peaks pass and a distance of 1 thins none out. That is
  // what find_peaks() must do when both arguments are left out, so these records also test the
  // short call.
  if (r.number("height") == -HUGE_VAL && r.count("distance") == 1) {
    EXPECT_EQ(ondrel::find_peaks(values), want) << "defaults";
  }
}

INSTANTIATE_TEST_SUITE_P(Scipy, PeakTable, ::testing::ValuesIn(cases("peaks")), CaseName());

// ---------------------------------------------------------------------------
// Streaming: any cutting of one stream gives the batch answer.

using chunking::chunks;
using chunking::Cut;
using chunking::cutName;

using StreamCase = std::tuple<Case, Cut>;
// The suffix for the cut keeps names unique, since each record appears once for each cut in kCuts.
struct StreamCaseName {
  std::string operator()(const ::testing::TestParamInfo<StreamCase>& info) const {
    return std::get<0>(info.param)->name + cutName(std::get<1>(info.param));
  }
};
// From a sample at a time, where the buffer fills very slowly, to the whole signal in one push.
// Combine() runs every chosen record with all four.
const auto kCuts = ::testing::Values(Cut::OneSample, Cut::Random, Cut::ManySegments, Cut::Whole);

class WelchStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(WelchStream, ResultEqualsWelchOfTheWholeStream) {
  const Record& r = *std::get<0>(GetParam());
  const Samples& x = signalOf(r);
  const auto options = welchOptions(r);
  const double rate = r.number("rate");
  ondrel::Welch stream(rate, options);
  std::size_t at = 0;
  for (std::size_t c : chunks(std::get<1>(GetParam()), x.size(), nfftOf(r, 256))) {
    // The uncut case goes through the overload that takes a vector and the others through the one
    // that takes a pointer and a length, so both are covered.
    if (std::get<1>(GetParam()) == Cut::Whole) {
      stream.push(x);
    } else {
      stream.push(x.data() + at, c);
    }
    at += c;
  }
  const ondrel::power_spectrum got = stream.result();
  const ondrel::power_spectrum batch = ondrel::welch(x, rate, options);
  EXPECT_EQ(stream.segments(), r.count("segments"));
  EXPECT_EQ(got.segments, r.count("segments"));
  // Frequencies have to match bit for bit, while the averaged powers are allowed rounding.
  // Comparing with welch() as well as with scipy shows whether a failure lies in the streaming or
  // in arithmetic that both share.
  EXPECT_EQ(got.frequencies, batch.frequencies);
  EXPECT_TRUE(agrees(got.power, batch.power)) << "against welch()";
  EXPECT_TRUE(agrees(got.power, r.values("power"), 1e-12, welchRounding(r))) << "against scipy";
}

INSTANTIATE_TEST_SUITE_P(
    Scipy, WelchStream,
    ::testing::Combine(::testing::ValuesIn(cases("welch", [](const Record& r) {
                         // Records with a median average are left out because the Welch class
                         // refuses that option; MedianNeedsEverySegmentAndIsRefused covers it.
                         return r.word("average") == "mean";
                       })),
                       kCuts),
    StreamCaseName());

class SpectrogramStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(SpectrogramStream, DeliversExactlySpectrogramsColumns) {
  const Record& r = *std::get<0>(GetParam());
  const Samples& x = signalOf(r);
  const auto options = segmentOptions<ondrel::spectrogram_options>(r);
  const double rate = r.number("rate");
  ondrel::Spectrogram stream(rate, options);
  std::vector<double> times;
  std::vector<std::vector<double>> power;
  // push_back copies the column, so the collected powers do not depend on the vector the stream
  // passes in once the callback has returned.
  const auto column = [&](double time, const std::vector<double>& p) {
    times.push_back(time);
    power.push_back(p);
  };
  std::size_t at = 0;
  for (std::size_t c : chunks(std::get<1>(GetParam()), x.size(), nfftOf(r, 256))) {
    stream.push(x.data() + at, c, column);
    at += c;
  }
  const ondrel::spectrogram_result batch = ondrel::spectrogram(x, rate, options);
  // Plain equality, unlike in the Welch test: no average is taken over segments, so a column must
  // come out with the same bits however the samples were cut.
  EXPECT_EQ(stream.frequencies(), batch.frequencies);
  EXPECT_EQ(times, batch.times);
  EXPECT_EQ(power, batch.power);
  expectScipyColumns(times, power, r);
}

INSTANTIATE_TEST_SUITE_P(Scipy, SpectrogramStream,
                         ::testing::Combine(::testing::ValuesIn(cases("spectrogram")), kCuts),
                         StreamCaseName());

// Leaves nfft, detrend, scaling and average at the layer's defaults.
ondrel::welch_options hannOptions(std::size_t size, std::size_t overlap) {
  ondrel::welch_options o;
  o.window = ondrel::windows::hann(size);
  o.overlap = overlap;
  return o;
}

TEST(WelchStreamState, ResultMidStreamEqualsWelchOfWhatCameSoFar) {
  const Samples x = support::randomSamples(3000, 11);
  const auto options = hannOptions(200, 150);
  ondrel::Welch stream(50.0, options);
  std::size_t at = 0;
  // Chosen around the ends of segments, which are 200 long with a hop of 50. The running totals
  // 199, 200, 251, 300, 1300 and 2000 hold 0, 1, 2, 3, 23 and 37 whole segments.
  for (std::size_t c : {199u, 1u, 51u, 49u, 1000u, 700u}) {
    stream.push(x.data() + at, c);
    at += c;
    // Below one segment there is nothing to average. The loop moves on here because welch() would
    // refuse so short a head too.
    if (at < 200) {
      EXPECT_THROW(stream.result(), ondrel::error);
      continue;
    }
    const Samples head(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(at));
    const ondrel::power_spectrum batch = ondrel::welch(head, 50.0, options);
    EXPECT_EQ(stream.segments(), batch.segments) << at;
    // result() is called between pushes, so it must leave the running sums and the buffered
    // samples as they were; otherwise the later rounds would fail.
    EXPECT_TRUE(agrees(stream.result().power, batch.power)) << at;
  }
}

TEST(WelchStreamState, NoResultBeforeOneWholeSegment) {
  const Samples x = support::randomSamples(256, 3);
  ondrel::Welch stream(1.0, hannOptions(256, 128));
  EXPECT_EQ(stream.segments(), 0u);
  EXPECT_THROW(stream.result(), ondrel::error);
  // One sample short of the window, so the boundary is tested from both sides: 255 samples give no
  // segment and the 256th completes it.
  stream.push(x.data(), 255);
  EXPECT_EQ(stream.segments(), 0u);
  EXPECT_THAT([&] { stream.result(); }, ThrowsMessage<ondrel::error>(HasSubstr("segment")));
  stream.push(x.data() + 255, 1);
  EXPECT_EQ(stream.segments(), 1u);
  EXPECT_TRUE(agrees(stream.result().power, ondrel::welch(x, 1.0, hannOptions(256, 128)).power));
}

TEST(WelchStreamState, ResetForgetsTheSamplesAndKeepsWorking) {
  const Samples first = support::randomSamples(1000, 4), second = support::randomSamples(777, 5);
  const auto options = hannOptions(128, 64);
  ondrel::Welch stream(8.0, options);
  // 1000 samples hold 14 segments of 128 with a hop of 64, and the 104 samples from 896 on wait
  // for the next one. reset() has to drop those as well as the sums, or the second signal's
  // segments would start at the wrong place.
  stream.push(first);
  stream.reset();
  EXPECT_EQ(stream.segments(), 0u);
  EXPECT_THROW(stream.result(), ondrel::error);
  // 100 samples are fewer than one segment, so the first segment after the reset is put together
  // from two pushes.
  stream.push(second.data(), 100);
  stream.push(second.data() + 100, second.size() - 100);
  const ondrel::power_spectrum batch = ondrel::welch(second, 8.0, options);
  EXPECT_EQ(stream.segments(), batch.segments);
  EXPECT_TRUE(agrees(stream.result().power, batch.power));
}

TEST(WelchStreamState, MedianNeedsEverySegmentAndIsRefused) {
  auto options = hannOptions(64, 32);
  options.average = ondrel::average::median;
  // The constructor itself must throw, before any samples are pushed.
  EXPECT_THAT([&] { ondrel::Welch(1.0, options); }, ThrowsMessage<ondrel::error>(HasSubstr("median")));
}

// A chunk with a bad sample is refused whole: the stream goes on as if it had
// never come.
TEST(WelchStreamState, ANonFiniteChunkChangesNothing) {
  const Samples x = support::randomSamples(2000, 6);
  const auto options = hannOptions(100, 50);
  ondrel::Welch stream(1.0, options);
  stream.push(x.data(), 1000);
  const std::size_t before = stream.segments();
  Samples bad(x.begin() + 1000, x.end());
  // The bad value is far into the chunk, at sample 1700 of the stream. 19 segments are complete
  // before this push and 14 more would be complete ahead of the NaN, so a push that checked
  // samples as it went would already have added those to the average.
  bad[700] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THAT([&] { stream.push(bad); }, ThrowsMessage<ondrel::error>(HasSubstr("not finite")));
  EXPECT_EQ(stream.segments(), before);
  // The same stretch without the NaN. The result can equal welch() of the whole signal only if the
  // refused push left neither samples nor sums behind.
  stream.push(x.data() + 1000, 1000);
  EXPECT_TRUE(agrees(stream.result().power, ondrel::welch(x, 1.0, options).power));

  ondrel::spectrogram_options so;
  so.window = ondrel::windows::hann(100);
  ondrel::Spectrogram columns(1.0, so);
  std::size_t calls = 0;
  const auto count = [&](double, const std::vector<double>&) { ++calls; };
  columns.push(x.data(), 1000, count);
  const std::size_t seen = calls;
  // Infinity this time, so the two kinds of non-finite value are each tried on one of the streams.
  bad[700] = HUGE_VAL;
  EXPECT_THAT([&] { columns.push(bad.data(), bad.size(), count); },
              ThrowsMessage<ondrel::error>(HasSubstr("not finite")));
  EXPECT_EQ(calls, seen) << "columns were delivered from a refused chunk";
  // Nor does it count: a later bad sample is named by its place in the stream.
  Samples later(10, 1.0);
  later[5] = std::numeric_limits<double>::quiet_NaN();
  // This stream has accepted 1000 samples, so index 5 of the new chunk is sample 1005. The Welch
  // stream has accepted 2000 by now, which makes the same index sample 2005 there. Had the refused
  // chunks been counted, both numbers would be 1000 higher.
  EXPECT_THAT([&] { columns.push(later.data(), later.size(), count); },
              ThrowsMessage<ondrel::error>(HasSubstr("sample 1005 ")));
  EXPECT_THAT([&] { stream.push(later); }, ThrowsMessage<ondrel::error>(HasSubstr("sample 2005 ")));
  // The good samples still complete the stream, so the number of columns must equal that of one
  // spectrogram() call over all 2000.
  columns.push(x.data() + 1000, 1000, count);
  EXPECT_EQ(calls, ondrel::spectrogram(x, 1.0, so).times.size());
}

#ifdef ONDREL_HAVE_RECORDER
// Constant memory, shown by the allocator: once the first segment is in, a
// long stream makes no heap call outside FFTW (FFTW's own scratch inside
// fftw_execute is FFTW's to decide).
TEST(StreamMemory, PushAllocatesNothingOnceTheFirstSegmentIsIn) {
  if (!recorder::countsHeap()) GTEST_SKIP() << "a sanitizer or valgrind owns the allocator";
  const Samples x = support::randomSamples(1 << 20, 9);
  // The list of sizes is built before the heap counter starts, because building a vector
  // allocates. The 600 samples left out are pushed separately first.
  std::vector<std::size_t> sizes = chunks(Cut::Random, x.size() - 600, 512);
  ondrel::Welch welch(1000.0, hannOptions(512, 384));
  ondrel::spectrogram_options so;
  so.window = ondrel::windows::hann(512);
  ondrel::Spectrogram spectrogram(1000.0, so);
  double sum = 0;
  std::size_t columns = 0;
  // The callback must not allocate either, since it runs while the heap is being counted. It adds
  // one bin and counts the column, and does not store it.
  const auto column = [&](double, const std::vector<double>& p) {
    sum += p[3];
    ++columns;
  };
  // 600 samples are more than the 512 of one segment, so whatever the objects allocate for their
  // first segment happens before counting starts.
  welch.push(x.data(), 600);
  spectrogram.push(x.data(), 600, column);
  recorder::HeapCounter heap;
  std::size_t at = 600;
  for (std::size_t c : sizes) {
    welch.push(x.data() + at, c);
    spectrogram.push(x.data() + at, c, column);
    at += c;
  }
  EXPECT_EQ(heap.outsideFftw(), 0);
  // With 2^20 samples this is 1048064 / 128 + 1 = 8189 segments, and 1048064 / 448 + 1 = 2340
  // columns for the spectrogram, whose default overlap is 512 / 8 = 64. The counts show that the
  // loop without allocations did the full work.
  EXPECT_EQ(welch.segments(), (x.size() - 512) / 128 + 1);
  EXPECT_EQ(columns, (x.size() - 512) / (512 - 64) + 1);
  EXPECT_GT(sum, 0.0);
}

// Keeps the events that create a real-to-complex or complex-to-real plan and drops the others, so
// that the size of the result is the number of such plans made.
std::vector<recorder::Event> planners(const recorder::Recording& r) {
  std::vector<recorder::Event> out;
  for (const recorder::Event& e : r.events())
    if (e.call == recorder::Call::PlanR2C || e.call == recorder::Call::PlanC2R) out.push_back(e);
  return out;
}

// One plan per call or per streaming object, never one per segment.
TEST(Planning, SegmentAnalysesPlanOnce) {
  const Samples x = support::randomSamples(20000, 12);
  // An overlap of 255 in a window of 256 moves one sample at a time, which makes 20000 - 256 + 1 =
  // 19745 segments. A plan for each segment could not go unnoticed.
  const auto options = hannOptions(256, 255);
  {
    recorder::Recording r;
    EXPECT_GT(ondrel::welch(x, 1.0, options).segments, 10000u);
    EXPECT_EQ(planners(r).size(), 1u) << "welch";
  }
  {
    ondrel::spectrogram_options so;
    so.window = ondrel::windows::hann(64);
    so.overlap = 63;
    recorder::Recording r;
    EXPECT_GT(ondrel::spectrogram(x, 1.0, so).times.size(), 10000u);
    EXPECT_EQ(planners(r).size(), 1u) << "spectrogram";
  }
  ondrel::Welch stream(1.0, options);
  // Recording starts after the constructor, so a plan made there is not seen. The list must be
  // empty because push() has to reuse it.
  recorder::Recording r;
  stream.push(x);
  EXPECT_GT(stream.segments(), 10000u);
  EXPECT_TRUE(planners(r).empty()) << "Welch::push";
}

// A single transform is cheaper planned FFTW_ESTIMATE than measured.
TEST(Planning, SingleTransformsUseTheOneShotPath) {
  const Samples x = support::randomSamples(4096, 13);
  const std::vector<std::function<void()>> calls = {
      [&] { ondrel::periodogram(x, 1.0); },
      [&] { ondrel::amplitude_spectrum(x, ondrel::windows::flattop(x.size())); },
      [&] { ondrel::tones(x, 1.0, 3); },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    recorder::Recording r;
    calls[i]();
    const auto made = planners(r);
    // Without this check a call that made no plan would pass, as the loop over its flags would
    // have nothing to look at.
    EXPECT_FALSE(made.empty()) << i;
    for (const recorder::Event& e : made) EXPECT_EQ(e.flags, 64u) << i;  // FFTW_ESTIMATE
  }
}
#endif

// ---------------------------------------------------------------------------
// Amplitude spectrum.

Samples cosine(std::size_t n, double bin, double amplitude, double phase) {
  // `bin` is the number of periods in the n samples and need not be whole: 4.25 with n = 64 gives
  // four and a quarter periods. That is how a tone is placed between two bins.
  Samples x(n);
  for (std::size_t j = 0; j < n; ++j)
    x[j] = amplitude * std::cos(2 * kPi * bin * static_cast<double>(j) / static_cast<double>(n) + phase);
  return x;
}

TEST(AmplitudeSpectrum, BoxcarGivesTheMagnitudeOfTheSpectrum) {
  // Length 1 has just DC, 2 has DC and Nyquist, 7 is odd, and 4099 is a prime, which cannot be
  // split into smaller transforms. The match is exact, so a boxcar may not bring in any rounding
  // of its own.
  for (std::size_t n : {1u, 2u, 7u, 64u, 1000u, 4099u}) {
    const Samples x = support::randomSamples(n, static_cast<unsigned>(n));
    const auto s = ondrel::spectrum(x);
    std::vector<double> want(s.size());
    for (std::size_t k = 0; k < s.size(); ++k) want[k] = std::abs(s[k]);
    EXPECT_EQ(ondrel::amplitude_spectrum(x, ondrel::windows::boxcar(n)), want) << n;
  }
}

// A single cosine, in the units cosine() takes.
struct OffBin {
  std::size_t n;
  double bin, amplitude, phase;
};
std::ostream& operator<<(std::ostream& os, const OffBin& c) {
  return os << "N " << c.n << " bin " << c.bin << " amplitude " << c.amplitude << " phase " << c.phase;
}

// 4.25 as "4p25", for test names.
std::string label(double v) {
  std::ostringstream os;
  // A stream prints six significant digits by default, so 12345.678 becomes "12345p7". Cases that
  // differ beyond that would get the same label. The point is replaced because gtest does not
  // allow it in a test name.
  os << v;
  std::string s = os.str();
  std::replace(s.begin(), s.end(), '.', 'p');
  return s;
}
// Amplitude and phase are not part of the name, so two cases in one suite must differ in length or
// bin.
struct OffBinName {
  std::string operator()(const ::testing::TestParamInfo<OffBin>& info) const {
    return "N" + std::to_string(info.param.n) + "Bin" + label(info.param.bin);
  }
};

class FlattopReading : public ::testing::TestWithParam<OffBin> {};

// The flat top: the strongest bin reads the amplitude wherever the tone falls
// between bins.
TEST_P(FlattopReading, StrongestBinIsTheAmplitudeWithin0p01dB) {
  const OffBin c = GetParam();
  const auto a = ondrel::amplitude_spectrum(cosine(c.n, c.bin, c.amplitude, c.phase),
                                            ondrel::windows::flattop(c.n));
  ASSERT_EQ(a.size(), c.n / 2 + 1);
  const auto nearest = static_cast<std::size_t>(std::lround(c.bin));
  // Looks at the five bins from nearest - 2 to nearest + 2, so `nearest` must be at least 2 and at
  // most a.size() - 3. The cases keep to this: for n = 64 the highest bin is 27.9, which rounds to
  // 28, and 28 + 3 = 31 is within the 33 values.
  const double peak = *std::max_element(a.begin() + static_cast<std::ptrdiff_t>(nearest - 2),
                                        a.begin() + static_cast<std::ptrdiff_t>(nearest + 3));
  // Compares the local peak with the overall one, so a larger value anywhere else in the spectrum
  // fails.
  EXPECT_EQ(peak, *std::max_element(a.begin(), a.end()));
  // 0.01 dB is a ratio of 10^(0.01 / 20), about 1.00115, or roughly 0.12 % in amplitude.
  EXPECT_NEAR(20 * std::log10(peak / c.amplitude), 0.0, 0.01);
}

std::vector<OffBin> flattopCases() {
  std::vector<OffBin> out;
  // For each length the tones sit near the bottom, at a third of the bins and near Nyquist: bins
  // 4, 21 and 27 for n = 64. Amplitude and phase change with the offset, so 0.25 goes with
  // amplitude 0.75 and phase -0.25. Together that makes 3 * 3 * 8 = 72 cases.
  for (std::size_t n : {64u, 1000u, 4097u})
    for (double start : {4.0, static_cast<double>(n) / 3, std::floor(static_cast<double>(n) / 2 - 5)})
      for (double offset : {0.0, 0.1, 0.25, 0.4, 0.5, 0.6, 0.75, 0.9})
        out.push_back({n, std::floor(start) + offset, 0.5 + offset, 3 * offset - 1});
  return out;
}

INSTANTIATE_TEST_SUITE_P(BetweenBins, FlattopReading, ::testing::ValuesIn(flattopCases()), OffBinName());

// Near the largest double the transform's sums would overflow; the reading
// must not.
TEST(AmplitudeSpectrum, AToneNearTheLargestDoubleReadsItsAmplitude) {
  // The largest double is about 1.8e308, so adding just two samples near the peak of the second
  // tone would overflow. The samples themselves are finite and the input is valid.
  for (double amplitude : {1e306, 1.5e308}) {
    const auto a = ondrel::amplitude_spectrum(cosine(1024, 100.3, amplitude, 0.4), ondrel::windows::flattop(1024));
    EXPECT_NEAR(20 * std::log10(*std::max_element(a.begin(), a.end()) / amplitude), 0.0, 0.01) << amplitude;
  }
}

// |sum_j w[j] x[j] e^(-2 pi i k j / n)| * 2 / sum(w), the periodic Hann and the
// sum in long double.
std::vector<double> hannAmplitudes(const Samples& x) {
  const std::size_t n = x.size();
  // Spelled out again with the L suffix because kPi has already been rounded to double.
  const long double pi = 3.141592653589793238462643383279502884L;
  std::vector<long double> w(n);
  long double sumW = 0;
  for (std::size_t j = 0; j < n; ++j) {
    // Dividing by n and not by n - 1 is what makes the window periodic. For n = 4 the weights are
    // 0, 0.5, 1, 0.5 and their sum is 2.
    w[j] = 0.5L - 0.5L * std::cos(2 * pi * static_cast<long double>(j) / static_cast<long double>(n));
    sumW += w[j];
  }
  const auto t = support::twiddles(n);
  std::vector<double> out(n / 2 + 1);
  for (std::size_t k = 0; k < out.size(); ++k) {
    std::complex<long double> sum = 0;
    // The angle depends on k * j modulo n alone, so one table of n roots serves all bins, and
    // reducing the integer product is exact where reducing a large angle would round. The double
    // loop takes time proportional to n squared, which limits how long the cases can sensibly be.
    for (std::size_t j = 0; j < n; ++j) sum += w[j] * static_cast<long double>(x[j]) * std::conj(t[(k * j) % n]);
    // A cosine of amplitude A exactly on a bin well away from DC and Nyquist gives a sum of A *
    // sumW / 2, so 2 / sumW turns it back into A. The same factor is used for all bins, DC and
    // Nyquist included.
    out[k] = static_cast<double>(std::abs(sum) * 2 / sumW);
  }
  return out;
}

class HannReading : public ::testing::TestWithParam<OffBin> {};

TEST_P(HannReading, EveryBinEqualsTheLongDoubleSum) {
  const OffBin c = GetParam();
  const Samples x = cosine(c.n, c.bin, c.amplitude, c.phase);
  // Rounding errors grow with the size of the samples, so the tolerance for this length is
  // multiplied by the amplitude.
  EXPECT_TRUE(within(ondrel::amplitude_spectrum(x, ondrel::windows::hann(c.n)), hannAmplitudes(x),
                     support::tolerance(c.n) * c.amplitude));
}

INSTANTIATE_TEST_SUITE_P(OffBin, HannReading,
                         ::testing::Values(OffBin{64, 10.5, 1.0, 0.0}, OffBin{65, 4.3, 2.0, 1.0},
                                           OffBin{1000, 123.37, 0.01, -2.0}, OffBin{4096, 2043.8, 5.0, 3.0}),
                         OffBinName());

// ---------------------------------------------------------------------------
// Tones.

struct Tone {
  double bin, amplitude, phase;
};
// The tones may be listed in any order of strength or frequency, since foundAll() and
// phasesWithin() match results to them by the nearest bin.
struct ToneCase {
  std::size_t n;
  std::vector<Tone> tones;
};
std::ostream& operator<<(std::ostream& os, const ToneCase& c) {
  os << "N " << c.n;
  for (const Tone& t : c.tones) os << ", bin " << t.bin << " amplitude " << t.amplitude << " phase " << t.phase;
  return os;
}

struct ToneCaseName {
  std::string operator()(const ::testing::TestParamInfo<ToneCase>& info) const {
    // The name is made from the length and the bins, so two cases in a suite must differ in one of
    // those.
    std::string name = "N" + std::to_string(info.param.n) + "Bin";
    for (std::size_t i = 0; i < info.param.tones.size(); ++i)
      name += (i ? "And" : "") + label(info.param.tones[i].bin);
    return name;
  }
};

// At this rate a signal of 48000 samples has bins 1 Hz wide, so bin numbers and frequencies in Hz
// are equal there.
const double kRate = 48000.0;

Samples sumOf(const ToneCase& c) {
  Samples x(c.n, 0.0);
  for (const Tone& t : c.tones) {
    const Samples one = cosine(c.n, t.bin, t.amplitude, t.phase);
    for (std::size_t j = 0; j < c.n; ++j) x[j] += one[j];
  }
  return x;
}

// Each tone found once, strongest first, within `bins` in frequency and
// `fraction` in amplitude.
::testing::AssertionResult foundAll(const ToneCase& c, const std::vector<ondrel::tone>& got, double bins,
                                    double fraction) {
  // A spurious tone fails just like a missing one. Equal sizes also mean that `c.tones` is not
  // empty when the loop below takes its first element.
  if (got.size() != c.tones.size())
    return ::testing::AssertionFailure() << got.size() << " tones, want " << c.tones.size();
  // Turns frequencies back into bins. For n = 1000 a bin is 48 Hz wide, so a tone read at 4824 Hz
  // lies at bin 100.5.
  const double binWidth = kRate / static_cast<double>(c.n);
  std::vector<bool> used(c.tones.size(), false);
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Strongest first, judged by the amplitudes that were read and not by the true ones, with ties
    // allowed.
    if (i > 0 && got[i].amplitude > got[i - 1].amplitude)
      return ::testing::AssertionFailure() << "tone " << i << " is stronger than tone " << i - 1;
    // Finds the true tone nearest in frequency. Amplitude plays no part in the match, so a tone in
    // the right place with the wrong strength is reported as an amplitude error.
    std::size_t best = 0;
    for (std::size_t t = 1; t < c.tones.size(); ++t)
      if (std::fabs(got[i].frequency / binWidth - c.tones[t].bin) <
          std::fabs(got[i].frequency / binWidth - c.tones[best].bin))
        best = t;
    const Tone& want = c.tones[best];
    const double binError = got[i].frequency / binWidth - want.bin;
    const double amplitudeError = got[i].amplitude / want.amplitude - 1;
    // A true tone may be matched once. As the two lists have the same length, having no repeats
    // means that all true tones were found. The negated comparisons make a NaN frequency or
    // amplitude fail.
    if (used[best] || !(std::fabs(binError) <= bins) || !(std::fabs(amplitudeError) <= fraction))
      return ::testing::AssertionFailure()
             << "tone " << i << " at bin " << std::setprecision(10) << got[i].frequency / binWidth
             << " amplitude " << got[i].amplitude << ": off by " << binError << " bins and "
             << amplitudeError * 100 << " % from the tone at bin " << want.bin;
    used[best] = true;
  }
  return ::testing::AssertionSuccess();
}

class OneTone : public ::testing::TestWithParam<ToneCase> {};

TEST_P(OneTone, FoundOnceWithin0p002BinsAnd0p1PercentWhateverTheCount) {
  const ToneCase c = GetParam();
  const Samples x = sumOf(c);
  // One tone must come back whether 1, 5 or 50 are asked for, so the window's sidelobes may not be
  // passed off as further tones to fill the count.
  for (std::size_t count : {1u, 5u, 50u})
    EXPECT_TRUE(foundAll(c, ondrel::tones(x, kRate, count), 0.002, 0.001)) << "count " << count;
}

INSTANTIATE_TEST_SUITE_P(
    NoiseFree, OneTone,
    ::testing::Values(ToneCase{64, {{4.0, 1.0, 0.0}}}, ToneCase{64, {{4.3, 1e-6, 1.0}}},
                      ToneCase{64, {{16.5, 3.5, -2.5}}}, ToneCase{64, {{28.0, 1e6, 3.0}}},
                      ToneCase{65, {{4.0, 1.0, 2.0}}}, ToneCase{65, {{20.25, 0.3, -1.0}}},
                      ToneCase{65, {{28.5, 2.0, 0.5}}}, ToneCase{1000, {{4.5, 1.0, -3.0}}},
                      ToneCase{1000, {{123.456, 0.7, 1.3}}}, ToneCase{1000, {{496.0, 1.0, 0.0}}},
                      ToneCase{1001, {{250.5, 1e3, 2.2}}}, ToneCase{4096, {{4.0, 1.0, 1.5}}},
                      ToneCase{4096, {{1000.9, 0.25, -0.4}}}, ToneCase{4096, {{2044.0, 1.0, 2.9}}},
                      ToneCase{65536, {{4.2, 1.0, 0.1}}}, ToneCase{65536, {{12345.678, 2.0, -1.7}}},
                      ToneCase{65536, {{32764.0, 1e-3, 0.8}}}),
    ToneCaseName());

class TwoTones : public ::testing::TestWithParam<ToneCase> {};

TEST_P(TwoTones, BothFoundWithin0p005BinsAnd0p3PercentAndNothingElse) {
  const ToneCase c = GetParam();
  const Samples x = sumOf(c);
  // The larger counts leave room for false tones made by the leakage of the two real ones, and
  // foundAll() rejects those by number.
  for (std::size_t count : {2u, 5u, 50u})
    EXPECT_TRUE(foundAll(c, ondrel::tones(x, kRate, count), 0.005, 0.003)) << "count " << count;
}

INSTANTIATE_TEST_SUITE_P(
    TenBinsApartWithin20dB, TwoTones,
    ::testing::Values(ToneCase{1024, {{100.3, 1.0, 0.2}, {110.3, 0.1, -1.0}}},
                      ToneCase{1000, {{50.5, 1.0, 1.0}, {61.2, 0.999, 2.0}}},
                      ToneCase{4096, {{300.25, 0.2, 0.0}, {1500.75, 1.5, 3.0}}},
                      ToneCase{64, {{6.0, 1.0, 0.5}, {16.5, 0.5, 1.5}}},
                      ToneCase{65, {{17.7, 0.12, 0.5}, {28.4, 1.0, -2.5}}},
                      ToneCase{65536, {{1000.1, 1.0, 0.3}, {1010.6, 0.15, 2.5}}},
                      // Their leakage makes peaks between them.
                      ToneCase{1024, {{100.5, 1.0, 0.3}, {120.2, 0.9, -1.9}}}),
    ToneCaseName());

// Each tone's phase within `radians` of the tone it lies nearest, and in
// (-pi, pi].
::testing::AssertionResult phasesWithin(const ToneCase& c, const std::vector<ondrel::tone>& got,
                                        double radians) {
  const double binWidth = kRate / static_cast<double>(c.n);
  for (const ondrel::tone& t : got) {
    // Starts from the first tone, so the case must have at least one. An empty `got` passes
    // without any check, which is why the tests that need a tone assert the number first.
    const Tone* want = &c.tones[0];
    for (const Tone& u : c.tones)
      if (std::fabs(t.frequency / binWidth - u.bin) < std::fabs(t.frequency / binWidth - want->bin)) want = &u;
    // Phases that differ by a full turn are the same angle. A reading of -3.1415926 where
    // 3.1415926 is wanted differs by -6.2831852, and remainder() brings that to about 1.1e-7.
    const double off = std::remainder(t.phase - want->phase, 2 * kPi);
    // The range is checked apart from the error, because folding by 2 pi would hide a phase
    // returned one turn too high or too low.
    if (!(t.phase > -kPi && t.phase <= kPi) || !(std::fabs(off) <= radians))
      return ::testing::AssertionFailure() << "tone at bin " << want->bin << ": phase " << std::setprecision(12)
                                           << t.phase << ", want " << want->phase;
  }
  return ::testing::AssertionSuccess();
}

TEST_P(OneTone, PhaseWithin1e6Radians) {
  const ToneCase c = GetParam();
  const auto got = ondrel::tones(sumOf(c), kRate, 3);
  // Stops the test if the tone is missing, since phasesWithin() would accept an empty list.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(phasesWithin(c, got, 1e-6));
}

TEST_P(TwoTones, PhasesWithin1e6Radians) {
  const ToneCase c = GetParam();
  const auto got = ondrel::tones(sumOf(c), kRate, 3);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(phasesWithin(c, got, 1e-6));
}

TEST(Tones, PhaseAtPiIsInRange) {
  // A phase of pi and one of -pi describe the same cosine, so rounding decides on which side a
  // reading lands. Both sides are accepted as close, but -pi itself is outside the allowed range.
  for (double phase : {kPi, -kPi, 3.1415926, -3.1415926}) {
    const ToneCase c{1024, {{100.0, 1.0, phase}}};
    EXPECT_TRUE(phasesWithin(c, ondrel::tones(sumOf(c), kRate, 1), 1e-6)) << phase;
  }
}

// A strong tone and a weak one, or none, beside it: the weak one well under
// the strong one's sidelobes but not explained by them. Mostly a unit cosine
// at 1000.5 bins, 1 Hz bins at 48 kHz; the last, a weak tone that makes two
// peaks beside a strong one (one tone, not two).
class WeakBesideStrong : public ::testing::TestWithParam<ToneCase> {};

TEST_P(WeakBesideStrong, FoundWithin0p05BinsAnd2PercentAndNothingElse) {
  const ToneCase c = GetParam();
  const Samples x = sumOf(c);
  // Asking for exactly as many tones as there are shows that no false one takes the place of the
  // weak one; asking for 50 shows that none is added after it.
  for (std::size_t count : {c.tones.size(), std::size_t{50}})
    EXPECT_TRUE(foundAll(c, ondrel::tones(x, kRate, count), 0.05, 0.02)) << "count " << count;
}

INSTANTIATE_TEST_SUITE_P(
    BesideAUnitCosine, WeakBesideStrong,
    ::testing::Values(ToneCase{48000, {{1000.5, 1.0, 0.3}}},
                      ToneCase{48000, {{1000.5, 1.0, 0.3}, {1006.5, 1e-3, 1.0}}},    // -60 dB
                      ToneCase{48000, {{1000.5, 1.0, 0.3}, {994.5, 1e-3, -2.0}}},
                      ToneCase{48000, {{1000.5, 1.0, 0.3}, {992.5, 1e-3, 2.0}}},
                      ToneCase{48000, {{1000.5, 1.0, 0.3}, {1008.5, 1e-4, -1.0}}},   // -80 dB
                      ToneCase{48000, {{1000.5, 1.0, 0.3}, {1008.0, 1e-4, 0.5}}},
                      ToneCase{48000, {{1000.5, 1.0, 0.3}, {1012.5, 1e-4, 3.0}}},
                      ToneCase{48000, {{1000.5, 1.0, 0.3}, {1020.5, 1e-5, -2.5}}},   // -100 dB
                      ToneCase{48000, {{1000.5, 1.0, 0.3}, {980.25, 1e-5, 1.5}}},
                      ToneCase{48000, {{1000.5, 1.0, 0.3}, {2000.3, 1e-7, 1.0}}},    // -140 dB, far
                      ToneCase{48000, {{1000.5, 1.0, 0.3}, {1006.5, 1e-3, 1.0}, {1020.5, 1e-5, 0.0}}},
                      ToneCase{1000, {{100.2, 1.0, 0.6}, {107.8, 1e-3, -1.2}}}),
    ToneCaseName());

TEST(Tones, TheStrongestCountEvenWhereOneHidesBesideAStrongerTone) {
  // The -60 dB tone is no peak of the spectrum, the -90 dB one far away is.
  const ToneCase all{48000, {{1000.5, 1.0, 0.3}, {1006.5, 1e-3, 1.0}, {5000.3, 3e-5, 2.0}}};
  // The two tones that should win. The third, at 3e-5, is weaker than the one at 1e-3 that hides
  // beside the unit tone, so a search that simply took the highest peaks would return the wrong
  // pair.
  const ToneCase two{48000, {all.tones[0], all.tones[1]}};
  EXPECT_TRUE(foundAll(two, ondrel::tones(sumOf(all), kRate, 2), 0.05, 0.02));
}

// A tone 2^-30 bins from a bin, where sin(pi nu) of a rounded pi nu has
// lost its digits: read to rounding, as between bins.
TEST(Tones, AHairOffABinIsReadToRounding) {
  for (std::size_t n : {1000u, 4096u, 65536u}) {
    // The offset is about 9.3e-10 bins and 200 + 2^-30 is exact in a double. The limit of 1e-11
    // bins is far smaller than the offset, so a reading that snapped to bin 200 would fail.
    const ToneCase c{n, {{200 + std::ldexp(1.0, -30), 1.0, 0.7}}};
    const auto got = ondrel::tones(sumOf(c), kRate, 1);
    EXPECT_TRUE(foundAll(c, got, 1e-11, 1e-12)) << n;
    EXPECT_TRUE(phasesWithin(c, got, 2e-10)) << n;
  }
}

// Four tones 4 to 4.5 bins apart, each far under the one before: found in
// pass after pass over what the stronger ones leave.
TEST(Tones, ALadderOfWeakerTonesIsFoundPassByPass) {
  // The weakest tone is 180 dB below the strongest. Four are asked for, so the test says nothing
  // about whether a fifth would be reported.
  const ToneCase c{4096, {{700.37, 1.0, 0.1}, {706.37, 1e-4, 0.2}, {710.87, 3e-8, 0.3}, {714.37, 1e-9, 0.4}}};
  EXPECT_TRUE(foundAll(c, ondrel::tones(sumOf(c), kRate, 4), 0.01, 0.01));
}

TEST(Tones, SubnormalSamplesGiveNoToneOfAmplitudeZero) {
  const ToneCase c{1024, {{100.3, 1e-320, 0.4}}};
  const auto got = ondrel::tones(sumOf(c), kRate, 5);
  // Guards got[0] below.
  ASSERT_FALSE(got.empty());
  // 1e-320 is about 2000 of the smallest subnormal: the samples are that coarse.
  EXPECT_TRUE(foundAll(ToneCase{1024, {c.tones[0]}}, {got[0]}, 0.01, 0.01));
  for (const ondrel::tone& t : got) EXPECT_GT(t.amplitude, 0.0) << t.frequency;
}

TEST(Tones, AmplitudesNearTheLargestDoubleAreRead) {
  // As with the amplitude spectrum, the samples are finite but sums of them may not be, so the
  // whole path to a tone has to work without overflowing.
  for (double amplitude : {1e306, 1.5e308}) {
    const ToneCase c{1024, {{100.3, amplitude, 0.4}}};
    EXPECT_TRUE(foundAll(c, ondrel::tones(sumOf(c), kRate, 3), 0.002, 0.001)) << amplitude;
  }
}

TEST(Tones, CountZeroSilenceAndDcGiveNone) {
  // A real tone is present here, so the empty answer comes from the count of 0 and not from the
  // signal. The constant signal shows that DC is not reported as a tone, whatever its size.
  const Samples x = cosine(1024, 100.25, 1.0, 0.0);
  EXPECT_TRUE(ondrel::tones(x, kRate, 0).empty());
  EXPECT_TRUE(ondrel::tones(Samples(1024, 0.0), kRate, 5).empty());
  EXPECT_TRUE(ondrel::tones(Samples(1024, 3.0), kRate, 5).empty());
}

// ---------------------------------------------------------------------------
// Bad input: ondrel::error saying what is wrong.

using bad_input::BadCall;
using bad_input::BadCallName;
using bad_input::kInf;
using bad_input::kNan;
using bad_input::signal300;
using bad_input::welchWith;
using bad_input::withAt;

class BadInput : public ::testing::TestWithParam<BadCall> {};

TEST_P(BadInput, ThrowsAnErrorThatSaysWhatIsWrong) { bad_input::expectRefused(GetParam()); }

ondrel::spectrogram_options spectrogramWith(std::vector<double> window, std::size_t overlap = ondrel::npos,
                                            std::size_t nfft = 0) {
  ondrel::spectrogram_options o;
  // The window is taken by value and moved in, so passing a temporary costs no copy.
  o.window = std::move(window);
  o.overlap = overlap;
  o.nfft = nfft;
  return o;
}

// A window of both signs that sums to 0.
ondrel::welch_options zeroSum(ondrel::scaling s) {
  ondrel::welch_options o;
  // The weights sum to 0 but their squares sum to 2. Spectrum scaling divides by the squared sum
  // and so has no answer, while density scaling divides by the sum of squares and is not affected.
  o.window = {0, 0, 0, 0, 0, 0, -1, 1};
  o.scaling = s;
  return o;
}

std::vector<BadCall> badCalls() {
  namespace w = ondrel::windows;
  // Each entry holds the test's name, the call to make and the words to look for in the error. The
  // calls are stored as functions, so nothing is thrown while the list is being built.
  std::vector<BadCall> out = {
      {"WelchWindowLongerThanSignal", [] { ondrel::welch(signal300(), 1.0, welchWith(w::hann(301))); }, {"window"}},
      {"WelchDefaultWindowLongerThanSignal", [] { ondrel::welch(Samples(255, 1.0), 1.0); }, {"window"}},
      {"WelchEmptySignal", [] { ondrel::welch(Samples(), 1.0); }, {"window"}},
      {"WelchOverlapIsWindowSize", [] { ondrel::welch(signal300(), 1.0, welchWith(w::hann(64), 64)); }, {"overlap"}},
      {"WelchOverlapAboveWindowSize", [] { ondrel::welch(signal300(), 1.0, welchWith(w::hann(64), 1000)); },
       {"overlap"}},
      {"WelchNfftBelowWindowSize", [] { ondrel::welch(signal300(), 1.0, welchWith(w::hann(64), 32, 63)); }, {"nfft"}},
      {"WelchWindowNotFinite", [] {
         auto window = w::hann(64);
         window[5] = kNan;
         ondrel::welch(signal300(), 1.0, welchWith(window));
       }, {"window"}},
      {"WelchWindowAllZero", [] { ondrel::welch(signal300(), 1.0, welchWith(std::vector<double>(64, 0.0))); },
       {"window"}},
      {"WelchNanSample", [] { ondrel::welch(withAt(17, kNan), 1.0, welchWith(w::hann(64))); },
       {"sample 17", "not finite"}},
      {"WelchInfiniteSample", [] { ondrel::welch(withAt(299, -kInf), 1.0, welchWith(w::hann(64))); },
       {"299", "not finite"}},
      // The first bad sample is named, also when a later one lies after the last segment.
      {"WelchNanSampleAndAnotherInTheTail", [] {
         Samples x = withAt(17, kNan);
         x[299] = kNan;
         ondrel::welch(x, 1.0, welchWith(w::hann(64)));
       }, {"sample 17", "not finite"}},
      {"SpectrogramNanSampleAndAnotherInTheTail", [] {
         // The signal has 300 samples. Segments of 50 with the default overlap of 50 / 8 = 6 start
         // 44 apart and the last ends at 270, so sample 299 is in none of them. The error must
         // still name sample 17, the first bad one.
         Samples x = withAt(17, kNan);
         x[299] = kNan;
         ondrel::spectrogram(x, 1.0, spectrogramWith(w::hann(50)));
       }, {"sample 17", "not finite"}},
      {"PeriodogramWindowWrongLength", [] { ondrel::periodogram(signal300(), 1.0, w::hann(299)); }, {"window"}},
      {"PeriodogramNfftBelowSignal", [] { ondrel::periodogram(signal300(), 1.0, {}, 299); }, {"nfft"}},
      {"PeriodogramNfftPastInt", [] { ondrel::periodogram(signal300(), 1.0, {}, std::size_t(2147483648u)); }, {"nfft"}},
      {"WelchNfftPastInt", [] { ondrel::welch(signal300(), 1.0, welchWith(w::hann(64), 32, std::size_t(2147483648u))); },
       {"nfft"}},
      {"PeriodogramNanSample", [] { ondrel::periodogram(withAt(3, kNan), 1.0); }, {"3", "not finite"}},
      {"SpectrogramWindowLongerThanSignal",
       [] { ondrel::spectrogram(signal300(), 1.0, spectrogramWith(w::hann(301))); }, {"window"}},
      {"SpectrogramOverlapIsWindowSize",
       [] { ondrel::spectrogram(signal300(), 1.0, spectrogramWith(w::hann(50), 50)); }, {"overlap"}},
      {"SpectrogramNfftBelowWindowSize",
       [] { ondrel::spectrogram(signal300(), 1.0, spectrogramWith(w::hann(50), 0, 49)); }, {"nfft"}},
      {"SpectrogramInfiniteSample",
       [] { ondrel::spectrogram(withAt(17, kInf), 1.0, spectrogramWith(w::hann(50))); },
       {"sample 17", "not finite"}},
      {"WelchObjectOverlapIsWindowSize", [] { ondrel::Welch(1.0, welchWith(w::hann(64), 64)); }, {"overlap"}},
      {"WelchObjectNfftBelowWindowSize", [] { ondrel::Welch(1.0, welchWith(w::hann(64), 0, 10)); }, {"nfft"}},
      {"SpectrogramObjectOverlapAboveWindowSize",
       [] { ondrel::Spectrogram(1.0, spectrogramWith(w::hann(64), 65)); }, {"overlap"}},
      {"AmplitudeSpectrumEmptyWindow", [] { ondrel::amplitude_spectrum(signal300(), {}); }, {"window"}},
      {"AmplitudeSpectrumWindowWrongLength", [] { ondrel::amplitude_spectrum(signal300(), w::hann(301)); }, {"window"}},
      {"TonesNanSample", [] { ondrel::tones(withAt(3, kNan), 1.0, 2); }, {"sample 3", "not finite"}},
      {"TonesInfiniteSample", [] { ondrel::tones(withAt(250, kInf), 1.0, 2); }, {"sample 250", "not finite"}},
      {"FindPeaksDistanceZero", [] { ondrel::find_peaks(signal300(), 0.0, 0); }, {"distance"}},
      // The spectrum scaling divides by the window's sum squared.
      {"WelchWindowSummingToZero", [] { ondrel::welch(signal300(), 1.0, zeroSum(ondrel::scaling::spectrum)); },
       {"welch", "window sums to 0"}},
      {"WelchObjectWindowSummingToZero", [] { ondrel::Welch(1.0, zeroSum(ondrel::scaling::spectrum)); },
       {"Welch", "window sums to 0"}},
      {"PeriodogramWindowSummingToZero", [] {
         // periodogram() wants a window as long as the signal, so the eight weights of zeroSum()
         // will not do and the same -1 and 1 are placed in 300 zeros.
         Samples w(300, 0.0);
         w[6] = -1;
         w[7] = 1;
         ondrel::periodogram(signal300(), 1.0, w, 0, ondrel::detrend::constant, ondrel::scaling::spectrum);
       }, {"periodogram", "window sums to 0"}},
      {"SpectrogramWindowSummingToZero", [] {
         auto o = spectrogramWith({0, 0, 0, 0, 0, 0, -1, 1});
         o.scaling = ondrel::scaling::spectrum;
         ondrel::spectrogram(signal300(), 1.0, o);
       }, {"spectrogram", "window sums to 0"}},
      {"SpectrogramObjectWindowSummingToZero", [] {
         auto o = spectrogramWith({0, 0, 0, 0, 0, 0, -1, 1});
         o.scaling = ondrel::scaling::spectrum;
         ondrel::Spectrogram(1.0, o);
       }, {"Spectrogram", "window sums to 0"}},
      // A stream refuses what spectrogram() refuses: powers past the largest double.
      {"SpectrogramObjectPowerPastTheLargestDouble", [] {
         ondrel::Spectrogram stream(1.0, spectrogramWith(w::hann(316), ondrel::npos, 506));
         Samples x(1999);
         // The samples are finite, so they pass the check on input, but the square of 2.5e209 is
         // about 6e418, far past the largest double of about 1.8e308. The refusal has to come from
         // the computed power.
         for (std::size_t j = 0; j < x.size(); ++j) x[j] = (j % 3 == 0 ? -2.5e209 : 2.5e209);
         stream.push(x, [](double, const std::vector<double>&) {});
       }, {"Spectrogram::push", "past the largest double"}},
  };
  // Every function that takes a rate refuses one that is not a positive number.
  const std::vector<std::pair<std::string, double>> rates = {
      {"Zero", 0.0}, {"Negative", -1.0}, {"Nan", kNan}, {"Infinite", kInf}};
  for (const auto& rate : rates) {
    // Copied so that the calls below can capture it by value; they run long after this loop has
    // ended.
    const double r = rate.second;
    // Appends one entry and builds its name, such as "WelchRateZero". Four rates and six functions
    // add 24 cases.
    const auto add = [&](const std::string& name, std::function<void()> call) {
      out.push_back({name + "Rate" + rate.first, std::move(call), {"rate"}});
    };
    add("Welch", [r] { ondrel::welch(signal300(), r, welchWith(w::hann(64))); });
    add("Periodogram", [r] { ondrel::periodogram(signal300(), r); });
    add("Spectrogram", [r] { ondrel::spectrogram(signal300(), r, spectrogramWith(w::hann(64))); });
    add("Tones", [r] { ondrel::tones(signal300(), r, 1); });
    add("WelchObject", [r] { ondrel::Welch(r, welchWith(w::hann(64))); });
    add("SpectrogramObject", [r] { ondrel::Spectrogram(r, spectrogramWith(w::hann(64))); });
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Refused, BadInput, ::testing::ValuesIn(badCalls()), BadCallName());

// ---------------------------------------------------------------------------
// Threads: the free functions from many threads at once, each on its own
// data, against the same references.

TEST(Threads, WelchAndTonesAtOnceGetTheReferenceAnswers) {
  const std::vector<Case> welchCases = cases("welch", [](const Record& r) { return r.word("signal") != "long"; });
  ASSERT_FALSE(welchCases.empty());
  const unsigned threads = 6;
  // One string for each thread, sized before the threads start, so they write to separate elements
  // without a lock and the vector does not move.
  std::vector<std::string> failures(threads);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    // The thread number is captured by value because the loop changes t while the threads run. The
    // other variables outlive the threads, which are joined below.
    pool.emplace_back([&, t] {
      for (unsigned round = 0; round < 4; ++round) {
        // Thread 2 in round 3 takes index 11, wrapped by the number of cases. The 24 rounds walk
        // through consecutive records, so threads work on different ones unless there are fewer
        // than 24.
        const Record& r = *welchCases[(t * 4 + round) % welchCases.size()];
        const auto p = ondrel::welch(signalOf(r), r.number("rate"), welchOptions(r));
        if (!agrees(p.power, r.values("power"), 1e-12, welchRounding(r))) failures[t] += "welch " + r.name + "; ";
        // Length, bin, amplitude and phase depend on the thread and the round, so an answer that
        // leaked from another thread would not fit. Thread 5 in round 3 has 1185 samples and a
        // tone of amplitude 6 at bin 104.5.
        const ToneCase c{1000 + 37 * t, {{50.0 + 10.3 * t + round, 1.0 + t, 0.1 * round}}};
        if (!foundAll(c, ondrel::tones(sumOf(c), kRate, 3), 0.002, 0.001))
          failures[t] += "tones round " + std::to_string(round) + "; ";
      }
    });
  }
  // All threads are joined before any string is read. That makes their writes visible here, and
  // the gtest checks run on the main thread.
  for (std::thread& th : pool) th.join();
  for (unsigned t = 0; t < threads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

}  // namespace
