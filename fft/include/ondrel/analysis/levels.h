// Sound levels as a sound level meter of IEC 61672-1 reads them: frequency
// weighting, exponential time weighting F or S, Leq, sound exposure, the
// time-weighted maximum and minimum and the peak, in dB re 20 uPa; and the
// calibration of a recording chain from a calibrator's tone.
#ifndef ONDREL_ANALYSIS_LEVELS_H
#define ONDREL_ANALYSIS_LEVELS_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include <ondrel/analysis/common.h>
#include <ondrel/analysis/weighting.h>

namespace ondrel {
inline namespace v1 {

struct level_meter_options {
  weighting frequency = weighting::a;  // of Leq, LE and the time-weighted levels
  double time_constant = 0.125;        // seconds: 0.125 for F (fast), 1 for S (slow)
  weighting peak = weighting::c;       // of Lpeak
  double scale = 1.0;                  // pascal per unit of the samples: 1 / sensitivity in V/Pa
  double interval = 0.125;             // seconds between the time-weighted levels reported
};

// In dB re (20 uPa)^2; duration in seconds.
struct sound_levels {
  double leq;       // equivalent continuous level of everything pushed
  double le;        // sound exposure level: leq + 10 log10(duration / 1 s)
  double lmax;      // the highest time-weighted level of any sample
  double lmin;      // the lowest, from 8 time constants on (see below); NaN before
  double lpeak;     // the largest |sample| of the peak-weighted signal
  double duration;  // samples pushed / rate
};

namespace detail {

constexpr double kReferencePressure = 20e-6;  // pascal

// 10 log10(mean square / (20 uPa)^2): -infinity for silence.
inline double pressureLevel(double meanSquare) {
  return 10 * std::log10(meanSquare / (kReferencePressure * kReferencePressure));
}

inline void requirePositive(const char* who, const char* what, double v) {
  if (!(v > 0) || !finite(v)) fail(who, ": ", what, " must be positive and finite, not ", v);
}

}  // namespace detail

// A sound level meter over a stream of pressure samples (in pascal, or in
// any unit with options.scale pascal per unit).
//
// Time weighting: the frequency-weighted signal squared, through the
// exponential average of IEC 61672-1 (5.8), in its exact discrete form:
// L[n] = (1 - a) L[n-1] + a x[n]^2 with a = 1 - exp(-1 / (tau * rate)), so
// that a steady signal's level rises as 1 - exp(-t / tau) from silence and
// a tone burst of Tb seconds reads 10 log10(1 - exp(-Tb / tau)) under the
// steady level. The average starts from silence.
//
// lmax is the highest time-weighted level of every sample. lmin is the
// lowest of every sample from 8 time constants on (1 s for F, 8 s for S):
// before that the average still holds more than 0.0015 dB of the silence it
// started from (0.03 dB after 5), and a minimum read there is the meter's
// start, not the sound's; until then lmin is NaN. lpeak is the largest sample of the
// peak-weighted signal (C by default) in magnitude: the peak between
// samples can be higher, by up to 20 log10(1 / cos(pi f / rate)) dB for a
// tone of f Hz (0.02 dB at 1 kHz, 1.25 dB at 8 kHz, at 48 kHz).
//
// Frequency weighting through WeightingFilter (see weighting.h: within
// 0.021 dB of the standard's curves to 16 kHz at 44.1 kHz and above). Its
// 3-sample delay changes no level. One meter runs one call at a time;
// distinct meters may run on distinct threads. push() allocates nothing.
class SoundLevelMeter {
public:
  explicit SoundLevelMeter(double rate, const level_meter_options& options = level_meter_options())
      : rate_(checkedRate(rate)),
        options_(checked(options)),
        weighted(options.frequency, rate),
        peaked(options.peak, rate),
        alpha(-std::expm1(-1 / (options.time_constant * rate))),
        settle(static_cast<std::uint64_t>(std::ceil(8 * options.time_constant * rate))),
        every(std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(options.interval * rate)))) {
    if (!(options.interval * rate < 9e18))
      detail::fail("SoundLevelMeter: interval ", options.interval, " s is too long");
  }

  // Throws for a sample that is not finite, naming its index in the whole
  // stream, before taking any of this chunk.
  void push(const double* samples, std::size_t count) { take(samples, count, [](double, double) {}); }
  void push(const float* samples, std::size_t count) { take(samples, count, [](double, double) {}); }
  void push(const std::vector<double>& samples) { push(samples.data(), samples.size()); }

  // The same, calling each(time in s, time-weighted level in dB) at every
  // interval since the start of the stream (time k * interval, rounded to a
  // sample), with the level of the sample that ends it.
  template <class Each>
  void push(const double* samples, std::size_t count, Each&& each) {
    take(samples, count, each);
  }
  template <class Each>
  void push(const float* samples, std::size_t count, Each&& each) {
    take(samples, count, each);
  }

