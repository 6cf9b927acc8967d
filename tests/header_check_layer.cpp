// <ondrel/spectrum.h> alone, twice.
#include <ondrel/spectrum.h>
#include <ondrel/spectrum.h>

#if defined(FFTW_ESTIMATE) || defined(BOOST_VERSION)
#error "<ondrel/spectrum.h> shows FFTW or Boost"
#endif
