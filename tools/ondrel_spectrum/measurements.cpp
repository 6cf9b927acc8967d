/*
 * Runs the library's sine and two-tone tests over a record and packs each outcome as the library's
 * own result, a list of named figures in printing order, and one phrase on how the measurement was
 * made. Both functions take the same path: call the library, throw ResultError if a figure that
 * must be finite is not, word the method from the options, then copy the figures out of the
 * result.
 */
#include "measurements.h"

#include <cmath>
#include <cstdio>

#include "tool_support.h"

SineReport sineTest(const std::vector<double>& x, double rate, const SineOptions& o, const std::string& windowName) {
  SineReport s;
  const ondrel::sine_test_result& r = s.result = ondrel::sine_test(x, rate, o.test);
  // The ratios left out of this list, such as thd_db and sfdr_db, are passed on as the library
  // gives them, finite or not. Adding one here turns such a value into a failed run.
  for (double v : {r.frequency, r.amplitude, r.phase, r.offset, r.snr_db, r.sinad_db, r.enob, r.noise_density,
                   r.noise_rms})
    if (!std::isfinite(v)) throw ResultError{"a sine-test figure is not finite"};
  const std::string counted =
      o.test.harmonics < 2 ? "no harmonics counted"
                           : "harmonics 2 to " + std::to_string(o.test.harmonics) +
                                 (o.test.aliased ? ", folded back past Nyquist" : " below Nyquist");
  const auto hz = [](double f) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", f);
    return std::string(text);
  };
  // Both limits at 0 mean that no band was given. --band cannot produce that pair, since it
  // requires LO below HI: 0,20000 reads as "the band 0 to 20000 Hz".
  const std::string band = o.test.band_low == 0 && o.test.band_high == 0
                               ? "the whole band"
                               : "the band " + hz(o.test.band_low) + " to " + hz(o.test.band_high) + " Hz";
  s.method = "every component fitted over the whole record, " + counted + ", " + band +
             (o.test.window.empty() ? std::string() : ", the residual read through a " + windowName + " window");
  s.figures = {{"frequency_hz", "frequency", r.frequency},
               {"amplitude", "amplitude", r.amplitude},
               {"phase_rad", "phase", r.phase},
               {"offset", "offset", r.offset},
               {"thd_db", "thd_db", r.thd_db},
               {"snr_db", "snr_db", r.snr_db},
               {"sinad_db", "sinad_db", r.sinad_db},
               {"sfdr_db", "sfdr_db", r.sfdr_db},
               {"spur_hz", "spur_frequency", r.spur_frequency},
               {"enob", "enob", r.enob},
               {"noise_density", "noise_density", r.noise_density},
               {"noise_rms", "noise_rms", r.noise_rms},
               {"thd_percent", "thd_percent", r.thd_percent},
               {"thdn_db", "thdn_db", r.thdn_db},
               {"thdn_percent", "thdn_percent", r.thdn_percent}};
  // A full scale of 0 means none was given, and the figures relative to it are then left out. They
  // go at the end, so the order of the others stays the same.
  if (o.test.full_scale > 0)
    s.figures.insert(s.figures.end(), {{"amplitude_dbfs", "amplitude_dbfs", r.amplitude_dbfs},
                                       {"snr_dbfs", "snr_dbfs", r.snr_dbfs},
                                       {"sinad_dbfs", "sinad_dbfs", r.sinad_dbfs},
                                       {"enob_fs", "enob_fs", r.enob_fs}});
  return s;
}

TwoToneReport twoToneTest(const std::vector<double>& x, double rate, const ondrel::two_tone_options& o) {
  TwoToneReport s;
  const ondrel::two_tone_result& r = s.result = ondrel::two_tone_test(x, rate, o);
  // Phases and the intermodulation ratios are not checked and reach the figures as they are.
  for (double v : {r.tone1.frequency, r.tone1.amplitude, r.tone2.frequency, r.tone2.amplitude})
    if (!std::isfinite(v)) throw ResultError{"a two-tone figure is not finite"};
  s.method = "both tones and their products of order 2 to " + std::to_string(o.max_order) +
             (o.aliased ? ", folded back past Nyquist," : " below Nyquist") +
             " fitted over the whole record";
  s.figures = {{"tone1_hz", "tone1.frequency", r.tone1.frequency},
               {"tone1_amplitude", "tone1.amplitude", r.tone1.amplitude},
               {"tone1_phase_rad", "tone1.phase", r.tone1.phase},
               {"tone2_hz", "tone2.frequency", r.tone2.frequency},
               {"tone2_amplitude", "tone2.amplitude", r.tone2.amplitude},
               {"tone2_phase_rad", "tone2.phase", r.tone2.phase},
               {"imd_db", "imd_db", r.imd_db},
               {"imd2_db", "imd2_db", r.imd2_db},
               {"imd3_db", "imd3_db", r.imd3_db},
               {"smpte_percent", "smpte_percent", r.smpte_percent}};
  return s;
}