  // Throws before the first sample, and where the samples' power in pascal
  // squared has passed the largest double.
  sound_levels levels() const {
    if (count == 0) detail::fail("SoundLevelMeter::levels: no samples yet");
    const double scale2 = options_.scale * options_.scale;
    if (!detail::finite(energy * scale2) || !detail::finite(peak * peak * scale2))
      detail::fail("SoundLevelMeter::levels: the power of the samples pushed is past the largest "
                   "double; scale them down");
    sound_levels l;
    l.duration = static_cast<double>(count) / rate_;
    l.leq = detail::pressureLevel(energy / static_cast<double>(count) * scale2);
    l.le = detail::pressureLevel(energy / rate_ * scale2);
    l.lmax = detail::pressureLevel(highest * scale2);
    l.lmin = count > settle ? detail::pressureLevel(lowest * scale2)
                            : std::numeric_limits<double>::quiet_NaN();
    l.lpeak = detail::pressureLevel(peak * peak * scale2);
    return l;
  }

  // Back to silence, as a meter just switched on.
  void reset() {
    weighted.reset();
    peaked.reset();
    energy = average = highest = peak = 0;
    lowest = std::numeric_limits<double>::infinity();
    count = 0;
  }

private:
  enum : std::size_t { kBlock = 512 };  // an enum: no C++14 definition needed

  static double checkedRate(double rate) {
    detail::requireRate("SoundLevelMeter", rate);
    return rate;
  }
  static const level_meter_options& checked(const level_meter_options& o) {
    const char* who = "SoundLevelMeter";
    detail::requireWeighting(who, o.frequency);
    detail::requireWeighting(who, o.peak);
    detail::requirePositive(who, "time_constant", o.time_constant);
    detail::requirePositive(who, "scale", o.scale);
    detail::requirePositive(who, "interval", o.interval);
    return o;
  }

  // In blocks through the filters, so that the weighting runs over
  // contiguous samples and the energy adds up block by block (a long
  // stream's sum then loses no more than a block's rounding).
  template <class T, class Each>
  void take(const T* samples, std::size_t n, Each&& each) {
    detail::requireFiniteChunk("SoundLevelMeter::push", samples, n, count);
    const double pascal2 = options_.scale * options_.scale;
    for (std::size_t start = 0; start < n; start += kBlock) {
      const std::size_t m = std::min<std::size_t>(kBlock, n - start);
      for (std::size_t j = 0; j < m; ++j) input[j] = static_cast<double>(samples[start + j]);
      weighted.push(input, m, main);
      if (options_.peak != options_.frequency) peaked.push(input, m, other);
      const double* forPeak = options_.peak != options_.frequency ? other : main;
      double block = 0;
      for (std::size_t j = 0; j < m; ++j) {
        const double square = main[j] * main[j];
        block += square;
        average += alpha * (square - average);
        highest = std::max(highest, average);
        peak = std::max(peak, std::fabs(forPeak[j]));
        ++count;
        if (count > settle) lowest = std::min(lowest, average);
        if (count % every == 0)
          each(static_cast<double>(count) / rate_, detail::pressureLevel(average * pascal2));
      }
      energy += block;
    }
  }

  double rate_;
  level_meter_options options_;
  WeightingFilter weighted, peaked;
  double alpha;
  std::uint64_t settle, every;
  double input[kBlock], main[kBlock], other[kBlock];
  double energy = 0, average = 0, highest = 0, peak = 0;
  double lowest = std::numeric_limits<double>::infinity();
  std::uint64_t count = 0;
};

// Pascal per unit of a recording of a calibrator's tone of level_db dB re
// 20 uPa (94 dB: 1.002 Pa RMS; 114 dB: 10.02 Pa), from the recording's RMS about
// its mean (an offset of the converter is no pressure). Pass it as
// level_meter_options::scale. A second or more of the steady tone reads
// within 0.005 dB of its level whatever its frequency; the recording must
// hold at least 0.1 s. Throws for a silent recording and samples that are
// not finite.
inline double calibration_factor(const std::vector<double>& recording, double rate,
                                 double level_db = 94.0) {
  const char* who = "calibration_factor";
  detail::requireRate(who, rate);
  if (!detail::finite(level_db)) detail::fail(who, ": level ", level_db, " dB is not finite");
  if (static_cast<double>(recording.size()) < 0.1 * rate)
    detail::fail(who, ": the recording holds ", recording.size(), " samples, less than 0.1 s at ", rate, " Hz");
  detail::requireFiniteSamples(who, recording.data(), recording.size());
  const double n = static_cast<double>(recording.size());
  const double mean = detail::sum(recording) / n;
  std::vector<double> squares(recording.size());
  for (std::size_t j = 0; j < squares.size(); ++j) squares[j] = (recording[j] - mean) * (recording[j] - mean);
  const double rms = std::sqrt(detail::sum(squares) / n);
  if (!(rms > 0)) detail::fail(who, ": the recording is silent");
  if (!detail::finite(rms)) detail::fail(who, ": the recording's power is past the largest double");
  return detail::kReferencePressure * std::pow(10.0, level_db / 20) / rms;
}

}  // inline namespace v1
}  // namespace ondrel

#endif  // ONDREL_ANALYSIS_LEVELS_H
