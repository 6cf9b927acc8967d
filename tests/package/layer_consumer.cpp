// A client of the layers over the installed headers, at its own standard
// (C++14 or later): a PSD and a tone reading, exit 0 if both are right.
#include <cmath>
#include <cstdio>
#include <vector>

#include <ondrel/analysis.h>

int main() {
  const double pi = 3.14159265358979323846, rate = 1000;
  std::vector<double> x(4096);
  for (std::size_t j = 0; j < x.size(); ++j) x[j] = 0.5 * std::cos(2 * pi * 101.3 * j / rate);
  const auto found = ondrel::tones(x, rate, 3);
  ondrel::welch_options o;
  o.scaling = ondrel::scaling::spectrum;
  double total = 0;
  for (double p : ondrel::welch(x, rate, o).power) total += p;
  // Hann's spectrum scaling spreads a tone's mean power A^2/2 over 1.5 bins
  // of equivalent noise bandwidth.
  const double expected = 0.5 * 0.5 / 2 * ondrel::enbw(ondrel::windows::hann(256));
  std::printf("%zu tone at %.4f Hz, amplitude %.4f; power %.6f of %.6f\n", found.size(),
              found.empty() ? 0.0 : found[0].frequency, found.empty() ? 0.0 : found[0].amplitude,
              total, expected);
  const bool ok = found.size() == 1 && std::fabs(found[0].frequency - 101.3) < 1e-6 &&
                  std::fabs(found[0].amplitude - 0.5) < 1e-6 &&
                  std::fabs(total / expected - 1) < 1e-2;
  return ok ? 0 : 1;
}
