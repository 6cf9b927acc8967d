// Planning paid once, not once per process: FFTW's wisdom, saved to a file
// and loaded again. The library plans every InversePlan and ForwardPlan, and
// welch, spectrogram, Welch and Spectrogram their segments, with
// FFTW_MEASURE, which measures candidate algorithms and can take seconds
// (tens of seconds at 2^20 samples); FFTW keeps what it learnt as wisdom,
// process-wide, and a plan of a size the wisdom knows is made in
// milliseconds.
//
//     #include <ondrel/wisdom.h>          // target ONDRELDLL::wisdom,
//                                          // pkg-config ONDRELDLL-wisdom
//     int main() {
//       ondrel::load_wisdom(path);         // at start-up, before threads plan
//       ...                                // plans, welch, spectrogram, ...
//       ondrel::save_wisdom(path);         // at exit, once no thread plans
//     }
//
// One wisdom per process: these functions act on the same FFTW that the
// library plans with, so a load here speeds up the library's own planning.
//
// Threads: FFTW's wisdom calls must not run while another thread plans.
// None of these functions may run while another thread constructs a plan,
// calls welch, spectrogram or a one-shot transform, or makes any other call
// of the library or of FFTW that plans, nor two of them at once: FFTW's
// wisdom is not thread safe, and the library's planner lock does not cover
// them. Load at start-up, before other threads plan; save at exit, once they
// are done.
//
// Paths go to the C library as they are (on Windows, in the system's code
// page).
//
// Needs C++14, as the other layers do. Linking ONDRELDLL::wisdom brings
// FFTW onto the client's link line; a client that does not keep FFTW out of
// its link as before.
#ifndef ONDREL_WISDOM_H
#define ONDREL_WISDOM_H

#include <string>

#include <ondrel/spectrum.h>

namespace ondrel {
inline namespace v1 {

// Adds the planning a file records to this process's (FFTW's) wisdom. false: no such file.
// A file that is not FFTW wisdom, or damaged, or of another precision: ondrel::error,
// and the process's wisdom and planning stay as they were.
bool load_wisdom(const std::string& path);

// Writes the process's wisdom to path: written beside it and renamed over it, so that a
// crash, a full disk or an open reader never sees a half-written file. ondrel::error when
// it cannot be written (missing directory, no permission), and the old file stays.
// On Windows a program that holds the old file open without sharing it for deletion
// (as the C library's fopen does) keeps it from being replaced: that is ondrel::error too.
void save_wisdom(const std::string& path);

// FFTW's system-wide wisdom (what fftw_import_system_wisdom reads). false when there is none.
// Windows has none.
bool load_system_wisdom();

}  // namespace v1
}  // namespace ondrel

#endif
