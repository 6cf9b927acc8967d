// Sine tests against the truth of recordings made here (their fundamental,
// harmonics, spur and noise known sample by sample), and the sine fit
// against scipy.optimize.least_squares's optimum on the same samples.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ondrel/analysis.h>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr std::size_t kN = 65536;
const double kNone = -HUGE_VAL;

double db(double ratio) { return 10 * std::log10(ratio); }

double wrap(double phase) { return std::remainder(phase, 2 * kPi); }

// Where nu bins land after sampling, in 0 .. n/2.
double folded(double nu, double n) {
  double r = std::fmod(nu, n);
  return r > n / 2 ? n - r : r;
}

struct Spur {
  double bin, dbc;  // kNone: none
};

struct Recording {
  const char* name;
  std::size_t n;
  double rate;
  double bin;               // the fundamental, in bins of n
  double amplitude, offset;
  double dbc[7];            // harmonics 2..8; kNone for none
  double noise;             // rms of the white noise
  Spur spurs[2];            // other tones, dBc against the fundamental (above 0: stronger)
  std::size_t harmonics;
  bool aliased;
  bool given;               // the fundamental's frequency given
  unsigned seed;
};

void PrintTo(const Recording& r, std::ostream* os) { *os << r.name; }

// What the recording holds, as the sine test's figures define it.
struct Truth {
  std::vector<double> x;
  double phase;
  double offset;                // the constant plus the noise's own mean
  double noiseSquare;           // mean square of the noise added
  double snrNoise, sinadNoise;  // what SNR and SINAD divide by
  std::vector<std::size_t> counted;
  std::vector<double> countedPower, countedPlace;
  double largest, largestPlace;  // the largest component but DC and the fundamental
  bool stronger;                 // a component stronger than the fundamental
};

double gaussianOf(std::mt19937_64& random) {
  const auto uniform = [&] { return std::ldexp(static_cast<double>(random() >> 11) + 0.5, -53); };
  return std::sqrt(-2 * std::log(uniform())) * std::cos(2 * kPi * uniform());
}

Truth make(const Recording& c) {
  std::mt19937_64 random(c.seed);
  const auto uniform = [&] { return std::ldexp(static_cast<double>(random() >> 11) + 0.5, -53); };
  const double n = static_cast<double>(c.n);
  Truth t;
  t.phase = wrap(2 * kPi * uniform());
  double phases[7], spurPhases[2];
  for (double& p : phases) p = 2 * kPi * uniform();
  for (double& p : spurPhases) p = 2 * kPi * uniform();
  const double fundamentalPower = c.amplitude * c.amplitude / 2;
  t.x.resize(c.n);
  double noiseSum = 0, noiseSquares = 0;
  for (std::size_t j = 0; j < c.n; ++j) {
    const double jj = static_cast<double>(j);
    double v = c.offset + c.amplitude * std::cos(2 * kPi * c.bin * jj / n + t.phase);
    for (int h = 0; h < 7; ++h)
      if (c.dbc[h] != kNone)
        v += c.amplitude * std::pow(10, c.dbc[h] / 20) *
             std::cos(2 * kPi * (h + 2) * c.bin * jj / n + phases[h]);
    for (int s = 0; s < 2; ++s)
      if (c.spurs[s].dbc != kNone)
        v += c.amplitude * std::pow(10, c.spurs[s].dbc / 20) *
             std::cos(2 * kPi * c.spurs[s].bin * jj / n + spurPhases[s]);
    const double noise = c.noise * gaussianOf(random);
    noiseSum += noise;
    noiseSquares += noise * noise;
    t.x[j] = v + noise;
  }
  t.offset = c.offset + noiseSum / n;
  t.noiseSquare = noiseSquares / n;
  t.snrNoise = t.noiseSquare;
  t.largest = 0;
  t.stronger = false;
  double distortion = 0;
  for (std::size_t order = 2; order <= 8; ++order) {
    const double level = c.dbc[order - 2];
    const double power = level == kNone ? 0 : fundamentalPower * std::pow(10, level / 10);
    const double place = folded(static_cast<double>(order) * c.bin, n);
    if (order <= c.harmonics && (c.aliased || static_cast<double>(order) * c.bin < n / 2)) {
      t.counted.push_back(order);
      t.countedPower.push_back(power);
      t.countedPlace.push_back(place);
      distortion += power;
    } else {
      t.snrNoise += power;
    }
    if (power > t.largest) {
      t.largest = power;
      t.largestPlace = place;
    }
    t.stronger = t.stronger || level > 0;
  }
  for (std::size_t order = 9; order <= c.harmonics; ++order) {
    const double h = static_cast<double>(order) * c.bin;
    if (!c.aliased && h >= n / 2) break;
    t.counted.push_back(order);
    t.countedPower.push_back(0);
    t.countedPlace.push_back(folded(h, n));
  }
  for (const Spur& s : c.spurs) {
    if (s.dbc == kNone) continue;
    const double power = fundamentalPower * std::pow(10, s.dbc / 10);
    t.snrNoise += power;
    t.stronger = t.stronger || s.dbc > 0;
    if (power > t.largest) {
      t.largest = power;
      t.largestPlace = s.bin;
    }
  }
  t.sinadNoise = t.snrNoise + distortion;
  return t;
}

const Spur kNoSpur = {0, kNone};
constexpr double kAt48k = 65536 / 48000.0;  // bins of 65,536 per Hz at 48 kHz

