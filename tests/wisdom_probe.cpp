// One half of save-then-load across processes, as a C++14 client writes it.
//   wisdom_probe save FILE N   plans an InversePlan of N and saves the wisdom
//   wisdom_probe load FILE N   loads FILE; exit 0 if FFTW then knows N's plan
// "Knows" is asked of FFTW itself: a plan of N's problem made with
// FFTW_WISDOM_ONLY exists only if the wisdom holds it. The saving process
// planned through the library and saved through the wisdom target, so the
// two share one FFTW.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <fftw3.h>

#include <ondrel/wisdom.h>

namespace {

bool knows(int n) {
  double* time = fftw_alloc_real(static_cast<std::size_t>(n));
  fftw_complex* freq = fftw_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
  const fftw_plan plan = fftw_plan_dft_c2r_1d(n, freq, time, FFTW_MEASURE | FFTW_WISDOM_ONLY);
  const bool found = plan != nullptr;
  if (plan) fftw_destroy_plan(plan);
  fftw_free(freq);
  fftw_free(time);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: wisdom_probe save|load FILE N\n");
    return 2;
  }
  const std::string mode = argv[1], file = argv[2];
  const int n = std::atoi(argv[3]);
  try {
    if (mode == "save") {
      if (knows(n)) {
        std::printf("a fresh process already knows %d\n", n);
        return 1;
      }
      ondrel::InversePlan plan(static_cast<std::size_t>(n));
      ondrel::save_wisdom(file);
      std::printf("planned %d and saved\n", n);
      return 0;
    }
    const bool loaded = ondrel::load_wisdom(file);
    const bool known = knows(n);
    std::printf("loaded %s; the plan of %d is %s\n", loaded ? "the file" : "nothing", n,
                known ? "known" : "not known");
    return loaded && known ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
