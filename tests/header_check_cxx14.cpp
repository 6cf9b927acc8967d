// Both layer headers, twice each, as a C++14 client compiles them: no inline
// variables, no C++17 library names, nothing of FFTW or Boost.
#include <ondrel/spectrum.h>
#include <ondrel/analysis.h>
#include <ondrel/spectrum.h>
#include <ondrel/analysis.h>

#if defined(FFTW_ESTIMATE) || defined(BOOST_VERSION)
#error "a layer header shows FFTW or Boost"
#endif