// Fundamentals between bins, offsets, harmonics 2..8 at -60 to -110 dBc,
// white noise 1e-7 to 1e-3, spurs (AM sidebands 4 bins out, a tone 2.7 bins
// from the fundamental, a stronger tone beside a given fundamental),
// harmonics past Nyquist left out or folded (one 5 bins from the
// fundamental), a low fundamental, rates from audio to 1 MHz.
const Recording kRecordings[] = {
    {"audio", kN, 48000, 1365.37, 0.5, 0.01, {-60, -70, -80, -90, -100, -110, -95}, 1e-5, {{20000.3, -85}, kNoSpur}, 6, false, false, 1},
    {"noisy", kN, 44100, 2345.61, 1.0, -0.2, {-60, -65, -70, -75, -80, -85, -90}, 1e-3, {{15000.5, -70}, kNoSpur}, 6, false, false, 2},
    {"quiet", kN, 96000, 3000.5, 0.9, 0.05, {-70, -80, -90, -100, -110, -105, -100}, 1e-6, {{9876.4, -120}, kNoSpur}, 6, false, false, 3},
    {"past_nyquist", kN, 1e6, 9876.43, 0.7, 0.0, {-65, -75, -85, -95, -100, -105, -110}, 3e-5, {{31000.2, -90}, kNoSpur}, 8, false, false, 4},
    {"folded", kN, 1e6, 9876.43, 0.7, 0.0, {-65, -75, -85, -95, -100, -105, -110}, 3e-5, {{31000.2, -90}, kNoSpur}, 8, true, false, 5},
    {"low", kN, 48000, 68.27, 1.0, 0.3, {-60, -70, -80, -90, -100, -110, -100}, 1e-4, {{5000.7, -100}, kNoSpur}, 6, false, false, 6},
    {"eight", kN, 192000, 4000.123, 0.25, -0.01, {-62, -72, -82, -92, -102, -106, -96}, 2e-6, {{27777.7, -100}, kNoSpur}, 8, false, false, 7},
    {"megahertz", kN, 1e6, 12345.678, 0.8, 0.02, {-60, -66, -72, -78, -84, -90, -96}, 3e-4, {{7000.3, -75}, kNoSpur}, 6, false, false, 8},
    {"no_spur", kN, 8000, 501.25, 2.0, 1.5, {-80, kNone, -90, kNone, -100, kNone, kNone}, 1e-4, {kNoSpur, kNoSpur}, 6, false, false, 9},
    {"spur_largest", kN, 48000, 1000.3, 1.0, 0.0, {-90, -95, -100, -105, -110, -110, -110}, 1e-6, {{12345.6, -65}, kNoSpur}, 6, false, false, 10},
    {"uncounted_largest", kN, 48000, 800.7, 1.0, 0.1, {-100, -100, -62, -100, -100, -100, -100}, 1e-6, {kNoSpur, kNoSpur}, 3, false, false, 11},
    // 997 Hz at 48 kHz with AM sidebands at +-50 Hz, 4.3 bins of 4096 out.
    {"am_sidebands", 4096, 48000, 997 * 4096 / 48000.0, 0.9, 0.0, {kNone, kNone, kNone, kNone, kNone, kNone, kNone}, 1e-6,
     {{947 * 4096 / 48000.0, -60}, {1047 * 4096 / 48000.0, -60.5}}, 6, false, false, 12},
    // A spur 2 Hz, 2.7 bins, above 997 Hz.
    {"close_spur", kN, 48000, 997 * kAt48k, 0.9, 0.0, {-90, -100, kNone, kNone, kNone, kNone, kNone}, 1e-6,
     {{999 * kAt48k, -60}, kNoSpur}, 6, false, false, 13},
    // The 3rd harmonic folds back 5 bins above the fundamental.
    {"aliased_beside", kN, 48000, 11999.0845 * kAt48k, 0.9, 0.0, {kNone, -70, kNone, kNone, kNone, kNone, kNone}, 1e-6,
     {kNoSpur, kNoSpur}, 3, true, false, 14},
    // A given fundamental 60 and 80 dB under a tone 1365 bins below it.
    {"given_60_down", kN, 48000, 1997 * kAt48k, 0.9e-3, 0.0, {kNone, kNone, kNone, kNone, kNone, kNone, kNone}, 1e-8,
     {{997 * kAt48k, 60}, kNoSpur}, 6, false, true, 15},
    {"given_80_down", kN, 48000, 1997 * kAt48k, 0.9e-4, 0.0, {kNone, kNone, kNone, kNone, kNone, kNone, kNone}, 1e-9,
     {{997 * kAt48k, 80}, kNoSpur}, 6, false, true, 16},
};

class SineTest : public ::testing::TestWithParam<Recording> {};

