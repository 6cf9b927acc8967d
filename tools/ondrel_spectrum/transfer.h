// --transfer: a system's frequency response from its input and its output,
// streamed through one CrossWelch in bounded memory, however long they are.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include <ondrel/analysis.h>

#include "signal_input.h"
#include "svg_plots.h"

// --delay: none, found from the signals, or known.
struct DelayChoice {
  enum Kind { none, automatic, seconds, samples } kind = none;
  double value = 0;
};

struct TransferOptions {
  bool h2 = false;        // --h2: H2 = Pyy / Pyx instead of H1 = Pxy / Pxx
  std::string output;     // --transfer IN OUT: the second file; empty: one input with two channels
  std::string channels;   // --channels IN,OUT of one input; empty: 1,2
  DelayChoice delay;
  bool wrap = false;          // --wrap: phase within +-180 degrees
  bool groupDelay = false;    // --group-delay: a column and a panel
  double minCoherence = 0.5;  // below it the phase is not unwrapped through, and drawn faint
  AxisRange magnitudeRange, phaseRange;
};

struct TransferSettings {
  std::size_t segment = 0;   // 0: 4096, or the inputs' length if shorter
  double overlap = 50;       // percent
  std::string window = "hann";
};

struct TransferResult {
  ondrel::frequency_response response;
  std::size_t segment = 0, overlap = 0;
  std::uint64_t samples = 0;
  double delay = 0;           // samples taken out of the output
  bool delayFound = false;    // by --delay auto
  double correlation = 0;     // the normalised peak of the cross-correlation, when found
  std::vector<double> phase;  // degrees, unwrapped unless --wrap
  std::vector<double> groupDelay;  // seconds, with --group-delay (NaN where not known)
  std::vector<std::string> notes;
};

// The two readers, in and out: two files, or two channels (or columns) of
// one file, which is then read twice.
std::pair<std::unique_ptr<SampleReader>, std::unique_ptr<SampleReader>> openTransferInputs(
    const InputOptions& input, const TransferOptions& o);

// Reads both to their ends in step; throws InputError when they differ in
// length, and the layer's errors as they come.
TransferResult measureTransfer(SampleReader& in, SampleReader& out, double rate, const TransferOptions& o,
                               const TransferSettings& s);
