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

struct Recording {
  const char* name;
  double rate;
  double bin;               // the fundamental, in bins of kN
  double amplitude, offset;
  double dbc[7];            // harmonics 2..8; kNone for none
  double noise;             // rms of the white noise
  double spurBin, spurDbc;  // kNone for none
  std::size_t harmonics;
  bool aliased;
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
};

Truth make(const Recording& c) {
  std::mt19937_64 random(c.seed);
  const auto uniform = [&] { return std::ldexp(static_cast<double>(random() >> 11) + 0.5, -53); };
  const auto gaussian = [&] {
    return std::sqrt(-2 * std::log(uniform())) * std::cos(2 * kPi * uniform());
  };
  const double n = static_cast<double>(kN);
  Truth t;
  t.phase = wrap(2 * kPi * uniform());
  double phases[7];
  for (double& p : phases) p = 2 * kPi * uniform();
  const double spurPhase = 2 * kPi * uniform();
  const double fundamentalPower = c.amplitude * c.amplitude / 2;
  t.x.resize(kN);
  double noiseSum = 0, noiseSquares = 0;
  for (std::size_t j = 0; j < kN; ++j) {
    const double jj = static_cast<double>(j);
    double v = c.offset + c.amplitude * std::cos(2 * kPi * c.bin * jj / n + t.phase);
    for (int h = 0; h < 7; ++h)
      if (c.dbc[h] != kNone)
        v += c.amplitude * std::pow(10, c.dbc[h] / 20) *
             std::cos(2 * kPi * (h + 2) * c.bin * jj / n + phases[h]);
    if (c.spurDbc != kNone)
      v += c.amplitude * std::pow(10, c.spurDbc / 20) * std::cos(2 * kPi * c.spurBin * jj / n + spurPhase);
    const double noise = c.noise * gaussian();
    noiseSum += noise;
    noiseSquares += noise * noise;
    t.x[j] = v + noise;
  }
  t.offset = c.offset + noiseSum / n;
  t.noiseSquare = noiseSquares / n;
  t.snrNoise = t.noiseSquare;
  t.largest = 0;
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
  }
  for (std::size_t order = 9; order <= c.harmonics; ++order) {
    const double h = static_cast<double>(order) * c.bin;
    if (!c.aliased && h >= n / 2) break;
    t.counted.push_back(order);
    t.countedPower.push_back(0);
    t.countedPlace.push_back(folded(h, n));
  }
  if (c.spurDbc != kNone) {
    const double power = fundamentalPower * std::pow(10, c.spurDbc / 10);
    t.snrNoise += power;
    if (power > t.largest) {
      t.largest = power;
      t.largestPlace = c.spurBin;
    }
  }
  t.sinadNoise = t.snrNoise + distortion;
  return t;
}

// 65,536 samples each: fundamentals between bins, offsets, harmonics 2..8
// at -60 to -110 dBc, white noise 1e-6 to 1e-3, a spur, harmonics past
// Nyquist left out or folded, a low fundamental, rates from audio to 1 MHz.
const Recording kRecordings[] = {
    {"audio", 48000, 1365.37, 0.5, 0.01, {-60, -70, -80, -90, -100, -110, -95}, 1e-5, 20000.3, -85, 6, false, 1},
    {"noisy", 44100, 2345.61, 1.0, -0.2, {-60, -65, -70, -75, -80, -85, -90}, 1e-3, 15000.5, -70, 6, false, 2},
    {"quiet", 96000, 3000.5, 0.9, 0.05, {-70, -80, -90, -100, -110, -105, -100}, 1e-6, 9876.4, -120, 6, false, 3},
    {"past_nyquist", 1e6, 9876.43, 0.7, 0.0, {-65, -75, -85, -95, -100, -105, -110}, 3e-5, 31000.2, -90, 8, false, 4},
    {"folded", 1e6, 9876.43, 0.7, 0.0, {-65, -75, -85, -95, -100, -105, -110}, 3e-5, 31000.2, -90, 8, true, 5},
    {"low", 48000, 68.27, 1.0, 0.3, {-60, -70, -80, -90, -100, -110, -100}, 1e-4, 5000.7, -100, 6, false, 6},
    {"eight", 192000, 4000.123, 0.25, -0.01, {-62, -72, -82, -92, -102, -106, -96}, 2e-6, 27777.7, -100, 8, false, 7},
    {"megahertz", 1e6, 12345.678, 0.8, 0.02, {-60, -66, -72, -78, -84, -90, -96}, 3e-4, 7000.3, -75, 6, false, 8},
    {"no_spur", 8000, 501.25, 2.0, 1.5, {-80, kNone, -90, kNone, -100, kNone, kNone}, 1e-4, 0, kNone, 6, false, 9},
    {"spur_largest", 48000, 1000.3, 1.0, 0.0, {-90, -95, -100, -105, -110, -110, -110}, 1e-6, 12345.6, -65, 6, false, 10},
    {"uncounted_largest", 48000, 800.7, 1.0, 0.1, {-100, -100, -62, -100, -100, -100, -100}, 1e-6, 0, kNone, 3, false, 11},
};