TEST_P(SineTest, ReadsTheTruth) {
  const Recording& c = GetParam();
  const Truth t = make(c);
  ondrel::sine_test_options o;
  o.harmonics = c.harmonics;
  o.aliased = c.aliased;
  if (c.given) o.fundamental = c.bin * c.rate / static_cast<double>(c.n);
  const auto r = ondrel::sine_test(t.x, c.rate, o);
  const double n = static_cast<double>(c.n), binHz = c.rate / n;
  const double fundamentalPower = c.amplitude * c.amplitude / 2;
  // A component is read as exactly as its noise allows once it stands
  // clear of one bin's noise: 0.1 dB at three times the Cramer-Rao spread
  // (0.035 dB rms at 45 dB over it), 40 dB for THD, a sum of several.
  const double binNoise = t.noiseSquare / (n / 2);
  const double clear = std::pow(10, 4.5) * binNoise;

  EXPECT_NEAR(r.frequency / binHz, c.bin, 1e-3);
  EXPECT_NEAR(20 * std::log10(r.amplitude / c.amplitude), 0, c.given ? 0.01 : 1e-3);
  EXPECT_NEAR(wrap(r.phase - t.phase), 0, 1e-4);
  EXPECT_GT(r.phase, -kPi);
  EXPECT_LE(r.phase, kPi);
  EXPECT_NEAR(r.offset, t.offset, 1e-6);
  EXPECT_NEAR(r.snr_db, db(fundamentalPower / t.snrNoise), 0.1);
  EXPECT_NEAR(r.sinad_db, db(fundamentalPower / t.sinadNoise), 0.1);
  EXPECT_NEAR(r.enob, (db(fundamentalPower / t.sinadNoise) - 1.76) / 6.02, 0.02);
  EXPECT_NEAR(r.thdn_db, db(t.sinadNoise / (fundamentalPower + t.sinadNoise)), 0.1);
  EXPECT_NEAR(db(r.noise_density / (2 * t.noiseSquare / c.rate)), 0, 0.2);
  EXPECT_NEAR(20 * std::log10(r.noise_rms / std::sqrt(t.snrNoise)), 0, 0.1);
  EXPECT_TRUE(std::isnan(r.amplitude_dbfs));
  EXPECT_TRUE(std::isnan(r.enob_fs));
  EXPECT_EQ(r.notes.empty(), !t.stronger);

  ASSERT_EQ(r.harmonics.size(), t.counted.size());
  double distortion = 0;
  for (std::size_t i = 0; i < t.counted.size(); ++i) {
    const auto& h = r.harmonics[i];
    SCOPED_TRACE(h.order);
    EXPECT_EQ(h.order, t.counted[i]);
    EXPECT_TRUE(h.counted);
    EXPECT_NEAR(h.frequency / binHz, t.countedPlace[i], 0.01);
    distortion += t.countedPower[i];
    if (t.countedPower[i] >= clear) {
      EXPECT_NEAR(20 * std::log10(h.amplitude / std::sqrt(2 * t.countedPower[i])), 0, 0.1);
    }
    if (h.amplitude == 0) {
      EXPECT_EQ(h.dbc, -HUGE_VAL);
    } else {
      EXPECT_NEAR(h.dbc, 20 * std::log10(h.amplitude / r.amplitude), 1e-9);
    }
  }
  if (distortion >= std::pow(10, 4.0) * binNoise) {
    EXPECT_NEAR(r.thd_db, db(distortion / fundamentalPower), 0.1);
    EXPECT_NEAR(r.thd_percent, 100 * std::sqrt(distortion / fundamentalPower),
                100 * std::sqrt(distortion / fundamentalPower) * 0.012);
  }
  if (t.largest >= clear) {
    EXPECT_NEAR(r.sfdr_db, db(fundamentalPower / t.largest), 0.1);
    EXPECT_NEAR(r.spur_frequency / binHz, t.largestPlace, 0.5);
  }
}

INSTANTIATE_TEST_SUITE_P(Recordings, SineTest, ::testing::ValuesIn(kRecordings),
                         [](const ::testing::TestParamInfo<Recording>& info) {
                           return std::string(info.param.name);
                         });

// A fundamental given near its place, or another window, reads the same
// sine: the fit over the record finds it from either start.
TEST(SineTestOptions, AGivenFundamentalOrWindowReadsTheSameSine) {
  const Recording& c = kRecordings[0];
  const Truth t = make(c);
  const auto found = ondrel::sine_test(t.x, c.rate);
  ondrel::sine_test_options given;
  given.fundamental = found.frequency * (1 + 1e-6);
  const auto r = ondrel::sine_test(t.x, c.rate, given);
  EXPECT_NEAR(r.frequency / found.frequency, 1, 1e-12);
  EXPECT_NEAR(r.amplitude / found.amplitude, 1, 1e-12);
  EXPECT_NEAR(r.sinad_db, found.sinad_db, 1e-9);
  // A fundamental given a few bins off is the same sine: the peak within a
  // main lobe of it.
  for (double off : {-5.0, 3.0}) {
    given.fundamental = found.frequency + off * c.rate / static_cast<double>(kN);
    const auto near = ondrel::sine_test(t.x, c.rate, given);
    EXPECT_NEAR(near.frequency / found.frequency, 1, 1e-12) << off;
    EXPECT_NEAR(near.amplitude / found.amplitude, 1, 1e-12) << off;
  }
  ondrel::sine_test_options hann;
  hann.window = ondrel::windows::hann(kN);
  const auto h = ondrel::sine_test(t.x, c.rate, hann);
  EXPECT_NEAR(h.frequency / found.frequency, 1, 1e-12);
  EXPECT_NEAR(20 * std::log10(h.harmonics[0].amplitude / found.harmonics[0].amplitude), 0, 0.05);
}

// A 12-bit converter's sine: 0.9 of full scale between bins, quantised to
// 2/4096, nothing else. All of what it adds is quantisation error.
struct Converter {
  std::vector<double> x;
  double errorSquare;
};

Converter converter() {
  const double n = static_cast<double>(kN), step = 2.0 / 4096;
  Converter c;
  c.x.resize(kN);
  double squares = 0;
  for (std::size_t j = 0; j < kN; ++j) {
    const double exact = 0.9 * std::cos(2 * kPi * 2999.71 * static_cast<double>(j) / n + 0.4);
    c.x[j] = std::round(exact / step) * step;
    squares += (c.x[j] - exact) * (c.x[j] - exact);
  }
  c.errorSquare = squares / n;
  return c;
}

TEST(SineTestConverter, TwelveBitsReadTheirQuantisationError) {
  const Converter c = converter();
  ondrel::sine_test_options o;
  o.full_scale = 1;
  const auto r = ondrel::sine_test(c.x, 1e6, o);
  EXPECT_NEAR(r.sinad_db, db(0.9 * 0.9 / 2 / c.errorSquare), 0.1);
  EXPECT_NEAR(r.amplitude_dbfs, 20 * std::log10(0.9), 1e-3);
  EXPECT_NEAR(r.amplitude_dbfs, -0.915, 5e-4);
}

