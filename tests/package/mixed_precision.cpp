// A client that uses single-precision FFTW itself and the library beside
// it: each must get its own FFTW, in one process.
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include <fftw3.h>
#include <ondrel/fft.h>

int main() {
  const int n = 16;
  float* in = fftwf_alloc_real(n);
  fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
  for (int j = 0; j < n; ++j) in[j] = 1.0f;
  fftwf_execute(plan);
  const float dc = out[0][0];
  fftwf_destroy_plan(plan);
  fftwf_free(out);
  fftwf_free(in);

  std::vector<double> x(n, 1.0);
  std::vector<std::complex<double>> s(n / 2 + 1);
  ONDREL_time_to_freq(&x, &s);

  // The same signal: FFTW's unnormalised DC sum is n, the library's 2/N bin is 2.
  std::printf("single precision DC %g, library DC %g\n", dc, s[0].real());
  return std::fabs(dc - n) < 1e-4f && std::fabs(s[0].real() - 2.0) < 1e-12 ? 0 : 1;
}
