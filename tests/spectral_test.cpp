// Two channels and the streams' edges: csd, coherence and frequency
// responses against the numbers scipy.signal computed for the same inputs
// (spectral_reference.py writes them at build time, inputs included);
// CrossWelch against the batch calls for many ways of cutting the streams;
// float samples, resets and moved-from objects; sizes and times past 32 bits;
// samples near the largest double; errors that name the channel.
// Compiled as C++14, the oldest standard the layer supports.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <iomanip>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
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

using reference_file::Record;
using support::Samples;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;
using Complexes = std::vector<std::complex<double>>;

// Loaded on the first call, which comes while the parameterized suites list their cases, before
// any test body runs. The vector is static and never changes afterwards, so pointers and
// references into it stay good until the program ends; Case relies on that.
const std::vector<Record>& records() {
  static const std::vector<Record> all = reference_file::load(ONDREL_SPECTRAL_REFERENCE);
  return all;
}

// The map is built once, on the first call, from the records of kind "signal", and holds its own
// copies of their values. A name the reference file lacks throws std::out_of_range from at().
const Samples& channel(const std::string& name) {
  static const std::map<std::string, Samples> signals = [] {
    std::map<std::string, Samples> m;
    for (const Record& r : records())
      if (r.kind == "signal") m[r.name] = r.values("values");
    return m;
  }();
  return signals.at(name);
}
const Samples& xs() { return channel("x"); }
const Samples& ys() { return channel("y"); }

// A test parameter that is cheap to copy: it points at a record inside records() and owns nothing,
// so the record pointed at must outlive it. The two operators let a test read the record's fields
// straight from the parameter.
struct Case {
  const Record* record;
  const Record& operator*() const { return *record; }
  const Record* operator->() const { return record; }
};
// Lets gtest print a failing parameter as its kind and name, where it would otherwise dump the
// bytes of the pointer.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c->kind << " " << c->name; }
// gtest builds test names from this, so names of records within one kind must differ and hold
// nothing but letters, digits and underscores.
struct CaseName {
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const { return info.param->name; }
};

// With meanOnly false the "average" word is never read, so kinds of record without that key can be
// listed too. The addresses taken are of elements of the static vector, not of copies.
std::vector<Case> cases(const std::string& kind, bool meanOnly = false) {
  std::vector<Case> out;
  for (const Record& r : records())
    if (r.kind == kind && (!meanOnly || r.word("average") == "mean")) out.push_back({&r});
  return out;
}

// A kind with no records would leave its table of comparisons with nothing to compare, so each
// kind the suites below draw on is asked for by name. The channels must be equally long because
// the two-channel calls refuse anything else.
TEST(Reference, FileHoldsEveryKindOfCase) {
  for (const char* kind : {"signal", "cross", "spectrogram"})
    EXPECT_FALSE(cases(kind).empty()) << "no " << kind << " cases in " << ONDREL_SPECTRAL_REFERENCE;
  EXPECT_EQ(xs().size(), ys().size());
}

// Serves both welch_options and spectrogram_options by setting the fields they share. A window,
// overlap or nfft the record does not give is left as the library constructs it, so such a case
// also checks the library's defaults against scipy's.
template <class Options>
Options optionsOf(const Record& r) {
  Options o;
  if (r.has("window")) o.window = r.values("window");
  if (r.has("overlap")) o.overlap = r.count("overlap");
  if (r.has("nfft")) o.nfft = r.count("nfft");
  // Detrend and scaling are read for every record, with no check for presence. A word other than
  // "none" and "linear" means constant, and a word other than "spectrum" means density, so a
  // misspelt word in the reference shows up as a mismatch of figures and not as an error here.
  const std::string& d = r.word("detrend");
  o.detrend = d == "none" ? ondrel::detrend::none : d == "linear" ? ondrel::detrend::linear : ondrel::detrend::constant;
  o.scaling = r.word("scaling") == "spectrum" ? ondrel::scaling::spectrum : ondrel::scaling::density;
  return o;
}
ondrel::welch_options welchOptions(const Record& r) {
  auto o = optionsOf<ondrel::welch_options>(r);
  o.average = r.word("average") == "median" ? ondrel::average::median : ondrel::average::mean;
  return o;
}

// Complex values are stored as two lists under key_re and key_im; for "h1" these are "h1_re" and
// "h1_im". The real list sets the length, so the imaginary one must be at least as long.
Complexes complexes(const Record& r, const std::string& key) {
  const Samples re = r.values(key + "_re"), im = r.values(key + "_im");
  Complexes c(re.size());
  for (std::size_t k = 0; k < c.size(); ++k) c[k] = {re[k], im[k]};
  return c;
}