// A window given reads only the residual: its sidelobes, far over a
// converter's noise, carry no component into the noise.
TEST(SineTestConverter, AGivenWindowsSidelobesLeakNothingIn) {
  const Converter c = converter();
  namespace w = ondrel::windows;
  for (const auto& window : {w::hann(kN), w::blackman_harris(kN), w::flattop(kN)}) {
    ondrel::sine_test_options o;
    o.window = window;
    const auto r = ondrel::sine_test(c.x, 1e6, o);
    EXPECT_NEAR(r.sinad_db, db(0.9 * 0.9 / 2 / c.errorSquare), 0.1);
    EXPECT_NEAR(db(r.noise_density / (2 * c.errorSquare / 1e6)), 0, 0.2);
  }
}

TEST(SineFitConverter, TwelveBitsFitToTheirQuantisationError) {
  const Converter c = converter();
  const double rms = std::sqrt(c.errorSquare);
  const auto r = ondrel::sine_fit(c.x, 1e6, 0, 2);
  EXPECT_NEAR(r.residual_rms / rms, 1, 0.01);
  EXPECT_NEAR(r.enob_fs, std::log2(2 / (rms * std::sqrt(12.0))), 0.02);
  EXPECT_NEAR(r.sinad_db, 20 * std::log10(r.amplitude / std::sqrt(2.0) / r.residual_rms), 1e-9);
}

// The search window is windows::kaiser(n, 38) to a few units in the last
// place, and its main lobe reaches the same 13 bins at every length.
TEST(SineTestWindow, TheSearchWindowIsKaiser38) {
  for (std::size_t n : {64u, 65u, 4096u, 4097u, 1u << 20}) {
    const auto window = ondrel::windows::kaiser(n, 38), search = ondrel::detail::kaiserWindow(n, 38);
    double worst = 0;
    for (std::size_t j = 0; j < n; ++j) worst = std::max(worst, std::fabs(search[j] / window[j] - 1));
    EXPECT_LT(worst, 1e-14) << n;
    EXPECT_EQ(ondrel::detail::lobeReach(search), ondrel::detail::kSearchReach) << n;
  }
}

// Counted harmonics that fold within a bin of the fundamental or of a lower
// counted one cannot be told from it: listed, amplitude 0, their power the
// other's. At n/5 + 0.1 bins, the 3rd folds 0.5 bins from the 2nd and the
// 4th 0.5 bins from the fundamental.
TEST(SineTestFolding, HarmonicsOnOtherComponentsAreListedEmpty) {
  const double n = static_cast<double>(kN), bin = n / 5 + 0.1;
  std::vector<double> x(kN);
  for (std::size_t j = 0; j < kN; ++j)
    x[j] = 0.1 + std::cos(2 * kPi * bin * static_cast<double>(j) / n) +
           1e-3 * std::cos(2 * kPi * 2 * bin * static_cast<double>(j) / n + 1);
  ondrel::sine_test_options o;
  o.aliased = true;
  o.harmonics = 4;
  const auto r = ondrel::sine_test(x, n, o);
  ASSERT_EQ(r.harmonics.size(), 3u);
  EXPECT_NEAR(20 * std::log10(r.harmonics[0].amplitude / 1e-3), 0, 1e-3);
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(r.harmonics[i].order, i + 2);
    EXPECT_EQ(r.harmonics[i].amplitude, 0);
    EXPECT_EQ(r.harmonics[i].dbc, -HUGE_VAL);
  }
  EXPECT_NEAR(r.harmonics[1].frequency, folded(3 * bin, n), 1e-6);
  EXPECT_NEAR(r.offset, 0.1, 1e-9);
  EXPECT_NEAR(r.thd_db, -60, 1e-3);
}

std::vector<double> sine(std::size_t n, double bin, double amplitude = 1) {
  std::vector<double> x(n);
  for (std::size_t j = 0; j < n; ++j)
    x[j] = amplitude * std::cos(2 * kPi * bin * static_cast<double>(j) / static_cast<double>(n));
  return x;
}

// Harmonics that are not there read next to nothing: what noise their
// lobes hold is the noise's, 27 bins of it (13 either side), and comes off.
TEST(SineTestNoise, AbsentHarmonicsReadAboutNothing) {
  std::mt19937_64 random(3);
  std::normal_distribution<double> gaussian;
  const double n = static_cast<double>(kN);
  std::vector<double> x = sine(kN, 700.3);
  double squares = 0;
  for (double& v : x) {
    const double e = 1e-4 * gaussian(random);
    squares += e * e;
    v += e;
  }
  const double binNoise = squares / n / (n / 2);
  ondrel::sine_test_options o;
  o.harmonics = 41;
  const auto r = ondrel::sine_test(x, n, o);
  ASSERT_EQ(r.harmonics.size(), 40u);
  double power = 0;
  std::size_t empty = 0;
  for (const auto& h : r.harmonics) {
    power += h.amplitude * h.amplitude / 2;
    if (h.amplitude == 0) {
      ++empty;
      EXPECT_EQ(h.dbc, -HUGE_VAL);
    }
  }
  EXPECT_LT(power / 40, 10 * binNoise);
  EXPECT_GE(empty, 10u);
}

template <class Call>
std::string failure(Call&& call) {
  try {
    call();
  } catch (const ondrel::error& e) {
    return e.what();
  }
  return "(no ondrel::error)";
}

// Fixed white noise of 1e-5 rms added: noise peaks for a wrong search to find.
std::vector<double> noisy(std::vector<double> x) {
  std::mt19937_64 random(7);
  std::normal_distribution<double> normal(0, 1e-5);
  for (double& v : x) v += normal(random);
  return x;
}