class SineTest : public ::testing::TestWithParam<Recording> {};

TEST_P(SineTest, ReadsTheTruth) {
  const Recording& c = GetParam();
  const Truth t = make(c);
  ondrel::sine_test_options o;
  o.harmonics = c.harmonics;
  o.aliased = c.aliased;
  const auto r = ondrel::sine_test(t.x, c.rate, o);
  const double n = static_cast<double>(kN), binHz = c.rate / n;
  const double fundamentalPower = c.amplitude * c.amplitude / 2;
  // A component is read as exactly as its noise allows once it stands
  // clear of one bin's noise. Kaiser 38's main lobe reads a power with
  // n sum(w^4) / sum(w^2)^2 = 4.9 times the Cramer-Rao variance (0.075 dB
  // rms at 45 dB over one bin's noise, over 100 records), so 0.1 dB holds at
  // three times its spread from 52 dB.
  const double binNoise = t.noiseSquare / (n / 2);
  const double clear = std::pow(10, 5.2) * binNoise;

  EXPECT_NEAR(r.frequency / binHz, c.bin, 1e-3);
  EXPECT_NEAR(20 * std::log10(r.amplitude / c.amplitude), 0, 1e-3);
  EXPECT_NEAR(wrap(r.phase - t.phase), 0, 1e-4);
  EXPECT_GT(r.phase, -kPi);
  EXPECT_LE(r.phase, kPi);
  EXPECT_NEAR(r.offset, t.offset, 1e-6);
  EXPECT_NEAR(r.snr_db, db(fundamentalPower / t.snrNoise), 0.1);
  EXPECT_NEAR(r.sinad_db, db(fundamentalPower / t.sinadNoise), 0.1);
  EXPECT_NEAR(r.enob, (db(fundamentalPower / t.sinadNoise) - 1.76) / 6.02, 0.02);
  EXPECT_NEAR(db(r.noise_density / (2 * t.noiseSquare / c.rate)), 0, 0.2);
  EXPECT_NEAR(20 * std::log10(r.noise_rms / std::sqrt(t.snrNoise)), 0, 0.1);
  EXPECT_TRUE(std::isnan(r.amplitude_dbfs));

  ASSERT_EQ(r.harmonics.size(), t.counted.size());
  double distortion = 0;
  for (std::size_t i = 0; i < t.counted.size(); ++i) {
    const auto& h = r.harmonics[i];
    SCOPED_TRACE(h.order);
    EXPECT_EQ(h.order, t.counted[i]);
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
  if (distortion >= clear) {
    EXPECT_NEAR(r.thd_db, db(distortion / fundamentalPower), 0.1);
  }
  if (t.largest >= clear) {
    EXPECT_NEAR(r.sfdr_db, db(fundamentalPower / t.largest), 0.1);
    EXPECT_NEAR(r.spur_frequency / binHz, t.largestPlace, 2);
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

TEST(SineFitConverter, TwelveBitsFitToTheirQuantisationError) {
  const Converter c = converter();
  const double rms = std::sqrt(c.errorSquare);
  const auto r = ondrel::sine_fit(c.x, 1e6, 0, 2);
  EXPECT_NEAR(r.residual_rms / rms, 1, 0.01);
  EXPECT_NEAR(r.enob, std::log2(2 / (rms * std::sqrt(12.0))), 0.02);
  EXPECT_NEAR(r.sinad_db, 20 * std::log10(r.amplitude / std::sqrt(2.0) / r.residual_rms), 1e-9);
}

// sine_test's default window is windows::kaiser(n, 38) to the last bit.
TEST(SineTestWindow, TheDefaultIsKaiser38) {
  for (std::size_t n : {64u, 65u, 4096u, 4097u}) {
    const auto window = ondrel::windows::kaiser(n, 38);
    EXPECT_EQ(ondrel::detail::kaiserWindow(n, 38), window) << n;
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
      EXPECT_TRUE(std::isinf(scaled(same.noise_density, 2 * power))) << e.what();
      EXPECT_NE(std::string(e.what()).find("past the largest double"), std::string::npos) << e.what();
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
      EXPECT_TRUE(std::isnan(r.enob));
    }
  }
}

}  // namespace
