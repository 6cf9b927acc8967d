// A client program as a user would write it: round trip through both entry
// styles, exit 0 if the samples come back.
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include <ondrel/fft.h>

// The client's build names the standard it compiles at, so that a library
// that pushes a newer one onto its clients is caught here.
#ifdef ONDREL_CLIENT_CPLUSPLUS
static_assert(__cplusplus == ONDREL_CLIENT_CPLUSPLUS, "not compiled at the client's own C++ standard");
#endif

int main() {
  const unsigned n = 64;
  std::vector<double> x(n);
  for (unsigned j = 0; j < n; ++j) x[j] = std::sin(0.3 * j) + 0.25;
  std::vector<std::complex<double>> s(n / 2 + 1);
  ONDREL_time_to_freq(&x, &s);

  std::vector<double> viaOneShot(n), viaPlan(n);
  ONDREL_freq_to_time(&s, &viaOneShot);
  Base::FFT_Plan plan(n / 2 + 1, n, Base::FFT_Plan::Inverse);
  plan.execute(&s, &viaPlan);
  plan.freeFFTBuffers();

  double worst = 0;
  for (unsigned j = 0; j < n; ++j)
    worst = std::fmax(worst, std::fmax(std::fabs(viaOneShot[j] - x[j]), std::fabs(viaPlan[j] - x[j])));
  std::printf("round trip of %u samples, worst error %.3g\n", n, worst);
  return worst < 1e-12 ? 0 : 1;
}