TEST(SineTestBadInput, NamesWhatIsWrong) {
  const auto x = sine(4096, 300.3);
  ondrel::sine_test_options none;
  none.harmonics = 0;
  ondrel::sine_test_options nyquist;
  nyquist.fundamental = 500;
  ondrel::sine_test_options past;
  past.fundamental = 700;
  auto bad = x;
  bad[17] = std::nan("");
  ondrel::sine_test_options window;
  window.window = ondrel::windows::hann(4095);
  const auto given = [](double f) {
    ondrel::sine_test_options o;
    o.fundamental = f;
    return o;
  };
  const auto band = [](double low, double high) {
    ondrel::sine_test_options o;
    o.band_low = low;
    o.band_high = high;
    return o;
  };
  ondrel::sine_test_options many;
  many.harmonics = static_cast<std::size_t>(-1);
  many.aliased = true;
  ondrel::sine_test_options zeroSum;
  zeroSum.window.assign(4096, 0.0);
  zeroSum.window[6] = -1;
  zeroSum.window[7] = 1;
  const struct {
    std::string got, expected;
  } cases[] = {
      {failure([&] { ondrel::sine_test(sine(8, 2.2), 1000); }), "sine_test: too few samples: 8"},
      {failure([&] { ondrel::sine_test(std::vector<double>(4096, 0.25), 1000); }), "constant"},
      {failure([&] { ondrel::sine_test(std::vector<double>(4096, 0.0), 1000); }), "silence"},
      {failure([&] { ondrel::sine_test(x, 1000, nyquist); }), "Nyquist"},
      {failure([&] { ondrel::sine_test(x, 1000, past); }), "Nyquist"},
      {failure([&] { ondrel::sine_test(sine(4096, 2048), 1000); }), "Nyquist"},
      // A tone inside DC's lobe, not a noise peak taken for the fundamental.
      {failure([&] { ondrel::sine_test(noisy(sine(65536, 1.36, 0.5)), 48000); }), "of DC"},
      {failure([&] { ondrel::sine_test(noisy(sine(256, 2.3)), 1000); }), "of DC"},
      {failure([&] { ondrel::sine_test(x, 1000, none); }), "harmonics must be at least 1"},
      {failure([&] { ondrel::sine_test(bad, 1000); }), "sine_test: sample 17 is not finite"},
      {failure([&] { ondrel::sine_test(x, 0); }), "sine_test: rate"},
      {failure([&] { ondrel::sine_test(x, 1000, window); }), "the window has 4095 values for 4096 samples"},
      {failure([&] { ondrel::sine_fit(std::vector<double>(4096, 0.0), 1000); }), "sine_fit: silence"},
      {failure([&] { ondrel::sine_fit(bad, 1000); }), "sine_fit: sample 17 is not finite"},
      {failure([&] { ondrel::sine_fit(x, 1000, 600); }), "Nyquist"},
      {failure([&] { ondrel::sine_fit(std::vector<double>(4096, 3.0), 1000); }), "no tone"},
      // Within 1.5 main lobes of DC, or a third of a bin from Nyquist.
      {failure([&] { ondrel::sine_test(noisy(sine(65536, 20.3)), 48000); }), "of DC"},
      {failure([&] { ondrel::sine_test(noisy(sine(4096, 2047.7)), 1000); }), "at Nyquist"},
      {failure([&] { ondrel::sine_test(x, 1000, given(700.0 / 4096 * 1000)); }), "no tone at the given fundamental, 170.8984375 Hz"},
      {failure([&] { ondrel::sine_test(noisy(x), 1000, given(300.3 / 2 / 4096 * 1000)); }), "no tone at the given fundamental"},
      {failure([&] { ondrel::sine_test(x, 1000, many); }), "harmonics must be at most 1024 for 4096 samples"},
      {failure([&] { ondrel::sine_test(x, 1000, zeroSum); }), "the window sums to 0"},
      {failure([&] { ondrel::sine_test(x, 1000, band(50, 40)); }), "band_low, 50 Hz, is not below band_high, 40 Hz"},
      {failure([&] { ondrel::sine_test(x, 1000, band(0, 600)); }), "band_high, 600 Hz, is past Nyquist"},
      {failure([&] { ondrel::sine_test(x, 1000, band(100, 0)); }), "lies outside the band"},
      {failure([&] { ondrel::sine_fit(sine(1000, 123.7), 1000, 499.999999); }), "ended on no sine the samples hold"},
  };
  for (const auto& c : cases) EXPECT_NE(c.got.find(c.expected), std::string::npos) << c.got;
}

// v * 2^power rounded to a double: through memory, since x87 code (i686)
// may keep the product in a wider register, past the double's range.
double scaled(double v, int power) {
  volatile double r = std::ldexp(v, power);
  return r;
}

// Over the whole double range the figures are those of the same samples at
// unit scale, scaled back by the power of two (each rounded once), or an
// ondrel::error for a figure past the largest double; never NaN as success.
TEST(SineTestRange, FiguresScaleOrFail) {
  std::mt19937_64 random(11);
  std::normal_distribution<double> gaussian;
  std::vector<double> unit = sine(kN, 1234.56, 0.5);
  for (double& v : unit) v += 1e-4 * gaussian(random);
  for (int power : {-1074 + 30, -1030, -600, 400, 1000, 1023}) {
    SCOPED_TRACE(power);
    std::vector<double> x(kN), back(kN);
    for (std::size_t j = 0; j < kN; ++j) {
      x[j] = std::ldexp(unit[j], power);
      back[j] = std::ldexp(x[j], -power);  // what survived, at unit scale
    }
    const auto same = ondrel::sine_test(back, 1000);
    try {
      const auto r = ondrel::sine_test(x, 1000);
      EXPECT_EQ(r.amplitude, scaled(same.amplitude, power));
      EXPECT_EQ(r.noise_rms, scaled(same.noise_rms, power));
      EXPECT_EQ(r.offset, scaled(same.offset, power));
      EXPECT_EQ(r.noise_density, scaled(same.noise_density, 2 * power));
      EXPECT_EQ(r.harmonics[0].amplitude, scaled(same.harmonics[0].amplitude, power));
      EXPECT_EQ(r.frequency, same.frequency);
      EXPECT_EQ(r.phase, same.phase);
      EXPECT_EQ(r.snr_db, same.snr_db);
      EXPECT_EQ(r.sinad_db, same.sinad_db);
      EXPECT_EQ(r.thd_db, same.thd_db);
      EXPECT_EQ(r.sfdr_db, same.sfdr_db);
    } catch (const ondrel::error& e) {
      // The noise density is in unit^2/Hz: past the largest double, or
      // under the smallest, before the samples are.
      const double density = scaled(same.noise_density, 2 * power);
      EXPECT_TRUE(std::isinf(density) || density == 0) << e.what();
      const std::string what = e.what();
      EXPECT_NE(what.find(std::isinf(density) ? "past the largest double" : "under the smallest double"),
                std::string::npos)
          << what;
    }
    const auto f = ondrel::sine_fit(x, 1000), fb = ondrel::sine_fit(back, 1000);
    EXPECT_EQ(f.amplitude, scaled(fb.amplitude, power));
    EXPECT_EQ(f.residual_rms, scaled(fb.residual_rms, power));
    EXPECT_EQ(f.frequency, fb.frequency);
    EXPECT_EQ(f.phase, fb.phase);
    EXPECT_EQ(f.sinad_db, fb.sinad_db);
  }
}

