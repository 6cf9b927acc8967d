// ondrel_lowpass: a block low-pass filter, as the layer's plans are meant to
// be used: one ForwardPlan and one InversePlan made once, then run on every
// block, with no planning and no allocation inside the loop, and nothing
// left to release by hand at the end.
//
// The signal is a 250 Hz tone under a 3 kHz one at 8 kHz. Both are whole
// numbers of cycles per block, so zeroing every bin above the cut-off
// leaves exactly the 250 Hz tone; the program says how close it came.
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ondrel/spectrum.h>

namespace {

constexpr std::size_t kBlock = 1024;
constexpr double kRate = 8000, kCutoff = 1000, kLow = 250, kHigh = 3000;
constexpr long kMaxBlocks = 100000;

double tone(double hz, std::size_t j) {
  const double pi = std::acos(-1.0);
  return std::sin(2 * pi * hz * static_cast<double>(j) / kRate);
}

}  // namespace

int main(int argc, char** argv) {
  long blocks = 200;
  if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || argv[1][0] == '-'))) {
    std::fprintf(stderr, "usage: ondrel_lowpass [BLOCKS]   (1 to %ld blocks of %zu samples, default 200)\n",
                 kMaxBlocks, kBlock);
    return argc == 2 && std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
  }
  if (argc == 2) {
    char* end = nullptr;
    blocks = std::strtol(argv[1], &end, 10);
    if (*end != '\0' || blocks < 1 || blocks > kMaxBlocks) {
      std::fprintf(stderr, "ondrel_lowpass: BLOCKS wants a whole number from 1 to %ld, not '%.32s'\n",
                   kMaxBlocks, argv[1]);
      return 2;
    }
  }
  try {
    ondrel::ForwardPlan forward(kBlock);
    ondrel::InversePlan inverse(kBlock);
    const std::vector<double> hz = ondrel::frequencies(kBlock, kRate);
    std::vector<double> in(kBlock), out(kBlock);
    std::vector<std::complex<double>> spectrum(ondrel::bins(kBlock));
    double worst = 0;
    for (long b = 0; b < blocks; ++b) {
      const std::size_t first = static_cast<std::size_t>(b) * kBlock;
      for (std::size_t i = 0; i < kBlock; ++i)
        in[i] = tone(kLow, first + i) + 0.5 * tone(kHigh, first + i);
      forward.execute(in, spectrum);
      for (std::size_t k = 0; k < spectrum.size(); ++k)
        if (hz[k] > kCutoff) spectrum[k] = 0.0;
      inverse.execute(spectrum, out);
      // Not fmax: it would pass over a NaN, and a NaN must fail the check.
      for (std::size_t i = 0; i < kBlock; ++i) {
        const double difference = std::fabs(out[i] - tone(kLow, first + i));
        if (!(difference <= worst)) worst = difference;
      }
    }
    std::printf("%ld blocks of %zu samples at %g Hz, bins above %g Hz removed: "
                "worst difference from the %g Hz tone alone %.3g\n",
                blocks, kBlock, kRate, kCutoff, kLow, worst);
    return worst < 1e-9 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ondrel_lowpass: %s\n", e.what());
    return 1;
  }
}
