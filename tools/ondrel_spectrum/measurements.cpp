#include "measurements.h"

#include <cmath>

#include "tool_support.h"

namespace {

// Figures are printed so that a script reads them back exactly.
void figure(std::FILE* out, const char* name, double v) { std::fprintf(out, "%s %.17g\n", name, v); }

}  // namespace

void printSineTest(std::FILE* out, const std::vector<double>& x, double rate, const SineOptions& o,
                   const std::string& what) {
  const ondrel::sine_test_result r = ondrel::sine_test(x, rate, o.test);
  for (double v : {r.frequency, r.amplitude, r.phase, r.offset, r.snr_db, r.sinad_db, r.enob, r.noise_density,
                   r.noise_rms})
    if (!std::isfinite(v)) throw ResultError{"a sine-test figure is not finite"};
  const std::string counted =
      o.test.harmonics < 2 ? "no harmonics counted"
                           : "harmonics 2 to " + std::to_string(o.test.harmonics) +
                                 (o.test.aliased ? ", folded back past Nyquist" : " below Nyquist");
  std::fprintf(out, "# sine test of %s: Kaiser window (beta 38) over the whole record, %s\n", what.c_str(),
               counted.c_str());
  figure(out, "frequency_hz", r.frequency);
  figure(out, "amplitude", r.amplitude);
  figure(out, "phase_rad", r.phase);
  figure(out, "offset", r.offset);
  figure(out, "thd_db", r.thd_db);
  figure(out, "snr_db", r.snr_db);
  figure(out, "sinad_db", r.sinad_db);
  figure(out, "sfdr_db", r.sfdr_db);
  figure(out, "spur_hz", r.spur_frequency);
  figure(out, "enob", r.enob);
  figure(out, "noise_density", r.noise_density);
  figure(out, "noise_rms", r.noise_rms);
  if (o.test.full_scale > 0) figure(out, "amplitude_dbfs", r.amplitude_dbfs);
  for (const ondrel::harmonic& h : r.harmonics)
    std::fprintf(out, "harmonic %zu %.17g %.17g %.17g\n", h.order, h.frequency, h.amplitude, h.dbc);
}