// The reference file of tests/sine_reference.py: records "[fit name]" of
// "key value" lines; the samples beside it.
std::map<std::string, std::map<std::string, double>> readFits() {
  std::ifstream in(ONDREL_SINE_REFERENCE);
  std::map<std::string, std::map<std::string, double>> fits;
  std::string line, name;
  while (std::getline(in, line)) {
    if (line.rfind("[fit ", 0) == 0) {
      name = line.substr(5, line.size() - 6);
    } else if (!line.empty()) {
      std::istringstream fields(line);
      std::string key, value;
      fields >> key >> value;
      fits[name][key] = std::strtod(value.c_str(), nullptr);
    }
  }
  return fits;
}

std::vector<double> readSamples(const std::string& name, std::size_t n) {
  std::ifstream in(std::string(ONDREL_SINE_REFERENCE) + "." + name + ".f64", std::ios::binary);
  std::vector<double> x(n);
  in.read(reinterpret_cast<char*>(x.data()), static_cast<std::streamsize>(n * sizeof(double)));
  EXPECT_TRUE(in.good()) << name;
  return x;
}

TEST(SineFit, ReachesTheLeastSquaresOptimum) {
  const auto fits = readFits();
  ASSERT_EQ(fits.size(), 4u);
  for (const auto& entry : fits) {
    const auto& want = entry.second;
    const auto x = readSamples(entry.first, static_cast<std::size_t>(want.at("samples")));
    const double rate = want.at("rate");
    for (double start : {0.0, want.at("frequency") * (1 + 1e-5)}) {
      SCOPED_TRACE(entry.first + (start == 0 ? " from the strongest tone" : " from 1e-5 off"));
      const auto r = ondrel::sine_fit(x, rate, start);
      EXPECT_NEAR(r.frequency / want.at("frequency"), 1, 1e-7);
      EXPECT_NEAR(r.amplitude / want.at("amplitude"), 1, 1e-7);
      EXPECT_NEAR(wrap(r.phase - want.at("phase")), 0, 1e-6);
      EXPECT_NEAR(r.offset, want.at("offset"), 1e-7 * want.at("amplitude"));
      EXPECT_NEAR(r.residual_rms / want.at("residual_rms"), 1, 1e-6);
      EXPECT_TRUE(std::isnan(r.enob_fs));
    }
  }
}

// At 45 dB over one bin's noise a harmonic's amplitude, THD and SFDR are read
// to the Cramer-Rao bound within 1.5 times: its rms error in dB is
// (20 / ln 10) sqrt(2 sigma^2 / n) / A, 0.0345 dB here, so at most 0.05 dB
// over 40 records.
TEST(SineTestBound, AHarmonic45dBOverABinsNoiseIsReadNearTheBound) {
  const double n = static_cast<double>(kN), amplitude = 1, dbc = -60;
  const double harmonicPower = amplitude * amplitude / 2 * std::pow(10, dbc / 10);
  const double sigma = std::sqrt(harmonicPower / std::pow(10, 4.5) * (n / 2));
  double squares[3] = {0, 0, 0};
  for (unsigned seed = 0; seed < 40; ++seed) {
    Recording c{"bound", kN, 48000, 1234.56, amplitude, 0, {dbc, kNone, kNone, kNone, kNone, kNone, kNone},
                sigma, {kNoSpur, kNoSpur}, 2, false, false, 100 + seed};
    const auto r = ondrel::sine_test(make(c).x, 48000, [] {
      ondrel::sine_test_options o;
      o.harmonics = 2;
      return o;
    }());
    const double errors[3] = {r.harmonics[0].dbc - dbc, r.thd_db - dbc, -r.sfdr_db - dbc};
    for (int i = 0; i < 3; ++i) squares[i] += errors[i] * errors[i];
  }
  for (int i = 0; i < 3; ++i) EXPECT_LT(std::sqrt(squares[i] / 40), 0.05) << i;
}

// A record of 256 samples: the noise is what the fit leaves over the degrees
// of freedom it leaves, so SNR holds its truth on the mean (0.2 dB) with a
// spread (0.5 dB) its few samples allow.
TEST(SineTestShort, SnrOf256SamplesHoldsItsMeanAndSpread) {
  double sum = 0, squares = 0;
  for (unsigned seed = 0; seed < 40; ++seed) {
    Recording c{"short", 256, 1000, 30.3, 1.0, 0.1, {-60, -70, kNone, kNone, kNone, kNone, kNone}, 1e-4,
                {kNoSpur, kNoSpur}, 6, false, false, 200 + seed};
    const Truth t = make(c);
    const auto r = ondrel::sine_test(t.x, 1000);
    const double error = r.snr_db - db(0.5 / t.snrNoise);
    sum += error;
    squares += error * error;
  }
  const double mean = sum / 40, spread = std::sqrt(squares / 40 - mean * mean);
  EXPECT_LT(std::fabs(mean), 0.2);
  EXPECT_LT(spread, 0.5);
}

