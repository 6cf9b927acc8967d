// <ondrel/fft.h> alone, in C++11.
#include <ondrel/fft.h>

#if defined(FFTW_ESTIMATE) || defined(BOOST_VERSION)
#error "<ondrel/fft.h> shows FFTW or Boost"
#endif

// Equality, not a minimum: compiling at C++14 or later fails here too.
static_assert(__cplusplus == 201103L, "this file checks the core header as C++11");