// Every value within `fraction` of the largest |want|.
template <class T>
::testing::AssertionResult closeTo(const std::vector<T>& got, const std::vector<T>& want, double fraction) {
  // Checked first because the loop below indexes both vectors by the length of got.
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << got.size() << " values, want " << want.size();
  // The tolerance is one figure for the whole vector: with values 4 and 1e-9 and a fraction of
  // 1e-12, both may be off by 4e-12. Small bins are therefore held to the scale of the largest and
  // not to their own. If every wanted value is 0 the tolerance is 0 and got must match exactly.
  double largest = 0;
  for (const T& w : want) largest = std::max(largest, std::abs(w));
  // The comparison is written as a negated <= so that a NaN on either side counts as a failure;
  // with a plain > it would pass, since every ordered comparison with NaN is false.
  for (std::size_t i = 0; i < got.size(); ++i)
    if (!(std::abs(got[i] - want[i]) <= fraction * largest))
      return ::testing::AssertionFailure() << "value " << i << " is " << std::setprecision(17) << got[i]
                                           << ", want " << want[i] << " (largest " << largest << ")";
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// Against scipy.

class CrossTable : public ::testing::TestWithParam<Case> {};

// Segment counts are compared exactly, since a wrong hop or a dropped last segment changes the
// count even where the averaged power happens to come out close. Median cases run here as well as
// mean ones, because csd accepts both.
TEST_P(CrossTable, CsdEqualsScipys) {
  const Record& r = *GetParam();
  const ondrel::cross_spectrum c = ondrel::csd(xs(), ys(), r.number("rate"), welchOptions(r));
  EXPECT_TRUE(closeTo(c.frequencies, r.values("frequencies"), 1e-14));
  EXPECT_EQ(c.segments, r.count("segments"));
  EXPECT_TRUE(closeTo(c.power, complexes(r, "csd"), 1e-12));
}

// The channels' own powers, which the frequency responses divide by; the
// cases include odd windows at the default overlap, which scipy floors.
TEST_P(CrossTable, WelchOfEitherChannelEqualsScipys) {
  const Record& r = *GetParam();
  const double rate = r.number("rate");
  EXPECT_TRUE(closeTo(ondrel::welch(xs(), rate, welchOptions(r)).power, r.values("pxx"), 1e-12));
  EXPECT_TRUE(closeTo(ondrel::welch(ys(), rate, welchOptions(r)).power, r.values("pyy"), 1e-12));
}

INSTANTIATE_TEST_SUITE_P(Scipy, CrossTable, ::testing::ValuesIn(cases("cross")), CaseName());

// Kept apart from CrossTable because coherence and transfer_function refuse a median average, as
// the Median cases in badCalls expect. Its cases are the cross records averaged by the mean.
class MeanCrossTable : public ::testing::TestWithParam<Case> {};

TEST_P(MeanCrossTable, CoherenceEqualsScipys) {
  const Record& r = *GetParam();
  const ondrel::power_spectrum c = ondrel::coherence(xs(), ys(), r.number("rate"), welchOptions(r));
  EXPECT_EQ(c.segments, r.count("segments"));
  EXPECT_TRUE(closeTo(c.power, r.values("coherence"), 1e-11));
}

// H1 = csd(x, y) / welch(x), H2 = welch(y) / csd(y, x), as scipy gives them.
TEST_P(MeanCrossTable, FrequencyResponsesEqualScipysRatios) {
  const Record& r = *GetParam();
  const double rate = r.number("rate");
  const auto h1 = ondrel::transfer_function(xs(), ys(), rate, welchOptions(r), ondrel::estimator::h1);
  const auto h2 = ondrel::transfer_function(xs(), ys(), rate, welchOptions(r), ondrel::estimator::h2);
  EXPECT_TRUE(closeTo(h1.response, complexes(r, "h1"), 1e-12));
  EXPECT_TRUE(closeTo(h2.response, complexes(r, "h2"), 1e-12));
  EXPECT_TRUE(closeTo(h1.coherence, r.values("coherence"), 1e-11));
  // The grid of frequencies depends on the rate and the transform length alone, so it must equal
  // csd's to the last bit and needs no tolerance.
  EXPECT_EQ(h1.frequencies, ondrel::csd(xs(), ys(), rate, welchOptions(r)).frequencies);
  EXPECT_EQ(h1.segments, r.count("segments"));
  // Leaving the estimator out must mean h1. The two calls do the same arithmetic on the same
  // input, so the responses are compared exactly.
  EXPECT_EQ(ondrel::transfer_function(xs(), ys(), rate, welchOptions(r)).response, h1.response) << "default";
}

INSTANTIATE_TEST_SUITE_P(Scipy, MeanCrossTable, ::testing::ValuesIn(cases("cross", true)), CaseName());

class SpectrogramTable : public ::testing::TestWithParam<Case> {};

TEST_P(SpectrogramTable, OddWindowsDefaultOverlapEqualsScipys) {
  const Record& r = *GetParam();
  const auto s = ondrel::spectrogram(xs(), r.number("rate"), optionsOf<ondrel::spectrogram_options>(r));
  EXPECT_TRUE(closeTo(s.times, r.values("times"), 1e-14));
  // The reference stores the columns one after another in a flat list. With width bins to a
  // column, column t fills places t * width up to but not including (t + 1) * width: at width 129,
  // column 2 is places 258 to 386.
  const Samples want = r.values("power");
  const std::size_t width = r.tokens("frequencies").size();
  // An assertion that ends the test, because the slices taken in the loop would run past the end
  // of want if the sizes disagreed.
  ASSERT_EQ(s.power.size() * width, want.size());
  // Comparing column by column sets the tolerance from each column's own largest value, so an
  // error in a quiet column is not hidden by a loud one.
  for (std::size_t t = 0; t < s.power.size(); ++t)
    EXPECT_TRUE(closeTo(s.power[t], Samples(want.begin() + static_cast<std::ptrdiff_t>(t * width),
                                            want.begin() + static_cast<std::ptrdiff_t>((t + 1) * width)),
                        1e-12))
        << "column " << t;
}

INSTANTIATE_TEST_SUITE_P(Scipy, SpectrogramTable, ::testing::ValuesIn(cases("spectrogram")), CaseName());

// A line through two samples leaves nothing of them, whatever they are.
TEST(LinearDetrend, TwoSampleSegmentsLeaveNoPower) {
  // With two samples to a segment and an overlap of 1, the hop is 1 and each neighbouring pair is
  // a segment. Samples 3 and 5 are fitted by the line through 3 and 5, leaving 0 and 0. What
  // remains is rounding, squared when it becomes power, hence a bound as small as 1e-28.
  ondrel::welch_options o;
  o.window = ondrel::windows::boxcar(2);
  o.overlap = 1;
  o.detrend = ondrel::detrend::linear;
  for (double p : ondrel::welch(xs(), 1.0, o).power) EXPECT_LT(std::fabs(p), 1e-28);
  for (const auto& p : ondrel::csd(xs(), ys(), 1.0, o).power) EXPECT_LT(std::abs(p), 1e-28);
}

// ---------------------------------------------------------------------------
// CrossWelch: any cutting of the two streams gives the batch answers.

using chunking::chunks;
using chunking::Cut;
using chunking::cutName;

// Used to choose where streams are cut and how many samples come before a reset. The estimates
// must not depend on it; 256 is for records that keep the options' default window.
std::size_t windowSize(const Record& r) { return r.has("window") ? r.tokens("window").size() : 256; }

// Feeds both channels in the same pieces, since push takes one count for the pair. The pieces are
// laid out from x's length, so y must have at least as many samples. The sample type is a
// parameter so that floats go through the stream's float overload.
template <class T>
void pushAll(ondrel::CrossWelch& stream, const std::vector<T>& x, const std::vector<T>& y, Cut cut,
             std::size_t window) {
  std::size_t at = 0;
  for (std::size_t c : chunks(cut, x.size(), window)) {
    stream.push(x.data() + at, y.data() + at, c);
    at += c;
  }
}

// Equal to the batch calls on the same samples.
void expectBatch(const ondrel::CrossWelch& stream, const Samples& x, const Samples& y, double rate,
                 const ondrel::welch_options& o) {
  const auto batch = ondrel::csd(x, y, rate, o);
  EXPECT_EQ(stream.segments(), batch.segments);
  EXPECT_EQ(stream.csd().frequencies, batch.frequencies);
  EXPECT_EQ(stream.csd().segments, batch.segments);
  EXPECT_TRUE(closeTo(stream.csd().power, batch.power, 1e-12)) << "csd";
  EXPECT_TRUE(closeTo(stream.coherence().power, ondrel::coherence(x, y, rate, o).power, 1e-12)) << "coherence";
  for (auto e : {ondrel::estimator::h1, ondrel::estimator::h2}) {
    const auto h = stream.transfer_function(e);
    const auto want = ondrel::transfer_function(x, y, rate, o, e);
    EXPECT_TRUE(closeTo(h.response, want.response, 1e-12)) << "transfer_function";
    EXPECT_TRUE(closeTo(h.coherence, want.coherence, 1e-12)) << "transfer_function";
    EXPECT_EQ(h.segments, want.segments);
  }
}

using StreamCase = std::tuple<Case, Cut>;
// Joins the record's name and the cut's, since one record appears once for each way of cutting and
// gtest needs the names to differ.
struct StreamCaseName {
  std::string operator()(const ::testing::TestParamInfo<StreamCase>& info) const {
    return std::get<0>(info.param)->name + cutName(std::get<1>(info.param));
  }
};

class CrossStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(CrossStream, EqualsTheBatchCallsOnEverythingPushed) {
  const Record& r = *std::get<0>(GetParam());
  const auto o = welchOptions(r);
  ondrel::CrossWelch stream(r.number("rate"), o);
  pushAll(stream, xs(), ys(), std::get<1>(GetParam()), windowSize(r));
  expectBatch(stream, xs(), ys(), r.number("rate"), o);
  // expectBatch ties the stream to the batch calls; this ties it to scipy directly, so a mistake
  // the stream and the batch calls shared would still be seen.
  EXPECT_TRUE(closeTo(stream.csd().power, complexes(r, "csd"), 1e-12)) << "against scipy";
}

// After reset() the stream is new: the samples before it count for nothing.
TEST_P(CrossStream, ResetStartsAgain) {
  const Record& r = *std::get<0>(GetParam());
  const auto o = welchOptions(r);
  ondrel::CrossWelch stream(r.number("rate"), o);
  // Three windows and 7 samples leave both finished segments and an unfinished one for reset() to
  // clear. For a window of 256 that is 775 samples: at an overlap of 128 the fifth segment ends at
  // sample 768, and the last 7 belong to a segment not yet full.
  const Samples before = support::randomSamples(3 * windowSize(r) + 7, 3);
  stream.push(before, before);
  stream.reset();
  EXPECT_EQ(stream.segments(), 0u);
  // With no segment since the reset there is no mean to report, so the call must throw and not
  // return zeros or the old figures.
  EXPECT_THROW(stream.csd(), ondrel::error);
  pushAll(stream, xs(), ys(), std::get<1>(GetParam()), windowSize(r));
  expectBatch(stream, xs(), ys(), r.number("rate"), o);
}

// A sound card's floats: the same as the batch calls on the doubles they equal.
TEST_P(CrossStream, FloatSamplesAreTheDoublesTheyEqual) {
  const Record& r = *std::get<0>(GetParam());
  const auto o = welchOptions(r);
  // Narrowing to float rounds a sample by up to about 6e-8 of its size, far more than the 1e-12
  // allowed. The batch side is therefore run on the floats widened back to double, which is exact,
  // and not on xs() and ys().
  const std::vector<float> x(xs().begin(), xs().end()), y(ys().begin(), ys().end());
  ondrel::CrossWelch stream(r.number("rate"), o);
  pushAll(stream, x, y, std::get<1>(GetParam()), windowSize(r));
  expectBatch(stream, Samples(x.begin(), x.end()), Samples(y.begin(), y.end()), r.number("rate"), o);
}

// Every mean record is run with every cut listed: the whole stream in one push, single samples,
// one less than a window, so that chunk ends drift against segment ends, and random sizes.
INSTANTIATE_TEST_SUITE_P(Scipy, CrossStream,
                         ::testing::Combine(::testing::ValuesIn(cases("cross", true)),
                                            ::testing::Values(Cut::Whole, Cut::OneSample, Cut::WindowLessOne,
                                                              Cut::Random)),
                         StreamCaseName());

// Without explicit, a bare number would turn silently into a stream wherever a CrossWelch is
// expected.
static_assert(!std::is_convertible<double, ondrel::CrossWelch>::value, "CrossWelch's constructor is explicit");

TEST(FloatStreams, WelchAndSpectrogramTakeFloatsAsTheDoublesTheyEqual) {
  const std::vector<float> f(xs().begin(), xs().end());
  const Samples d(f.begin(), f.end());
  ondrel::welch_options wo;
  wo.window = ondrel::windows::hann(300);
  ondrel::Welch welch(10.0, wo);
  // The first chunk of 1234 samples is no multiple of the 300-sample window, so the second push
  // has to finish a segment begun by the first. The results are compared exactly: the widened
  // floats are the same doubles the batch call sees.
  welch.push(f.data(), 1234);
  welch.push(f.data() + 1234, f.size() - 1234);
  EXPECT_EQ(welch.result().power, ondrel::welch(d, 10.0, wo).power);

  ondrel::spectrogram_options so;
  so.window = ondrel::windows::hann(300);
  ondrel::Spectrogram spectrogram(10.0, so);
  std::vector<std::vector<double>> columns;
  spectrogram.push(f.data(), f.size(), [&](double, const std::vector<double>& p) { columns.push_back(p); });
  EXPECT_EQ(columns, ondrel::spectrogram(d, 10.0, so).power);
}

// push(vector, column) and reset(), as Welch has them: after reset() the
// columns and their times are those of a new stream.
TEST(SpectrogramStream, ResetStartsANewStreamAtTimeZero) {
  ondrel::spectrogram_options so;
  so.window = ondrel::windows::hann(200);
  ondrel::Spectrogram stream(50.0, so);
  std::vector<double> times;
  std::vector<std::vector<double>> power;
  const auto column = [&](double t, const std::vector<double>& p) {
    times.push_back(t);
    power.push_back(p);
  };
  // 999 samples of a 200-sample window leave columns already stamped and part of a segment held;
  // both the sample store and the column clock have to start again for the times below to match
  // the batch call's.
  stream.push(support::randomSamples(999, 4), column);
  stream.reset();
  // The callback appends to these vectors by reference, so the columns from before the reset must
  // be dropped before the second push, or they would stand in front of the ones compared.
  times.clear();
  power.clear();
  stream.push(xs(), column);
  const auto batch = ondrel::spectrogram(xs(), 50.0, so);
  EXPECT_EQ(times, batch.times);
  EXPECT_EQ(power, batch.power);
  // The count of samples starts again too: a bad one is named by its place
  // in the new stream.
  stream.reset();
  Samples bad(10, 1.0);
  bad[5] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THAT([&] { stream.push(bad, column); }, ThrowsMessage<ondrel::error>(HasSubstr("sample 5 ")));
}

TEST(WelchStream, ResetStartsTheSampleCountAgain) {
  ondrel::welch_options wo;
  wo.window = ondrel::windows::hann(64);
  ondrel::Welch stream(1.0, wo);
  // If reset() kept the count, the bad sample below would be reported as number 1005 and not 5.
  // The space after "5" in the expected text keeps "sample 50" or "sample 57" from matching.
  stream.push(support::randomSamples(1000, 5));
  stream.reset();
  Samples bad(10, 1.0);
  bad[5] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THAT([&] { stream.push(bad); }, ThrowsMessage<ondrel::error>(HasSubstr("sample 5 ")));
}

// ---------------------------------------------------------------------------
// State and merge: a stream saved anywhere and restored carries on as if it
// had never stopped; two records' estimates merged are the mean over every
// segment of both, none across the join.

ondrel::welch_options mergeOptions() {
  ondrel::welch_options o;
  o.window = ondrel::windows::hamming(200);
  o.overlap = 77;
  o.detrend = ondrel::detrend::linear;
  return o;
}

TEST(WelchState, ARestoredStreamCarriesOnAsOneNeverStopped) {
  const auto o = mergeOptions();
  // The stops cover a stream with nothing in it, one sample, one short of a segment, exactly one
  // segment, and the middle of a record. At 1234 nine segments are done, since (1234 - 200) / 123
  // is 8 and a part; the next starts at 1107, so 127 samples are waiting and must travel in the
  // state.
  for (std::size_t stop : {0u, 1u, 199u, 200u, 1234u}) {
    ondrel::Welch a(10.0, o), b(10.0, o);
    a.push(xs().data(), stop);
    b.restore(a.state());
    a.push(xs().data() + stop, xs().size() - stop);
    b.push(xs().data() + stop, xs().size() - stop);
    // Exact equality, since the restored stream must go through the same additions in the same
    // order as the one never stopped.
    EXPECT_EQ(b.result().power, a.result().power) << "stopped at " << stop;
    EXPECT_EQ(b.segments(), a.segments());
    // The sample count carries on too: a bad sample is named by its place in the whole stream.
    Samples bad(3, 0.0);
    // The bad value is at place 1 of this chunk and places count from 0, so its place in the
    // stream is xs().size() + 1. A restore that lost the count would report "sample 1 " or a
    // number short by stop.
    bad[1] = std::numeric_limits<double>::infinity();
    EXPECT_THAT([&] { b.push(bad); },
                ThrowsMessage<ondrel::error>(HasSubstr("sample " + std::to_string(xs().size() + 1) + " ")));
  }
}

TEST(WelchState, MergeIsTheMeanOverBothRecordsSegments) {
  const auto o = mergeOptions();
  // Two separate records, cut at 1500. The first gives 1 + (1500 - 200) / 123 = 11 segments and
  // leaves a tail too short for another; the merge must not join that tail to the start of the
  // second.
  const Samples a(xs().begin(), xs().begin() + 1500), b(xs().begin() + 1500, xs().end());
  ondrel::Welch wa(10.0, o), wb(10.0, o);
  wa.push(a);
  wb.push(b);
  wa.merge(wb);
  const auto pa = ondrel::welch(a, 10.0, o), pb = ondrel::welch(b, 10.0, o);
  EXPECT_EQ(wa.segments(), pa.segments + pb.segments);
  std::vector<double> want(pa.power.size());
  // Each record's mean counts by its number of segments. A power of 2 over 11 segments and 5 over
  // 22 merge to (22 + 110) / 33 = 4, where a plain mean of the two would give 3.5.
  for (std::size_t k = 0; k < want.size(); ++k)
    want[k] = (pa.power[k] * static_cast<double>(pa.segments) + pb.power[k] * static_cast<double>(pb.segments)) /
              static_cast<double>(pa.segments + pb.segments);
  EXPECT_TRUE(closeTo(wa.result().power, want, 1e-12));

  // A channel crossed with itself has its own power as its cross spectrum, so the real part of the
  // merged csd can be checked against the same weighted means as Welch's.
  ondrel::CrossWelch ca(10.0, o), cb(10.0, o);
  ca.push(a, a);
  cb.push(b, b);
  ca.merge(cb);
  EXPECT_EQ(ca.segments(), wa.segments());
  std::vector<double> real(want.size());
  for (std::size_t k = 0; k < real.size(); ++k) real[k] = ca.csd().power[k].real();
  EXPECT_TRUE(closeTo(real, want, 1e-12));
  ondrel::CrossWelch cc(10.0, o);
  cc.restore(ca.state());
  EXPECT_EQ(cc.csd().power, ca.csd().power);

  // A delay holds samples the state has no room for; merged delays must agree.
  ondrel::CrossWelch delayed(10.0, ondrel::cross_options(o, 3.0));
  EXPECT_THAT([&] { delayed.state(); }, ThrowsMessage<ondrel::error>(HasSubstr("delay")));
  EXPECT_THAT([&] { ca.merge(delayed); }, ThrowsMessage<ondrel::error>(HasSubstr("delay")));
  // A quarter of a sample has no whole part, so a comparison of whole samples alone would take
  // this stream for one without a delay and let the merge through.
  ondrel::CrossWelch fraction(10.0, ondrel::cross_options(o, 0.25));
  EXPECT_THAT([&] { ca.merge(fraction); }, ThrowsMessage<ondrel::error>(HasSubstr("delay")));
}

// Holds merge as holds do, the larger or smaller of the two; an exponential
// average, weighing segments by their age, refuses, as do two averages of
// different kinds.
TEST(WelchState, HoldsMergeAsHoldsAndExponentialAveragesRefuse) {
  const Samples a(xs().begin(), xs().begin() + 1500), b(xs().begin() + 1500, xs().end());
  for (auto kind : {ondrel::average::peak_hold, ondrel::average::min_hold}) {
    auto o = mergeOptions();
    o.average = kind;
    ondrel::Welch wa(10.0, o), wb(10.0, o);
    wa.push(a);
    wb.push(b);
    wa.merge(wb);
    const auto pa = ondrel::welch(a, 10.0, o), pb = ondrel::welch(b, 10.0, o);
    std::vector<double> want(pa.power.size());
    // The larger or smaller of two numbers is one of them unchanged, with no rounding, which is
    // why the comparison after the loop is exact.
    for (std::size_t k = 0; k < want.size(); ++k)
      want[k] = kind == ondrel::average::peak_hold ? std::max(pa.power[k], pb.power[k])
                                                   : std::min(pa.power[k], pb.power[k]);
    EXPECT_EQ(wa.result().power, want);
  }
  auto e = mergeOptions();
  e.average = ondrel::average::exponential;
  e.time_constant = 10;
  // Nothing is pushed to these: the refusal depends on how the streams average and not on what
  // they hold. ea and eb share their options, so their kind of average is the one thing left to
  // refuse.
  ondrel::Welch ea(10.0, e), eb(10.0, e), mean(10.0, mergeOptions());
  EXPECT_THAT([&] { ea.merge(eb); }, ThrowsMessage<ondrel::error>(HasSubstr("exponential")));
  EXPECT_THAT([&] { mean.merge(ea); }, ThrowsMessage<ondrel::error>(HasSubstr("average differently")));
}

TEST(WelchState, MergeAndRestoreRefuseWhatDoesNotFit) {
  const auto o = mergeOptions();
  ondrel::Welch w(10.0, o);
  w.push(xs());
  // Each entry alters one setting and leaves the rest, so each setting has to be checked on its
  // own. hann(200) is as long as the Hamming window it replaces, so comparing lengths is not
  // enough; the values must be compared. The other stream is empty, and still must be refused.
  for (auto change : std::vector<std::function<void(ondrel::welch_options&, double&)>>{
           [](ondrel::welch_options& p, double&) { p.overlap = 76; },
           [](ondrel::welch_options& p, double&) { p.detrend = ondrel::detrend::constant; },
           [](ondrel::welch_options& p, double&) { p.nfft = 256; },
           [](ondrel::welch_options& p, double&) { p.window = ondrel::windows::hann(200); },
           [](ondrel::welch_options&, double& rate) { rate = 11.0; }}) {
    auto other = o;
    double rate = 10.0;
    change(other, rate);
    ondrel::Welch different(rate, other);
    EXPECT_THAT([&] { w.merge(different); }, ThrowsMessage<ondrel::error>(HasSubstr("Welch::merge")));
  }
  EXPECT_THAT([&] { w.merge(w); }, ThrowsMessage<ondrel::error>(HasSubstr("itself")));
  // Kept to compare after the three refused restores. A state is taken afresh before each, so that
  // one spoilt field at a time is what restore sees.
  const auto before = w.result().power;
  auto s = w.state();
  s.total.pop_back();
  EXPECT_THROW(w.restore(s), ondrel::error);
  s = w.state();
  // A segment is used as soon as its 200th sample arrives, so a stream at rest holds 199 at most.
  s.held.assign(200, 0.0);  // a whole segment held
  EXPECT_THROW(w.restore(s), ondrel::error);
  s = w.state();
  s.total[3] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(w.restore(s), ondrel::error);
  // restore must check the whole state before it copies any of it; one that assigned as it went
  // would leave the stream half replaced after throwing.
  EXPECT_EQ(w.result().power, before) << "a refused restore changes nothing";
}

#ifdef ONDREL_HAVE_RECORDER
// Constant memory, shown by the allocator, over 20 M sample pairs; and the
// one plan is the constructor's.
TEST(CrossStreamMemory, PushAllocatesNothingAndPlansNothing) {
  if (!recorder::countsHeap()) GTEST_SKIP() << "a sanitizer or valgrind owns the allocator";
  const Samples x = support::randomSamples(4096, 6), y = support::randomSamples(4096, 7);
  // The plan is made here, before the recording starts, so any plan seen later was made by push.
  // The first push also comes before the heap counter, which leaves the stream a chance to settle
  // its buffers.
  ondrel::CrossWelch stream(1000.0);
  stream.push(x, y);
  recorder::Recording r;
  recorder::HeapCounter heap;
  // The sizes go round 4096, 4095 and 4094, so chunk ends keep moving against segment ends and the
  // path for partly filled segments is used as well as the one for whole chunks. There are 4882
  // pushes.
  for (int i = 0; i < 20000000 / 4096; ++i) stream.push(x.data(), y.data(), x.size() - static_cast<std::size_t>(i % 3));
  EXPECT_EQ(heap.outsideFftw(), 0);
  for (const recorder::Event& e : r.events())
    EXPECT_FALSE(e.call == recorder::Call::PlanR2C || e.call == recorder::Call::PlanC2R);
  // Shows that the work was done, so that an allocation count of 0 cannot come from an idle
  // stream. About 20 million pairs at a hop of 128 make some 156,000 segments.
  EXPECT_GT(stream.segments(), 150000u);
}

// One plan per call or object, for both channels, never one per segment.
TEST(Planning, TwoChannelCallsPlanOnce) {
  const Samples x = support::randomSamples(20000, 10);
  ondrel::welch_options o;
  o.window = ondrel::windows::hann(256);
  o.overlap = 255;
  // Each entry returns its segment count, which the loop checks before it counts plans. The
  // overlap of 255 gives a hop of 1 and 20000 - 256 + 1 = 19745 segments, so a plan made per
  // segment would be impossible to miss.
  const std::vector<std::function<std::size_t()>> calls = {
      [&] { return ondrel::csd(x, x, 1.0, o).segments; },
      [&] { return ondrel::coherence(x, x, 1.0, o).segments; },
      [&] { return ondrel::transfer_function(x, x, 1.0, o).segments; },
      [&] {
        auto m = o;
        m.average = ondrel::average::median;
        return ondrel::csd(x, x, 1.0, m).segments;
      },
      [&] {
        ondrel::CrossWelch c(1.0, o);
        c.push(x, x);
        return c.segments();
      },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // A recording for each call, made before it runs, so that the constructor's plan is counted
    // and no call's plans are added to another's.
    recorder::Recording r;
    EXPECT_EQ(calls[i](), 19745u) << i;
    std::size_t plans = 0;
    for (const recorder::Event& e : r.events())
      plans += e.call == recorder::Call::PlanR2C || e.call == recorder::Call::PlanC2R;
    EXPECT_EQ(plans, 1u) << i;
  }
}
#endif

// ---------------------------------------------------------------------------
// Moved-from objects refuse every use, as a moved-from plan does.

TEST(MovedFrom, WelchSpectrogramAndCrossWelchThrowInsteadOfHanging) {
  const Samples x = support::randomSamples(1000, 8);
  // One matcher for every refusal: a moved-from stream gives the same message as a moved-from
  // plan, from readers such as segments() and frequencies() as well as from push and reset.
  const auto invalid = ThrowsMessage<ondrel::error>(HasSubstr(support::kInvalidPlan));
  ondrel::Welch welch(1.0);
  ondrel::Welch welchTaker(std::move(welch));
  EXPECT_THAT([&] { welch.push(x); }, invalid);
  EXPECT_THAT([&] { welch.result(); }, invalid);
  EXPECT_THAT([&] { welch.reset(); }, invalid);
  ondrel::Spectrogram spectrogram(1.0);
  ondrel::Spectrogram spectrogramTaker(std::move(spectrogram));
  const auto ignore = [](double, const std::vector<double>&) {};
  EXPECT_THAT([&] { spectrogram.push(x, ignore); }, invalid);
  EXPECT_THAT([&] { spectrogram.frequencies(); }, invalid);
  ondrel::CrossWelch cross(1.0);
  ondrel::CrossWelch crossTaker(std::move(cross));
  EXPECT_THAT([&] { cross.push(x, x); }, invalid);
  EXPECT_THAT([&] { cross.csd(); }, invalid);
  EXPECT_THAT([&] { cross.coherence(); }, invalid);
  EXPECT_THAT([&] { cross.segments(); }, invalid);
  // The objects moved to work, and one moved back does too.
  welchTaker.push(x);
  EXPECT_EQ(welchTaker.result().power, ondrel::welch(x, 1.0).power);
  // Assigning into a moved-from object must bring it fully back, so it is pushed to and read
  // again, not merely checked for not throwing.
  cross = std::move(crossTaker);
  cross.push(x, x);
  EXPECT_EQ(cross.csd().segments, ondrel::csd(x, x, 1.0).segments);
}

// ---------------------------------------------------------------------------
// Sizes and times past 32 bits.

// A product that does not fit is refused, not wrapped to a small count.
TEST(Sizes, AProductPastTheAddressSpaceIsRefused) {
  // Half the range of size_t, rounded up: with 64 bits it is 2^63, and twice that wraps to 0. A
  // buffer sized by the plain product would then be empty, so the check has to be made without
  // relying on the product.
  const std::size_t half = std::numeric_limits<std::size_t>::max() / 2 + 1;
  EXPECT_THAT([&] { ondrel::detail::checkedCount<double>("welch", "the median", half, 2); },
              ThrowsMessage<ondrel::error>(HasSubstr("welch: the median of")));
  EXPECT_EQ(ondrel::detail::checkedCount<double>("welch", "the median", 1000, 513), 513000u);
}

// 8,372,256 segments of 513 bins are 2^32 + 32 values: on a 32-bit machine
// the product wraps to 32, and the median's buffer with it. Refused there
// before anything is planned or filled; a 64-bit machine holds the count,
// and the product test above stands for it.
TEST(Sizes, AMedianPast32BitsIsRefusedOnA32BitMachine) {
  if (sizeof(std::size_t) > 4) GTEST_SKIP() << "size_t holds 2^32 + 32 here";
  // At an overlap of 1023 the hop is 1, so the segments number 8373279 - 1024 + 1 = 8372256; a
  // transform of 1024 has 1024 / 2 + 1 = 513 bins. The message must quote both counts unwrapped.
  const Samples x(8373279, 0.5);
  ondrel::welch_options o;
  o.window = ondrel::windows::hann(1024);
  o.overlap = 1023;
  o.average = ondrel::average::median;
  const auto refused = ThrowsMessage<ondrel::error>(HasSubstr("8372256 segments of 513 bins"));
  EXPECT_THAT([&] { ondrel::welch(x, 1.0, o); }, refused);
  o.nfft = 1024;
  EXPECT_THAT([&] { ondrel::csd(x, x, 1.0, o); }, ThrowsMessage<ondrel::error>(HasSubstr("8372256 segments")));
}

// A stream's column times count in 64 bits: at hop 64, column 2^26 starts at
// sample 2^32, whatever size_t holds. Read from the engine that stamps the
// columns, since pushing 2^32 samples would take minutes.
TEST(Times, AColumnPast2To32SamplesIsStampedItsTime) {
  ondrel::spectrogram_options so;
  so.window = ondrel::windows::hann(64);
  so.overlap = 0;
  const auto engine = ondrel::detail::spectrogramEngine("Spectrogram", so, 1.0);
  // A column is stamped at the middle of its segment. Column 2^26 at hop 64 starts at sample
  // 4294967296, and half a window, 32, makes 4294967328; at a rate of 1 samples are seconds.
  EXPECT_EQ(engine.time(std::uint64_t(1) << 26), 4294967328.0);
  // Column 2^40 + 1 starts at 2^46 + 64, and 32 more reach the middle, hence the 96. Both sums are
  // whole numbers below 2^53, so a double holds them exactly and equality can be asked for.
  EXPECT_EQ(engine.time((std::uint64_t(1) << 40) + 1), 70368744177664.0 + 96.0);
}

// ---------------------------------------------------------------------------
// The ends of the double range: right figures or ondrel::error, never NaN.

bool allFinite(const std::vector<double>& v) {
  return std::all_of(v.begin(), v.end(), [](double p) { return std::isfinite(p); });
}
bool allFinite(const Complexes& v) {
  return std::all_of(v.begin(), v.end(),
                     [](std::complex<double> p) { return std::isfinite(p.real()) && std::isfinite(p.imag()); });
}

// One way of reading a spectrum from samples, with a name for the test. finite may also throw
// ondrel::error, which HugeSamples accepts if the message is the right one.
struct Reading {
  std::string name;
  std::function<bool(const Samples&)> finite;  // true: every value returned is finite
};
std::ostream& operator<<(std::ostream& os, const Reading& r) { return os << r.name; }

// The lambdas are stored and run long after this function has returned, so they capture the
// options by value. The two-channel readings use the same samples as both x and y.
std::vector<Reading> readings() {
  ondrel::welch_options wo;
  wo.window = ondrel::windows::hann(128);
  ondrel::spectrogram_options so;
  so.window = ondrel::windows::hann(128);
  return {
      {"Welch", [=](const Samples& x) { return allFinite(ondrel::welch(x, 1.0, wo).power); }},
      {"WelchMedian", [=](const Samples& x) {
         auto o = wo;
         o.average = ondrel::average::median;
         return allFinite(ondrel::welch(x, 1.0, o).power);
       }},
      {"Periodogram", [](const Samples& x) { return allFinite(ondrel::periodogram(x, 1.0).power); }},
      {"Spectrogram", [=](const Samples& x) {
         bool ok = true;
         for (const auto& p : ondrel::spectrogram(x, 1.0, so).power) ok = ok && allFinite(p);
         return ok;
       }},
      {"WelchObject", [=](const Samples& x) {
         ondrel::Welch w(1.0, wo);
         w.push(x);
         return allFinite(w.result().power);
       }},
      {"Csd", [=](const Samples& x) { return allFinite(ondrel::csd(x, x, 1.0, wo).power); }},
      {"Coherence", [=](const Samples& x) { return allFinite(ondrel::coherence(x, x, 1.0, wo).power); }},
      {"TransferFunction", [=](const Samples& x) {
         const auto h = ondrel::transfer_function(x, x, 1.0, wo);
         return allFinite(h.response) && allFinite(h.coherence);
       }},
      {"CrossWelch", [=](const Samples& x) {
         ondrel::CrossWelch c(1.0, wo);
         c.push(x, x);
         return allFinite(c.csd().power) && allFinite(c.coherence().power) &&
                allFinite(c.transfer_function().response);
       }},
  };
}

class HugeSamples : public ::testing::TestWithParam<Reading> {};

// Near the largest double a power is past it: refused, not NaN. The
// alternating signal keeps DC small while the Nyquist bin overflows.
TEST_P(HugeSamples, GiveFiniteFiguresOrAnError) {
  const Samples tone = support::randomSamples(1000, 9);
  // The largest double is about 1.8e308. 1e160 and 1e200 are ordinary samples whose squares, 1e320
  // and 1e400, do not fit. At 2.5e307 the transform itself is at risk, since eight such samples in
  // step already add up to 2e308.
  for (double amplitude : {2.5e307, 1e200, 1e160}) {
    Samples noisy(tone.size()), alternating(tone.size());
    for (std::size_t j = 0; j < tone.size(); ++j) {
      noisy[j] = amplitude * tone[j];
      alternating[j] = j % 2 ? -amplitude : amplitude;
    }
    for (const Samples* x : {&noisy, &alternating}) {
      // Either outcome passes, finite figures or a refusal, but the refusal must say that the
      // largest double was passed; an error about anything else fails the test.
      try {
        EXPECT_TRUE(GetParam().finite(*x)) << amplitude;
      } catch (const ondrel::error& e) {
        EXPECT_THAT(e.what(), HasSubstr("largest double")) << amplitude;
      }
    }
  }
}

struct ReadingName {
  std::string operator()(const ::testing::TestParamInfo<Reading>& info) const { return info.param.name; }
};
INSTANTIATE_TEST_SUITE_P(NearTheLargestDouble, HugeSamples, ::testing::ValuesIn(readings()), ReadingName());

// Coherence is a ratio: its scale cancels. Moderately large samples read
// as small ones do.
TEST(HugeSamples, CoherenceOfLargeSamplesIsThatOfSmallOnes) {
  // A power of two changes exponents and no digits, so scaling adds no rounding. 2^500 is about
  // 3.3e150, and its square, about 1.1e301, still fits in a double. The product of two such powers
  // does not, so coherence cannot be had by multiplying the channels' powers together as they
  // stand.
  const double scale = std::ldexp(1.0, 500);
  Samples x = xs(), y = ys();
  for (double& v : x) v *= scale;
  for (double& v : y) v *= scale;
  EXPECT_TRUE(closeTo(ondrel::coherence(x, y, 1.0).power, ondrel::coherence(xs(), ys(), 1.0).power, 1e-12));
}

// A channel with no power at a bin relates nothing there: 0, never 0 / 0.
TEST(SilentChannel, CoherenceAndResponseReadZero) {
  const Samples silence(xs().size(), 0.0);
  for (double c : ondrel::coherence(silence, ys(), 1.0).power) EXPECT_EQ(c, 0.0);
  // Both estimators, since silence in x hurts them differently: h1 divides a zero cross spectrum
  // by zero power, while h2 divides y's real power by a zero cross spectrum and would give
  // infinity.
  for (auto e : {ondrel::estimator::h1, ondrel::estimator::h2}) {
    const auto h = ondrel::transfer_function(silence, ys(), 1.0, ondrel::welch_options(), e);
    for (const auto& v : h.response) EXPECT_EQ(v, std::complex<double>());
    for (double c : h.coherence) EXPECT_EQ(c, 0.0);
  }
}

// ---------------------------------------------------------------------------
// Bad input: ondrel::error saying what is wrong and in which channel.

using bad_input::BadCall;
using bad_input::kInf;
using bad_input::kNan;
using bad_input::signal300;
using bad_input::withAt;
using bad_input::welchWith;

class BadInput : public ::testing::TestWithParam<BadCall> {};

TEST_P(BadInput, ThrowsAnErrorThatSaysWhatIsWrong) { bad_input::expectRefused(GetParam()); }

// The two-channel calls, each run to a result.
using TwoChannels = std::function<void(const Samples&, const Samples&, double, const ondrel::welch_options&)>;

// Runs every bad input through each of the four two-channel calls, then adds cases for a
// CrossWelch used in steps. A BadCall is a test name, the call to make and the pieces of text its
// error must contain; names are the call's followed by the fault's, as in CsdSizesDiffer, which
// keeps them distinct.
std::vector<BadCall> badCalls() {
  namespace w = ondrel::windows;
  const std::vector<std::pair<std::string, TwoChannels>> calls = {
      {"Csd", [](const Samples& x, const Samples& y, double r, const ondrel::welch_options& o) { ondrel::csd(x, y, r, o); }},
      {"Coherence",
       [](const Samples& x, const Samples& y, double r, const ondrel::welch_options& o) { ondrel::coherence(x, y, r, o); }},
      {"TransferFunction",
       [](const Samples& x, const Samples& y, double r, const ondrel::welch_options& o) {
         ondrel::transfer_function(x, y, r, o);
       }},
      {"CrossWelch",
       [](const Samples& x, const Samples& y, double r, const ondrel::welch_options& o) {
         ondrel::CrossWelch c(r, o);
         c.push(x, y);
         c.csd();
       }},
  };
  std::vector<BadCall> out;
  for (const auto& named : calls) {
    // The test bodies run after badCalls has returned, so the [=] closures must own what they use:
    // the call is copied here, and s, though a reference, is captured as a copy of the samples.
    // add itself captures by reference, which is sound because it is used inside this pass of the
    // loop alone.
    const TwoChannels call = named.second;
    const auto add = [&](const std::string& name, std::function<void()> f, std::vector<std::string> says) {
      out.push_back({named.first + name, std::move(f), std::move(says)});
    };
    const Samples& s = signal300();
    add("SizesDiffer", [=] { call(s, Samples(s.begin(), s.end() - 1), 1.0, welchWith(w::hann(64))); },
        {"x has 300 samples and y 299"});
    add("NanInX", [=] { call(withAt(17, kNan), s, 1.0, welchWith(w::hann(64))); }, {"sample 17 of x", "not finite"});
    add("InfinityInY", [=] { call(s, withAt(40, -kInf), 1.0, welchWith(w::hann(64))); }, {"sample 40 of y", "not finite"});
    // A bad sample after the last whole segment too.
    add("NanInYsTail", [=] { call(s, withAt(299, kNan), 1.0, welchWith(w::hann(64), 0)); }, {"sample 299 of y"});
    // Without overlap, four 64-sample segments cover samples 0 to 255, so sample 299 lies among
    // the 44 that no segment uses. It must be refused all the same, and with both channels bad the
    // error names x's sample 17.
    add("NanInXAndInYsTail", [=] { call(withAt(17, kNan), withAt(299, kNan), 1.0, welchWith(w::hann(64), 0)); },
        {"sample 17 of x"});
    // A stream shorter than the window has no result yet.
    const bool stream = named.first == "CrossWelch";
    add("WindowLongerThanSignal", [=] { call(s, s, 1.0, welchWith(w::hann(301))); },
        {stream ? "no whole segment" : "window of 301 samples is longer"});
    add("EmptySignal", [=] { call(Samples(), Samples(), 1.0, welchWith(w::hann(64))); },
        {stream ? "no whole segment" : "window"});
    add("OverlapIsWindowSize", [=] { call(s, s, 1.0, welchWith(w::hann(64), 64)); }, {"overlap"});
    // welchWith takes the window, the overlap and then nfft, so this is 63, one less than the 64
    // samples it would have to hold.
    add("NfftBelowWindowSize", [=] { call(s, s, 1.0, welchWith(w::hann(64), 32, 63)); }, {"nfft"});
    // 2^31 is one more than a 32-bit int can hold, but still fits an unsigned 32-bit size_t, so it
    // reaches the check undamaged on either kind of machine.
    add("NfftPastInt", [=] { call(s, s, 1.0, welchWith(w::hann(64), 32, std::size_t(2147483648u))); }, {"nfft"});
    // Scaling divides by a sum over the window, which would be 0 here.
    add("WindowAllZero", [=] { call(s, s, 1.0, welchWith(Samples(64, 0.0))); }, {"window"});
    add("WindowNotFinite", [=] {
      Samples window = w::hann(64);
      window[3] = kNan;
      call(s, s, 1.0, welchWith(window));
    }, {"window value 3"});
    add("RateZero", [=] { call(s, s, 0.0, welchWith(w::hann(64))); }, {"rate"});
    add("RateNan", [=] { call(s, s, kNan, welchWith(w::hann(64))); }, {"rate"});
    // csd has a median average and is tested with it above; the other three calls must refuse it,
    // since each ends in or offers a ratio of means.
    if (named.first != "Csd") {
      add("Median", [=] {
        auto o = welchWith(w::hann(64));
        o.average = ondrel::average::median;
        call(s, s, 1.0, o);
      }, {"median", "mean"});
    }
  }
  // Makes a test body that pushes 63 samples to a stream with a 64-sample window, one short of a
  // segment, and then reads it through f. f is captured by value because the body runs later.
  const auto before = [](std::function<void(const ondrel::CrossWelch&)> f) {
    return [f] {
      ondrel::CrossWelch c(1.0, welchWith(ondrel::windows::hann(64)));
      c.push(signal300().data(), signal300().data(), 63);
      f(c);
    };
  };
  out.push_back({"CrossWelchCsdBeforeASegment", before([](const ondrel::CrossWelch& c) { c.csd(); }),
                 {"CrossWelch::csd", "no whole segment", "63 of 64"}});
  out.push_back({"CrossWelchCoherenceBeforeASegment", before([](const ondrel::CrossWelch& c) { c.coherence(); }),
                 {"CrossWelch::coherence", "no whole segment"}});
  out.push_back({"CrossWelchTransferFunctionBeforeASegment",
                 before([](const ondrel::CrossWelch& c) { c.transfer_function(ondrel::estimator::h2); }),
                 {"CrossWelch::transfer_function", "no whole segment"}});
  // reset() forgets how much was pushed: what is missing is counted anew.
  out.push_back({"CrossWelchResetForgetsThePushedCount", [] {
                   // Kept across the reset, the count would be 63 + 10 = 73, enough for a segment,
                   // and csd would not throw at all.
                   ondrel::CrossWelch c(1.0, welchWith(ondrel::windows::hann(64)));
                   c.push(signal300().data(), signal300().data(), 63);
                   c.reset();
                   c.push(signal300().data(), signal300().data(), 10);
                   c.csd();
                 }, {"no whole segment", "(10 of 64 samples)"}});
  // Named by its place in the whole stream, and in its channel.
  out.push_back({"CrossWelchNanInYLaterInTheStream", [] {
                   ondrel::CrossWelch c(1.0, welchWith(ondrel::windows::hann(64)));
                   // 300 good pairs come first, so the NaN at place 5 of the next chunk is sample
                   // 305 of the stream.
                   c.push(signal300(), signal300());
                   const Samples bad = withAt(5, kNan);
                   c.push(signal300().data(), bad.data(), 10);
                 }, {"CrossWelch::push", "sample 305 of y"}});
  out.push_back({"CrossWelchFloatNanInX", [] {
                   ondrel::CrossWelch c(1.0, welchWith(ondrel::windows::hann(64)));
                   std::vector<float> x(100, 1.0f), y(100, 1.0f);
                   // Floats need the same test for finite values as doubles, with the same wording
                   // and count.
                   x[7] = std::numeric_limits<float>::quiet_NaN();
                   c.push(x.data(), y.data(), x.size());
                 }, {"sample 7 of x"}});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Refused, BadInput, ::testing::ValuesIn(badCalls()), bad_input::BadCallName());

// A refused chunk changes nothing: the streams go on as if it had never come.
TEST(CrossStreamState, ANonFiniteChunkChangesNothing) {
  ondrel::CrossWelch stream(1.0, welchWith(ondrel::windows::hann(100)));
  stream.push(xs().data(), ys().data(), 1000);
  Samples bad(ys().begin() + 1000, ys().end());
  // Sample 3000 of the second chunk, well behind many whole segments. A push that checked samples
  // as it used them would already have added those segments to the sums before throwing, and the
  // good push that follows would count them twice.
  bad[3000] = kNan;
  EXPECT_THROW(stream.push(Samples(xs().begin() + 1000, xs().end()), bad), ondrel::error);
  stream.push(xs().data() + 1000, ys().data() + 1000, xs().size() - 1000);
  expectBatch(stream, xs(), ys(), 1.0, welchWith(ondrel::windows::hann(100)));
}

// Delays: white noise delayed by a known amount, whole or fractional, as a
// band-limited periodic signal is delayed exactly, by e^{-i w d} on each of
// its bins. The truth is the delay given.
Samples delayed(const Samples& x, double d) {
  const std::size_t n = x.size();
  // Works on the transform of the whole signal, so the delay goes round: what leaves at the end
  // comes back at the start. For a whole d, y[j] is x[j - d], with the index taken modulo n.
  auto s = ondrel::spectrum(x);
  const double pi = 3.141592653589793238462643383279502884;
  // A delay of d samples turns bin k by -2 pi k d / n. At n = 16384 and d = 37.25, bin 1 turns by
  // about -0.82 degrees and bin 100 by about -82. A negative d turns the other way and makes the
  // result lead x.
  for (std::size_t k = 0; k < s.size(); ++k) s[k] *= std::polar(1.0, -2 * pi * double(k) * d / double(n));
  if (n % 2 == 0) s.back() = s.back().real() * std::cos(pi * d);  // Nyquist: the real part a real signal keeps
  return ondrel::samples(s, n);
}

// A positive number of samples means that y comes later than x, a negative one that y leads. The
// name becomes part of a gtest name, so a decimal point is written as an underscore.
struct DelayCase {
  double samples;
  const char* name;
};

class DelayFound : public ::testing::TestWithParam<DelayCase> {};

TEST_P(DelayFound, WithinAHundredthOfASampleAndItsSign) {
  const double rate = 48000, d = GetParam().samples;
  const Samples x = support::randomSamples(16384, 5);
  const auto e = ondrel::estimate_delay(x, delayed(x, d), rate);
  // The delay is returned in seconds, so the rate turns it back into samples. A hundredth of a
  // sample is finer than the spacing of the lags, so the estimate has to place the peak between
  // them.
  EXPECT_NEAR(e.delay * rate, d, 0.01);
  // The delay wraps round, so up to 1000 of the 16384 samples, about 6 %, come from the other end
  // of x and do not match at the true lag. The bound of 0.9 leaves room for them.
  EXPECT_GT(e.correlation, 0.9);
  Samples negated = delayed(x, d);
  for (double& v : negated) v = -v;
  const auto polarity = ondrel::estimate_delay(x, negated, rate);
  EXPECT_NEAR(polarity.delay * rate, d, 0.01) << "an inverting system has the same delay";
  // The sign of the correlation is what tells an inverted channel from a straight one; the peak
  // must be chosen by size regardless of sign, or the delay above would come out wrong.
  EXPECT_LT(polarity.correlation, -0.9);
}

INSTANTIATE_TEST_SUITE_P(Delays, DelayFound,
                         ::testing::Values(DelayCase{0, "None"}, DelayCase{200, "Whole200"},
                                           DelayCase{1000, "Whole1000"}, DelayCase{37.25, "Fraction37_25"},
                                           DelayCase{-12.5, "YLeads12_5"}),
                         [](const ::testing::TestParamInfo<DelayCase>& i) { return std::string(i.param.name); });

// Taken out, a delay leaves the response of a plain wire: 0 dB and 0
// degrees, coherence 1, where left in it costs a 1000-sample delay in a
// 4096 segment a quarter of the coherence.
TEST(DelayTakenOut, LeavesAWire) {
  const Samples x = support::randomSamples(1 << 17, 9);
  for (double d : {1000.0, 37.25, -300.75}) {
    const Samples y = delayed(x, d);
    ondrel::cross_options o(welchWith(ondrel::windows::hann(4096)), d);
    const auto h = ondrel::transfer_function(x, y, 1.0, o);
    // Bin 0 is left out because detrending takes the mean away and leaves little there to divide.
    // A 4096-point transform has 2049 bins, so the loop stops before bin 1844 and the top tenth,
    // Nyquist included, goes unchecked.
    for (std::size_t k = 1; k < h.response.size() * 9 / 10; ++k) {
      ASSERT_NEAR(20 * std::log10(std::abs(h.response[k])), 0.0, 0.01) << d << " at bin " << k;
      ASSERT_NEAR(std::arg(h.response[k]) * 180 / 3.141592653589793, 0.0, 0.1) << d << " at bin " << k;
      ASSERT_GT(h.coherence[k], 0.99) << d << " at bin " << k;
    }
    const auto left = ondrel::transfer_function(x, y, 1.0, welchWith(ondrel::windows::hann(4096)));
    // Of the three delays this holds for 1000 alone. The shorter ones shift the channels by too
    // small a part of the 4096-sample window to lower the coherence that far.
    if (std::fabs(d) >= 1000) {
      EXPECT_LT(left.coherence[100], 0.8) << d;
    }
  }
}

// CrossWelch with a delay, pushed in any chunks, is the batch call with it.
TEST(DelayTakenOut, StreamedAsInOneCall) {
  const Samples x = support::randomSamples(20000, 11), y = delayed(x, 123.5);
  // y lags x by 123.5, so one of these delays is right and two are not. Stream and batch must
  // agree in all three cases, whether or not the channels end up aligned; between them they cover
  // a positive, a negative and a purely fractional delay.
  for (double d : {123.5, -77.0, 0.25}) {
    ondrel::cross_options o(welchWith(ondrel::windows::hann(512)), d);
    for (Cut cut : {Cut::OneSample, Cut::Random, Cut::Whole}) {
      ondrel::CrossWelch stream(2.0, o);
      pushAll(stream, x, y, cut, 512);
      const auto want = ondrel::transfer_function(x, y, 2.0, o);
      const auto got = stream.transfer_function();
      EXPECT_EQ(got.segments, want.segments) << d << " " << cutName(cut);
      EXPECT_TRUE(closeTo(got.response, want.response, 1e-12)) << d << " " << cutName(cut);
      EXPECT_TRUE(closeTo(got.coherence, want.coherence, 1e-12)) << d << " " << cutName(cut);
      // A stream with a delay holds samples back as well as its unfinished segment. reset() must
      // drop those too, or they would be paired with the start of the new record and spoil its
      // first segments.
      stream.reset();
      pushAll(stream, x, y, Cut::ManySegments, 512);
      EXPECT_TRUE(closeTo(stream.transfer_function().response, want.response, 1e-12)) << "after reset";
    }
  }
}

TEST(DelayRefused, SaysWhy) {
  const Samples x = support::randomSamples(100, 1);
  EXPECT_THAT([&] { ondrel::estimate_delay(x, Samples(99, 1.0), 1.0); },
              ThrowsMessage<ondrel::error>(HasSubstr("must be as long")));
  // A channel that never varies has nothing left once its mean is removed, so its correlation with
  // x would be 0 / 0 at every lag.
  EXPECT_THAT([&] { ondrel::estimate_delay(x, Samples(100, 2.0), 1.0); },
              ThrowsMessage<ondrel::error>(HasSubstr("y is constant")));
  Samples bad = x;
  bad[42] = kNan;
  EXPECT_THAT([&] { ondrel::estimate_delay(x, bad, 1.0); },
              ThrowsMessage<ondrel::error>(HasSubstr("sample 42 of y")));
  EXPECT_THAT([&] { ondrel::estimate_delay(x, x, 0.0); }, ThrowsMessage<ondrel::error>(HasSubstr("rate")));
  EXPECT_THAT([&] { ondrel::transfer_function(x, x, 1.0, ondrel::cross_options(welchWith(ondrel::windows::hann(8)), kNan)); },
              ThrowsMessage<ondrel::error>(HasSubstr("delay must be finite")));
  // Refused by the constructor, before a sample is pushed: a delay means holding samples back, so
  // it is bounded, at 2^24, and 1e9 is far beyond that.
  EXPECT_THAT([&] { ondrel::CrossWelch(1.0, ondrel::cross_options(welchWith(ondrel::windows::hann(8)), 1e9)); },
              ThrowsMessage<ondrel::error>(HasSubstr("at most 16777216")));
}

}  // namespace
