// Both layer headers, twice each, as a C++14 client compiles them: no inline
// variables, no C++17 library names, nothing of FFTW or Boost.
#include <ondrel/spectrum.h>
#include <ondrel/analysis.h>
#include <ondrel/spectrum.h>
#include <ondrel/analysis.h>

#if defined(FFTW_ESTIMATE) || defined(BOOST_VERSION)
#error "a layer header shows FFTW or Boost"
#endif

// A tone written as it was before it had a phase, under -Wextra's check of
// missing initialisers.
inline ondrel::tone toneWithoutPhase() { return ondrel::tone{1000.0, 0.5}; }