// Band limits as an audio analyzer sets them: 997 Hz at 96 kHz with white
// noise, a noise band 30 dB denser at 30-45 kHz, a harmonic and a spur past
// 20 kHz: over 20 Hz-20 kHz the figures are those of what lies inside.
TEST(SineTestBand, FiguresHoldWhatLiesInTheBand) {
  const std::size_t size = std::size_t{1} << 18;
  const double n = static_cast<double>(size), rate = 96000, f0 = 997.0;
  std::mt19937_64 random(31);
  std::vector<double> white(size), x(size);
  for (double& v : white) v = 1e-5 * gaussianOf(random);
  // The loud band: white noise's spectrum kept between 30 and 45 kHz.
  std::vector<double> loud(size);
  for (double& v : loud) v = 1e-5 * std::sqrt(1000.0) * gaussianOf(random);
  auto bins = ondrel::spectrum(loud);
  for (std::size_t k = 0; k < bins.size(); ++k) {
    const double f = static_cast<double>(k) * rate / n;
    if (f < 30000 || f > 45000) bins[k] = 0;
  }
  loud = ondrel::samples(bins, size);
  const double h2 = 1e-3, h21 = 3e-3, spur = 1e-2;  // of the fundamental's amplitude
  for (std::size_t j = 0; j < size; ++j) {
    const double t = static_cast<double>(j) / rate;
    x[j] = std::cos(2 * kPi * f0 * t + 0.3) + h2 * std::cos(2 * kPi * 2 * f0 * t + 1) +
           h21 * std::cos(2 * kPi * 21 * f0 * t + 2) + spur * std::cos(2 * kPi * 25000 * t) +
           white[j] + loud[j];
  }
  // The white noise's power inside the band, from its own spectrum.
  const auto w = ondrel::spectrum(white);
  double inside = 0;
  for (std::size_t k = 0; k < w.size(); ++k) {
    const double f = static_cast<double>(k) * rate / n;
    if (f >= 20 && f <= 20000) inside += std::norm(w[k]) / 2;
  }
  ondrel::sine_test_options o;
  o.harmonics = 25;
  o.band_low = 20;
  o.band_high = 20000;
  const auto r = ondrel::sine_test(x, rate, o);
  const double fundamental = 0.5, distortion = 0.5 * h2 * h2;
  EXPECT_NEAR(r.snr_db, db(fundamental / inside), 0.1);
  EXPECT_NEAR(r.thd_db, db(distortion / fundamental), 0.1);
  EXPECT_NEAR(r.thdn_db, db((inside + distortion) / (fundamental + inside + distortion)), 0.1);
  EXPECT_NEAR(r.thdn_percent, 100 * std::sqrt((inside + distortion) / (fundamental + inside + distortion)),
              0.012 * r.thdn_percent);
  EXPECT_NEAR(r.sfdr_db, db(fundamental / distortion), 0.1);
  EXPECT_NEAR(db(r.noise_density * (20000 - 20) / inside), 0, 0.1);
  ASSERT_EQ(r.harmonics.size(), 24u);
  for (const auto& h : r.harmonics) EXPECT_EQ(h.counted, h.frequency <= 20000) << h.order;
  // Outside the band and uncounted, the 21st is still read at its level.
  EXPECT_NEAR(r.harmonics[19].dbc, 20 * std::log10(h21), 0.1);
  EXPECT_TRUE(r.notes.empty());
}

// A harmonic stronger than the fundamental is read, and said.
TEST(SineTestNotes, AHarmonicStrongerThanTheFundamentalIsSaid) {
  const double n = static_cast<double>(kN);
  std::vector<double> x = noisy(sine(kN, 500.25, 0.5));
  for (std::size_t j = 0; j < kN; ++j) x[j] += std::cos(2 * kPi * 1500.75 * static_cast<double>(j) / n);
  ondrel::sine_test_options o;
  o.fundamental = 500.25;
  const auto r = ondrel::sine_test(x, n, o);
  EXPECT_NEAR(r.harmonics[1].dbc, 20 * std::log10(2.0), 1e-3);
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_NE(r.notes[0].find("harmonic 3 (1500.75 Hz) is 6.02"), std::string::npos) << r.notes[0];
}

// ENOB by its reference: sine_test's enob against the signal, enob_fs and
// sine_fit's enob_fs against the full scale, a sine at half of it a bit
// (20 log10 2 / 6.02 dB) apart; sine_fit's deprecated enob is enob_fs.
TEST(SineTestEnob, EachIsNamedByItsReference) {
  const Converter c = converter();
  ondrel::sine_test_options o;
  o.full_scale = 1.8;  // the 0.9 sine is half of it
  const auto r = ondrel::sine_test(c.x, 1e6, o);
  const double below = 20 * std::log10(1.8 / r.amplitude);
  EXPECT_NEAR(below, 20 * std::log10(2.0), 1e-4);
  EXPECT_NEAR(r.sinad_dbfs - r.sinad_db, below, 1e-9);
  EXPECT_NEAR(r.snr_dbfs - r.snr_db, below, 1e-9);
  EXPECT_NEAR(r.enob_fs - r.enob, below / 6.02, 1e-9);
  EXPECT_NEAR(r.enob_fs, (r.sinad_dbfs - 1.76) / 6.02, 1e-12);
  const auto f = ondrel::sine_fit(c.x, 1e6, 0, 2 * 1.8);
  EXPECT_NEAR(f.enob_fs, std::log2(3.6 / (f.residual_rms * std::sqrt(12.0))), 1e-12);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
  EXPECT_EQ(f.enob, f.enob_fs);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

// sine_fit starts wherever the tone is, from under a bin to beside Nyquist.
TEST(SineFitStart, FitsATonePastWhereWindowsSeeOne) {
  for (double bin : {0.196, 2047.4}) {
    const auto r = ondrel::sine_fit(sine(4096, bin, 0.7), 48000);
    EXPECT_NEAR(r.frequency * 4096 / 48000, bin, 1e-6) << bin;
    EXPECT_NEAR(r.amplitude, 0.7, 1e-6) << bin;
  }
}

// Twin tones at 19 and 20 kHz (96 kHz) and SMPTE's 60 Hz and 7 kHz at 4:1
// (48 kHz), with products of known levels: each read to 0.1 dB, the figures
// their sums.
struct TwoTone {
  const char* name;
  double rate, f1, f2, a1, a2;
  struct Product {
    int m, n;
    double dbc;  // against the stronger tone
  } products[4];
};

void PrintTo(const TwoTone& c, std::ostream* os) { *os << c.name; }

class TwoToneTest : public ::testing::TestWithParam<TwoTone> {};

TEST_P(TwoToneTest, ReadsTheTruth) {
  const TwoTone& c = GetParam();
  std::mt19937_64 random(5);
  std::vector<double> x(kN);
  const double stronger = std::max(c.a1, c.a2);
  for (std::size_t j = 0; j < kN; ++j) {
    const double t = static_cast<double>(j) / c.rate;
    double v = c.a1 * std::cos(2 * kPi * c.f1 * t + 0.1) + c.a2 * std::cos(2 * kPi * c.f2 * t + 0.7);
    for (const auto& p : c.products)
      v += stronger * std::pow(10, p.dbc / 20) * std::cos(2 * kPi * (p.m * c.f1 + p.n * c.f2) * t + p.m);
    x[j] = v + 1e-6 * gaussianOf(random);
  }
  const auto r = ondrel::two_tone_test(x, c.rate);
  EXPECT_NEAR(r.tone1.frequency, c.f1, 1e-6);
  EXPECT_NEAR(r.tone2.frequency, c.f2, 1e-6);
  EXPECT_NEAR(r.tone1.amplitude / c.a1, 1, 1e-5);
  EXPECT_NEAR(r.tone2.amplitude / c.a2, 1, 1e-5);
  double all = 0, second = 0, third = 0, sidebands = 0;
  for (const auto& p : c.products) {
    const double power = stronger * stronger / 2 * std::pow(10, p.dbc / 10);
    all += power;
    (std::abs(p.m) + std::abs(p.n) == 2 ? second : third) += power;
    if (p.n == 1) sidebands += power;
    const auto found = std::find_if(r.products.begin(), r.products.end(),
                                    [&](const ondrel::imd_product& q) { return q.m == p.m && q.n == p.n; });
    ASSERT_NE(found, r.products.end()) << p.m << "," << p.n;
    EXPECT_EQ(found->order, static_cast<std::size_t>(std::abs(p.m) + std::abs(p.n)));
    EXPECT_NEAR(found->frequency, p.m * c.f1 + p.n * c.f2, 1e-6);
    EXPECT_NEAR(found->dbc, p.dbc, 0.1) << p.m << "," << p.n;
    EXPECT_TRUE(found->counted);
  }
  const double tones = (c.a1 * c.a1 + c.a2 * c.a2) / 2;
  EXPECT_NEAR(r.imd_db, db(all / tones), 0.1);
  EXPECT_NEAR(r.imd2_db, db(second / tones), 0.1);
  EXPECT_NEAR(r.imd3_db, db(third / tones), 0.1);
  EXPECT_NEAR(r.smpte_percent, 100 * std::sqrt(sidebands / (c.a2 * c.a2 / 2)), 0.012 * r.smpte_percent);
  EXPECT_TRUE(r.notes.empty());
}

const TwoTone kTwoTones[] = {
    {"twin_19k_20k", 96000, 19000, 20000, 0.5, 0.5, {{-1, 1, -80}, {1, 1, -85}, {2, -1, -70}, {-1, 2, -72}}},
    {"smpte_60_7k", 48000, 60, 7000, 0.8, 0.2, {{-1, 1, -84}, {1, 1, -86}, {-2, 1, -90}, {2, 1, -92}}},
};

INSTANTIATE_TEST_SUITE_P(TwoTones, TwoToneTest, ::testing::ValuesIn(kTwoTones),
                         [](const ::testing::TestParamInfo<TwoTone>& info) {
                           return std::string(info.param.name);
                         });

TEST(TwoToneBadInput, NamesWhatIsWrong) {
  const auto x = sine(4096, 300.3);
  ondrel::two_tone_options one;
  one.f1 = 100;
  ondrel::two_tone_options order;
  order.max_order = 1;
  ondrel::two_tone_options absent;
  absent.f1 = 300.3 / 4096 * 1000;
  absent.f2 = 1500.5 / 4096 * 1000;
  const struct {
    std::string got, expected;
  } cases[] = {
      {failure([&] { ondrel::two_tone_test(noisy(x), 1000); }), "1 tone stand clear of the noise, not two"},
      {failure([&] { ondrel::two_tone_test(x, 1000, one); }), "give both f1 and f2"},
      {failure([&] { ondrel::two_tone_test(x, 1000, order); }), "max_order must be 2 to 32"},
      {failure([&] { ondrel::two_tone_test(noisy(x), 1000, absent); }), "no tone at the given tone"},
  };
  for (const auto& c : cases) EXPECT_NE(c.got.find(c.expected), std::string::npos) << c.got;
}

}  // namespace
